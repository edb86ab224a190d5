#!/bin/bash
# The path diagnosis's targets on hostile and long paths, each beside
# tracepath on the same path in the same run (needs root, nftables, vde2):
#   diagnosis-targets.sh [BINARY]
# BINARY defaults to build/src/cli/quarnel-cli. Each case prints its runs
# and a summary (bench/path-runs.sh); the targets:
#   five-hop delayed path, no loss (10 ms)   median <= 0.3x tracepath's (and the
#                                            floor that one echo's round trip sets)
#   5% loss on the 10 ms path                15/15 right, median <= 6 round trips
#   15 hops narrowing at hop 12, 40 ms       hop 12 named, median <= 1.2 round trips
#   a destination answering 5 echoes a second  3 runs back to back, each concludes < 20 s
#   35% loss both ways on a router           20 runs: none wrong, >= 18 right, each < 30 s
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/.." && pwd)
binary=${1:-$root/build/src/cli/quarnel-cli}
runs=$here/path-runs.sh

echo "=== five-hop delayed path, no loss, 10 ms ==="
QUARNEL_BENCH_FLOOR=1 "$here/with-delayed-path.sh" --rtt 10 "$runs" "$binary" 20 1400 3
echo
echo "=== the same path with 5% loss on r2 ==="
"$here/with-delayed-path.sh" --rtt 10 --loss 5 "$runs" "$binary" 15 1400 3
echo
echo "=== 15 hops, narrowing after hop 12, 40 ms (all of it on the second link) ==="
"$here/with-delayed-path.sh" --routers 14 --narrow-hop 12 --one-delayed-link --rtt 40 \
  "$runs" "$binary" 10 1400 12
echo
echo "=== a destination that answers at most 5 echoes a second (three-router path) ==="
"$root/tests/netns/with-hops.sh" replylimit "$runs" "$binary" 3 1400 3
echo
echo "=== 35% loss both ways on r1 (three-router path) ==="
LOSS_PERCENT=35 QUARNEL_BENCH_PEER_RUNS=3 "$root/tests/netns/with-hops.sh" loss \
  "$runs" "$binary" 20 1400 3
