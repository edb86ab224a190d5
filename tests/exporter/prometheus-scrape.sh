#!/bin/bash
# Prometheus, from Debian's package, scrapes the exporter in both patterns on
# a test path with four kinds of target, and holds the right figures for
# each: read back through Prometheus' query API, not from the exporter.
#
# Runs on the client of `with-hops.sh targets`:
#   198.18.14.2  narrowed to 1400 at r3 (hop 3), which says so
#   198.18.14.3  answers no echo, but UDP: the run goes on with UDP probes,
#                whose "port unreachable" confirms 1400
#   198.18.14.4  r3 drops its "fragmentation needed" for this address alone
#   198.18.12.2  r2, nearer: the path to it narrows to 1480 at r1 (hop 1)
#   2001:2:0:14::2  the first over IPv6: 1400 at r3 too
# and a name that has no address.
#
# Usage: prometheus-scrape.sh EXPORTER
set -u
EXPORTER=$1
source "$(dirname "$0")/prometheus-lib.sh"
need_prometheus

clean=$QUARNEL_HOPS_SERVER silent=$QUARNEL_HOPS_SILENT hole=$QUARNEL_HOPS_HOLE near=$QUARNEL_HOPS_R2
six=$QUARNEL_HOPS_SERVER6
nameless=no-such-host.invalid

cat >"$WORK/targets" <<TARGETS
# the test path's targets
$clean
$silent   # answers no echo
$hole
$near
$six
$nameless
TARGETS

# The slowest of these runs is the black hole's, which waits out silences:
# timed here through /probe itself, before anything else runs, it sets the
# budgets below (a third of them on a quiet machine), so that a busy machine
# gives every run the time it needs for its verdict.
: >"$WORK/no-targets"
start_exporter --targets "$WORK/no-targets" --probe.timeout 1000
hole_ms=$(probe_ms "$hole")
kill "$EXPORTER_PID"
wait "$EXPORTER_PID" 2>/dev/null
scrape=$(budget_seconds "$hole_ms" 3 3)
interval=$(budget_seconds "$hole_ms" 3 3)
settle=$(budget_seconds "$hole_ms" 10 30)
echo "# the black hole's /probe took ${hole_ms} ms: scrapes of ${scrape}s, runs every ${interval}s"

start_exporter --targets "$WORK/targets" --interval "$interval" --probe.timeout 1000

cat >"$WORK/prometheus.yml" <<CONFIG
global:
  scrape_interval: 2s
  scrape_timeout: 2s
  external_labels:
    vantage: test-client
scrape_configs:
  - job_name: quarnel
    static_configs:
      - targets: ['127.0.0.1:$EXPORTER_PORT']
  - job_name: quarnel_probe
    metrics_path: /probe
    scrape_interval: ${scrape}s
    scrape_timeout: ${scrape}s
    static_configs:
      - targets: ['$clean', '$silent', '$hole', '$near', '$six']
$(probe_relabelling)
CONFIG
start_prometheus "$WORK/prometheus.yml"

# Both patterns' first results, for every target.
wait_for 'count(quarnel_verdict{job="quarnel"})' 6 "$settle" || { cat "$WORK/exporter.log" >&2; exit 1; }
wait_for 'count(quarnel_verdict{job="quarnel_probe"})' 5 "$settle" || { cat "$WORK/exporter.log" >&2; exit 1; }

for job in quarnel quarnel_probe; do
  if [ $job = quarnel ]; then label=target; else label=instance; fi
  on() { echo "{job=\"$job\",$label=\"$1\"}"; }
  echo "# $job: by $label"
  expect "quarnel_probe_success$(on "$clean")" 1
  expect "quarnel_path_mtu_bytes$(on "$clean")" 1400
  expect "quarnel_path_black_hole$(on "$clean")" 0
  expect "quarnel_path_narrowing_ttl$(on "$clean")" 3
  expect "quarnel_verdict$(on "$clean")" 1
  expect "count(quarnel_verdict{job=\"$job\",$label=\"$clean\",verdict=\"path-mtu\"})" 1
  expect "quarnel_round_trip_seconds$(on "$clean") > bool 0" 1
  # Echoes, then UDP: a scrape of /probe may end before UDP has confirmed.
  expect "count(quarnel_verdict{job=\"$job\",$label=\"$silent\",verdict=~\"path-mtu|stopped\"})" 1
  expect "quarnel_path_black_hole$(on "$hole")" 1
  expect "quarnel_path_mtu_bytes$(on "$hole")" 1400
  expect "count(quarnel_verdict{job=\"$job\",$label=\"$hole\",verdict=\"black-hole\"})" 1
  expect "quarnel_probe_success$(on "$near")" 1
  expect "quarnel_path_mtu_bytes$(on "$near")" 1480
  expect "quarnel_path_narrowing_ttl$(on "$near")" 1
  expect "quarnel_path_black_hole$(on "$near")" 0
  expect "quarnel_path_mtu_bytes$(on "$six")" 1400
  expect "quarnel_path_narrowing_ttl$(on "$six")" 3
done
# The background run of a host that drops echoes has its whole interval: UDP
# confirms its MTU.
expect "count(quarnel_verdict{job=\"quarnel\",target=\"$silent\",verdict=\"path-mtu\"})" 1
expect "quarnel_probe_success{job=\"quarnel\",target=\"$silent\"}" 1
expect "quarnel_path_mtu_bytes{job=\"quarnel\",target=\"$silent\"}" 1400
expect "quarnel_probe_success{target=\"$nameless\"}" 0
expect "count(quarnel_verdict{target=\"$nameless\",verdict=\"no-address\"})" 1
expect 'quarnel_exporter_targets' 6
expect 'quarnel_exporter_errors_total{reason="lookup"} > bool 0' 1

# SIGHUP: the file is read again; a target that left it leaves /metrics, a
# new one comes.
printf '%s\n' "$clean" "$QUARNEL_HOPS_R3" >"$WORK/targets"
kill -HUP "$EXPORTER_PID"
wait_for 'quarnel_exporter_targets' 2 "$settle"
wait_for "quarnel_path_mtu_bytes{job=\"quarnel\",target=\"$QUARNEL_HOPS_R3\"}" 1450 "$settle" ||
  FAILURES=$((FAILURES + 1))
wait_for "count(quarnel_verdict{job=\"quarnel\",target=\"$hole\"})" none "$settle" ||
  FAILURES=$((FAILURES + 1))
expect "quarnel_path_mtu_bytes{job=\"quarnel\",target=\"$clean\"}" 1400

if [ "$FAILURES" -ne 0 ]; then
  echo "--- exporter log" >&2
  tail -30 "$WORK/exporter.log" >&2
  exit 1
fi
echo "all held"
