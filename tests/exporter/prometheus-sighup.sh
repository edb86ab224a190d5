#!/bin/bash
# SIGHUP every second for a minute, with a list that changes each time (a
# target comes and goes at its end): every target that stays keeps its turn
# and is measured every round all the same, as Prometheus sees it.
#
# Runs on the client of `with-hops.sh narrowing` with
# QUARNEL_HOPS_LOOPBACK_TARGETS set (100 targets behind r3's 1400).
#
# Usage: prometheus-sighup.sh EXPORTER
set -u
EXPORTER=$1
source "$(dirname "$0")/prometheus-lib.sh"
need_prometheus

list=${QUARNEL_HOPS_LOOPBACK_LIST:?run with QUARNEL_HOPS_LOOPBACK_TARGETS set}
count=$(grep -c . "$list")
interval=5
seconds=60
cp "$list" "$WORK/targets"
start_exporter --targets "$WORK/targets" --interval "$interval"
scrape_exporter 1
wait_for 'count(quarnel_path_mtu_bytes == 1400)' "$count" 20 || exit 1

for ((i = 0; i < seconds; i++)); do
  if ((i % 2 == 0)); then
    { cat "$list"; echo "$QUARNEL_HOPS_SERVER"; } >"$WORK/targets.new"
  else
    cp "$list" "$WORK/targets.new"
  fi
  mv "$WORK/targets.new" "$WORK/targets"
  kill -HUP "$EXPORTER_PID"
  sleep 1
done

# Each round of the last minute measured every target: its timestamp moved
# on each time (a round or two of slack for the edges of the window).
rounds=$((seconds / interval - 2))
expect "count(changes(quarnel_last_run_timestamp_seconds{target=~\"198[.]19[.].*\"}[${seconds}s]) >= $rounds)" "$count"
echo "# fewest runs of a target in the minute: $(query_value "min(changes(quarnel_last_run_timestamp_seconds{target=~\"198[.]19[.].*\"}[${seconds}s]))")"
expect 'count(quarnel_path_mtu_bytes{target=~"198[.]19[.].*"} == 1400)' "$count"
expect 'min_over_time(up[1m])' 1
[ "$(grep -c 'targets read' "$WORK/exporter.log")" -gt "$seconds" ] ||
  { echo "FAIL: the file was not read on each SIGHUP" >&2; FAILURES=$((FAILURES + 1)); }
if [ "$FAILURES" -ne 0 ]; then
  tail -20 "$WORK/exporter.log" >&2
  exit 1
fi
echo "all held"
