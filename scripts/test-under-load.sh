#!/bin/bash
# The test suite on a machine whose every core is busy: stress-ng keeps one
# CPU-bound worker per core running beside it, as other work does on a
# shared machine or a CI host, and the suite runs RUNS times in a row
# (default 3), stopping at the first run that fails. Each run is the suite
# of the ordinary build and then the same suite under AddressSanitizer and
# UndefinedBehaviorSanitizer (the builds of scripts/test.sh; the fuzzers
# have no time budgets). Builds both first, without the load; installs what
# it needs like scripts/test.sh.
#
#   scripts/test-under-load.sh [RUNS]
#
# The cores are those this process may use: under `taskset -c 0-5` it
# builds, loads and tests on six of them alone. Tests with time budgets must
# hold here.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
runs=${1:-3}
case "$runs" in
  '' | *[!0-9]* | 0)
    echo "RUNS must be a positive number, got '$runs'" >&2
    exit 2
    ;;
esac
"$root/scripts/deps.sh" test

jobs=$(nproc)
for preset in default sanitize; do
  cmake --preset "$preset" >/dev/null
  cmake --build --preset "$preset" -j "$jobs"
done

stress-ng --cpu "$jobs" --timeout 0 --quiet &
load=$!
trap 'kill "$load" 2>/dev/null; wait "$load" 2>/dev/null || true' EXIT
trap 'exit 130' INT TERM
for run in $(seq 1 "$runs"); do
  for preset in default sanitize; do
    echo "== run $run of $runs, $preset build, with $jobs CPU workers beside it =="
    started=$SECONDS
    if ! ctest --preset "$preset" -j "$jobs" --output-on-failure; then
      echo "run $run of $runs failed under load ($preset build)" >&2
      exit 1
    fi
    echo "-- run $run of $runs, $preset build: passed in $((SECONDS - started)) s"
  done
done
echo "All $runs runs passed under load."
