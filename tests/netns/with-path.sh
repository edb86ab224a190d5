#!/bin/bash
# Runs a command on the client of a small test network made for this run only,
# then tears the network down again, whatever the command's outcome.
#
#   client 198.18.1.2 --- 198.18.1.1 router 198.18.2.1 === 198.18.2.2 server
#                                           198.18.3.1 --- 198.18.3.2 silent
#
# and the same for IPv6 on the same links:
#
#   client 2001:2:0:1::2 --- 2001:2:0:1::1 router 2001:2:0:2::1 === 2001:2:0:2::2 server
#                                                 2001:2:0:3::1 --- 2001:2:0:3::2 silent
#
# The router forwards, answers "fragmentation needed" for the narrower link to
# the server (MTU 1400), answers "host unreachable" for 198.18.9.0/24 (five
# times in a burst, then once a second), and the silent host ignores every echo. The addresses come from the range set aside
# for benchmarking networks, and exist only inside these namespaces.
# Over IPv6 the router answers "packet too big" for the same narrower link,
# "no route" for 2001:2:0:9::/64 (without a limit), and the silent host
# ignores ICMPv6 echoes too.
#
# Usage: with-path.sh COMMAND [ARG...]
# The command sees QUARNEL_SERVER, QUARNEL_ROUTER, QUARNEL_SILENT,
# QUARNEL_UNREACHABLE, QUARNEL_NARROW_MTU and QUARNEL_NS_* in its environment,
# and the IPv6 addresses as QUARNEL_SERVER6, QUARNEL_ROUTER6, QUARNEL_SILENT6,
# QUARNEL_UNREACHABLE6 and QUARNEL_CLIENT6, and names for the server that
# the client's /etc/hosts gives as QUARNEL_SERVER_NAME (both families),
# QUARNEL_SERVER4_NAME and QUARNEL_SERVER6_NAME.
# Exits 77 (skipped) when this process may not make namespaces, with the reason
# on stderr. Under CI=true that is a failure instead (exit 1), so that a CI run
# never passes without the network tests.
set -u

source "$(dirname "$0")/netns-lib.sh"

netns_need_root
netns_need_tool ip "'ip' from iproute2 is not installed"
if [ $# -eq 0 ]; then
  echo "usage: $0 COMMAND [ARG...]" >&2
  exit 2
fi
netns_need_namespaces

prefix="qn$$x${RANDOM}"
NS_CLIENT="${prefix}c"
NS_ROUTER="${prefix}r"
NS_SERVER="${prefix}s"
NS_SILENT="${prefix}q"
ALL_NS="$NS_CLIENT $NS_ROUTER $NS_SERVER $NS_SILENT"

netns_traps
netns_make_all

# Names for the server in the client's own hosts file (mounted over
# /etc/hosts the same way): one with addresses of both families, one with
# IPv6 only, one with IPv4 only, under the reserved .test domain.
if [ -d "/etc/netns/$NS_CLIENT" ]; then
  cat >"/etc/netns/$NS_CLIENT/hosts" <<'HOSTS'
127.0.0.1 localhost
::1 localhost ip6-localhost ip6-loopback
198.18.2.2 server.quarnel.test server4.quarnel.test
2001:2:0:2::2 server.quarnel.test server6.quarnel.test
HOSTS
  export QUARNEL_SERVER_NAME=server.quarnel.test QUARNEL_SERVER4_NAME=server4.quarnel.test
  export QUARNEL_SERVER6_NAME=server6.quarnel.test
fi

link() {
  # link NS_A IF_A ADDR_A NS_B IF_B ADDR_B MTU
  ip link add name "$2" netns "$1" type veth peer name "$5" netns "$4" || fail "veth $2-$5"
  in_ns "$1" ip link set "$2" mtu "$7" up || fail "up $2"
  in_ns "$4" ip link set "$5" mtu "$7" up || fail "up $5"
  in_ns "$1" ip addr add "$3" dev "$2" || fail "address $3"
  in_ns "$4" ip addr add "$6" dev "$5" || fail "address $6"
}

NARROW_MTU=1400
link "$NS_CLIENT" c0 198.18.1.2/24 "$NS_ROUTER" r0 198.18.1.1/24 1500
link "$NS_ROUTER" r1 198.18.2.1/24 "$NS_SERVER" s0 198.18.2.2/24 "$NARROW_MTU"
link "$NS_ROUTER" r2 198.18.3.1/24 "$NS_SILENT" q0 198.18.3.2/24 1500

link6() {
  # link6 NS IF ADDR
  in_ns "$1" ip -6 addr add "$3" dev "$2" nodad || fail "address $3"
}
link6 "$NS_CLIENT" c0 2001:2:0:1::2/64
link6 "$NS_ROUTER" r0 2001:2:0:1::1/64
link6 "$NS_ROUTER" r1 2001:2:0:2::1/64
link6 "$NS_SERVER" s0 2001:2:0:2::2/64
link6 "$NS_ROUTER" r2 2001:2:0:3::1/64
link6 "$NS_SILENT" q0 2001:2:0:3::2/64

in_ns "$NS_CLIENT" ip route add default via 198.18.1.1 || fail "client route"
in_ns "$NS_SERVER" ip route add default via 198.18.2.1 || fail "server route"
in_ns "$NS_SILENT" ip route add default via 198.18.3.1 || fail "silent route"
set_sysctl "$NS_ROUTER" net.ipv4.ip_forward 1
in_ns "$NS_ROUTER" ip route add unreachable 198.18.9.0/24 || fail "unreachable route"
set_sysctl "$NS_SILENT" net.ipv4.icmp_echo_ignore_all 1

in_ns "$NS_CLIENT" ip -6 route add default via 2001:2:0:1::1 || fail "client IPv6 route"
in_ns "$NS_SERVER" ip -6 route add default via 2001:2:0:2::1 || fail "server IPv6 route"
in_ns "$NS_SILENT" ip -6 route add default via 2001:2:0:3::1 || fail "silent IPv6 route"
set_sysctl "$NS_ROUTER" net.ipv6.conf.all.forwarding 1
in_ns "$NS_ROUTER" ip -6 route add unreachable 2001:2:0:9::/64 || fail "unreachable IPv6 route"
set_sysctl "$NS_SILENT" net.ipv6.icmp.echo_ignore_all 1

export QUARNEL_NS_CLIENT=$NS_CLIENT QUARNEL_NS_ROUTER=$NS_ROUTER
export QUARNEL_NS_SERVER=$NS_SERVER QUARNEL_NS_SILENT=$NS_SILENT
export QUARNEL_SERVER=198.18.2.2 QUARNEL_ROUTER=198.18.1.1 QUARNEL_SILENT=198.18.3.2
export QUARNEL_UNREACHABLE=198.18.9.1 QUARNEL_NARROW_MTU=$NARROW_MTU
export QUARNEL_SERVER6=2001:2:0:2::2 QUARNEL_ROUTER6=2001:2:0:1::1 QUARNEL_SILENT6=2001:2:0:3::2
export QUARNEL_UNREACHABLE6=2001:2:0:9::1 QUARNEL_CLIENT6=2001:2:0:1::2

in_ns "$NS_CLIENT" "$@"
