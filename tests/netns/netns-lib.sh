# What the scripts that build test networks share; sourced, not run.
#
# A script checks what it needs (netns_need_root, netns_need_tool,
# netns_need_namespaces), names its namespaces in ALL_NS and its client's in
# NS_CLIENT, calls netns_traps and then netns_make_all. Everything is torn
# down at exit, whatever happens; NETNS_CLEANUP lists more to remove then.

SKIP=77
NETNS_CLEANUP=()

# Says why the tests cannot run here and leaves: skipped, or failed under CI.
cannot_run() {
  if [ "${CI:-}" = true ]; then
    echo "FAIL: $* (CI=true: the network namespace tests must run)" >&2
    exit 1
  fi
  echo "SKIP: $*" >&2
  exit $SKIP
}

netns_need_root() {
  if [ "$(id -u)" -ne 0 ]; then
    cannot_run "the network namespace tests need root (run the test command as root)"
  fi
}

# netns_need_tool TOOL WHAT: WHAT says which package brings it.
netns_need_tool() {
  if ! command -v "$1" >/dev/null 2>&1; then
    cannot_run "$2"
  fi
}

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

netns_need_namespaces() {
  why=
  if ! namespaces_work; then
    cannot_run "root cannot make or enter a network namespace here (a chroot whose / is not a mount point, or a restricted container?): ${why//$'\n'/ }"
  fi
}

netns_teardown() {
  rm -rf "/etc/netns/$NS_CLIENT" "${NETNS_CLEANUP[@]}"
  for ns in $ALL_NS; do
    if ip netns list 2>/dev/null | grep -qw "^$ns"; then
      for pid in $(ip netns pids "$ns" 2>/dev/null); do kill -9 "$pid" 2>/dev/null; done
      ip netns del "$ns" 2>/dev/null
    fi
  done
}

netns_traps() {
  trap netns_teardown EXIT
  trap 'exit 130' INT
  trap 'exit 143' TERM
}

# A setup failure, with what the wire's programs said where there is a wire.
fail() {
  echo "SETUP FAILED: $*" >&2
  [ -n "${work:-}" ] && [ -f "$work/wire.log" ] && sed 's/^/  wire: /' "$work/wire.log" >&2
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

# Makes every namespace of ALL_NS, with its loopback up and every ICMP error
# answered, and keeps the client's name lookups to itself.
netns_make_all() {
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

  # IPv6: addresses usable at once, with no duplicate address detection to
  # wait for (link-local ones included), and every error answered, as for IPv4.
  for ns in $ALL_NS; do
    set_sysctl "$ns" net.ipv6.conf.default.accept_dad 0
    set_sysctl "$ns" net.ipv6.conf.all.accept_dad 0
    set_sysctl "$ns" net.ipv6.icmp.ratelimit 0
  done

  # Name lookups on the client ask its own loopback, where nothing listens: a
  # name that /etc/hosts does not know fails at once, and no query leaves for
  # a name server outside these namespaces. (ip netns exec mounts this file
  # over /etc/resolv.conf.) Without it, lookups merely fail more slowly.
  if mkdir -p "/etc/netns/$NS_CLIENT" 2>/dev/null; then
    printf 'nameserver 127.0.0.1\noptions attempts:1 timeout:1\n' >"/etc/netns/$NS_CLIENT/resolv.conf"
  fi
}

# Links whose frames cross the wire namespace NS_WIRE, where a wirefilter
# (vde2) delays, slows or drops them: IF_A - bridge - tap - hub - wirefilter
# - tap - bridge - IF_B. The script names NS_WIRE in ALL_NS and makes a
# scratch folder $work, where wire.log keeps what the wire's programs say.
#
# wire_ends K NS_A IF_A NS_B IF_B [MTU]: the veths and the wire's bridges and
# taps of link K (the wire's side at MTU, if given). The ends are left to be
# addressed and brought up.
wire_ends() {
  local k=$1 side mtu_option=()
  [ -n "${6:-}" ] && mtu_option=(mtu "$6")
  ip link add name "$3" netns "$2" type veth peer name "wa$k" netns "$NS_WIRE" || fail "veth $3"
  ip link add name "$5" netns "$4" type veth peer name "wb$k" netns "$NS_WIRE" || fail "veth $5"
  for side in a b; do
    in_ns "$NS_WIRE" ip tuntap add "tap$side$k" mode tap || fail "tap$side$k"
    in_ns "$NS_WIRE" ip link add "br$side$k" type bridge || fail "bridge br$side$k"
    in_ns "$NS_WIRE" ip link set "w$side$k" "${mtu_option[@]}" master "br$side$k" up ||
      fail "w$side$k"
    in_ns "$NS_WIRE" ip link set "tap$side$k" "${mtu_option[@]}" master "br$side$k" up ||
      fail "tap$side$k"
    in_ns "$NS_WIRE" ip link set "br$side$k" up || fail "br$side$k"
  done
}

# wait_for PATH WHAT: waits up to 5 s for PATH to appear; else fails, saying WHAT.
wait_for() {
  local tries=0
  until [ -e "$1" ]; do
    tries=$((tries + 1))
    [ $tries -le 50 ] || fail "$2"
    sleep 0.1
  done
}

# wire_filter K OPTION...: link K's hub and its wirefilter, started with
# wirefilter's OPTIONs (e.g. -d 5: 5 ms each way).
wire_filter() {
  local k=$1 sock="$work/hub$1"
  shift
  in_ns "$NS_WIRE" vde_switch --daemon --hub --tap "tapa$k" --sock "$sock" \
    </dev/null >>"$work/wire.log" 2>&1 || fail "vde_switch on link $k"
  wait_for "$sock/ctl" "vde_switch made no socket for link $k"
  # wirefilter quits when its stdin ends; sleep keeps it open.
  in_ns "$NS_WIRE" setsid -f sh -c \
    "sleep infinity | exec wirefilter -v '$sock:tap://tapb$k' $*" \
    </dev/null >>"$work/wire.log" 2>&1 || fail "wirefilter on link $k"
}
