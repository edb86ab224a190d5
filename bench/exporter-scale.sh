#!/bin/bash
# quarnel-exporter as a server that stays up, measured, with Debian's
# blackbox_exporter beside it under the same loads.
#
#  1. 10,000 targets at --interval 60 with a cap that holds them: the time
#     until every target is on /metrics (aim: 70 s), the exporter's CPU in
#     that time as a share of one core (aim: 25%), its peak resident memory
#     (aim: 150 MiB), and how long /metrics of all 10,000 takes (aim: 150
#     ms), plain and gzipped.
#  2. /metrics latency under 2000 idle connections, 100 clients that send a
#     header byte a second and 500 /probe of a silent host at once, for the
#     exporter (a few targets) and for blackbox_exporter (its own /metrics),
#     side by side: medians, slowest, and the ratio.
#
# Runs on the client of `tests/netns/with-hops.sh targets` with
# QUARNEL_HOPS_LOOPBACK_TARGETS=10000, as root:
#   QUARNEL_HOPS_LOOPBACK_TARGETS=10000 tests/netns/with-hops.sh targets \
#     bench/exporter-scale.sh build/src/exporter/quarnel-exporter
#
# Usage: exporter-scale.sh EXPORTER [RATE_LIMIT] [SECONDS]
set -u
exporter=$(readlink -f "$1") rate_limit=${2:-6000} seconds=${3:-90}
here=$(dirname "$(readlink -f "$0")")
load="python3 $here/../tests/exporter/http_load.py"
list=${QUARNEL_HOPS_LOOPBACK_LIST:?run with QUARNEL_HOPS_LOOPBACK_TARGETS set}
count=$(grep -c . "$list")
port=9872 blackbox_port=9115
work=$(mktemp -d)
pids=()
trap 'for p in "${pids[@]}"; do kill "$p" 2>/dev/null; done; wait 2>/dev/null; rm -rf "$work"' EXIT
command -v prometheus-blackbox-exporter >/dev/null ||
  { echo "blackbox_exporter is not installed: scripts/deps.sh bench" >&2; exit 1; }

ticks=$(getconf CLK_TCK)
cpu_seconds() {
  awk -v t="$ticks" '{ sub(/^.*\) /, ""); printf "%.2f", ($12 + $13) / t }' "/proc/$1/stat"
}
now_ms() { echo $((${EPOCHREALTIME/./} / 1000)); }

echo "== $count targets, --interval 60, --probe.rate-limit $rate_limit"
"$exporter" --targets "$list" --interval 60 --probe.rate-limit "$rate_limit" \
  --web.listen-address "127.0.0.1:$port" 2>"$work/log" &
pid=$!
pids+=("$pid")
until curl -sf -o /dev/null "http://127.0.0.1:$port/-/healthy"; do sleep 0.05; done
start=$(now_ms)
all_at=
for ((s = 1; s <= seconds; s++)); do
  sleep 1
  measured=$(curl -s "http://127.0.0.1:$port/metrics" | grep -c '^quarnel_verdict{target="198[.]19[.]')
  if [ -z "$all_at" ] && [ "$measured" -ge "$count" ]; then
    all_at=$(($(now_ms) - start))
    cpu=$(cpu_seconds "$pid")
  fi
  [ $((s % 10)) -eq 0 ] && echo "  ${s}s: $measured measured, CPU $(cpu_seconds "$pid") s"
  [ -n "$all_at" ] && [ "$s" -ge 70 ] && break
done
[ -n "$all_at" ] || { all_at=none; cpu=$(cpu_seconds "$pid"); }
elapsed=$(($(now_ms) - start))
rss=$(awk '/^VmHWM/ {print $2}' "/proc/$pid/status")
skipped=$(curl -s "http://127.0.0.1:$port/metrics" | awk '/^quarnel_exporter_skipped_runs_total/ {s += $2} END {print s + 0}')
render() {  # CURL_ARGS...: the median time of five
  for _ in 1 2 3 4 5; do curl -s -o /dev/null -w '%{time_total}\n' "$@" "http://127.0.0.1:$port/metrics"; done |
    sort -n | sed -n 3p | awk '{printf "%.0f", $1 * 1000}'
}
plain=$(render)
gzipped=$(render -H 'Accept-Encoding: gzip')
size=$(curl -s "http://127.0.0.1:$port/metrics" | wc -c)
if [ "$all_at" != none ]; then
  echo "every target measured after $((all_at / 1000)).$((all_at % 1000 / 100)) s (aim: 70 s)"
  echo "CPU until then: $cpu s, $(awk -v c="$cpu" -v t="$all_at" 'BEGIN {printf "%.1f", 100 * c * 1000 / t}')% of one core (aim: 25%)"
else
  echo "NOT every target measured in ${seconds} s; CPU $cpu s"
fi
echo "peak RSS: $((rss / 1024)) MiB (aim: 150 MiB); runs skipped: $skipped"
echo "/metrics of $count targets: ${plain} ms plain, ${gzipped} ms gzipped, $((size / 1024)) KiB (aim: 150 ms)"
kill "$pid"
wait "$pid" 2>/dev/null

echo "== /metrics latency under load: quarnel-exporter against blackbox_exporter"
printf '%s\n' "$QUARNEL_HOPS_SERVER" "$QUARNEL_HOPS_R2" "$QUARNEL_HOPS_R3" >"$work/targets"
"$exporter" --targets "$work/targets" --interval 5 --web.listen-address "127.0.0.1:$port" \
  --web.max-connections 4096 2>>"$work/log" &
pids+=($!)
printf 'modules:\n  icmp:\n    prober: icmp\n    timeout: 4s\n' >"$work/blackbox.yml"
prometheus-blackbox-exporter --config.file="$work/blackbox.yml" \
  --web.listen-address="127.0.0.1:$blackbox_port" >"$work/blackbox.log" 2>&1 &
pids+=($!)
until curl -sf -o /dev/null "http://127.0.0.1:$port/-/healthy" &&
  curl -sf -o /dev/null "http://127.0.0.1:$blackbox_port/metrics"; do sleep 0.1; done
sources=(127.0.0.2 127.0.0.3 127.0.0.4 127.0.0.5 127.0.0.6 127.0.0.7 127.0.0.8 127.0.0.9)
under() {  # NAME PORT PROBE_QUERY: the three loads against one server
  local name=$1 at=$2 probe=$3
  for kind in none idle slow probes; do
    case $kind in
      none) sleep 0.1 & ;;
      idle) $load idle 127.0.0.1 "$at" 2000 8 "${sources[@]}" >/dev/null & ;;
      slow) $load slow 127.0.0.1 "$at" 100 8 "${sources[@]}" >/dev/null & ;;
      probes) $load probes 127.0.0.1 "$at" 500 "$probe" 4 "${sources[@]}" >"$work/$name.statuses" & ;;
    esac
    local load_pid=$!
    sleep 1
    $load time "http://127.0.0.1:$at/metrics" 25 >"$work/$name.$kind"
    wait "$load_pid"
  done
}
under quarnel "$port" "$QUARNEL_HOPS_SILENT"
under blackbox "$blackbox_port" "$QUARNEL_HOPS_SILENT&module=icmp"
value() { awk -v k="$2" '$1 == k {print $2}' "$work/$1"; }
printf '%-8s %28s %28s %8s\n' load "quarnel median/slowest ms" "blackbox median/slowest ms" ratio
for kind in none idle slow probes; do
  q_med=$(value "quarnel.$kind" median) q_max=$(value "quarnel.$kind" max)
  b_med=$(value "blackbox.$kind" median) b_max=$(value "blackbox.$kind" max)
  printf '%-8s %28s %28s %8s\n' "$kind" "$q_med / $q_max" "$b_med / $b_max" \
    "$(awk -v q="$q_max" -v b="$b_max" 'BEGIN {printf "%.2f", q / b}')"
done
echo "(ratio: quarnel's slowest /metrics over blackbox_exporter's)"
echo "500 /probe at once: quarnel $(tr '\n' ' ' <"$work/quarnel.statuses"); blackbox $(tr '\n' ' ' <"$work/blackbox.statuses")"
