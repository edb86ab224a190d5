#!/bin/bash
# One part of bench/path-vs-peers.sh, run on the client of a with-hops.sh path.
#
#   path-on-hops.sh delayed|lossy BINARY RUNS
set -euo pipefail
source "$(dirname "$0")/lib.sh"

mode=$1
binary=$2
runs=$3
server=${QUARNEL_HOPS_SERVER:?run this through tests/netns/with-hops.sh}
expected_mtu=1400
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# Every packet this host sends towards the path, whatever the tool.
nft add table inet bench
nft add chain inet bench out '{ type filter hook output priority 0; }'
nft add rule inet bench out oifname != lo counter
sent_so_far() {
  nft list chain inet bench out | awk '/counter packets/ { for (i = 1; i < NF; i++)
    if ($i == "packets") { print $(i + 1); exit } }'
}

# run_tool NAME: one run of the tool; prints "MICROSECONDS PACKETS RIGHT".
run_tool() {
  local name=$1 out=$work/$1.out before after timing right=0
  ip route flush cache
  before=$(sent_so_far)
  case "$name" in
    path) timing=$(timed "$out" timeout 60 "$binary" path --json "$server") ;;
    tracepath) timing=$(timed "$out" timeout 60 tracepath -n "$server") ;;
    mtu) timing=$(timed "$out" timeout 60 "$binary" mtu "$server") ;;
  esac
  after=$(sent_so_far)
  case "$name" in
    path) grep -q "^  \"mtu\": $expected_mtu,$" "$out" && right=1 ;;
    tracepath) grep -q "pmtu $expected_mtu" "$out" && tail -n 1 "$out" | grep -q "pmtu $expected_mtu" && right=1 ;;
    mtu) tail -n 1 "$out" | grep -q "+28=$expected_mtu for MaxMTU" && right=1 ;;
  esac
  echo "${timing% *} $((after - before)) $right"
}

tools="path tracepath mtu"
for ((i = 1; i <= runs; i++)); do
  line="run $i:"
  for tool in $tools; do
    read -r us packets right < <(run_tool "$tool")
    echo "$us $packets $right" >>"$work/$tool.runs"
    line="$line  $tool $(us_to_ms "$us") ms ${packets} pkts $([ "$right" = 1 ] && echo right || echo WRONG)"
  done
  echo "$line"
done

echo "summary over $runs runs:"
for tool in $tools; do
  med_us=$(cut -d' ' -f1 "$work/$tool.runs" | median)
  max_us=$(cut -d' ' -f1 "$work/$tool.runs" | sort -g | tail -n 1)
  med_packets=$(cut -d' ' -f2 "$work/$tool.runs" | median)
  right=$(awk '{ s += $3 } END { print s + 0 }' "$work/$tool.runs")
  eval "med_$tool=$med_us"
  printf '  %-9s median %9s ms, longest %9s ms, median %5s packets, right %s of %s\n' \
    "$tool" "$(us_to_ms "$med_us")" "$(us_to_ms "$max_us")" "$med_packets" "$right" "$runs"
done
if [ "$mode" = delayed ]; then
  echo "  path / tracepath: $(ratio "$med_path" "$med_tracepath") (target <= 0.6)"
  echo "  path / mtu:       $(ratio "$med_path" "$med_mtu")"
fi
