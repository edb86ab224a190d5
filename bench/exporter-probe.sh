#!/bin/bash
# A /probe scrape of a clean path: how long from the request to the whole
# answer, against the path's round trip measured by ping in the same run.
# The target: within 2 round trips of the path plus 5 ms.
#
# Runs on the client of bench/with-delayed-path.sh, e.g.
#   bench/with-delayed-path.sh bench/exporter-probe.sh build/src/exporter/quarnel-exporter
#
# Usage: exporter-probe.sh EXPORTER [ROUNDS]
set -u
exporter=$1 rounds=${2:-20}
server=${QUARNEL_SERVER:?run this through bench/with-delayed-path.sh}
port=9872
work=$(mktemp -d)
trap 'kill "$pid" 2>/dev/null; wait 2>/dev/null; rm -rf "$work"' EXIT

"$exporter" --web.listen-address "127.0.0.1:$port" 2>"$work/log" &
pid=$!
until curl -sf -o /dev/null "http://127.0.0.1:$port/"; do sleep 0.05; done

median() { sort -n | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

rtt=$(ping -n -c "$rounds" -i 0.05 "$server" | grep -o 'time=[0-9.]*' | cut -d= -f2 | median)
: >"$work/times"
: >"$work/durations"
for ((i = 0; i < rounds; i++)); do
  curl -s -o "$work/answer" -w '%{time_total}\n' "http://127.0.0.1:$port/probe?target=$server" |
    awk '{ printf "%.3f\n", $1 * 1000 }' >>"$work/times"
  grep -q '^quarnel_path_mtu_bytes 1400$' "$work/answer" || echo "round $i: not MTU 1400" >&2
  awk '$1 == "quarnel_probe_duration_seconds" { printf "%.3f\n", $2 * 1000 }' "$work/answer" >>"$work/durations"
done
scrape=$(median <"$work/times")
run=$(median <"$work/durations")
bound=$(awk -v r="$rtt" 'BEGIN { printf "%.3f", 2 * r + 5 }')
echo "path round trip (ping, median of $rounds): $rtt ms"
echo "/probe scrape (curl, median of $rounds):    $scrape ms; the diagnosis in it $run ms"
echo "target 2 round trips + 5 ms:              $bound ms"
echo "scrape / round trip:                      $(awk -v s="$scrape" -v r="$rtt" 'BEGIN { printf "%.2f", s / r }')"
awk -v s="$scrape" -v b="$bound" 'BEGIN { exit !(s <= b) }' && echo "held" || echo "NOT held"
