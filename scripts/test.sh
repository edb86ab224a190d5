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
list_skipped() {
  local dir
  for dir in "${suites[@]}"; do
    [ -f "$dir/junit.xml" ] || continue
    local skipped
    skipped=$("$root/scripts/skipped-tests.sh" "$dir/junit.xml") || continue
    if [ -n "$skipped" ]; then
      echo "Skipped in $dir:"
      echo "$skipped"
    fi
  done
}
trap 'status=$?; [ $status -eq 0 ] || list_skipped; exit $status' EXIT

# Every suite is configured with its tests on, whatever an earlier command
# left in the cache (scripts/start.sh builds without them), and finding no
# tests is an error: this command never passes without running them.
run_suite() {
  local dir=$1
  rm -f "$dir/junit.xml"
  suites+=("$dir")
  ctest --test-dir "$dir" --output-on-failure --no-tests=error -j "$jobs" \
    --output-junit "$root/$dir/junit.xml"
}

echo "== build and test =="
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQUARNEL_BUILD_TESTS=ON >/dev/null
cmake --build build -j "$jobs"
run_suite build

echo "== build and test under AddressSanitizer and UndefinedBehaviorSanitizer =="
cmake -S . -B build-sanitize -DCMAKE_BUILD_TYPE=Debug -DQUARNEL_SANITIZE=ON \
  -DQUARNEL_BUILD_TESTS=ON >/dev/null
cmake --build build-sanitize -j "$jobs"
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 \
  UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
  LSAN_OPTIONS=suppressions="$root/tests/lsan.supp" \
  run_suite build-sanitize

echo "== fuzzers, ${fuzz_seconds} s each =="
CXX=clang++ cmake -S . -B build-fuzz -DCMAKE_BUILD_TYPE=Debug -DQUARNEL_FUZZ=ON \
  -DQUARNEL_BUILD_UI=OFF -DQUARNEL_BUILD_TESTS=OFF >/dev/null
cmake --build build-fuzz -j "$jobs"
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
