#!/bin/bash
# The exporter under the loads that once silenced it, while Debian's
# Prometheus scrapes it every second: 2000 idle connections, 100 clients
# that send one header byte a second, and 500 /probe of a silent host at
# once. Through all of them Prometheus' `up` stays 1 and /metrics answers
# within 100 ms (and a margin scaled with its latency without load); the
# idle and slow clients are closed by the header timeout, and the /probe
# over --probe.max-concurrent are answered 503 at once.
#
# Runs on the client of `with-hops.sh targets`. The loads come from other
# loopback addresses (127.0.0.2 and on) than Prometheus' 127.0.0.1, as from
# other clients.
#
# Usage: prometheus-loads.sh EXPORTER
set -u
EXPORTER=$1
here=$(dirname "$0")
source "$here/prometheus-lib.sh"
need_prometheus
command -v python3 >/dev/null 2>&1 || cannot_run "python3 is not installed (Debian package python3)"
load="python3 $here/http_load.py"

printf '%s\n' "$QUARNEL_HOPS_SERVER" "$QUARNEL_HOPS_R2" "$QUARNEL_HOPS_R3" >"$WORK/targets"
start_exporter --targets "$WORK/targets" --interval 5 --probe.timeout 1000 \
  --probe.max-concurrent 50 --web.max-connections 4096 --web.header-timeout 5
scrape_exporter 1
wait_for 'up{job="quarnel"}' 1 20 || exit 1
wait_for 'count(quarnel_verdict{job="quarnel"})' 3 20 || exit 1

url="http://127.0.0.1:$EXPORTER_PORT/metrics"
$load time "$url" 20 >"$WORK/baseline.times"
baseline=$(awk '/^median/ {print $2}' "$WORK/baseline.times")
baseline_max=$(awk '/^max/ {print $2}' "$WORK/baseline.times")
# Prometheus' own scrapes so far, before any load: the slowest of them.
scrape_ms=$(awk -v s="$(query_value 'max_over_time(scrape_duration_seconds{job="quarnel"}[1m])')" \
  'BEGIN { printf "%.1f", s * 1000 }')
# 100 ms, and room for a machine so busy that /metrics is slow without load.
# What is checked is the slowest of many answers, so the room grows with
# the slowest answer without load too (a busy machine's scheduler alone
# holds some answers up), not with the typical one alone.
budget=$(awk -v b="$baseline" -v m="$baseline_max" -v s="$scrape_ms" \
  'BEGIN { r = 4 * b; if (2 * m > r) r = 2 * m; if (2 * s > r) r = 2 * s; printf "%d", 100 + r }')
echo "# /metrics without load: median ${baseline} ms, slowest ${baseline_max} ms," \
  "slowest scrape ${scrape_ms} ms; budget under load ${budget} ms"

sources=(127.0.0.2 127.0.0.3 127.0.0.4 127.0.0.5 127.0.0.6 127.0.0.7 127.0.0.8 127.0.0.9)
# under LOAD...: times /metrics while the load runs, and checks the budget.
under() {
  local name=$1
  shift
  "$@" >"$WORK/$name.load" &
  local pid=$!
  sleep 1
  $load time "$url" 25 >"$WORK/$name.times"
  wait "$pid"
  local max median
  max=$(awk '/^max/ {print $2}' "$WORK/$name.times")
  median=$(awk '/^median/ {print $2}' "$WORK/$name.times")
  echo "# $name: /metrics median ${median} ms, slowest ${max} ms; load: $(tr '\n' ' ' <"$WORK/$name.load")"
  if awk -v m="$max" -v b="$budget" 'BEGIN { exit !(m <= b) }'; then
    echo "ok: /metrics within ${budget} ms under $name"
  else
    echo "FAIL: /metrics took ${max} ms under $name (budget ${budget} ms)" >&2
    FAILURES=$((FAILURES + 1))
  fi
}

under idle $load idle 127.0.0.1 "$EXPORTER_PORT" 2000 8 "${sources[@]}"
grep -q '^held 0$' "$WORK/idle.load" && grep -q '^closed 2000$' "$WORK/idle.load" ||
  { echo "FAIL: the idle connections were not all taken and closed: $(tr '\n' ' ' <"$WORK/idle.load")" >&2; FAILURES=$((FAILURES + 1)); }
under slow $load slow 127.0.0.1 "$EXPORTER_PORT" 100 8 "${sources[@]}"
grep -q '^closed 100$' "$WORK/slow.load" ||
  { echo "FAIL: the slow clients were not all closed" >&2; FAILURES=$((FAILURES + 1)); }
# Echoes alone: that host answers UDP, which would end each run within
# milliseconds and free its place for the next of the 500.
under probes $load probes 127.0.0.1 "$EXPORTER_PORT" 500 "$QUARNEL_HOPS_SILENT&protocol=icmp" 4 \
  "${sources[@]}"
if grep -q '^status 200 50$' "$WORK/probes.load" && grep -q '^status 503 450$' "$WORK/probes.load"; then
  echo "ok: 50 /probe ran, 450 were answered 503"
else
  echo "FAIL: /probe statuses: $(tr '\n' ' ' <"$WORK/probes.load")" >&2
  FAILURES=$((FAILURES + 1))
fi
slowest=$(awk '/^slowest_503_ms/ {print $2}' "$WORK/probes.load")
awk -v s="$slowest" -v b="$budget" 'BEGIN { exit !(s <= 10 * b) }' ||
  { echo "FAIL: a 503 took ${slowest} ms" >&2; FAILURES=$((FAILURES + 1)); }

# What Prometheus saw through it all: every scrape up, none slow.
sleep 2
expect 'min_over_time(up{job="quarnel"}[2m])' 1
echo "# slowest scrape: $(query_value 'max_over_time(scrape_duration_seconds{job="quarnel"}[2m])') s"
expect "max_over_time(scrape_duration_seconds{job=\"quarnel\"}[2m]) < bool $(awk -v b="$budget" 'BEGIN { print b / 1000 }')" 1
expect 'quarnel_exporter_http_refused_total{reason="timeout"} >= bool 2100' 1
expect 'quarnel_exporter_http_refused_total{reason="probes"} >= bool 450' 1
if [ "$FAILURES" -ne 0 ]; then
  tail -20 "$WORK/exporter.log" >&2
  exit 1
fi
echo "all held"
