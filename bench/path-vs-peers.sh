#!/bin/bash
# Our path MTU tools against tracepath, run on the client of the delayed test
# path (bench/with-delayed-path.sh):
#   path-vs-peers.sh BINARY RUNS
# Every round runs, in an order that turns from round to round,
# `quarnel-cli path HOST --json` (where the binary has that command),
# `tracepath -n HOST` and the window's search `quarnel-cli mtu HOST`, each
# starting with no path MTU cached and cut off after QUARNEL_BENCH_RUN_LIMIT
# seconds (60). Prints each run (time, packets the first router counted from
# the client, MTU found, whether it is the path's real one), then per tool the
# right answers, the times and the ratio of its time to tracepath's in the
# same round.
set -euo pipefail
source "$(dirname "$0")/lib.sh"
comparison_setup "$@"
router=${QUARNEL_NS_ROUTER:?run this through bench/with-delayed-path.sh}
real_mtu=${QUARNEL_NARROW_MTU:?run this through bench/with-delayed-path.sh}
limit=${QUARNEL_BENCH_RUN_LIMIT:-60}
slow_us=20000000

# The client is this run's own namespace: open ping sockets to every group,
# as many desktop systems do (Debian 12 keeps "1 0", none), so that our tools
# run there as they do for an ordinary user of such a system.
echo "0 2147483647" >/proc/sys/net/ipv4/ping_group_range

# Help wins over any command word, so `path --help` exits 0 on a binary
# without the command too: the command is there when its help names it.
tools=()
if help=$("$binary" path --help 2>/dev/null) && grep -q 'quarnel-cli path' <<<"$help"; then
  tools+=(path)
else
  echo "($binary has no 'path' command yet: measuring tracepath and mtu only)"
fi
tools+=(tracepath mtu)

run_tool() {
  local tool=$1 out=$2
  case "$tool" in
    path) timed "$out" timeout "$limit" "$binary" path "$server" --json ;;
    tracepath) timed "$out" timeout "$limit" tracepath -n "$server" ;;
    mtu) timed "$out" timeout "$limit" "$binary" mtu "$server" ;;
  esac
}

# The MTU that a run's output reports, or nothing.
mtu_found() {
  local tool=$1 out=$2
  case "$tool" in
    path)
      if command -v python3 >/dev/null 2>&1; then
        python3 "$bench_dir/json_mtu.py" "$out"
      else
        sed -n 's/.*"mtu"[[:space:]]*:[[:space:]]*\([1-9][0-9]*\).*/\1/p' "$out" | head -n 1
      fi
      ;;
    tracepath) tracepath_mtu "$out" ;;
    # The last row advises "Use N+28=MTU for MaxMTU" when the search converged.
    mtu) tail -n 1 "$out" | sed -n 's/.*=\([0-9]*\) for MaxMTU\tOK$/\1/p' ;;
  esac
}

probe_counter_install "$router" "$server"
measured_rtt=$(ping -n -q -c 5 -i 0.2 -W 1 "$server" 2>/dev/null |
  sed -n 's|^rtt [^=]*= [0-9.]*/\([0-9.]*\)/.*|\1|p')
echo "path: ${QUARNEL_RTT_MS:-?} ms of round trip on links ${QUARNEL_DELAYED_LINKS:-?}" \
  "(ping: ${measured_rtt:-?} ms), ${QUARNEL_LOSS:-0}% loss on a router, black hole:" \
  "${QUARNEL_BLACK_HOLE:-0}; real path MTU $real_mtu; $rounds rounds"
printf '%-6s %-10s %10s %7s %6s %6s %6s\n' round tool ms status mtu wire right
: >"$work/runs"
count=${#tools[@]}
for round in $(seq 1 "$rounds"); do
  for i in $(seq 0 $((count - 1))); do
    tool=${tools[$(((round - 1 + i) % count))]}
    pmtu_forget
    probe_counter_take "$router" >/dev/null
    read -r us status < <(run_tool "$tool" "$work/out")
    read -r wire _ < <(probe_counter_take "$router")
    mtu=$(mtu_found "$tool" "$work/out")
    right=no
    [ "${mtu:-0}" = "$real_mtu" ] && right=yes
    [ "$status" -ne 124 ] || right="no (cut off)"
    echo "$round $tool $us $status ${mtu:--} $wire ${right%% *}" >>"$work/runs"
    printf '%-6s %-10s %10s %7s %6s %6s %6s\n' "$round" "$tool" "$(us_to_ms "$us")" "$status" \
      "${mtu:--}" "$wire" "$right"
  done
done

echo
echo "summary over $rounds rounds (ratio: the run's time over tracepath's in the same round)"
printf '%-10s %8s %11s %12s %10s %13s %11s\n' tool right "median ms" "slowest ms" "under 20 s" \
  "ratio median" "median wire"
for tool in "${tools[@]}"; do
  awk -v t="$tool" '$2 == t { print $3 }' "$work/runs" >"$work/times"
  awk -v t="$tool" '$2 == t { print $6 }' "$work/runs" >"$work/wire"
  awk -v t="$tool" '$2 == "tracepath" { trace[$1] = $3 } $2 == t { ours[$1] = $3 }
    END { for (r in ours) if (trace[r] > 0) printf "%.3f\n", ours[r] / trace[r] }' \
    "$work/runs" >"$work/ratios"
  right=$(awk -v t="$tool" '$2 == t && $7 == "yes"' "$work/runs" | wc -l)
  quick=$(awk -v t="$tool" -v s="$slow_us" '$2 == t && $3 < s' "$work/runs" | wc -l)
  slowest=$(sort -g "$work/times" | tail -n 1)
  printf '%-10s %8s %11s %12s %10s %13s %11s\n' "$tool" "$right/$rounds" \
    "$(us_to_ms "$(median <"$work/times")")" "$(us_to_ms "$slowest")" "$quick/$rounds" \
    "$(median <"$work/ratios" | awk '{ printf "%.3f", $1 }')" "$(median <"$work/wire")"
done
