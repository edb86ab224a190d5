#!/bin/bash
# Checks, from the client of the test network (run through with-path.sh),
# that its IPv6 half behaves as the tests that use it expect, with Debian's
# ping as the witness: the server answers, the router reports the narrower
# link's MTU, every echo into the unreachable prefix draws "no route", an
# echo with hop limit 1 draws "time exceeded", and the silent host is there
# but never answers.
set -u

SKIP=77
if ! command -v ping >/dev/null 2>&1; then
  echo "SKIP: ping from iputils-ping is not installed" >&2
  exit $SKIP
fi

failures=0
check() {
  # check WHAT EXPECTED_PATTERN PING_ARGS...
  local what=$1 pattern=$2
  shift 2
  local output
  output=$(ping -6 -n "$@" 2>&1)
  if grep -qE -- "$pattern" <<<"$output"; then
    echo "ok: $what"
  else
    echo "FAILED: $what: no '$pattern' in:" >&2
    echo "$output" >&2
    failures=$((failures + 1))
  fi
}

# IPv6 and ICMPv6 headers take 48 bytes: 1352 + 48 fills the narrow link.
largest=$((QUARNEL_NARROW_MTU - 48))

check "the server answers" " 0% packet loss" -c 1 -W 2 "$QUARNEL_SERVER6"
check "the largest unfragmented echo crosses the narrow link" " 0% packet loss" \
  -c 1 -W 2 -M do -s "$largest" "$QUARNEL_SERVER6"
check "one byte more draws the router's packet too big" \
  "From $QUARNEL_ROUTER6 .*Packet too big: mtu=$QUARNEL_NARROW_MTU" \
  -c 1 -W 2 -M do -s $((largest + 1)) "$QUARNEL_SERVER6"
check "hop limit 1 runs out at the router" "From $QUARNEL_ROUTER6 .*Time exceeded" \
  -c 1 -W 2 -t 1 "$QUARNEL_SERVER6"
check "ten quick echoes into the unreachable prefix draw ten answers" \
  "10 packets transmitted, 0 received, \+10 errors" \
  -c 10 -i 0.01 -W 2 "$QUARNEL_UNREACHABLE6"
check "the answer is 'no route', from the router" "From $QUARNEL_ROUTER6 .*No route" \
  -c 1 -W 2 "$QUARNEL_UNREACHABLE6"
check "the silent host never answers" "1 packets transmitted, 0 received, 100% packet loss" \
  -c 1 -W 1 "$QUARNEL_SILENT6"

# Silent by choice, not cut off: the router reached it on its link.
if ip netns exec "$QUARNEL_NS_ROUTER" ip -6 neigh show "$QUARNEL_SILENT6" |
  grep -qE "REACHABLE|STALE|DELAY|PROBE"; then
  echo "ok: the silent host is on its link"
else
  echo "FAILED: the router has no neighbour entry for $QUARNEL_SILENT6" >&2
  failures=$((failures + 1))
fi

[ "$failures" -eq 0 ]
