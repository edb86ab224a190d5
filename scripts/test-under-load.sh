#!/bin/bash
# The test suite of the ordinary build on a machine whose every core is busy:
# stress-ng keeps one CPU-bound worker per core running beside it, as other
# work does on a shared machine or a CI host, and the suite runs RUNS times
# in a row (default 3), stopping at the first run that fails. Builds the
# ordinary build first; installs what it needs like scripts/test.sh.
#
#   scripts/test-under-load.sh [RUNS]
#
# The cores are those this process may use: under `taskset -c 0-5` it loads
# and tests on six of them alone. Tests with time budgets must hold here.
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
cmake --preset default >/dev/null
cmake --build --preset default -j "$jobs"

stress-ng --cpu "$jobs" --timeout 0 --quiet &
load=$!
trap 'kill "$load" 2>/dev/null; wait "$load" 2>/dev/null || true' EXIT
for run in $(seq 1 "$runs"); do
  echo "== run $run of $runs, with $jobs CPU workers beside it =="
  if ! ctest --preset default -j "$jobs" --output-on-failure; then
    echo "run $run of $runs failed under load" >&2
    exit 1
  fi
done
echo "All $runs runs passed under load."
