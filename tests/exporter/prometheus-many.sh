#!/bin/bash
# A thousand targets on one path, measured in the background by one exporter
# and scraped by Prometheus in one /metrics: every one's MTU reaches
# Prometheus within the interval (and a little), and the exporter's health
# counts them.
#
# Runs on the client of `with-hops.sh narrowing` with
# QUARNEL_HOPS_LOOPBACK_TARGETS set: addresses on the server's loopback, all
# behind r3's 1400-byte link.
#
# Usage: prometheus-many.sh EXPORTER
set -u
EXPORTER=$1
source "$(dirname "$0")/prometheus-lib.sh"
need_prometheus

list=${QUARNEL_HOPS_LOOPBACK_LIST:?run with QUARNEL_HOPS_LOOPBACK_TARGETS set}
count=$(grep -c . "$list")

start_exporter --targets "$list" --interval 10 --probe.rate-limit 4000

scrape_exporter 2

wait_for 'count(quarnel_path_mtu_bytes == 1400)' "$count" 40 || {
  echo "MTUs held: $(query_value 'count(quarnel_path_mtu_bytes)'), of them 1400: $(query_value 'count(quarnel_path_mtu_bytes == 1400)')" >&2
  tail -20 "$WORK/exporter.log" >&2
  exit 1
}
expect 'quarnel_exporter_targets' "$count"
expect 'count(quarnel_probe_success == 1)' "$count"
expect 'count(quarnel_path_black_hole == 1)' none
expect 'quarnel_exporter_errors_total{reason="no-socket"}' 0
expect 'scrape_samples_scraped{job="quarnel"} > bool 9000' 1
[ "$FAILURES" -eq 0 ] || exit 1
echo "all $count held"
