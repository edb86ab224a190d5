#!/bin/bash
# A name lookup that hangs: in a network namespace of its own whose
# resolv.conf names a server that takes every query and answers none,
# `quarnel-cli path NAME --timeout MS` must end after about MS and say that
# the lookup timed out, and Ctrl+C must end it at once with status 130.
#
# Usage: hanging_lookup_test.sh QUARNEL_CLI
# Needs root (a namespace and a mount of its own); skipped (77) otherwise.
set -u
here=$(dirname "$(readlink -f "$0")")
source "$here/netns-lib.sh"

if [ "${1:-}" != --inside ]; then
  netns_need_root
  netns_need_tool unshare "'unshare' from util-linux is not installed"
  netns_need_tool python3 "python3 is not installed (Debian package python3)"
  netns_need_namespaces
  exec unshare --mount --net "$0" --inside "$@"
fi
cli=$2
failed=0
work=$(mktemp -d)
trap 'set +m; kill $server 2>/dev/null; wait 2>/dev/null; rm -rf "$work"' EXIT
ip link set lo up
# The resolver waits for as long as the test would run, and asks once.
printf 'nameserver 127.0.0.1\noptions timeout:30 attempts:1\n' >"$work/resolv.conf"
mount --bind "$work/resolv.conf" /etc/resolv.conf || fail "mounting resolv.conf"
python3 -c '
import socket, sys, time
udp = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
udp.bind(("127.0.0.1", 53))
tcp = socket.socket()
tcp.bind(("127.0.0.1", 53))
tcp.listen()
print("listening", flush=True)
while True:
    udp.recv(2048)
' >"$work/server.log" 2>&1 &
server=$!
for _ in $(seq 50); do grep -q listening "$work/server.log" && break; sleep 0.1; done
grep -q listening "$work/server.log" || fail "the silent name server did not start"

check() {
  local what=$1
  shift
  if "$@"; then echo "ok: $what"; else echo "FAIL: $what"; failed=1; fi
}

milliseconds() { date +%s%3N; }

start=$(milliseconds)
"$cli" path never-answered.example --timeout 700 >"$work/out" 2>"$work/err"
status=$?
took=$(($(milliseconds) - start))
echo "    status $status after $took ms: $(cat "$work/err")"
check "--timeout ends the lookup (exit 1)" test "$status" -eq 1
check "... after about the timeout" test "$took" -ge 650 -a "$took" -lt 2000
check "... and says that it timed out" grep -q "looking up 'never-answered.example' timed out after 700 ms" "$work/err"

set -m  # so that the command in the background takes SIGINT as from a terminal
start=$(milliseconds)
"$cli" path never-answered.example >"$work/out" 2>"$work/err" &
pid=$!
sleep 0.3
kill -INT "$pid"
wait "$pid"
status=$?
took=$(($(milliseconds) - start))
echo "    status $status after $took ms"
check "Ctrl+C ends a hanging lookup with status 130" test "$status" -eq 130
check "... at once" test "$took" -lt 1000
set +m
exit $failed
