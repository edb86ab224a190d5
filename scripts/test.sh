#!/bin/bash
# Builds Quarnel and runs the whole test suite: the ordinary build, the same
# suite under AddressSanitizer and UndefinedBehaviorSanitizer, and a short
# bounded run of every fuzzer. Installs missing Debian packages first.
#
# The network tests make their own namespaces and need root; as another user
# they are reported as skipped.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
"$root/scripts/deps.sh" test

jobs=$(nproc)
fuzz_seconds=${QUARNEL_FUZZ_SECONDS:-20}

echo "== build and test =="
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build -j "$jobs"
ctest --test-dir build --output-on-failure -j "$jobs"

echo "== build and test under AddressSanitizer and UndefinedBehaviorSanitizer =="
cmake -S . -B build-sanitize -DCMAKE_BUILD_TYPE=Debug -DQUARNEL_SANITIZE=ON >/dev/null
cmake --build build-sanitize -j "$jobs"
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 \
  UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
  LSAN_OPTIONS=suppressions="$root/tests/lsan.supp" \
  ctest --test-dir build-sanitize --output-on-failure -j "$jobs"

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

echo "All tests passed."
