# Helpers of the benchmark scripts; sourced, not run.

bench_dir=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)

# comparison_setup BINARY ROUNDS: what every comparison starts from: binary,
# rounds, the server of the test path, and a work directory removed at exit.
comparison_setup() {
  binary=$1
  rounds=$2
  server=${QUARNEL_SERVER:?run this through tests/netns/with-path.sh}
  work=$(mktemp -d)
  trap 'rm -rf "$work"' EXIT
}

# timed OUTFILE COMMAND [ARG...]: runs the command with stdout to OUTFILE and
# prints "MICROSECONDS STATUS". A fork of date(1) costs about as much as a
# whole search on the test path, so the clock is read without one: the
# monotonic clock through python3 where it is installed, else bash's own
# EPOCHREALTIME (wall clock, microseconds).
if command -v python3 >/dev/null 2>&1; then
  timed() { python3 "$bench_dir/timed.py" "$@"; }
else
  timed() {
    local out=$1 start end status=0
    shift
    start=${EPOCHREALTIME/./}
    "$@" >"$out" 2>/dev/null || status=$?
    end=${EPOCHREALTIME/./}
    echo "$((end - start)) $status"
  }
fi

# The median of the numbers on stdin, one per line.
median() {
  sort -g | awk '{ v[NR] = $1 } END {
    if (NR == 0) { print "nan"; exit }
    if (NR % 2) print v[(NR + 1) / 2]; else print (v[NR / 2] + v[NR / 2 + 1]) / 2
  }'
}

# a / b with three decimals.
ratio() {
  awk -v a="$1" -v b="$2" 'BEGIN { if (b > 0) printf "%.3f", a / b; else print "nan" }'
}

# Microseconds as milliseconds with three decimals.
us_to_ms() {
  awk -v us="$1" 'BEGIN { printf "%.3f", us / 1000 }'
}

# What reached the wire from this host, counted where the path's first router
# takes it in, before any of its rules can drop it: every IPv4 packet from
# this host, and the echo requests among them. Probes that the kernel refuses
# here (too big for the local link) are not on the wire and not counted.
#   probe_counter_install ROUTER_NS TARGET   (counting from zero)
#   probe_counter_take ROUTER_NS     prints "PACKETS ECHOES" since the last
#                                    take (or the install) and starts anew
probe_counter_install() {
  local source
  source=$(ip -4 route get "$2" | sed -n 's/.* src \([0-9.]*\).*/\1/p')
  [ -n "$source" ] || {
    echo "no route to $2 from this host" >&2
    return 1
  }
  # Made anew, so that installing twice neither counts twice nor keeps what
  # came before.
  ip netns exec "$1" nft -f - <<NFT
table ip quarnel_probes
delete table ip quarnel_probes
table ip quarnel_probes {
  counter sent { }
  counter echo_requests { }
  chain prerouting {
    type filter hook prerouting priority -300; policy accept;
    ip saddr $source counter name sent
    ip saddr $source icmp type echo-request counter name echo_requests
  }
}
NFT
}
probe_counter_take() {
  ip netns exec "$1" nft reset counters table ip quarnel_probes |
    awk '/counter sent/ { which = "p" } /counter echo_requests/ { which = "e" }
      $1 == "packets" { n[which] = $2 } END { print n["p"] + 0, n["e"] + 0 }'
}

# Forgets the path MTUs that this host has learnt. tracepath and ping -M do
# start from the cached one, so without this every run after the first would
# start where the last one ended; our searches ignore the cache.
pmtu_forget() {
  ip route flush cache
}

# The path MTU that a tracepath output ends on ("Resume: pmtu N ..."), or
# nothing.
tracepath_mtu() {
  sed -n 's/.*Resume: pmtu \([0-9]*\).*/\1/p' "$1" | tail -n 1
}

# The path MTU in a `scamper -c "trace -M ..."` output file: the MTU of the
# last hop it names, where the trace reached the destination ("-" where
# scamper found none).
scamper_mtu() {
  local mtu
  mtu=$(sed -n 's/.*\[mtu: \([0-9]*\)\].*/\1/p' "$1" | tail -n 1)
  echo "${mtu:--}"
}
