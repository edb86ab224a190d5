#!/bin/bash
# Runs a command on the client of with-hops.sh's "narrowing" path (path MTU
# 1400, each router reports its link) with a blind forger on r1: for every
# echo request from the client it sends forged errors that quote the right
# identifier and sequence but not the payload (tests/netns/forge_errors.py):
# "fragmentation needed, MTU 576" (IPv6 "packet too big, MTU 1280") for
# don't-fragment requests above that, "unreachable" for the others. The
# server answers its echoes from user space QUARNEL_FORGER_DELAY_MS (default
# 20) after they came (tests/netns/slow_echo.py), so that the forged errors
# come back long before the real answers, as from a forger nearer than the
# host; the routers' own reports are not delayed. QUARNEL_FORGER_KINDS=too-big
# forges the too-big reports alone.
#
# Usage: with-forger.sh COMMAND [ARG...]
# The command sees what with-hops.sh gives, and QUARNEL_FORGER_COUNTS: the
# file where the forger's counts ("forged4 N", "forged6 N") stand after it.
# Exits 77 (skipped) where with-hops.sh cannot run or python3 is missing.
set -u
here=$(dirname "$(readlink -f "$0")")
if [ "${1:-}" != --on-client ]; then
  exec "$here/with-hops.sh" narrowing "$here/with-forger.sh" --on-client "$@"
fi
shift
source "$here/netns-lib.sh"
netns_need_tool python3 "python3 is not installed (Debian package python3)"
netns_need_tool tc "'tc' from iproute2 is not installed"

r1=$QUARNEL_HOPS_NS_R1
server=$QUARNEL_HOPS_NS_SERVER
work=$(mktemp -d)
export QUARNEL_FORGER_COUNTS=$work/counts

# started: waits until LOG has WORD, or fails naming WHAT.
started() {
  local log=$1 word=$2 what=$3 pid=$4
  for _ in $(seq 50); do
    grep -q "$word" "$log" && return
    kill -0 "$pid" 2>/dev/null || break
    sleep 0.1
  done
  cat "$log" >&2
  fail "$what did not start"
}

set_sysctl "$server" net.ipv4.icmp_echo_ignore_all 1
set_sysctl "$server" net.ipv6.icmp.echo_ignore_all 1
ip netns exec "$server" python3 "$here/slow_echo.py" "${QUARNEL_FORGER_DELAY_MS:-20}" \
  >"$work/echo.log" 2>&1 &
started "$work/echo.log" answering "the slow echo responder" $!
ip netns exec "$r1" python3 "$here/forge_errors.py" v11a 198.18.11.0/24 2001:2:0:11::/64 \
  198.18.13.2 2001:2:0:13::2 "$QUARNEL_FORGER_COUNTS.tmp" ${QUARNEL_FORGER_KINDS:-} \
  >"$work/log" 2>&1 &
forger=$!
started "$work/log" forging "the forger" "$forger"

"$@"
status=$?
kill -TERM "$forger" 2>/dev/null
wait "$forger" 2>/dev/null
mv "$QUARNEL_FORGER_COUNTS.tmp" "$QUARNEL_FORGER_COUNTS" 2>/dev/null
echo "forger: $(tr '\n' ' ' <"$QUARNEL_FORGER_COUNTS" 2>/dev/null)" >&2
rm -rf "$work"
exit $status
