#!/bin/bash
# `quarnel-cli path` where echoes alone do not do, each case beside tracepath
# and scamper in the same run (needs root, nftables, vde2, scamper):
#   beyond-echo.sh [BINARY] [RUNS]
# BINARY defaults to build/src/cli/quarnel-cli, RUNS to 5. Each case prints
# its runs and a summary (bench/path-runs.sh); the targets:
#   a destination that drops echoes, routers answering   the MTU, from UDP
#   one that takes TCP to 443 alone                      the MTU, from TCP
#   one that drops everything                            the bound, unconfirmed
#   2 and 4 Mbit/s into hop 3 of 4                       no probe lost, time <= tracepath's
#   20 and 30 routers, 1 ms a link each way              time <= 0.6x tracepath's, <= 1.4 round trips
# The delayed and lossy paths of today are in bench/diagnosis-targets.sh.
# QUARNEL_BENCH_ONLY=echo|links|routers runs that group of cases alone.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/.." && pwd)
binary=${1:-$root/build/src/cli/quarnel-cli}
count=${2:-5}
runs=$here/path-runs.sh
hops=$root/tests/netns/with-hops.sh
export QUARNEL_BENCH_RUN_LIMIT=${QUARNEL_BENCH_RUN_LIMIT:-30}
only=${QUARNEL_BENCH_ONLY:-}
wanted() { [ -z "$only" ] || [ "$only" = "$1" ]; }

if wanted echo; then for family in 4 6; do
  suffix=""
  [ "$family" = 4 ] || suffix=6
  echo "=== IPv$family: a destination that drops echo requests, UDP answered (three routers) ==="
  QUARNEL_BENCH_SCAMPER=udp-paris "$hops" silent bash -c \
    "QUARNEL_HOPS_SERVER=\$QUARNEL_HOPS_SERVER$suffix exec $runs $binary $count 1400 3"
  echo
  echo "=== IPv$family: a destination whose firewall takes TCP to port 443 alone ==="
  QUARNEL_BENCH_SCAMPER="tcp -d 443" "$hops" webonly bash -c \
    "QUARNEL_HOPS_SERVER=\$QUARNEL_HOPS_SERVER$suffix exec $runs $binary $count 1400 3"
  echo
  echo "=== IPv$family: a destination that drops everything ==="
  QUARNEL_BENCH_PEER_RUNS=1 QUARNEL_BENCH_RUN_LIMIT=15 "$hops" closed bash -c \
    "QUARNEL_HOPS_SERVER=\$QUARNEL_HOPS_SERVER$suffix exec $runs $binary $count 1400 3"
  echo
done; fi
if wanted links; then for bps in 2000000 4000000; do
  echo "=== $((bps / 1000000)) Mbit/s into hop 3 of 4, nothing lost ==="
  "$root/tests/netns/with-shaped-path.sh" --links 4 --shape "3:$bps" "$runs" "$binary" "$count" 1500
  echo
done; fi
if wanted routers; then for routers in 20 30; do
  # A millisecond each way on every link past the first.
  echo "=== $routers routers, $((2 * routers)) ms, narrowing after hop 3 ==="
  "$here/with-delayed-path.sh" --routers "$routers" --rtt $((2 * routers)) "$runs" "$binary" \
    "$count" 1400 3
  echo
done; fi
