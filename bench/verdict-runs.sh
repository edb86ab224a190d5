#!/bin/bash
# Runs on the client of a tests/netns/with-hops.sh path (bench/hostile-verdicts.sh
# starts it): RUNS runs of `quarnel-cli path SERVER --json` back to back, then
# PEER_RUNS of `tracepath -n` and of scamper's `trace -M -w 1` (IPv4), each cut
# off after QUARNEL_BENCH_RUN_LIMIT seconds (60), judged by verdict_judge.py:
#   verdict-runs.sh BINARY CASE RUNS PEER_RUNS [RATE BURST]
# With RATE and BURST the server first answers only RATE echo requests a
# second, BURST at once (the hostlimit path). On the raised path the silent
# link into the server is raised to 1500 a random 50 to 750 ms into each run
# and lowered again after it. Prints each run, then one summary line:
#   CASE: ours RIGHT/RUNS right, UNSURE unsure, WRONG wrong; median MS ms,
#   slowest MS ms, median PROBES probes | tracepath R/N, median MS ms |
#   scamper R/N, median MS ms
set -euo pipefail
source "$(dirname "$0")/lib.sh"
binary=$1 case=$2 runs=$3 peer_runs=$4
rate=${5:-} burst=${6:-}
server=${QUARNEL_HOPS_SERVER:?run this on a with-hops.sh path}
limit=${QUARNEL_BENCH_RUN_LIMIT:-60}
judge="$(dirname "$0")/verdict_judge.py"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

if [ -n "$rate" ]; then
  ip netns exec "$QUARNEL_HOPS_NS_SERVER" nft flush chain inet hostlimit in
  for type in icmp icmpv6; do
    ip netns exec "$QUARNEL_HOPS_NS_SERVER" nft add rule inet hostlimit in "$type" type \
      echo-request limit rate over "$rate/second" burst "$burst" packets drop
  done
  case="$case ${rate}/s burst $burst"
fi
name=${case%% *}

# run_one TOOL OUTFILE COMMAND...: times it (raising the link on the raised
# path); prints "MICROSECONDS RAISED_MS" (RAISED_MS - elsewhere).
run_one() {
  local out=$1 raised=-
  shift
  if [ "$name" = raised ]; then
    "$QUARNEL_HOPS_RAISE_LINK" 1400
    raised=$((50 + RANDOM % 700))
    (sleep "$(awk -v ms="$raised" 'BEGIN { printf "%.3f", ms / 1000 }')" &&
      "$QUARNEL_HOPS_RAISE_LINK" 1500) &
  fi
  read -r us _ < <(timed "$out" timeout "$limit" "$@")
  wait
  echo "$us $raised"
}

: >"$work/ours"
for run in $(seq 1 "$runs"); do
  pmtu_forget
  read -r us raised < <(run_one "$work/out" "$binary" path "$server" --json)
  read -r answer probes summary < <(python3 "$judge" "$name" ours "$work/out" \
    "$([ "$raised" = - ] || echo "$raised")")
  echo "$us $answer $probes" >>"$work/ours"
  printf '  %-3s %9s ms %-6s %4s probes  %s%s\n' "$run" "$(us_to_ms "$us")" "$answer" "$probes" \
    "$summary" "$([ "$raised" = - ] || echo " (raised at $raised ms)")"
done

for tool in tracepath scamper; do
  : >"$work/$tool"
  for run in $(seq 1 "$peer_runs"); do
    pmtu_forget
    if [ "$tool" = tracepath ]; then
      read -r us raised < <(run_one "$work/out" tracepath -n "$server")
    else
      read -r us raised < <(run_one "$work/out" scamper -O text -c "trace -M -w 1" -i "$server")
    fi
    before=0
    [ "$raised" != - ] && [ "$((us / 1000))" -lt "$raised" ] && before=1
    read -r answer mtu < <(python3 "$judge" "$name" "$tool" "$work/out" "$before")
    echo "$us $answer" >>"$work/$tool"
    printf '  %-9s %9s ms %-6s pmtu %s\n' "$tool" "$(us_to_ms "$us")" "$answer" "$mtu"
  done
done
[ "$name" = raised ] && "$QUARNEL_HOPS_RAISE_LINK" 1400

count() { grep -c " $2\( \|$\)" "$work/$1" || true; }
med() { awk '{ print $1 }' "$work/$1" | median; }
echo "$case: ours $(count ours right)/$runs right, $(count ours unsure) unsure," \
  "$(count ours wrong) wrong; median $(us_to_ms "$(med ours)") ms," \
  "slowest $(us_to_ms "$(awk '{ print $1 }' "$work/ours" | sort -g | tail -n 1)") ms," \
  "median $(awk '{ print $3 }' "$work/ours" | median) probes" \
  "| tracepath $(count tracepath right)/$peer_runs, median $(us_to_ms "$(med tracepath)") ms" \
  "| scamper $(count scamper right)/$peer_runs, median $(us_to_ms "$(med scamper)") ms"
