#!/bin/bash
# `quarnel-cli path` beside tracepath and scamper on the paths built to
# mislead a diagnosis (tests/netns/with-hops.sh; as root, with nftables and
# scamper, `scripts/deps.sh bench`):
#   hostile-verdicts.sh [BINARY] [RUNS] [PEER_RUNS]
# BINARY defaults to build/src/cli/quarnel-cli, RUNS to 5, PEER_RUNS to 2.
# The paths, IPv4:
#   a host that answers 1, 2, 5 or 10 echo requests a second, with a burst of
#   as many or of 1, beside a reported 1400 at hop 2, a black hole there,
#   and a reported 1400 with 5% loss
#   packets balanced over two ways, one with a reporting 1400 router
#   a silent 1400 link into the host raised to 1500 during each run
#   a host that answers only echoes up to 1000 bytes (every link 1500)
#   a router that reports next-hop MTU 0, routers that send no time exceeded
# Each run is right (the MTU and hop, and what else the path calls for),
# unsure (no MTU, or one not confirmed and not wrong) or wrong; a summary
# line per path ends the output, with right/total, times and probes, and the
# peers' right/total and median times (tracepath and scamper speak of the
# path's MTU only: on the picky host, 1500 is right for them).
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/.." && pwd)
binary=${1:-$root/build/src/cli/quarnel-cli}
runs=${2:-5}
peer_runs=${3:-2}
hops=$root/tests/netns/with-hops.sh
command -v scamper >/dev/null || { echo "scamper is not installed (scripts/deps.sh bench)" >&2; exit 1; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
: >"$work/summary"

# each SCENARIO CASE [RATE BURST]
each() {
  local scenario=$1
  shift
  echo "=== $* ==="
  "$hops" "$scenario" "$here/verdict-runs.sh" "$binary" "$1" "$runs" "$peer_runs" "${@:2}" |
    tee "$work/case"
  tail -n 1 "$work/case" >>"$work/summary"
}

for path in reported hole loss; do
  for rate in 1 2 5 10; do
    for burst in "$rate" 1; do
      [ "$rate" = 1 ] && [ "$burst" = 1 ] && [ -n "${seen_one:-}" ] && continue
      QUARNEL_HOPS_LIMIT_PATH=$path each hostlimit "hostlimit-$path" "$rate" "$burst"
      [ "$rate" = 1 ] && seen_one=1
    done
  done
  seen_one=
done
for scenario in twoways raised picky mtuzero nottl; do
  each "$scenario" "$scenario"
done
echo
echo "=== summary ==="
cat "$work/summary"
