#!/bin/bash
# The throughput benchmark's Time column against ping's round trip, run on the
# client of the test path:
#   bench-vs-ping.sh BINARY ROUNDS
# For the window's initial values and for sizes that the narrower link must
# fragment, every round runs `quarnel-cli bench` and one `ping -c1 -s SIZE` per
# step's size, in an order that alternates from round to round, and keeps
# ours - ping per step. Prints per step the medians and the largest distance.
set -euo pipefail
source "$(dirname "$0")/lib.sh"
comparison_setup "$@"

# ping's round trip in ms for one echo of SIZE bytes, fragmentation allowed.
ping_ms() {
  ping -c1 -s "$1" -W1 "$server" 2>/dev/null | sed -n 's/.*time=\([0-9.]*\) ms.*/\1/p' | head -n 1
}

# ours SIZE TIME lines, one per step, from one run.
ours() {
  "$binary" bench "$server" "$@" | awk -F '\t' 'NR > 1 && NF == 5 { print $2, $3, $5 }'
}

compare() {
  local label=$1
  shift
  rm -f "$work"/step.*
  local round line step size time status p
  for round in $(seq 1 "$rounds"); do
    local pings=()
    if [ $((round % 2)) -eq 0 ]; then
      # Peers first: the sizes are known from the arguments' first run.
      for size in $(awk '{ print $1 }' "$work/sizes"); do pings+=("$(ping_ms "$size")"); done
      ours "$@" >"$work/run"
    else
      ours "$@" >"$work/run"
      [ -f "$work/sizes" ] || cp "$work/run" "$work/sizes"
      while read -r size _; do pings+=("$(ping_ms "$size")"); done <"$work/run"
    fi
    step=0
    while read -r size time status; do
      p=${pings[$step]:-}
      step=$((step + 1))
      if [ "$status" != Success ] || [ -z "$p" ]; then
        echo "round $round step $step: ours $status, ping '${p:-no reply}'" >&2
        continue
      fi
      echo "$size $time $p" >>"$work/step.$step"
    done <"$work/run"
  done
  rm -f "$work/sizes"

  echo "bench $label: $rounds rounds, Time of quarnel-cli bench against ping -c1 -s SIZE"
  printf '%-5s %7s %12s %12s %14s %14s\n' step size "ours ms" "ping ms" "median diff" "largest |diff|"
  local worst=0
  for step in $(seq 1 "$(ls "$work"/step.* 2>/dev/null | wc -l)"); do
    local file="$work/step.$step"
    size=$(awk 'NR == 1 { print $1 }' "$file")
    local our_median ping_median diff_median largest
    our_median=$(awk '{ print $2 }' "$file" | median)
    ping_median=$(awk '{ print $3 }' "$file" | median)
    diff_median=$(awk '{ printf "%.3f\n", $2 - $3 }' "$file" | median)
    largest=$(awk '{ d = $2 - $3; if (d < 0) d = -d; if (d > m) m = d } END { printf "%.3f", m }' "$file")
    worst=$(awk -v a="$worst" -v b="$largest" 'BEGIN { print (b > a) ? b : a }')
    printf '%-5s %7s %12s %12s %14s %14s\n' "$step" "$size" "$our_median" "$ping_median" \
      "$diff_median" "$largest"
  done
  echo "largest distance on any step: $worst ms (target: within 1 ms)"
}

compare "with the window's initial values (10 steps up to 1024 bytes)"
echo
compare "across the narrower link (5 steps up to 5000 bytes, fragmented)" --steps 5 --max 5000
