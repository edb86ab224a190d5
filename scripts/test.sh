#!/bin/bash
# Builds Quarnel and runs the whole test suite: the ordinary build, the same
# suite under AddressSanitizer and UndefinedBehaviorSanitizer, and a short
# bounded run of every fuzzer. Installs missing Debian packages first.
#
# The network tests make their own namespaces and need root; as another user,
# or where namespaces cannot be made, they are reported as skipped (under
# CI=true they fail instead). The run ends with a list of every skipped test
# and why.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
"$root/scripts/deps.sh" test

jobs=$(nproc)
fuzz_seconds=${QUARNEL_FUZZ_SECONDS:-20}

# The suites that ran in this call, each with the JUnit file its ctest wrote.
suites=()
# For each build: how many tests it skipped, also when none, then which and why.
list_skipped() {
  local dir
  for dir in "${suites[@]}"; do
    [ -f "$dir/junit.xml" ] || continue
    local skipped count=0
    skipped=$("$root/scripts/skipped-tests.sh" "$dir/junit.xml") || continue
    [ -z "$skipped" ] || count=$(wc -l <<<"$skipped")
    echo "Skipped in $dir: $count"
    [ -z "$skipped" ] || echo "$skipped"
  done
}
trap 'status=$?; [ $status -eq 0 ] || list_skipped; exit $status' EXIT

# The three builds are the presets of CMakePresets.json (default, sanitize,
# fuzz); a developer runs any one by name, e.g. `cmake --workflow --preset
# sanitize`. Every suite is configured with its tests on, whatever an earlier
# command left in the cache (scripts/start.sh builds without them), and
# finding no tests is an error: this command never passes without running them.
run_suite() {
  local preset=$1 dir=$2
  rm -f "$dir/junit.xml"
  suites+=("$dir")
  ctest --preset "$preset" -j "$jobs" --output-junit "$root/$dir/junit.xml"
}

echo "== build and test =="
cmake --preset default >/dev/null
cmake --build --preset default -j "$jobs"
run_suite default build

echo "== build and test under AddressSanitizer and UndefinedBehaviorSanitizer =="
cmake --preset sanitize >/dev/null
cmake --build --preset sanitize -j "$jobs"
run_suite sanitize build-sanitize

echo "== fuzzers, ${fuzz_seconds} s each =="
cmake --preset fuzz >/dev/null
cmake --build --preset fuzz -j "$jobs"
for fuzzer in build-fuzz/fuzz/fuzz_*; do
  [ -x "$fuzzer" ] || continue
  corpus="fuzz/corpus/$(basename "$fuzzer")"
  mkdir -p "build-fuzz/corpus/$(basename "$fuzzer")"
  echo "-- $(basename "$fuzzer")"
  "$fuzzer" -max_total_time="$fuzz_seconds" -print_final_stats=1 \
    "build-fuzz/corpus/$(basename "$fuzzer")" $( [ -d "$corpus" ] && echo "$corpus" ) 2>&1 | tail -n 3
done

list_skipped
echo "All tests passed."
