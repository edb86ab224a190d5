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

SKIP=77

# Says why the tests cannot run here and leaves: skipped, or failed under CI.
cannot_run() {
  if [ "${CI:-}" = true ]; then
    echo "FAIL: $* (CI=true: the network namespace tests must run)" >&2
    exit 1
  fi
  echo "SKIP: $*" >&2
  exit $SKIP
}

if [ "$(id -u)" -ne 0 ]; then
  cannot_run "the network namespace tests need root (run the test command as root)"
fi
if ! command -v ip >/dev/null 2>&1; then
  cannot_run "'ip' from iproute2 is not installed"
fi
if [ $# -eq 0 ]; then
  echo "usage: $0 COMMAND [ARG...]" >&2
  exit 2
fi

# Even root cannot always make namespaces: in a chroot whose / is not a mount
# point "ip netns exec" cannot make / a slave mount, and a restricted container
# may forbid new namespaces outright. One trial namespace, made and entered
# the way the test network is, tells before anything is half built.
namespaces_work() {
  local trial="qn$$t${RANDOM}" out
  if ! out=$(ip netns add "$trial" 2>&1); then
    why=${out:-"ip netns add failed"}
    return 1
  fi
  trap 'ip netns del "$trial" >/dev/null 2>&1' EXIT
  out=$(ip netns exec "$trial" ip link set lo up 2>&1)
  local status=$?
  ip netns del "$trial" >/dev/null 2>&1
  trap - EXIT
  if [ $status -ne 0 ]; then
    why=${out:-"ip netns exec failed"}
    return 1
  fi
}
why=
if ! namespaces_work; then
  cannot_run "root cannot make or enter a network namespace here (a chroot whose / is not a mount point, or a restricted container?): ${why//$'\n'/ }"
fi

prefix="qn$$x${RANDOM}"
NS_CLIENT="${prefix}c"
NS_ROUTER="${prefix}r"
NS_SERVER="${prefix}s"
NS_SILENT="${prefix}q"
ALL_NS="$NS_CLIENT $NS_ROUTER $NS_SERVER $NS_SILENT"

teardown() {
  rm -rf "/etc/netns/$NS_CLIENT"
  for ns in $ALL_NS; do
    if ip netns list 2>/dev/null | grep -qw "^$ns"; then
      for pid in $(ip netns pids "$ns" 2>/dev/null); do kill -9 "$pid" 2>/dev/null; done
      ip netns del "$ns" 2>/dev/null
    fi
  done
}
trap teardown EXIT
trap 'exit 130' INT
trap 'exit 143' TERM

fail() {
  echo "SETUP FAILED: $*" >&2
  exit 1
}

in_ns() {
  local ns=$1
  shift
  ip netns exec "$ns" "$@"
}

set_sysctl() {
  # Written through /proc so that procps need not be installed.
  local ns=$1 key=$2 value=$3
  in_ns "$ns" sh -c "echo '$value' > /proc/sys/${key//.//}" || fail "sysctl $key in $ns"
}

for ns in $ALL_NS; do
  ip netns add "$ns" || fail "cannot add namespace $ns"
  in_ns "$ns" ip link set lo up || fail "lo in $ns"
  # Back-to-back tests must each get their "unreachable" answer. An empty
  # rate mask takes every ICMP error out of the per-host limiter, which
  # with a limit of 0 would otherwise empty the bucket that the router's
  # unreachable route draws on: after a "time exceeded", the next "host
  # unreachable" would be dropped. That route keeps a limit of its own that
  # no namespace can change: a burst of 5 answers, then one per second.
  set_sysctl "$ns" net.ipv4.icmp_ratelimit 0
  set_sysctl "$ns" net.ipv4.icmp_ratemask 0
done

# IPv6: addresses usable at once, with no duplicate address detection to wait
# for (link-local ones included), and every error answered, as for IPv4.
for ns in $ALL_NS; do
  set_sysctl "$ns" net.ipv6.conf.default.accept_dad 0
  set_sysctl "$ns" net.ipv6.conf.all.accept_dad 0
  set_sysctl "$ns" net.ipv6.icmp.ratelimit 0
done

# Name lookups on the client ask its own loopback, where nothing listens: a
# name that /etc/hosts does not know fails at once, and no query leaves for a
# name server outside these namespaces. (ip netns exec mounts this file over
# /etc/resolv.conf.) Without it, lookups merely fail more slowly.
if mkdir -p "/etc/netns/$NS_CLIENT" 2>/dev/null; then
  printf 'nameserver 127.0.0.1\noptions attempts:1 timeout:1\n' >"/etc/netns/$NS_CLIENT/resolv.conf"
fi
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
