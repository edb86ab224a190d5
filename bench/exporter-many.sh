#!/bin/bash
# quarnel-exporter watching many targets on one path: how long until every
# target's MTU is on /metrics, the exporter's CPU in that time, and its echo
# rate against its cap; against a peer measured in the same run, quarnel-cli
# path run once per target for a sample of them, each its own process.
#
# Runs on the client of `tests/netns/with-hops.sh narrowing` with
# QUARNEL_HOPS_LOOPBACK_TARGETS=N set, e.g.
#   QUARNEL_HOPS_LOOPBACK_TARGETS=1000 tests/netns/with-hops.sh narrowing \
#     bench/exporter-many.sh build/src/exporter/quarnel-exporter build/src/cli/quarnel-cli
#
# Usage: exporter-many.sh EXPORTER CLI [INTERVAL] [RATE_LIMIT] [PEER_SAMPLE]
set -u
exporter=$1 cli=$2 interval=${3:-30} rate_limit=${4:-1000} sample=${5:-50}
list=${QUARNEL_HOPS_LOOPBACK_LIST:?run with QUARNEL_HOPS_LOOPBACK_TARGETS set}
count=$(grep -c . "$list")
port=9872
work=$(mktemp -d)
trap 'kill "$pid" 2>/dev/null; wait 2>/dev/null; rm -rf "$work"' EXIT

ticks=$(getconf CLK_TCK)
cpu_seconds() {
  # utime + stime of the process, fields 14 and 15 of /proc/PID/stat.
  awk -v t="$ticks" '{ sub(/^.*\) /, ""); printf "%.2f", ($12 + $13) / t }' "/proc/$1/stat"
}
metric() {
  curl -s "http://127.0.0.1:$port/metrics" | awk -v m="$1" '$1 == m { print $2 }'
}

start=${EPOCHREALTIME/./}
"$exporter" --targets "$list" --interval "$interval" --probe.rate-limit "$rate_limit" \
  --web.listen-address "127.0.0.1:$port" 2>"$work/log" &
pid=$!
until curl -sf -o /dev/null "http://127.0.0.1:$port/"; do sleep 0.05; done

# About once a second: how many targets have an MTU, and the echoes sent so
# far; the rate over the time that really passed between two readings.
last_sent=0 last_at=$start peak=0 seconds=0 all_at=
while [ "$seconds" -lt 90 ]; do
  sleep 1
  seconds=$((seconds + 1))
  curl -s "http://127.0.0.1:$port/metrics" >"$work/metrics"
  now=${EPOCHREALTIME/./}
  with_mtu=$(grep -c '^quarnel_path_mtu_bytes{' "$work/metrics")
  sent=$(awk '$1 == "quarnel_exporter_probes_sent_total" { printf "%d", $2 }' "$work/metrics")
  rate=$(((sent - last_sent) * 1000000 / (now - last_at)))
  last_sent=$sent last_at=$now
  [ "$rate" -gt "$peak" ] && peak=$rate
  if [ -z "$all_at" ] && [ "$with_mtu" -ge "$count" ]; then
    all_at=$(((${EPOCHREALTIME/./} - start) / 1000))
    all_cpu=$(cpu_seconds "$pid")
    all_sent=$sent
    break
  fi
done
wrong=$(grep '^quarnel_path_mtu_bytes{' "$work/metrics" | grep -vc ' 1400$')

if [ -z "$all_at" ]; then
  echo "FAIL: after 90 s only $with_mtu of $count targets have an MTU" >&2
  tail -5 "$work/log" >&2
  exit 1
fi

# The peer: quarnel-cli path, one process per target, for a sample.
peer_cpu=$( {
  TIMEFORMAT='%U %S'
  time (head -n "$sample" "$list" | while read -r host; do
    "$cli" path "$host" --json >>"$work/peer.json"
    echo >>"$work/peer.json"
  done)
} 2>&1 | awk '{ printf "%.3f", $1 + $2 }')
peer_sent=$(grep -o '"probes_sent": *[0-9]*' "$work/peer.json" | awk -F: '{ s += $2 } END { print s }')

per_target=$(awk -v c="$all_cpu" -v n="$count" 'BEGIN { printf "%.3f", 1000 * c / n }')
peer_per_target=$(awk -v c="$peer_cpu" -v n="$sample" 'BEGIN { printf "%.3f", 1000 * c / n }')
echo "targets:                 $count on one path, --interval $interval, cap $rate_limit echoes/s"
echo "every MTU on /metrics:   $((all_at / 1000)).$(printf %03d $((all_at % 1000))) s (target: within 80 s)"
echo "MTUs other than 1400:    $wrong"
echo "exporter CPU until then: $all_cpu s (target: at most 10 s), $per_target ms a target"
echo "echoes sent until then:  $all_sent, $(awk -v s="$all_sent" -v n="$count" 'BEGIN { printf "%.1f", s / n }') a target"
echo "echo rate, busiest ~1 s: $peak a second (cap $rate_limit: $(awk -v p="$peak" -v c="$rate_limit" 'BEGIN { printf "%.2f", p / c }') of it)"
echo "peer, quarnel-cli path:  $peer_per_target ms of CPU a target ($sample targets, a process each), $(awk -v s="$peer_sent" -v n="$sample" 'BEGIN { printf "%.1f", s / n }') echoes a target"
echo "exporter / peer CPU:     $(awk -v a="$per_target" -v b="$peer_per_target" 'BEGIN { printf "%.2f", a / b }')"
