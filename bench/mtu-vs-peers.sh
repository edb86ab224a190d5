#!/bin/bash
# One comparison of the MTU search, run on the client of the test path:
#   mtu-vs-peers.sh BINARY ROUNDS
# Every round times, in an order that alternates from round to round, a whole
# `quarnel-cli mtu` search, one `tracepath -n`, and the search's own probe
# sizes sent as one `ping -c1 -M do -s SIZE -W1` each, and counts on the
# router what each of ours and tracepath's put on the wire.
set -euo pipefail
source "$(dirname "$0")/lib.sh"
comparison_setup "$@"

router=${QUARNEL_NS_ROUTER:?run this through tests/netns/with-path.sh}
probe_counter_install "$router" "$server"

# The sizes that our search sends, from a first, untimed search.
"$binary" mtu "$server" >"$work/sizes.out" || true
read -r first_wire first_echoes < <(probe_counter_take "$router")
mapfile -t sizes < <(tail -n +2 "$work/sizes.out" | cut -f 1)
advice=$(tail -n 1 "$work/sizes.out" | cut -f 2)
echo "mtu: our search shows ${#sizes[@]} rows (${sizes[*]}), puts $first_echoes echo requests" \
  "($first_wire packets) on the wire and ends: $advice"

# Each run starts with no path MTU cached and prints "MICROSECONDS PACKETS":
# its time, and what the router counted from it.
run_ours() {
  pmtu_forget
  read -r us _ < <(timed "$work/ours.out" "$binary" mtu "$server")
  echo "$us $(probe_counter_take "$router" | cut -d ' ' -f 1)"
}
run_tracepath() {
  pmtu_forget
  read -r us _ < <(timed "$work/tracepath.out" tracepath -n "$server")
  echo "$us $(probe_counter_take "$router" | cut -d ' ' -f 1)"
}
run_pings() {
  pmtu_forget
  timed "$work/pings.out" bash "$(dirname "$0")/ping-series.sh" "$server" "${sizes[@]}"
  probe_counter_take "$router" >/dev/null
}

printf '%-6s %12s %14s %14s %12s %12s %10s %10s\n' round "ours ms" "tracepath ms" \
  "ping series ms" "ours/trace" "ours/pings" "ours wire" "trace wire"
for series in ours tracepath pings r_trace r_pings w_ours w_trace; do : >"$work/$series"; done
for round in $(seq 1 "$rounds"); do
  if [ $((round % 2)) -eq 1 ]; then
    read -r ours ours_wire < <(run_ours)
    read -r trace trace_wire < <(run_tracepath)
    read -r pings _ < <(run_pings)
  else
    read -r pings _ < <(run_pings)
    read -r trace trace_wire < <(run_tracepath)
    read -r ours ours_wire < <(run_ours)
  fi
  if [ -z "$(tracepath_mtu "$work/tracepath.out")" ]; then
    echo "tracepath found no path MTU in round $round" >&2
  fi
  echo "$ours" >>"$work/ours"
  echo "$trace" >>"$work/tracepath"
  echo "$pings" >>"$work/pings"
  echo "$ours_wire" >>"$work/w_ours"
  echo "$trace_wire" >>"$work/w_trace"
  echo "$(ratio "$ours" "$trace")" >>"$work/r_trace"
  echo "$(ratio "$ours" "$pings")" >>"$work/r_pings"
  printf '%-6s %12s %14s %14s %12s %12s %10s %10s\n' "$round" "$(us_to_ms "$ours")" \
    "$(us_to_ms "$trace")" "$(us_to_ms "$pings")" "$(tail -n 1 "$work/r_trace")" \
    "$(tail -n 1 "$work/r_pings")" "$ours_wire" "$trace_wire"
done
printf '%-6s %12s %14s %14s %12s %12s %10s %10s\n' median "$(us_to_ms "$(median <"$work/ours")")" \
  "$(us_to_ms "$(median <"$work/tracepath")")" "$(us_to_ms "$(median <"$work/pings")")" \
  "$(median <"$work/r_trace")" "$(median <"$work/r_pings")" "$(median <"$work/w_ours")" \
  "$(median <"$work/w_trace")"
echo "tracepath says: pmtu $(tracepath_mtu "$work/tracepath.out")"
echo "wire: packets from the client counted on the router per run (ours: echo requests; tracepath: UDP)"
echo "targets: ours/trace <= 1.0, ours/pings < 0.05, ours wire <= 8"
