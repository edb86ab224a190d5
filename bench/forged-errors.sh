#!/bin/bash
# Blind forged errors, side by side with tracepath in the same run: on
# tests/netns/with-forger.sh's path (MTU 1400; a forger on the first router
# answers every echo with errors quoting the right identifier and sequence
# but not the payload; the server answers 20 ms late), ROUNDS rounds of, as
# root (raw sockets) and as user 65534 (ping sockets), over IPv4 and IPv6:
#   quarnel-cli mtu, quarnel-cli bench --steps 4 --max 1400, quarnel-cli path
#   and tracepath -n (-6 over IPv6),
# first with every error forged (too-big and unreachable), then with the
# too-big reports alone. Prints each run and, per command, the runs with the
# right answer (MTU 1400, every bench step answered) and the median time,
# with path's ratio to tracepath's. Target: the right MTU in every run, both
# pages and path, root and user. The times are not a race: our echoes wait
# for the server's 20 ms, while tracepath's UDP probes draw the server
# kernel's "port unreachable" at once, and the forger leaves UDP alone.
#
#   bench/forged-errors.sh [BINARY] [ROUNDS]     (as root; ROUNDS default 5)
set -uo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
binary=$(readlink -f "${1:-$root/build/src/cli/quarnel-cli}")
rounds=${2:-5}

if [ "${QUARNEL_FORGED_ON_CLIENT:-}" != 1 ]; then
  for kinds in all too-big; do
    echo "== forged errors: $kinds"
    QUARNEL_FORGED_ON_CLIENT=1 QUARNEL_FORGER_KINDS=$([ "$kinds" = too-big ] && echo too-big) \
      "$root/tests/netns/with-forger.sh" "$0" "$binary" "$rounds" || exit $?
  done
  exit 0
fi

source "$root/bench/lib.sh"
source "$root/tests/netns/socket-kinds.sh"
work=$(mktemp -d)
trap 'echo "1 0" >/proc/sys/net/ipv4/ping_group_range; rm -rf "$work"' EXIT

right() {  # right COMMAND OUTFILE
  case "$1" in
    mtu) tail -n 1 "$2" | grep -q "=1400 for MaxMTU" ;;
    bench) ! awk -F'\t' '$1 ~ /^[0-9]+$/ && $5 != "Success" { bad = 1 } END { exit !bad }' "$2" ;;
    path) grep -q '"mtu": 1400,' "$2" ;;
    tracepath) grep -q "pmtu 1400" "$2" ;;
  esac
}

said() {  # said COMMAND OUTFILE: the answer, short
  case "$1" in
    mtu) tail -n 1 "$2" | cut -f 2 ;;
    bench) awk -F'\t' '$1 ~ /^[0-9]+$/ { printf "%s ", $5 }' "$2" ;;
    path) echo "mtu $(python3 "$root/bench/json_mtu.py" "$2" 2>/dev/null)" ;;
    tracepath) grep -o "pmtu [0-9]*" "$2" | tail -n 1 ;;
  esac
}

for who in root user; do
  socket_kind "$who"
  for family in 4 6; do
    server=$QUARNEL_HOPS_SERVER
    [ "$family" = 6 ] && server=$QUARNEL_HOPS_SERVER6
    for round in $(seq "$rounds"); do
      for command in mtu bench path tracepath; do
        # Every run starts with no path MTU cached: the forged reports
        # poison the kernel's cache, which tracepath would read.
        ip route flush cache
        ip -6 route flush cache 2>/dev/null
        case "$command" in
          mtu) run=("${as[@]}" "$binary" mtu "$server") ;;
          bench) run=("${as[@]}" "$binary" bench "$server" --steps 4 --max 1400) ;;
          path) run=("${as[@]}" "$binary" path "$server" --json) ;;
          tracepath) run=("${as[@]}" tracepath -n $([ "$family" = 6 ] && echo -6) "$server") ;;
        esac
        read -r us status < <(timed "$work/out" "${run[@]}")
        ok=0
        right "$command" "$work/out" && ok=1
        echo "$who $family $round $command $ok $us" >>"$work/runs"
        printf '%-4s IPv%s round %s %-9s %-5s %8s ms  %s\n' "$who" "$family" "$round" "$command" \
          "$([ $ok = 1 ] && echo right || echo WRONG)" "$(us_to_ms "$us")" "$(said "$command" "$work/out")"
      done
    done
  done
done

echo "-- summary (right runs / runs, median ms; path's median against tracepath's)"
for who in root user; do
  for family in 4 6; do
    line="$who IPv$family:"
    for command in mtu bench path tracepath; do
      runs=$(awk -v w="$who" -v f="$family" -v c="$command" '$1 == w && $2 == f && $4 == c' "$work/runs")
      total=$(echo "$runs" | grep -c .)
      good=$(echo "$runs" | awk '$5 == 1' | grep -c .)
      ms=$(us_to_ms "$(echo "$runs" | awk '{ print $6 }' | median)")
      eval "median_$command=$ms"
      line="$line $command $good/$total ${ms}ms;"
    done
    echo "$line path/tracepath $(ratio "$median_path" "$median_tracepath")"
  done
done
