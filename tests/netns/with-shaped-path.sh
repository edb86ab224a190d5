#!/bin/bash
# Runs a command on the client of a chain of links, some of them shaped to a
# speed, made for this run only and torn down again whatever its outcome.
#
#   client -- r1 -- r2 ... r(N-1) -- server      (N links; hop k ends link k)
#
# Link k joins 10.61.k.1 and fd61:k::1 (client side) with 10.61.k.2 and
# fd61:k::2, so hop k answers as 10.61.k.2 and the server is 10.61.N.2.
# A shaped link's frames cross a wire namespace. There, by default, the
# test suite's forwarder (quarnel-serial-link, tests/netns/SerialLink.cpp)
# holds each frame for exactly its bytes at the link's speed, each way at
# its own: veth - forwarder - veth. With --stepped the link is vde2's
# wirefilter instead (veth - bridge - tap - hub - wirefilter - tap - bridge
# - veth), which carries a millisecond's worth of bytes at a time, as a
# shaper that releases bytes in bursts does. Plain links are veth pairs.
# Every namespace answers every ICMP error at once, and the client lets any
# user open ping sockets.
#
# Usage: with-shaped-path.sh [--links N] [--shape K:BPS[/BACK_BPS]]...
#                            [--stepped K:BPS]... [--loss K:PERCENT]
#                            [--mtu M] COMMAND [ARG...]
#   --links N      links on the path (default 4)
#   --shape K:B    link K carries B bits a second both ways (a multiple of 8)
#   --shape K:O/B  link K carries O bits a second towards the server and B
#                  back (0: at once, no shaping that way)
#   --stepped K:B  link K carries B bits a second both ways through
#                  wirefilter, in steps of a millisecond's worth
#   --loss K:P     link K drops P% of the frames, both ways (a shaped link)
#   --mtu M        every link's MTU (default 1500)
#
# The forwarder is $QUARNEL_SERIAL_LINK, else build/tests/netns/quarnel-
# serial-link of this source tree. The command sees QUARNEL_SERVER,
# QUARNEL_SERVER6, QUARNEL_LINKS, QUARNEL_MTU, QUARNEL_SHAPED ("K:B" or
# "K:O/B" for each shaped link, wirefilter's ones too), QUARNEL_STEPPED
# (the K of wirefilter's links), QUARNEL_HOPS (the hops' IPv4 addresses in
# order) and QUARNEL_NS_CLIENT.
# Needs root and iproute2 (vde2 for --stepped); exits 77 (skipped) without them.
set -u

usage() {
  echo "usage: $0 [--links N] [--shape K:BPS[/BACK_BPS]]... [--stepped K:BPS]..." \
    "[--loss K:PERCENT] [--mtu M] COMMAND [ARG...]" >&2
  exit 2
}

links=4
mtu=1500
declare -A speed=()
declare -A back=()
declare -A stepped=()
declare -A loss=()
while [ $# -gt 0 ]; do
  case "$1" in
    --links)
      [ $# -ge 2 ] || usage
      links=$2
      shift 2
      ;;
    --mtu)
      [ $# -ge 2 ] || usage
      mtu=$2
      shift 2
      ;;
    --shape | --stepped | --loss)
      [ $# -ge 2 ] || usage
      case "$2" in [1-9]*:[0-9]*) ;; *) usage ;; esac
      k=${2%%:*} value=${2#*:} way_back=
      if [ "$1" = --shape ] && [ "${value#*/}" != "$value" ]; then
        way_back=${value#*/} value=${value%%/*}
        case "$way_back" in '' | *[!0-9]*) usage ;; esac
      fi
      case "$k$value" in *[!0-9]*) usage ;; esac
      case "$1" in
        --shape) speed[$k]=$value back[$k]=${way_back:-$value} ;;
        --stepped) speed[$k]=$value back[$k]=$value stepped[$k]=1 ;;
        --loss) loss[$k]=$value ;;
      esac
      shift 2
      ;;
    --) shift; break ;;
    -*) usage ;;
    *) break ;;
  esac
done
[ $# -gt 0 ] || usage
case "$links$mtu" in '' | *[!0-9]*) usage ;; esac
[ "$mtu" -ge 1280 ] && [ "$mtu" -le 65000 ] || usage
[ "$links" -ge 1 ] && [ "$links" -le 20 ] || usage
for k in "${!loss[@]}"; do [ -n "${speed[$k]:-}" ] || usage; done

source "$(dirname "$0")/netns-lib.sh"
netns_need_root
netns_need_tool ip "'ip' is not installed (Debian: iproute2)"
if [ ${#stepped[@]} -gt 0 ]; then
  netns_need_tool vde_switch "'vde_switch' is not installed (Debian: vde2)"
  netns_need_tool wirefilter "'wirefilter' is not installed (Debian: vde2)"
fi
forwarder=${QUARNEL_SERIAL_LINK:-$(dirname "$0")/../../build/tests/netns/quarnel-serial-link}
if [ ${#speed[@]} -gt ${#stepped[@]} ] && [ ! -x "$forwarder" ]; then
  echo "SETUP FAILED: no forwarder at $forwarder (build the target quarnel-serial-link," \
    "or set QUARNEL_SERIAL_LINK)" >&2
  exit 1
fi
netns_need_namespaces

prefix="qs$$x${RANDOM}"
NS_CLIENT="${prefix}n0"
NS_WIRE="${prefix}w"
nodes=()
for ((j = 0; j <= links; j++)); do nodes+=("${prefix}n$j"); done
ALL_NS="${nodes[*]} $NS_WIRE"
work=$(mktemp -d)
NETNS_CLEANUP=("$work")
netns_traps

netns_make_all
# The wire's own stack stays off the links: no IPv6 of its own on them.
set_sysctl "$NS_WIRE" net.ipv6.conf.default.disable_ipv6 1
set_sysctl "$NS_WIRE" net.ipv6.conf.all.disable_ipv6 1

mac_of() { in_ns "$1" cat "/sys/class/net/$2/address"; }

# Both ends learn each other's MAC for good: no neighbour exchange (one
# slow round trip) lands in a measurement.
address_link() {
  # address_link K NS_A IF_A NS_B IF_B
  local k=$1
  in_ns "$2" ip link set "$3" mtu "$mtu" up || fail "up $3"
  in_ns "$4" ip link set "$5" mtu "$mtu" up || fail "up $5"
  in_ns "$2" ip addr add "10.61.$k.1/24" dev "$3" || fail "10.61.$k.1"
  in_ns "$4" ip addr add "10.61.$k.2/24" dev "$5" || fail "10.61.$k.2"
  in_ns "$2" ip addr add "fd61:$k::1/64" dev "$3" nodad || fail "fd61:$k::1"
  in_ns "$4" ip addr add "fd61:$k::2/64" dev "$5" nodad || fail "fd61:$k::2"
  local mac_a mac_b
  mac_a=$(mac_of "$2" "$3") mac_b=$(mac_of "$4" "$5")
  in_ns "$2" ip neigh replace "10.61.$k.2" lladdr "$mac_b" dev "$3" nud permanent || fail neigh
  in_ns "$4" ip neigh replace "10.61.$k.1" lladdr "$mac_a" dev "$5" nud permanent || fail neigh
  in_ns "$2" ip -6 neigh replace "fd61:$k::2" lladdr "$mac_b" dev "$3" nud permanent || fail neigh
  in_ns "$4" ip -6 neigh replace "fd61:$k::1" lladdr "$mac_a" dev "$5" nud permanent || fail neigh
}

plain_link() {
  ip link add name "$3" netns "$2" type veth peer name "$5" netns "$4" || fail "veth $3-$5"
  address_link "$@"
}

stepped_link() {
  local k=$1
  wire_ends "$@" "$mtu"
  address_link "$@"
  local filter=(-d 0 -s $((speed[$k] / 8)))
  [ -n "${loss[$k]:-}" ] && filter+=(-l "${loss[$k]}")
  wire_filter "$k" "${filter[@]}"
}

# The forwarder between two veths into the wire: wa$k towards the client,
# wb$k towards the server.
serial_link() {
  local k=$1
  ip link add name "$3" netns "$2" type veth peer name "wa$k" netns "$NS_WIRE" || fail "veth $3"
  ip link add name "$5" netns "$4" type veth peer name "wb$k" netns "$NS_WIRE" || fail "veth $5"
  in_ns "$NS_WIRE" ip link set "wa$k" mtu "$mtu" up || fail "wa$k"
  in_ns "$NS_WIRE" ip link set "wb$k" mtu "$mtu" up || fail "wb$k"
  address_link "$@"
  local options=(--rate-ab "${speed[$k]}" --rate-ba "${back[$k]}" --ready "$work/ready$k")
  [ -n "${loss[$k]:-}" ] && options+=(--loss-ab "${loss[$k]}" --loss-ba "${loss[$k]}")
  in_ns "$NS_WIRE" setsid -f "$forwarder" "wa$k" "wb$k" "${options[@]}" \
    </dev/null >>"$work/wire.log" 2>&1 || fail "forwarder on link $k"
  wait_for "$work/ready$k" "the forwarder on link $k did not start"
}

for ((k = 1; k <= links; k++)); do
  a=${nodes[$((k - 1))]} b=${nodes[$k]}
  if [ -n "${stepped[$k]:-}" ]; then
    stepped_link "$k" "$a" "l${k}a" "$b" "l${k}b"
  elif [ -n "${speed[$k]:-}" ]; then
    serial_link "$k" "$a" "l${k}a" "$b" "l${k}b"
  else
    plain_link "$k" "$a" "l${k}a" "$b" "l${k}b"
  fi
done

in_ns "${nodes[0]}" ip route add default via 10.61.1.2 || fail "client route"
in_ns "${nodes[0]}" ip -6 route add default via fd61:1::2 || fail "client route"
in_ns "${nodes[$links]}" ip route add default via "10.61.$links.1" || fail "server route"
in_ns "${nodes[$links]}" ip -6 route add default via "fd61:$links::1" || fail "server route"
# Router j sits between links j and j+1.
for ((j = 1; j < links; j++)); do
  ns=${nodes[$j]}
  set_sysctl "$ns" net.ipv4.ip_forward 1
  set_sysctl "$ns" net.ipv6.conf.all.forwarding 1
  for ((n = 1; n <= links; n++)); do
    if [ "$n" -lt "$j" ]; then
      in_ns "$ns" ip route add "10.61.$n.0/24" via "10.61.$j.1" || fail "route in r$j"
      in_ns "$ns" ip -6 route add "fd61:$n::/64" via "fd61:$j::1" || fail "route in r$j"
    elif [ "$n" -gt $((j + 1)) ]; then
      in_ns "$ns" ip route add "10.61.$n.0/24" via "10.61.$((j + 1)).2" || fail "route in r$j"
      in_ns "$ns" ip -6 route add "fd61:$n::/64" via "fd61:$((j + 1))::2" || fail "route in r$j"
    fi
  done
done
set_sysctl "${nodes[0]}" net.ipv4.ping_group_range "0 2147483647"

server=10.61.$links.2
tries=0
until in_ns "$NS_CLIENT" ping -n -q -c1 -W1 "$server" >/dev/null 2>&1 &&
  in_ns "$NS_CLIENT" ping -6 -n -q -c1 -W1 "fd61:$links::2" >/dev/null 2>&1; do
  tries=$((tries + 1))
  [ $tries -le 20 ] || fail "no echo crosses the path to $server"
done

hops=()
for ((k = 1; k <= links; k++)); do hops+=("10.61.$k.2"); done
shaped=()
for k in "${!speed[@]}"; do
  if [ "${back[$k]}" = "${speed[$k]}" ]; then
    shaped+=("$k:${speed[$k]}")
  else
    shaped+=("$k:${speed[$k]}/${back[$k]}")
  fi
done
export QUARNEL_MTU=$mtu QUARNEL_SERVER=$server QUARNEL_SERVER6="fd61:$links::2" QUARNEL_LINKS=$links
export QUARNEL_SHAPED="${shaped[*]}" QUARNEL_STEPPED="${!stepped[*]}" QUARNEL_HOPS="${hops[*]}" QUARNEL_NS_CLIENT=$NS_CLIENT

in_ns "$NS_CLIENT" "$@"
