#!/bin/bash
# Link speeds against pchar on shaped paths made for this run
# (tests/netns/with-shaped-path.sh: needs root, vde2 and pchar):
#
#   bench/speeds-vs-pchar.sh [BINARY] [RUNS] [PCHAR_RUNS]
#
# BINARY defaults to build/src/cli/quarnel-cli, RUNS to 10, PCHAR_RUNS to 1
# (pchar takes minutes a run). The shaped links are the test suite's
# forwarder (build/tests/netns/quarnel-serial-link, or $QUARNEL_SERIAL_LINK),
# which holds each frame for exactly its bytes at the link's speed. Paths,
# each with its own figures:
#   four-hop   2 Mbit/s into hop 3 of 4
#   two-slow   10 Mbit/s into hop 1 and 2 Mbit/s into hop 4 of 5
#   slow-pair  4 Mbit/s into hop 1 and 1 Mbit/s into hop 4 of 5
#   serial     link speeds at 4, 10, 20 Mbit/s: each alone into hop 3 of 4
#   one-way    2 Mbit/s out and unshaped back into hop 2 of 4 (the slower
#              way's figure)
#   busy       10 Mbit/s into hop 3 of 4 with 3 Mbit/s of other traffic on it
#   loss       four-hop with 2% loss both ways on the slow link
#   unshaped   four plain veth links (IPv4 and IPv6)
# Targets: within 15% on the shaped links (link speeds at 4, 10, 20 Mbit/s
# within +-15% on the serializing link), ranges that hold the speed in at
# least 9 runs in 10, the bottleneck right in every run,
# at most 15 s and at most 0.15x pchar's time on four-hop, no link below
# 100 Mbit/s on unshaped.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
binary=${1:-$root/build/src/cli/quarnel-cli}
runs=${2:-10}
pchar_runs=${3:-1}
[ -x "$binary" ] || {
  echo "no quarnel-cli at $binary: build it first" >&2
  exit 2
}
for tool in python3 pchar; do
  command -v "$tool" >/dev/null 2>&1 || {
    echo "$tool is needed (scripts/deps.sh bench installs it)" >&2
    exit 2
  }
done
binary=$(cd "$(dirname "$binary")" && pwd)/$(basename "$binary")
path=$root/tests/netns/with-shaped-path.sh
export QUARNEL_SERIAL_LINK=${QUARNEL_SERIAL_LINK:-$root/build/tests/netns/quarnel-serial-link}
[ -x "$QUARNEL_SERIAL_LINK" ] || {
  echo "no forwarder at $QUARNEL_SERIAL_LINK: build the target quarnel-serial-link" >&2
  exit 2
}
runner=$root/bench/speed_runs.py

echo "== four-hop =="
"$path" --links 4 --shape 3:2000000 python3 "$runner" "$binary" "$runs" "$pchar_runs"
"$path" --links 4 --shape 3:2000000 python3 "$runner" "$binary" "$runs" 0 --family 6
echo "== two-slow =="
"$path" --links 5 --shape 1:10000000 --shape 4:2000000 python3 "$runner" "$binary" "$runs" "$pchar_runs"
echo "== slow-pair =="
"$path" --links 5 --shape 1:4000000 --shape 4:1000000 python3 "$runner" "$binary" "$runs" "$pchar_runs"
for speed in 4000000 10000000 20000000; do
  echo "== serial $((speed / 1000000)) Mbit/s =="
  "$path" --links 4 --shape 3:$speed python3 "$runner" "$binary" "$runs" "$pchar_runs"
done
echo "== one-way =="
"$path" --links 4 --shape 2:2000000/0 python3 "$runner" "$binary" "$runs" 0
echo "== busy =="
"$path" --links 4 --shape 3:10000000 python3 "$runner" "$binary" "$runs" 0 --load 3000000
echo "== loss =="
"$path" --links 4 --shape 3:2000000 --loss 3:2 python3 "$runner" "$binary" "$runs" 0
echo "== unshaped =="
"$path" --links 4 python3 "$runner" "$binary" "$runs" 0
"$path" --links 4 python3 "$runner" "$binary" "$runs" 0 --family 6
