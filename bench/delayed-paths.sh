#!/bin/bash
# The path MTU tools against tracepath on the delayed five-router path
# (bench/with-delayed-path.sh), each on a path made for it:
#   delayed-paths.sh BINARY ROUNDS
# a path without loss for ROUNDS rounds (times and probes), once with the
# delay spread over its links and once with all of it on one link, then, with
# the delay spread, 20 rounds with 5% loss and 10 with 20% loss on a router
# (right answers). With
# QUARNEL_BENCH_BLACK_HOLE_RUNS=N also N rounds through a PMTU black hole,
# where tracepath walks all 30 hops for about 80 s a run.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
binary=$1
rounds=$2

on_path() {
  local runs=$1
  shift
  "$here/with-delayed-path.sh" "$@" bash "$here/path-vs-peers.sh" "$binary" "$runs"
}

echo "=== delayed path, no loss: time and probes on the wire ==="
on_path "$rounds"
echo
echo "=== the same with all of the delay on the link after the first router ==="
on_path "$rounds" --one-delayed-link
echo
echo "=== delayed path, 5% loss: right answers ==="
on_path 20 --loss 5
echo
echo "=== delayed path, 20% loss: right answers ==="
on_path 10 --loss 20
black_hole_runs=${QUARNEL_BENCH_BLACK_HOLE_RUNS:-0}
if [ "$black_hole_runs" -gt 0 ]; then
  echo
  echo "=== delayed path through a PMTU black hole: right answers ==="
  on_path "$black_hole_runs" --black-hole
fi
echo
echo "loss: r2 drops at random that share of what it forwards towards the server"
echo "targets (path): time <= 0.6x tracepath without loss; right in >= 19 of 20 runs at"
echo "5% loss and >= 9 of 10 at 20%; every run under 20 s"
