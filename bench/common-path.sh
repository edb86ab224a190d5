#!/bin/bash
# What the common path costs beside its peers, all in one run, as root, after
# building:
#
#   bench/common-path.sh [BINARY] [ROUNDS]
#
# BINARY defaults to build/src/cli/quarnel-cli (quarnel-prober and
# engine_cost are taken from the same build tree), ROUNDS to 200 for the short
# commands (5 for the long bench runs). Every comparison alternates ours and
# the peer round by round and prints medians and ratios (bench/alternate.py):
#   bench  `quarnel-cli bench 127.0.0.1 --steps 100000` against
#          `ping -c 100000 -i 0 127.0.0.1`: time, target <= 1.2
#   mtu    the seed search, `quarnel-cli mtu` on the one-router path
#          (tests/netns/with-path.sh, round trip well below a millisecond)
#          against `tracepath -n`, each from no cached path MTU: time,
#          target <= 1.05
#   path   `quarnel-cli path 127.0.0.1` against `tracepath -n 127.0.0.1`:
#          CPU, target <= 1.2
#   prober `quarnel-cli path` through quarnel-prober against raw sockets in
#          the process on the one-router path (bench/prober-vs-raw.sh): time,
#          target <= 1.3 with an administrator's grant in the prober's limits
#          file (set up for that run only); beside it the same with an
#          ordinary user's limits, ping's pace, which no target holds
# and per echo: the system calls of `bench` on the loopback beside ping's
# (strace -c over 10,000 steps, the start-up included and spread over them),
# and the engine's allocations per probe (engine_cost, its own operator new).
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
binary=${1:-$root/build/src/cli/quarnel-cli}
rounds=${2:-200}
long_rounds=5
case "$rounds" in
  '' | *[!0-9]* | 0)
    echo "ROUNDS must be a positive number, got '$rounds'" >&2
    exit 2
    ;;
esac
if [ ! -x "$binary" ]; then
  echo "no quarnel-cli at $binary: build it first (cmake --build build)" >&2
  exit 2
fi
for tool in ping tracepath python3 strace; do
  if ! command -v "$tool" >/dev/null 2>&1; then
    echo "$tool is needed (scripts/deps.sh bench installs it)" >&2
    exit 2
  fi
done
if [ "$(id -u)" -ne 0 ]; then
  echo "run this as root: the one-router path is made in namespaces" >&2
  exit 2
fi
binary=$(cd "$(dirname "$binary")" && pwd)/$(basename "$binary")
build=$(dirname "$(dirname "$(dirname "$binary")")")
prober=$build/src/prober/quarnel-prober
engine_cost=$build/bench/engine_cost
alternate=$root/bench/alternate.py

echo "=== bench on the loopback, 100,000 steps, against ping -c 100000 -i 0 (target <= 1.2) ==="
python3 "$alternate" --rounds "$long_rounds" \
  -- bench "$binary" bench 127.0.0.1 --steps 100000 \
  -- ping ping -c 100000 -i 0 127.0.0.1

echo
echo "=== the seed search on the one-router path against tracepath (target <= 1.05) ==="
"$root/tests/netns/with-path.sh" bash -c 'python3 "$0" --rounds "$1" --before "ip route flush cache" \
  -- "quarnel-cli mtu" "$2" mtu "$QUARNEL_SERVER" -- tracepath tracepath -n "$QUARNEL_SERVER"' \
  "$alternate" "$rounds" "$binary"

echo
echo "=== path on the loopback against tracepath: CPU (target <= 1.2) ==="
python3 "$alternate" --rounds "$rounds" \
  -- "quarnel-cli path" "$binary" path 127.0.0.1 \
  -- tracepath tracepath -n 127.0.0.1

if [ -x "$prober" ]; then
  echo
  echo "=== path through the prober against raw sockets in the process, one router, granted (target <= 1.3) ==="
  "$root/tests/netns/with-path.sh" bash "$root/bench/prober-vs-raw.sh" "$binary" "$prober" 20 \
    "rate=100000 burst=10000 outstanding=60000" | tail -n 2
  echo
  echo "=== the same with an ordinary user's limits (ping's pace: no target) ==="
  "$root/tests/netns/with-path.sh" bash "$root/bench/prober-vs-raw.sh" "$binary" "$prober" 20 |
    tail -n 2
fi

echo
echo "=== system calls per echo: bench and ping, 10,000 echoes on the loopback ==="
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
per_echo() {
  local name=$1
  shift
  strace -f -c -o "$work/calls" "$@" >/dev/null 2>&1 || true
  awk -v name="$name" '$1 ~ /^[0-9.]+$/ && $4 ~ /^[0-9]+$/ {
      if ($NF == "total") total = $4
      else if ($NF ~ /^(sendto|sendmsg|recvmsg|recvfrom|ppoll|poll|write)$/) each[$NF] = $4
    }
    END {
      printf "%-6s %6.2f calls per echo:", name, total / 10000
      for (call in each) printf " %s %.2f", call, each[call] / 10000
      printf "\n"
    }' "$work/calls"
}
per_echo bench "$binary" bench 127.0.0.1 --steps 10000
per_echo ping ping -c 10000 -i 0 127.0.0.1

if [ -x "$engine_cost" ]; then
  echo
  echo "=== the engine's CPU and allocations per probe (engine_cost) ==="
  "$engine_cost" 6400 | sed -n '2,7p'
fi
