#!/bin/bash
# Times `quarnel-cli path` against `tracepath -n` and the first page's search
# (`quarnel-cli mtu`) on three-router paths made for this run
# (tests/netns/with-hops.sh: needs root, nftables and vde2). Builds nothing.
#
#   bench/path-vs-peers.sh [BINARY] [ROUNDS]
#
# BINARY defaults to build/src/cli/quarnel-cli, ROUNDS to 10. Three parts:
#   delayed   ROUNDS rounds on a path with 10 ms of round trip whose routers
#             narrow it to 1480, 1450 and 1400 and say so: each tool's whole
#             run, as medians and as ratios against tracepath and the search,
#             and the packets each put on the wire; target: path <= 0.6x
#             tracepath.
#   loss 5%   20 runs of each on the same path losing 5% both ways at r1:
#             right answers (MTU 1400) out of 20 and the longest run;
#             target: path right in at least 19, each run under 20 s.
#   loss 20%  10 runs likewise; target: path right in at least 9.
# The tools alternate, and the route's cached path MTU is flushed before
# each run, so that no tool starts from what another one learnt.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
binary=${1:-$root/build/src/cli/quarnel-cli}
rounds=${2:-10}

source "$root/bench/lib.sh"
check_binary_and_rounds "$binary" "$rounds"
for tool in tracepath nft vde_switch wirefilter awk timeout; do
  if ! command -v "$tool" >/dev/null 2>&1; then
    echo "$tool is needed (Debian: iputils-tracepath, nftables, vde2, mawk, coreutils)" >&2
    exit 2
  fi
done

binary=$(cd "$(dirname "$binary")" && pwd)/$(basename "$binary")
hops=$root/tests/netns/with-hops.sh
on=$root/bench/path-on-hops.sh

echo "== delayed: 10 ms round trip, routers narrowing to 1480, 1450, 1400"
QUARNEL_HOPS_DELAY_MS=5 "$hops" narrowing "$on" delayed "$binary" "$rounds"
echo
echo "== loss 5%, 10 ms round trip"
LOSS_PERCENT=5 QUARNEL_HOPS_DELAY_MS=5 "$hops" loss "$on" lossy "$binary" 20
echo
echo "== loss 20%, 10 ms round trip"
LOSS_PERCENT=20 QUARNEL_HOPS_DELAY_MS=5 "$hops" loss "$on" lossy "$binary" 10
