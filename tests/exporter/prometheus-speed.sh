#!/bin/bash
# Prometheus, from Debian's package, scrapes the exporter with link speeds on,
# on a path whose third link of four carries 2 Mbit/s, and holds the
# bottleneck's speed, its range and its hop: read back through Prometheus'
# query API. The background pattern measures the server over IPv4, /probe
# over IPv6 (two hosts, so that neither joins the other's run).
#
# Runs on the client of `with-shaped-path.sh --links 4 --shape 3:2000000`.
# Usage: prometheus-speed.sh EXPORTER
set -u
EXPORTER=$1
source "$(dirname "$0")/prometheus-lib.sh"
need_prometheus

four=$QUARNEL_SERVER six=$QUARNEL_SERVER6
speed=2000000
echo "$four" >"$WORK/targets"
start_exporter --targets "$WORK/targets" --interval 20 --probe.link-speed --probe.link-speed-time 8

cat >"$WORK/prometheus.yml" <<CONFIG
scrape_configs:
  - job_name: quarnel
    scrape_interval: 2s
    scrape_timeout: 2s
    static_configs:
      - targets: ['127.0.0.1:$EXPORTER_PORT']
  - job_name: quarnel_probe
    metrics_path: /probe
    scrape_interval: 10s
    scrape_timeout: 9s
    static_configs:
      - targets: ['$six']
$(probe_relabelling)
CONFIG
start_prometheus "$WORK/prometheus.yml"

for job in quarnel quarnel_probe; do
  if [ $job = quarnel ]; then on="{job=\"$job\",target=\"$four\"}"; else on="{job=\"$job\",instance=\"$six\"}"; fi
  wait_for "count(quarnel_path_bottleneck_bps$on)" 1 30 || { tail -20 "$WORK/exporter.log" >&2; exit 1; }
  echo "# $job: the bottleneck is $(query_value "quarnel_path_bottleneck_bps$on") bit/s"
  expect "quarnel_path_mtu_bytes$on" 1500
  expect "quarnel_path_bottleneck_ttl$on" 3
  # wirefilter's speed is read within 15% (it carries bytes in steps).
  expect "abs(quarnel_path_bottleneck_bps$on - $speed) < bool $((speed * 15 / 100))" 1
  expect "quarnel_path_bottleneck_low_bps$on <= bool quarnel_path_bottleneck_bps$on" 1
  expect "quarnel_path_bottleneck_bps$on <= bool quarnel_path_bottleneck_high_bps$on" 1
  expect "quarnel_link_speed_probes_sent$on > bool 100" 1
done
# The link speeds' echoes count in the exporter's health.
expect "quarnel_exporter_probes_sent_total >= bool on() quarnel_link_speed_probes_sent{job=\"quarnel\"}" 1

if [ "$FAILURES" -ne 0 ]; then
  echo "--- exporter log" >&2
  tail -30 "$WORK/exporter.log" >&2
  exit 1
fi
echo "all held"
