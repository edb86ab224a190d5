#!/bin/bash
# Times quarnel-cli against common peers on a test network made for this run
# (tests/netns/with-path.sh: needs root). Builds nothing: give it a built binary.
#
#   bench/run.sh [BINARY] [ROUNDS]
#
# BINARY defaults to build/src/cli/quarnel-cli, ROUNDS to 20. Prints, per
# comparison, each round's figures and the medians:
#   mtu    a whole `quarnel-cli mtu` search against one `tracepath -n` run and
#          against the same probe sizes sent as one `ping -c1 -M do -s SIZE -W1`
#          each; targets: ours/tracepath <= 1.0, ours/ping series < 0.05.
#   bench  each Time of `quarnel-cli bench` against the round trip that
#          `ping -c1 -s SIZE` reports for the same size; target: within 1 ms on
#          every step.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
binary=${1:-$root/build/src/cli/quarnel-cli}
rounds=${2:-20}

source "$root/bench/lib.sh"
check_binary_and_rounds "$binary" "$rounds"
for tool in ping tracepath awk; do
  if ! command -v "$tool" >/dev/null 2>&1; then
    echo "$tool is needed (Debian: iputils-ping, iputils-tracepath, mawk)" >&2
    exit 2
  fi
done

binary=$(cd "$(dirname "$binary")" && pwd)/$(basename "$binary")
exec "$root/tests/netns/with-path.sh" "$root/bench/on-path.sh" "$binary" "$rounds"
