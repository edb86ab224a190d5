#!/bin/bash
# `quarnel-cli path` beside tracepath on a test path made by
# tests/netns/with-hops.sh or bench/with-delayed-path.sh, run on its client:
#   path-runs.sh BINARY RUNS MTU [HOP]
# RUNS runs of `quarnel-cli path SERVER --json` (and QUARNEL_BENCH_PATH_ARGS) back to back (nothing else
# between them, so that a destination's reply limit stays spent), then RUNS
# runs of `tracepath -n SERVER` (QUARNEL_BENCH_PEER_RUNS, where set) and as
# many of scamper's `trace -M` where scamper is installed (its method
# QUARNEL_BENCH_SCAMPER, icmp-paris by default), each cut off after QUARNEL_BENCH_RUN_LIMIT
# seconds (60). Prints each path run (time, verdict, MTU, narrowing hop,
# right or wrong) and a summary: right (the MTU, and HOP where one is named),
# wrong (an MTU other than MTU, or another hop named), no MTU at all, the median and slowest time, the median in
# round trips where QUARNEL_RTT_MS gives one, and the ratio of the medians
# against tracepath's and scamper's. SERVER is QUARNEL_SERVER or QUARNEL_HOPS_SERVER.
# With QUARNEL_BENCH_FLOOR=1 it also prints the least any run can take: one
# round trip of an MTU-sized echo (ping's mean of 10), since a size counts
# as passing only once its echo is back, plus the cost of starting a process
# (true under the same timeout, median of 10), both timed as the runs are,
# and that against
# tracepath's median.
set -euo pipefail
source "$(dirname "$0")/lib.sh"
binary=$1
runs=$2
want_mtu=$3
want_hop=${4:-}
server=${QUARNEL_SERVER:-${QUARNEL_HOPS_SERVER:?run this on a test path}}
limit=${QUARNEL_BENCH_RUN_LIMIT:-60}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# What the JSON says: verdict, MTU, the narrowing hop's TTL (- for none),
# the probes sent and those counted lost.
summary_of() {
  python3 - "$1" <<'PY'
import json, sys
try:
    report = json.load(open(sys.argv[1]))
except ValueError:
    print("none - - - -")
    sys.exit()
narrowing = report.get("narrowing") or {}
print(report.get("verdict"), report.get("mtu") or "-", narrowing.get("ttl") or "-",
      report.get("probes_sent", "-"), report.get("probes_lost", "-"))
PY
}

printf '%-4s %10s %-22s %6s %4s %6s %4s %s\n' run ms verdict mtu hop probes lost answer
: >"$work/path"
: >"$work/probes"
for run in $(seq 1 "$runs"); do
  read -r us status < <(timed "$work/out" timeout "$limit" "$binary" path "$server" --json \
    ${QUARNEL_BENCH_PATH_ARGS:-})
  read -r verdict mtu hop sent lost < <(summary_of "$work/out")
  answer=right
  if [ "$mtu" = - ]; then
    answer=none
  elif [ "$mtu" != "$want_mtu" ] || { [ -n "$want_hop" ] && [ "$hop" != - ] && [ "$hop" != "$want_hop" ]; }; then
    answer=wrong
  elif [ -n "$want_hop" ] && [ "$hop" = - ]; then
    answer="right (no hop named)"
  fi
  [ "$status" -ne 124 ] || answer="none (cut off)"
  echo "$us ${answer%% *}" >>"$work/path"
  echo "$sent $lost" >>"$work/probes"
  printf '%-4s %10s %-22s %6s %4s %6s %4s %s\n' "$run" "$(us_to_ms "$us")" "$verdict" "$mtu" "$hop" \
    "$sent" "$lost" "$answer"
done
: >"$work/trace"
peer_runs=${QUARNEL_BENCH_PEER_RUNS:-$runs}
for run in $(seq 1 "$peer_runs"); do
  read -r us _ < <(timed "$work/out" timeout "$limit" tracepath -n "$server")
  echo "$us $(tracepath_mtu "$work/out")" >>"$work/trace"
done

: >"$work/scamper"
# scamper's own path MTU discovery (trace -M), by ICMP unless
# QUARNEL_BENCH_SCAMPER names another method ("udp-paris", "tcp").
scamper_method=${QUARNEL_BENCH_SCAMPER:-icmp-paris}
if command -v scamper >/dev/null 2>&1; then
  for run in $(seq 1 "$peer_runs"); do
    read -r us _ < <(timed "$work/out" timeout "$limit" scamper -c "trace -M -P $scamper_method" \
      -i "$server")
    echo "$us $(scamper_mtu "$work/out")" >>"$work/scamper"
  done
fi

path_median=$(awk '{ print $1 }' "$work/path" | median)
trace_median=$(awk '{ print $1 }' "$work/trace" | median)
trace_right=$(awk -v m="$want_mtu" '$2 == m' "$work/trace" | wc -l)
echo
echo "path: right $(grep -c ' right$' "$work/path" || true)/$runs," \
  "wrong $(grep -c ' wrong$' "$work/path" || true), no MTU $(grep -c ' none' "$work/path" || true);" \
  "median $(us_to_ms "$path_median") ms, slowest" \
  "$(us_to_ms "$(awk '{ print $1 }' "$work/path" | sort -g | tail -n 1)") ms" \
  "${QUARNEL_RTT_MS:+(median $(awk -v us="$path_median" -v rtt="$QUARNEL_RTT_MS" \
    'BEGIN { printf "%.2f", us / 1000 / rtt }') round trips of $QUARNEL_RTT_MS ms)}"
echo "path probes: median $(awk '{ print $1 }' "$work/probes" | median), counted lost" \
  "$(awk '$2 != "-" { n += $2 } END { print n + 0 }' "$work/probes") in all"
echo "tracepath: right $trace_right/$peer_runs, median $(us_to_ms "$trace_median") ms;" \
  "path/tracepath medians $(ratio "$path_median" "$trace_median")"
if [ -s "$work/scamper" ]; then
  scamper_median=$(awk '{ print $1 }' "$work/scamper" | median)
  echo "scamper ($scamper_method): right $(awk -v m="$want_mtu" '$2 == m' "$work/scamper" | wc -l)/$peer_runs," \
    "median $(us_to_ms "$scamper_median") ms; path/scamper medians $(ratio "$path_median" "$scamper_median")"
fi

if [ "${QUARNEL_BENCH_FLOOR:-0}" = 1 ]; then
  : >"$work/spawn"
  for run in $(seq 1 10); do
    read -r us _ < <(timed "$work/out" timeout "$limit" true)
    echo "$us" >>"$work/spawn"
  done
  spawn_median=$(median <"$work/spawn")
  header=28
  [[ "$server" == *:* ]] && header=48
  echo_rtt_us=$(ping -n -q -c 10 -i 0.05 -M do -s $((want_mtu - header)) "$server" 2>/dev/null |
    awk -F'= ' '/^rtt|^round-trip/ { split($2, v, "/"); print v[2] * 1000 }')
  if [ -n "$echo_rtt_us" ]; then
    floor=$(awk -v a="$spawn_median" -v b="$echo_rtt_us" 'BEGIN { print a + b }')
    echo "floor: a $want_mtu-byte echo's round trip $(us_to_ms "$echo_rtt_us") ms (ping, mean of 10)" \
      "+ starting a process $(us_to_ms "$spawn_median") ms = $(us_to_ms "$floor") ms;" \
      "floor/tracepath $(ratio "$floor" "$trace_median")"
  else
    echo "floor: no $want_mtu-byte echo came back to ping"
  fi
fi
