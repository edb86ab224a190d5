#!/bin/bash
# Runs a command on the client of a three-router test path made for this run
# only, shaped by SCENARIO, then tears it down whatever the command's outcome.
#
#   client .11.2 -- .11.1 r1 .12.1 -- .12.2 r2 .13.1 -- .13.2 r3 .14.1 -- .14.2 server
#
# (198.18.N.x and 2001:2:0:N::x, the ranges set aside for benchmarking
# networks, existing only inside these namespaces.) The links carry 1500
# bytes, except as the scenario says:
#
#   narrowing   r1-r2 1480, r2-r3 1450, r3-server 1400: each router reports
#               its link; r2 also answers "unreachable" for 198.18.19.0/24
#   blackhole   r2-r3 1400, and r2 drops its own "fragmentation needed"
#   loss        narrowing, and r1 drops LOSS_PERCENT (default 5) of what it
#               forwards, both ways
#   ratelimit   narrowing, and r3 sends at most one "fragmentation needed"
#               a second
#   jumbo       every link 9000
#   rewrite     narrowing, and r3 rewrites the source of the server's echo
#               replies to 198.18.14.99 (2001:2:0:14::99), as a NAT would
#   silent      narrowing, and the server answers no echo
#   webonly     narrowing, and the server's firewall takes TCP to port 443
#               alone, as a web server's does, and drops everything else
#               (echoes, UDP, other ports) unanswered
#   closed      narrowing, and the server drops everything sent to it
#   sizeloss    narrowing, and r2 drops half of what it forwards above 1000
#               bytes, both ways
#   changing    r3-server 1400, reported; and once 9000 bytes of packets
#               above 1300 have crossed r2, r2 drops every such packet
#               without a word: a black hole appears during the run
#   wrongreport every link 1500, but r2 drops IPv4 echoes above 1000 bytes
#               and answers each with "fragmentation needed, next-hop MTU
#               552" (wrong-report.py): 1000-byte datagrams pass; and IPv6
#               echoes above 1400 bytes, answered with "packet too big, MTU
#               1280": 1400-byte datagrams pass
#   replylimit  narrowing, and the server answers at most 5 echoes a second
#               (a burst of 5), both families
#   targets     narrowing, and the server has two more addresses: .14.3,
#               which answers no echo, and .14.4, whose "fragmentation
#               needed" r3 drops (a black hole for that address alone)
#   hostlimit   r2-r3 1400, reported, and the server drops the echo requests
#               over QUARNEL_HOPS_LIMIT_RATE a second (default 2), burst
#               QUARNEL_HOPS_LIMIT_BURST (default the rate), both families,
#               with the rules of its table inet hostlimit, chain in (a test
#               may replace them); QUARNEL_HOPS_LIMIT_PATH=hole makes r2 a
#               black hole instead, =loss adds 5% loss both ways on r1
#   twoways     r1 balances what the client sends packet by packet, at
#               random, over r2 (1500 on) and r2b, 198.18.15.2
#               (2001:2:0:15::2), whose link into r3 carries 1400 and which
#               reports it; everything comes back through r2
#   raised      r3-server 1400, and r3 drops its own "fragmentation needed":
#               a silent link, which a test raises during a run with
#               "$QUARNEL_HOPS_RAISE_LINK MTU" (both ends)
#   picky       every link 1500, and the server drops echo requests longer
#               than 1000 bytes, both families
#   mtuzero     every link 1500, but r2 drops echo requests above 1400
#               bytes and answers each with "fragmentation needed, next-hop
#               MTU 0" (IPv6: "packet too big, MTU 0"), as old routers do
#   nottl       narrowing, and no router sends "time exceeded"
#   tiny        r2-r3 68, the least link IPv4 allows, reported; IPv6, which
#               no link below 1280 carries, goes from r2 to r3 over a link of
#               its own (2001:2:0:17::1 - 2001:2:0:17::2) of 1280
#
# QUARNEL_HOPS_LOOPBACK_TARGETS=N (at most 10000) adds N addresses more on
# the server's loopback, 198.19.X.Y from 198.19.0.1 on, each behind the
# scenario's path (their list is in QUARNEL_HOPS_LOOPBACK_LIST, a file).
#
# Usage: with-hops.sh SCENARIO COMMAND [ARG...]
# The command sees QUARNEL_HOPS_SCENARIO, QUARNEL_HOPS_NS_CLIENT and
# QUARNEL_HOPS_NS_R1..3 and QUARNEL_HOPS_NS_SERVER (the namespaces),
# QUARNEL_HOPS_SERVER(6),
# QUARNEL_HOPS_R1..3(6) (each router's address towards the client), and
# QUARNEL_HOPS_UNREACHABLE in its environment.
# Exits 77 (skipped) when this process may not make namespaces or nftables
# is missing; under CI=true that is a failure instead (exit 1).
set -u

source "$(dirname "$0")/netns-lib.sh"

netns_need_root
netns_need_tool ip "'ip' from iproute2 is not installed"
netns_need_tool nft "'nft' is not installed (Debian package nftables)"
if [ $# -lt 2 ]; then
  echo "usage: $0 SCENARIO COMMAND [ARG...]" >&2
  exit 2
fi
scenario=$1
shift
case "$scenario" in
  narrowing | blackhole | loss | ratelimit | jumbo | rewrite | silent | sizeloss | changing | \
    targets | wrongreport | replylimit | hostlimit | twoways | raised | picky | mtuzero | nottl | \
    webonly | closed | tiny) ;;
  *)
    echo "$0: unknown scenario '$scenario'" >&2
    exit 2
    ;;
esac

prefix="qh$$x${RANDOM}"
NS_CLIENT="${prefix}c"
NS_R1="${prefix}1"
NS_R2="${prefix}2"
NS_R3="${prefix}3"
NS_SERVER="${prefix}s"
NS_R2B="${prefix}b"
ALL_NS="$NS_CLIENT $NS_R1 $NS_R2 $NS_R3 $NS_SERVER"
[ "$scenario" = twoways ] && ALL_NS="$ALL_NS $NS_R2B"

netns_need_namespaces
netns_traps
netns_make_all

mtu_r1=1500 mtu_r2=1500 mtu_r3=1500 mtu_client=1500
case "$scenario" in
  narrowing | loss | ratelimit | rewrite | silent | sizeloss | targets | replylimit | nottl | \
    webonly | closed)
    mtu_r1=1480 mtu_r2=1450 mtu_r3=1400
    ;;
  changing | raised) mtu_r3=1400 ;;
  hostlimit) mtu_r2=1400 ;;
  blackhole) mtu_r2=1400 ;;
  jumbo) mtu_client=9000 mtu_r1=9000 mtu_r2=9000 mtu_r3=9000 ;;
esac

link() {
  # link NS_A NS_B NET MTU: NET.1 on A, NET.2 on B (and IPv6 alike)
  local a=$1 b=$2 net=$3 mtu=$4
  ip link add name "v${net}a" netns "$a" type veth peer name "v${net}b" netns "$b" ||
    fail "veth for $net"
  in_ns "$a" ip link set "v${net}a" mtu "$mtu" up || fail "up v${net}a"
  in_ns "$b" ip link set "v${net}b" mtu "$mtu" up || fail "up v${net}b"
  in_ns "$a" ip addr add "198.18.$net.1/24" dev "v${net}a" || fail "address on v${net}a"
  in_ns "$b" ip addr add "198.18.$net.2/24" dev "v${net}b" || fail "address on v${net}b"
  in_ns "$a" ip -6 addr add "2001:2:0:$net::1/64" dev "v${net}a" nodad || fail "IPv6 on v${net}a"
  in_ns "$b" ip -6 addr add "2001:2:0:$net::2/64" dev "v${net}b" nodad || fail "IPv6 on v${net}b"
}

# Each router's address towards the client: r1 198.18.11.1, r2 .12.2, r3 .13.2.
link "$NS_R1" "$NS_CLIENT" 11 "$mtu_client"
link "$NS_R1" "$NS_R2" 12 "$mtu_r1"
link "$NS_R2" "$NS_R3" 13 "$mtu_r2"
link "$NS_R3" "$NS_SERVER" 14 "$mtu_r3"

route() {
  # route NS VIA4 VIA6 [PREFIX4 PREFIX6]: default, or to the prefixes
  local ns=$1
  if [ $# -eq 3 ]; then
    in_ns "$ns" ip route add default via "$2" || fail "route in $ns"
    in_ns "$ns" ip -6 route add default via "$3" || fail "IPv6 route in $ns"
  else
    in_ns "$ns" ip route add "$4" via "$2" || fail "route in $ns"
    in_ns "$ns" ip -6 route add "$5" via "$3" || fail "IPv6 route in $ns"
  fi
}
route "$NS_CLIENT" 198.18.11.1 2001:2:0:11::1
route "$NS_SERVER" 198.18.14.1 2001:2:0:14::1
route "$NS_R1" 198.18.12.2 2001:2:0:12::2
route "$NS_R2" 198.18.13.2 2001:2:0:13::2
route "$NS_R2" 198.18.12.1 2001:2:0:12::1 198.18.11.0/24 2001:2:0:11::/64
route "$NS_R3" 198.18.13.1 2001:2:0:13::1
for ns in $NS_R1 $NS_R2 $NS_R3; do
  set_sysctl "$ns" net.ipv4.ip_forward 1
  set_sysctl "$ns" net.ipv6.conf.all.forwarding 1
done
in_ns "$NS_R2" ip route add unreachable 198.18.19.0/24 || fail "unreachable route"

if [ "$scenario" = tiny ]; then
  # IPv6 leaves a link narrower than 1280 (the kernel takes its addresses
  # away): it goes over a link of its own, and r2-r3 narrows for IPv4 alone.
  link "$NS_R2" "$NS_R3" 17 1280
  in_ns "$NS_R2" ip link set v13a mtu 68 || fail "mtu 68 on v13a"
  in_ns "$NS_R3" ip link set v13b mtu 68 || fail "mtu 68 on v13b"
  in_ns "$NS_R2" ip -6 route replace default via 2001:2:0:17::2 || fail "IPv6 route in r2"
  in_ns "$NS_R3" ip -6 route replace default via 2001:2:0:17::1 || fail "IPv6 route in r3"
fi

if [ "$scenario" = twoways ]; then
  # The second way: r1 .15.1 - .15.2 r2b .16.1 - .16.2 r3, 1400 into r3.
  link "$NS_R1" "$NS_R2B" 15 1500
  link "$NS_R2B" "$NS_R3" 16 1400
  route "$NS_R2B" 198.18.16.2 2001:2:0:16::2
  route "$NS_R2B" 198.18.15.1 2001:2:0:15::1 198.18.11.0/24 2001:2:0:11::/64
  set_sysctl "$NS_R2B" net.ipv4.ip_forward 1
  set_sysctl "$NS_R2B" net.ipv6.conf.all.forwarding 1
  # What comes from the client is marked 0 or 1 at random; 1 takes table 100.
  in_ns "$NS_R1" ip rule add fwmark 1 table 100 || fail "rule in r1"
  in_ns "$NS_R1" ip -6 rule add fwmark 1 table 100 || fail "IPv6 rule in r1"
  in_ns "$NS_R1" ip route add default via 198.18.15.2 table 100 || fail "second way in r1"
  in_ns "$NS_R1" ip -6 route add default via 2001:2:0:15::2 table 100 || fail "IPv6 second way"
  in_ns "$NS_R1" nft add table inet balance || fail "nft in r1"
  in_ns "$NS_R1" nft add chain inet balance pre '{ type filter hook prerouting priority -150; }' ||
    fail "nft chain in r1"
  in_ns "$NS_R1" nft add rule inet balance pre iifname v11a meta mark set numgen random mod 2 ||
    fail "nft rule in r1"
  # r3 takes what arrives from the second way though its way back is the first.
  for ns in $NS_R1 $NS_R2B $NS_R3; do
    set_sysctl "$ns" net.ipv4.conf.all.rp_filter 0
    set_sysctl "$ns" net.ipv4.conf.default.rp_filter 0
  done
  for dev in v13b v16b; do
    set_sysctl "$NS_R3" "net.ipv4.conf.$dev.rp_filter" 0
  done
  export QUARNEL_HOPS_R2B=198.18.15.2 QUARNEL_HOPS_R2B6=2001:2:0:15::2
fi

nft_in() {
  local ns=$1
  shift
  in_ns "$ns" nft "$@" || fail "nft $* in $ns"
}

# silent_router NS: the router drops its own "fragmentation needed" and
# "packet too big": whatever it cannot forward vanishes.
silent_router() {
  nft_in "$1" add table inet hole
  nft_in "$1" add chain inet hole out '{ type filter hook output priority 0; }'
  nft_in "$1" add rule inet hole out icmp type destination-unreachable icmp code frag-needed drop
  nft_in "$1" add rule inet hole out icmpv6 type packet-too-big drop
}

# forged_reports TABLE SIZE4 MTU4 SIZE6 MTU6: r2 drops the echo requests
# above SIZE4 bytes (IPv6: SIZE6) that it would forward, and answers each
# with "fragmentation needed" naming MTU4 ("packet too big" naming MTU6),
# through wrong-report.py.
forged_reports() {
  nft_in "$NS_R2" add table inet "$1"
  nft_in "$NS_R2" add chain inet "$1" through '{ type filter hook forward priority 0; }'
  nft_in "$NS_R2" add rule inet "$1" through ip length gt "$2" icmp type echo-request drop
  nft_in "$NS_R2" add rule inet "$1" through icmpv6 type echo-request meta length gt "$4" drop
  # Killed with the namespace; give them a moment to open their sockets.
  in_ns "$NS_R2" setsid -f python3 "$(dirname "$0")/wrong-report.py" v12b 198.18.12.2 "$2" "$3" \
    </dev/null >/dev/null 2>&1 || fail "wrong-report.py on r2"
  in_ns "$NS_R2" setsid -f python3 "$(dirname "$0")/wrong-report.py" v12b 2001:2:0:12::2 "$4" \
    "$5" </dev/null >/dev/null 2>&1 || fail "wrong-report.py (IPv6) on r2"
  sleep 0.3
}

case "$scenario" in
  blackhole)
    silent_router "$NS_R2"
    ;;
  loss)
    nft_in "$NS_R1" add table inet lossy
    nft_in "$NS_R1" add chain inet lossy through '{ type filter hook forward priority 0; }'
    nft_in "$NS_R1" add rule inet lossy through numgen random mod 100 "<" "${LOSS_PERCENT:-5}" drop
    ;;
  ratelimit)
    nft_in "$NS_R3" add table inet limited
    nft_in "$NS_R3" add chain inet limited out '{ type filter hook output priority 0; }'
    nft_in "$NS_R3" add rule inet limited out icmp type destination-unreachable icmp code \
      frag-needed limit rate over 1/second burst 1 packets drop
    nft_in "$NS_R3" add rule inet limited out icmpv6 type packet-too-big \
      limit rate over 1/second burst 1 packets drop
    ;;
  rewrite)
    nft_in "$NS_R3" add table inet nat
    nft_in "$NS_R3" add chain inet nat through '{ type filter hook forward priority 0; }'
    nft_in "$NS_R3" add rule inet nat through icmp type echo-reply ip saddr set 198.18.14.99
    nft_in "$NS_R3" add rule inet nat through icmpv6 type echo-reply ip6 saddr set 2001:2:0:14::99
    ;;
  sizeloss)
    nft_in "$NS_R2" add table inet lossy
    nft_in "$NS_R2" add chain inet lossy through '{ type filter hook forward priority 0; }'
    nft_in "$NS_R2" add rule inet lossy through meta length gt 1000 numgen random mod 100 "<" 50 drop
    ;;
  changing)
    nft_in "$NS_R2" add table inet change
    nft_in "$NS_R2" add chain inet change through '{ type filter hook forward priority 0; }'
    nft_in "$NS_R2" add rule inet change through meta length gt 1300 quota over 9000 bytes drop
    ;;
  wrongreport) forged_reports wrong 1000 552 1400 1280 ;;
  replylimit)
    nft_in "$NS_SERVER" add table inet limited
    nft_in "$NS_SERVER" add chain inet limited out '{ type filter hook output priority 0; }'
    nft_in "$NS_SERVER" add rule inet limited out icmp type echo-reply \
      limit rate over 5/second burst 5 packets drop
    nft_in "$NS_SERVER" add rule inet limited out icmpv6 type echo-reply \
      limit rate over 5/second burst 5 packets drop
    ;;
  hostlimit)
    rate=${QUARNEL_HOPS_LIMIT_RATE:-2}
    burst=${QUARNEL_HOPS_LIMIT_BURST:-$rate}
    nft_in "$NS_SERVER" add table inet hostlimit
    nft_in "$NS_SERVER" add chain inet hostlimit in '{ type filter hook input priority 0; }'
    nft_in "$NS_SERVER" add rule inet hostlimit in icmp type echo-request \
      limit rate over "$rate/second" burst "$burst" packets drop
    nft_in "$NS_SERVER" add rule inet hostlimit in icmpv6 type echo-request \
      limit rate over "$rate/second" burst "$burst" packets drop
    case "${QUARNEL_HOPS_LIMIT_PATH:-reported}" in
      hole)
        silent_router "$NS_R2"
        ;;
      loss)
        nft_in "$NS_R1" add table inet lossy
        nft_in "$NS_R1" add chain inet lossy through '{ type filter hook forward priority 0; }'
        nft_in "$NS_R1" add rule inet lossy through numgen random mod 100 "<" 5 drop
        ;;
    esac
    ;;
  raised)
    silent_router "$NS_R3"
    raise="/tmp/${prefix}-raise"
    NETNS_CLEANUP+=("$raise")
    printf '#!/bin/sh\n# Sets the link r3-server to MTU $1, both ends.\n%s\n' \
      "ip netns exec $NS_R3 ip link set v14a mtu \"\$1\" && ip netns exec $NS_SERVER ip link set v14b mtu \"\$1\"" \
      >"$raise" || fail "raise script"
    chmod +x "$raise"
    export QUARNEL_HOPS_RAISE_LINK=$raise
    ;;
  picky)
    nft_in "$NS_SERVER" add table inet picky
    nft_in "$NS_SERVER" add chain inet picky in '{ type filter hook input priority 0; }'
    nft_in "$NS_SERVER" add rule inet picky in icmp type echo-request meta length gt 1000 drop
    nft_in "$NS_SERVER" add rule inet picky in icmpv6 type echo-request meta length gt 1000 drop
    ;;
  mtuzero) forged_reports old 1400 0 1400 0 ;;
  nottl)
    for ns in $NS_R1 $NS_R2 $NS_R3; do
      nft_in "$ns" add table inet quiet
      nft_in "$ns" add chain inet quiet out '{ type filter hook output priority 0; }'
      nft_in "$ns" add rule inet quiet out icmp type time-exceeded drop
      nft_in "$ns" add rule inet quiet out icmpv6 type time-exceeded drop
    done
    ;;
  silent)
    set_sysctl "$NS_SERVER" net.ipv4.icmp_echo_ignore_all 1
    set_sysctl "$NS_SERVER" net.ipv6.icmp.echo_ignore_all 1
    ;;
  webonly | closed)
    # Neighbour discovery still passes, as a host firewall lets it (ARP is
    # no business of an inet table).
    nft_in "$NS_SERVER" add table inet wall
    nft_in "$NS_SERVER" add chain inet wall in '{ type filter hook input priority 0; policy drop; }'
    nft_in "$NS_SERVER" add rule inet wall in icmpv6 type '{ nd-neighbor-solicit, nd-neighbor-advert }' accept
    if [ "$scenario" = webonly ]; then
      nft_in "$NS_SERVER" add rule inet wall in tcp dport 443 accept
    fi
    ;;
  targets)
    in_ns "$NS_SERVER" ip addr add 198.18.14.3/24 dev v14b || fail "silent address"
    in_ns "$NS_SERVER" ip addr add 198.18.14.4/24 dev v14b || fail "black hole address"
    nft_in "$NS_SERVER" add table inet quiet
    nft_in "$NS_SERVER" add chain inet quiet in '{ type filter hook input priority 0; }'
    nft_in "$NS_SERVER" add rule inet quiet in ip daddr 198.18.14.3 icmp type echo-request drop
    # r3's own error quotes the probe: bytes 24-27 of the ICMP message are
    # the quoted destination, 198.18.14.4.
    nft_in "$NS_R3" add table inet hole
    nft_in "$NS_R3" add chain inet hole out '{ type filter hook output priority 0; }'
    nft_in "$NS_R3" add rule inet hole out icmp type destination-unreachable icmp code \
      frag-needed @th,192,32 0xc6120e04 drop
    export QUARNEL_HOPS_SILENT=198.18.14.3 QUARNEL_HOPS_HOLE=198.18.14.4
    ;;
esac

loopback_targets=${QUARNEL_HOPS_LOOPBACK_TARGETS:-0}
if [ "$loopback_targets" -gt 0 ]; then
  [ "$loopback_targets" -le 10000 ] || fail "QUARNEL_HOPS_LOOPBACK_TARGETS above 10000"
  batch="/tmp/${prefix}-loopback.batch"
  list="/tmp/${prefix}-loopback.list"
  NETNS_CLEANUP+=("$batch" "$list")
  : >"$batch"
  : >"$list"
  for ((i = 0; i < loopback_targets; i++)); do
    address="198.19.$((i / 250)).$((i % 250 + 1))"
    echo "addr add $address/32 dev lo" >>"$batch"
    echo "$address" >>"$list"
  done
  in_ns "$NS_SERVER" ip -batch "$batch" || fail "loopback addresses"
  in_ns "$NS_R3" ip route add 198.19.0.0/16 via 198.18.14.2 || fail "route to the loopback addresses"
  export QUARNEL_HOPS_LOOPBACK_LIST=$list
fi

export QUARNEL_HOPS_SCENARIO=$scenario
export QUARNEL_HOPS_NS_R2B=$NS_R2B
export QUARNEL_HOPS_NS_CLIENT=$NS_CLIENT QUARNEL_HOPS_NS_R1=$NS_R1 QUARNEL_HOPS_NS_R2=$NS_R2 QUARNEL_HOPS_NS_R3=$NS_R3 QUARNEL_HOPS_NS_SERVER=$NS_SERVER
export QUARNEL_HOPS_SERVER=198.18.14.2 QUARNEL_HOPS_SERVER6=2001:2:0:14::2
export QUARNEL_HOPS_R1=198.18.11.1 QUARNEL_HOPS_R2=198.18.12.2 QUARNEL_HOPS_R3=198.18.13.2
export QUARNEL_HOPS_R16=2001:2:0:11::1 QUARNEL_HOPS_R26=2001:2:0:12::2 QUARNEL_HOPS_R36=2001:2:0:13::2
export QUARNEL_HOPS_UNREACHABLE=198.18.19.1
[ "$scenario" = tiny ] && export QUARNEL_HOPS_R36=2001:2:0:17::2

in_ns "$NS_CLIENT" "$@"
