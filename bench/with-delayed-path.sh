#!/bin/bash
# Runs a command on the client of a five-router test path with delay, made for
# this run only, and tears it down again whatever the command's outcome.
#
#   client -- r1 ~~ r2 ~~ r3 == r4 ~~ r5 ~~ server
#   198.19.1.1          198.19.3.2           198.19.6.2
#
# Link N joins 198.19.N.1 (client side) and 198.19.N.2. The link r3 == r4 has
# MTU 1400 (NARROW_MTU) and r3 answers "fragmentation needed" for it; every
# other link has MTU 1500. The links beyond r1 (~~) run through a hub and a
# wirefilter (vde2) each, in a wire namespace of their own, which delay them
# (this kernel has no netem): the round trip grows by a fifth of the total
# with every hop from r2 on, as on a path whose links each add their own
# distance. With --one-delayed-link, r1 ~~ r2 alone carries all of it and the
# other links are plain. Every namespace answers every ICMP error at once (no
# rate limit), and the neighbours are static, so that no ARP exchange lands in
# a measurement.
#
# Usage: with-delayed-path.sh [OPTIONS] COMMAND [ARG...]
#   --rtt MS        round trip from the client to the server, in ms (default
#                   10): a multiple of 10, or of 2 with --one-delayed-link
#   --one-delayed-link  all of the delay on r1 ~~ r2
#   --loss N        r2 drops N% of the packets it forwards towards the server,
#                   at random (nftables numgen), so that N% of the probes that
#                   go past it never come back; 0 by default
#   --black-hole    r3 drops its own "fragmentation needed" (a PMTU black hole)
#   --routers N     N routers instead of five (2 to 30), the server behind
#                   link N+1 (198.19.N+1.2)
#   --narrow-hop H  the link after router H (not r3) is the narrow one
#
# The command sees, like tests/netns/with-path.sh's: QUARNEL_SERVER,
# QUARNEL_NARROW_MTU (the path's real MTU), QUARNEL_NS_CLIENT and
# QUARNEL_NS_ROUTER (the router next to the client, where probes can be
# counted), and of this path: QUARNEL_NS_ROUTERS (r1..r5 in order),
# QUARNEL_NARROW_HOP (3), QUARNEL_NARROW_ROUTER (r3's address towards the
# client), QUARNEL_RTT_MS, QUARNEL_DELAYED_LINKS (their numbers), QUARNEL_LOSS and QUARNEL_BLACK_HOLE (0 or 1).
# Needs root, iproute2, nftables and vde2. Exits 77 (skipped) without them.
set -u

SKIP=77
usage() {
  echo "usage: $0 [--rtt MS] [--one-delayed-link] [--loss N] [--black-hole] [--routers N]" \
    "[--narrow-hop H] COMMAND [ARG...]" >&2
  exit 2
}

rtt=10
one_delayed_link=0
loss=0
black_hole=0
router_count=5
narrow_hop=3
while [ $# -gt 0 ]; do
  case "$1" in
    --rtt)
      [ $# -ge 2 ] || usage
      rtt=$2
      shift 2
      ;;
    --loss)
      [ $# -ge 2 ] || usage
      loss=$2
      shift 2
      ;;
    --black-hole)
      black_hole=1
      shift
      ;;
    --routers)
      [ $# -ge 2 ] || usage
      router_count=$2
      shift 2
      ;;
    --narrow-hop)
      [ $# -ge 2 ] || usage
      narrow_hop=$2
      shift 2
      ;;
    --one-delayed-link)
      one_delayed_link=1
      shift
      ;;
    --)
      shift
      break
      ;;
    -*) usage ;;
    *) break ;;
  esac
done
[ $# -gt 0 ] || usage
case "$rtt" in '' | *[!0-9]*) usage ;; esac
case "$loss" in '' | *[!0-9]*) usage ;; esac
case "$router_count$narrow_hop" in '' | *[!0-9]*) usage ;; esac
[ "$router_count" -ge 2 ] && [ "$router_count" -le 30 ] || usage
[ "$narrow_hop" -ge 1 ] && [ "$narrow_hop" -lt "$router_count" ] || usage
last_link=$((router_count + 1))
# wirefilter delays in whole milliseconds, each direction by half of what
# its link adds.
if [ "$one_delayed_link" -eq 1 ]; then
  delayed_links=(2)
else
  delayed_links=($(seq 2 "$last_link"))
fi
[ $((rtt % (2 * ${#delayed_links[@]}))) -eq 0 ] || usage
one_way_ms=$((rtt / 2 / ${#delayed_links[@]}))
[ "$loss" -le 100 ] || usage

if [ "$(id -u)" -ne 0 ]; then
  echo "SKIP: the delayed test path needs root" >&2
  exit $SKIP
fi
for tool in ip nft vde_switch wirefilter; do
  if ! command -v "$tool" >/dev/null 2>&1; then
    echo "SKIP: '$tool' is not installed (Debian: iproute2, nftables, vde2; scripts/deps.sh bench)" >&2
    exit $SKIP
  fi
done

prefix="qb$$x${RANDOM}"
NS_CLIENT="${prefix}c"
NS_SERVER="${prefix}s"
NS_WIRE="${prefix}w"
ROUTERS=()
for k in $(seq 1 "$router_count"); do ROUTERS+=("${prefix}r$k"); done
ALL_NS="$NS_CLIENT ${ROUTERS[*]} $NS_SERVER $NS_WIRE"
work=$(mktemp -d)

source "$(dirname "$0")/../tests/netns/netns-lib.sh"
NETNS_CLEANUP=("$work")
netns_traps

# Every error answered, back to back: a rate-limited "time exceeded" would
# read as loss to a tool that walks the hops.
netns_make_all

mac_of() {
  in_ns "$1" cat "/sys/class/net/$2/address"
}

# Both ends learn each other's MAC for good, so that no ARP exchange (one
# delayed round trip on the wire) falls into a measurement.
static_neighbours() {
  # static_neighbours NS_A IF_A ADDR_A NS_B IF_B ADDR_B
  in_ns "$1" ip neigh replace "$6" lladdr "$(mac_of "$4" "$5")" dev "$2" nud permanent ||
    fail "neighbour $6 in $1"
  in_ns "$4" ip neigh replace "$3" lladdr "$(mac_of "$1" "$2")" dev "$5" nud permanent ||
    fail "neighbour $3 in $4"
}

# link N NS_A IF_A NS_B IF_B MTU: a veth pair for 198.19.N.0/24.
link() {
  local n=$1
  ip link add name "$3" netns "$2" type veth peer name "$5" netns "$4" || fail "veth $3-$5"
  in_ns "$2" ip link set "$3" mtu "$6" up || fail "up $3"
  in_ns "$4" ip link set "$5" mtu "$6" up || fail "up $5"
  in_ns "$2" ip addr add "198.19.$n.1/24" dev "$3" || fail "address 198.19.$n.1"
  in_ns "$4" ip addr add "198.19.$n.2/24" dev "$5" || fail "address 198.19.$n.2"
  static_neighbours "$2" "$3" "198.19.$n.1" "$4" "$5" "198.19.$n.2"
}

# delayed_link N NS_A IF_A NS_B IF_B MTU: like link, but the frames cross the
# wire namespace: IF_A - bridge - tap - hub - wirefilter - tap - bridge - IF_B.
delayed_link() {
  local n=$1
  wire_ends "$n" "$2" "$3" "$4" "$5"
  in_ns "$2" ip link set "$3" mtu "$6" up || fail "up $3"
  in_ns "$4" ip link set "$5" mtu "$6" up || fail "up $5"
  in_ns "$2" ip addr add "198.19.$n.1/24" dev "$3" || fail "address 198.19.$n.1"
  in_ns "$4" ip addr add "198.19.$n.2/24" dev "$5" || fail "address 198.19.$n.2"
  static_neighbours "$2" "$3" "198.19.$n.1" "$4" "$5" "198.19.$n.2"
  wire_filter "$n" -d "$one_way_ms"
}

NARROW_MTU=1400
NARROW_HOP=$narrow_hop
# some_link N ...: link N, through a wirefilter where the delay lies.
some_link() {
  if [[ " ${delayed_links[*]} " == *" $1 "* ]]; then delayed_link "$@"; else link "$@"; fi
}
# Link k+1 leaves router k towards the server; the one after the narrow hop
# is narrow.
link 1 "$NS_CLIENT" c0 "${ROUTERS[0]}" r1c 1500
for k in $(seq 1 $((router_count - 1))); do
  mtu=1500
  [ "$k" -eq "$NARROW_HOP" ] && mtu=$NARROW_MTU
  some_link $((k + 1)) "${ROUTERS[$((k - 1))]}" "r${k}s" "${ROUTERS[$k]}" "r$((k + 1))c" "$mtu"
done
some_link "$last_link" "${ROUTERS[$((router_count - 1))]}" "r${router_count}s" "$NS_SERVER" s0 1500

in_ns "$NS_CLIENT" ip route add default via 198.19.1.2 || fail "client route"
in_ns "$NS_SERVER" ip route add default via "198.19.$last_link.1" || fail "server route"
# Router k sits between links k and k+1: the subnets before link k lie
# towards the client, those after link k+1 towards the server.
for k in $(seq 1 "$router_count"); do
  ns=${ROUTERS[$((k - 1))]}
  set_sysctl "$ns" net.ipv4.ip_forward 1
  for n in $(seq 1 "$last_link"); do
    if [ "$n" -lt "$k" ]; then
      in_ns "$ns" ip route add "198.19.$n.0/24" via "198.19.$k.1" || fail "route in r$k"
    elif [ "$n" -gt $((k + 1)) ]; then
      in_ns "$ns" ip route add "198.19.$n.0/24" via "198.19.$((k + 1)).2" || fail "route in r$k"
    fi
  done
done

if [ "$loss" -gt 0 ]; then
  in_ns "${ROUTERS[1]}" nft -f - <<NFT || fail "loss on r2"
table ip quarnel_loss {
  chain forward {
    type filter hook forward priority 0; policy accept;
    iifname "r2c" numgen random mod 100 < $loss drop
  }
}
NFT
fi
if [ "$black_hole" -eq 1 ]; then
  in_ns "${ROUTERS[$((NARROW_HOP - 1))]}" nft -f - <<'NFT' || fail "black hole on r$NARROW_HOP"
table ip quarnel_black_hole {
  chain output {
    type filter hook output priority 0; policy accept;
    icmp type destination-unreachable icmp code frag-needed drop
  }
}
NFT
fi

# The path must carry echoes end to end before the command starts; the
# wirefilter may take a moment to open its tap. With loss, some are lost.
tries=0
until in_ns "$NS_CLIENT" ping -n -q -c1 -W1 "198.19.$last_link.2" >/dev/null 2>&1; do
  tries=$((tries + 1))
  [ $tries -le 20 ] || fail "no echo crosses the path to 198.19.$last_link.2"
done

export QUARNEL_NS_CLIENT=$NS_CLIENT QUARNEL_NS_ROUTER=${ROUTERS[0]} QUARNEL_NS_SERVER=$NS_SERVER
export QUARNEL_NS_ROUTERS="${ROUTERS[*]}"
export QUARNEL_SERVER=198.19.$last_link.2 QUARNEL_NARROW_MTU=$NARROW_MTU
export QUARNEL_NARROW_HOP=$NARROW_HOP QUARNEL_NARROW_ROUTER=198.19.$NARROW_HOP.2
export QUARNEL_RTT_MS=$rtt QUARNEL_DELAYED_LINKS="${delayed_links[*]}" QUARNEL_LOSS=$loss QUARNEL_BLACK_HOLE=$black_hole

in_ns "$NS_CLIENT" "$@"
