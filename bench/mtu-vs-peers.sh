#!/bin/bash
# One comparison of the MTU search, run on the client of the test path:
#   mtu-vs-peers.sh BINARY ROUNDS
# Every round times, in an order that alternates from round to round, a whole
# `quarnel-cli mtu` search, one `tracepath -n`, and the search's own probe
# sizes sent as one `ping -c1 -M do -s SIZE -W1` each.
set -euo pipefail
source "$(dirname "$0")/lib.sh"
comparison_setup "$@"

# The sizes that our search sends, from a first, untimed search.
"$binary" mtu "$server" >"$work/sizes.out" || true
mapfile -t sizes < <(tail -n +2 "$work/sizes.out" | cut -f 1)
advice=$(tail -n 1 "$work/sizes.out" | cut -f 2)
echo "mtu: our search sends ${#sizes[@]} probes (${sizes[*]}) and ends: $advice"

run_ours() { timed "$work/ours.out" "$binary" mtu "$server"; }
run_tracepath() { timed "$work/tracepath.out" tracepath -n "$server"; }
run_pings() { timed "$work/pings.out" bash "$(dirname "$0")/ping-series.sh" "$server" "${sizes[@]}"; }

printf '%-6s %12s %14s %14s %12s %12s\n' round "ours ms" "tracepath ms" "ping series ms" \
  "ours/trace" "ours/pings"
for series in ours tracepath pings r_trace r_pings; do : >"$work/$series"; done
for round in $(seq 1 "$rounds"); do
  if [ $((round % 2)) -eq 1 ]; then
    read -r ours _ < <(run_ours)
    read -r trace _ < <(run_tracepath)
    read -r pings _ < <(run_pings)
  else
    read -r pings _ < <(run_pings)
    read -r trace _ < <(run_tracepath)
    read -r ours _ < <(run_ours)
  fi
  if ! grep -q 'pmtu' "$work/tracepath.out"; then
    echo "tracepath found no path MTU in round $round" >&2
  fi
  echo "$ours" >>"$work/ours"
  echo "$trace" >>"$work/tracepath"
  echo "$pings" >>"$work/pings"
  echo "$(ratio "$ours" "$trace")" >>"$work/r_trace"
  echo "$(ratio "$ours" "$pings")" >>"$work/r_pings"
  printf '%-6s %12s %14s %14s %12s %12s\n' "$round" "$(us_to_ms "$ours")" "$(us_to_ms "$trace")" \
    "$(us_to_ms "$pings")" "$(tail -n 1 "$work/r_trace")" "$(tail -n 1 "$work/r_pings")"
done
printf '%-6s %12s %14s %14s %12s %12s\n' median "$(us_to_ms "$(median <"$work/ours")")" \
  "$(us_to_ms "$(median <"$work/tracepath")")" "$(us_to_ms "$(median <"$work/pings")")" \
  "$(median <"$work/r_trace")" "$(median <"$work/r_pings")"
echo "tracepath says: $(grep -m1 -o 'pmtu [0-9]*' "$work/tracepath.out" | tail -n 1 || true)"
echo "targets: ours/trace <= 1.0, ours/pings < 0.05"
