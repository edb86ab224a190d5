#!/bin/bash
# A name server that takes every query and answers none: a target whose
# name hangs costs the others nothing (each still measured every round),
# and a /probe of it answers within Prometheus' scrape timeout, with the
# verdict no-address, while a /probe of an address goes on as ever.
#
# Runs on the client of `with-hops.sh narrowing` with
# QUARNEL_HOPS_LOOPBACK_TARGETS set; makes a mount namespace of its own for
# a resolv.conf that names the silent server.
#
# Usage: prometheus-dns.sh EXPORTER
set -u
if [ "${1:-}" != --inside ]; then
  command -v unshare >/dev/null 2>&1 || { echo "unshare is not installed (util-linux)" >&2; exit 1; }
  exec unshare --mount "$0" --inside "$@"
fi
EXPORTER=$2
source "$(dirname "$0")/prometheus-lib.sh"
need_prometheus
command -v python3 >/dev/null 2>&1 || cannot_run "python3 is not installed (Debian package python3)"

printf 'nameserver 127.0.0.1\noptions timeout:30 attempts:1\n' >"$WORK/resolv.conf"
mount --bind "$WORK/resolv.conf" /etc/resolv.conf || { echo "FAIL: mounting resolv.conf" >&2; exit 1; }
python3 -c '
import socket
udp = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
udp.bind(("127.0.0.1", 53))
print("listening", flush=True)
while True:
    udp.recv(2048)
' >"$WORK/dns.log" 2>&1 &
PIDS+=($!)
for _ in $(seq 50); do grep -q listening "$WORK/dns.log" && break; sleep 0.1; done

list=${QUARNEL_HOPS_LOOPBACK_LIST:?run with QUARNEL_HOPS_LOOPBACK_TARGETS set}
count=$(grep -c . "$list")
hanging=never-answered.example
{ echo "$hanging"; cat "$list"; } >"$WORK/targets"
start_exporter --targets "$WORK/targets" --interval 3 --probe.timeout 1000
probe_jobs=$(cat <<JOBS
  - job_name: probe_name
    metrics_path: /probe
    scrape_interval: 3s
    scrape_timeout: 2s
    static_configs:
      - targets: ['$hanging']
$(probe_relabelling)
  - job_name: probe_address
    metrics_path: /probe
    scrape_interval: 3s
    scrape_timeout: 2s
    static_configs:
      - targets: ['$QUARNEL_HOPS_SERVER']
$(probe_relabelling)
JOBS
)
scrape_exporter 1 "$probe_jobs"
wait_for 'count(quarnel_path_mtu_bytes{job="quarnel"} == 1400)' "$count" 20 || exit 1
sleep 20

expect "count(changes(quarnel_last_run_timestamp_seconds{target=~\"198[.]19[.].*\"}[18s]) >= 5)" "$count"
expect "count(quarnel_verdict{job=\"quarnel\",target=\"$hanging\",verdict=\"no-address\"})" 1
expect 'min_over_time(up{job="probe_name"}[15s])' 1
expect 'count(quarnel_verdict{job="probe_name",verdict="no-address"})' 1
expect 'max_over_time(scrape_duration_seconds{job="probe_name"}[15s]) < bool 2' 1
expect 'min_over_time(quarnel_path_mtu_bytes{job="probe_address"}[15s])' 1400
expect 'quarnel_exporter_errors_total{job="quarnel",reason="lookup"} > bool 0' 1
if [ "$FAILURES" -ne 0 ]; then
  tail -20 "$WORK/exporter.log" >&2
  exit 1
fi
echo "all held"
