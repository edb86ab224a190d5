#!/bin/bash
# Times quarnel-cli against common peers on test networks made for this run
# (tests/netns/with-path.sh and bench/with-delayed-path.sh: needs root).
# Builds nothing: give it a built binary.
#
#   bench/run.sh [--only one-router|delayed] [BINARY] [ROUNDS]
#
# BINARY defaults to build/src/cli/quarnel-cli, ROUNDS to 20. Prints, per
# comparison, each round's figures and the medians:
#   one-router path (tests/netns/with-path.sh), raw and ping sockets:
#   mtu    a whole `quarnel-cli mtu` search against one `tracepath -n` run and
#          against the same probe sizes sent as one `ping -c1 -M do -s SIZE -W1`
#          each, and what ours and tracepath put on the wire (counted on the
#          router); targets: ours/tracepath <= 1.0, ours/ping series < 0.05,
#          at most 8 echoes on the wire.
#   bench  each Time of `quarnel-cli bench` against the round trip that
#          `ping -c1 -s SIZE` reports for the same size; target: within 1 ms on
#          every step.
#   delayed five-router path (bench/with-delayed-path.sh, 10 ms round trip):
#   path   `quarnel-cli path` (once the binary has it), `tracepath -n` and
#          `quarnel-cli mtu`: time against tracepath's in the same round and
#          packets on the wire, for ROUNDS rounds without loss; right MTUs out
#          of 20 runs at 5% loss and 10 at 20%, each run's time; targets for
#          path: <= 0.6x tracepath, >= 19/20 and >= 9/10 right, each run < 20 s.
#   prober on both paths (bench/prober-vs-raw.sh): `quarnel-cli path` as an
#          ordinary user through quarnel-prober (beside BINARY in the build
#          tree) against root's run over raw sockets in the process; target
#          <= 1.1x.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
only=
if [ "${1:-}" = --only ]; then
  case "${2:-}" in
    one-router | delayed) only=$2 ;;
    *)
      echo "--only takes one-router or delayed" >&2
      exit 2
      ;;
  esac
  shift 2
fi
binary=${1:-$root/build/src/cli/quarnel-cli}
rounds=${2:-20}

if [ ! -x "$binary" ]; then
  echo "no quarnel-cli at $binary: build it first (cmake --build build)" >&2
  exit 2
fi
case "$rounds" in
  '' | *[!0-9]* | 0)
    echo "ROUNDS must be a positive number, got '$rounds'" >&2
    exit 2
    ;;
esac
for tool in ping tracepath awk nft; do
  if ! command -v "$tool" >/dev/null 2>&1; then
    echo "$tool is needed (scripts/deps.sh bench installs it)" >&2
    exit 2
  fi
done

binary=$(cd "$(dirname "$binary")" && pwd)/$(basename "$binary")
if [ "$only" != delayed ]; then
  "$root/tests/netns/with-path.sh" "$root/bench/on-path.sh" "$binary" "$rounds"
fi
if [ "$only" != one-router ]; then
  [ -n "$only" ] || echo
  "$root/bench/delayed-paths.sh" "$binary" "$rounds"
fi
prober=$(dirname "$(dirname "$binary")")/prober/quarnel-prober
if [ -z "$only" ] && [ -x "$prober" ]; then
  echo
  echo "=== path through the prober against raw sockets in the process: one router ==="
  "$root/tests/netns/with-path.sh" bash "$root/bench/prober-vs-raw.sh" "$binary" "$prober" "$rounds"
  echo
  echo "=== the same on the delayed five-router path ==="
  "$root/bench/with-delayed-path.sh" bash "$root/bench/prober-vs-raw.sh" "$binary" "$prober" "$rounds"
fi
