# Helpers of the benchmark scripts; sourced, not run.

bench_dir=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)

# check_binary_and_rounds BINARY ROUNDS: leaves with status 2 unless BINARY
# is a program and ROUNDS a positive number.
check_binary_and_rounds() {
  if [ ! -x "$1" ]; then
    echo "no quarnel-cli at $1: build it first (cmake --build build)" >&2
    exit 2
  fi
  case "$2" in
    '' | *[!0-9]* | 0)
      echo "ROUNDS must be a positive number, got '$2'" >&2
      exit 2
      ;;
  esac
}

# comparison_setup BINARY ROUNDS: what every comparison starts from: binary,
# rounds, the server of the test path, and a work directory removed at exit.
comparison_setup() {
  binary=$1
  rounds=$2
  server=${QUARNEL_SERVER:?run this through tests/netns/with-path.sh}
  work=$(mktemp -d)
  trap 'rm -rf "$work"' EXIT
}

# timed OUTFILE COMMAND [ARG...]: runs the command with stdout to OUTFILE and
# prints "MICROSECONDS STATUS". A fork of date(1) costs about as much as a
# whole search on the test path, so the clock is read without one: the
# monotonic clock through python3 where it is installed, else bash's own
# EPOCHREALTIME (wall clock, microseconds).
if command -v python3 >/dev/null 2>&1; then
  timed() { python3 "$bench_dir/timed.py" "$@"; }
else
  timed() {
    local out=$1 start end status=0
    shift
    start=${EPOCHREALTIME/./}
    "$@" >"$out" 2>/dev/null || status=$?
    end=${EPOCHREALTIME/./}
    echo "$((end - start)) $status"
  }
fi

# The median of the numbers on stdin, one per line.
median() {
  sort -g | awk '{ v[NR] = $1 } END {
    if (NR == 0) { print "nan"; exit }
    if (NR % 2) print v[(NR + 1) / 2]; else print (v[NR / 2] + v[NR / 2 + 1]) / 2
  }'
}

# a / b with three decimals.
ratio() {
  awk -v a="$1" -v b="$2" 'BEGIN { if (b > 0) printf "%.3f", a / b; else print "nan" }'
}

# Microseconds as milliseconds with three decimals.
us_to_ms() {
  awk -v us="$1" 'BEGIN { printf "%.3f", us / 1000 }'
}
