#!/bin/bash
# What the exporter says it sent is what reached the network, with the cap
# on probes saturated: 40 /probe at once of targets on a lossless path, under
# a cap of 100 echoes a second, once with time enough for all and once with
# a scrape timeout that the cap starves. The sum of their quarnel_probes_sent
# equals the echo requests that the far side counted (nftables on the first
# router, as each echo arrives there: those with TTL 1 end there, the others
# pass on to the targets), and none is said lost: an echo that waited for
# the cap did not wait on the wire.
#
# Runs on the client of `with-hops.sh jumbo` with
# QUARNEL_HOPS_LOOPBACK_TARGETS=40.
#
# Usage: counts-vs-nft.sh EXPORTER
set -u
EXPORTER=$1
source "$(dirname "$0")/prometheus-lib.sh"
command -v curl >/dev/null 2>&1 || cannot_run "curl is not installed (Debian package curl)"
list=${QUARNEL_HOPS_LOOPBACK_LIST:?run with QUARNEL_HOPS_LOOPBACK_TARGETS set}
router=${QUARNEL_HOPS_NS_R1:?}

on_router() { ip netns exec "$router" "$@"; }
on_router nft add table inet counted || exit 1
# Before routing: an echo whose TTL ends here is counted too.
on_router nft add chain inet counted arriving '{ type filter hook prerouting priority 0; }'
on_router nft add rule inet counted arriving icmp type echo-request ip saddr 198.18.11.2 counter
arrived() {
  on_router nft list table inet counted | grep -o 'packets [0-9]*' | awk '{s += $2} END {print s}'
}

start_exporter --probe.rate-limit 100
round() {  # SCRAPE_TIMEOUT NAME
  local timeout=$1 name=$2 before after sent lost stopped
  before=$(arrived)
  mkdir -p "$WORK/$name"
  while read -r target; do
    curl -s -H "X-Prometheus-Scrape-Timeout-Seconds: $timeout" \
      "http://127.0.0.1:$EXPORTER_PORT/probe?target=$target" >"$WORK/$name/$target" &
  done <"$list"
  wait $(jobs -p | grep -v "^$EXPORTER_PID$") 2>/dev/null
  sleep 0.5  # the last echo's reply on its way
  after=$(arrived)
  sent=$(cat "$WORK/$name"/* | awk '/^quarnel_probes_sent / {s += $2} END {print s + 0}')
  lost=$(cat "$WORK/$name"/* | awk '/^quarnel_probes_lost / {s += $2} END {print s + 0}')
  stopped=$(cat "$WORK/$name"/* | grep -c 'verdict="stopped"')
  echo "# $name (scrape timeout ${timeout}s): the targets counted $((after - before)) echo requests; the exporter said $sent sent, $lost lost; $stopped of 40 runs starved"
  if [ "$sent" -eq $((after - before)) ] && [ "$lost" -eq 0 ]; then
    echo "ok: $name: sent is what arrived, none lost"
  else
    echo "FAIL: $name: sent $sent, arrived $((after - before)), lost $lost" >&2
    FAILURES=$((FAILURES + 1))
  fi
}
round 30 unhurried
expect_mtus=$(grep -l '^quarnel_path_mtu_bytes 9000' "$WORK/unhurried"/* | wc -l)
[ "$expect_mtus" -eq 40 ] && echo "ok: every run found 9000" ||
  { echo "FAIL: $expect_mtus of 40 runs found 9000" >&2; FAILURES=$((FAILURES + 1)); }
round 2 starved
grep -q 'verdict="stopped"' "$WORK/starved"/* ||
  echo "# (the cap starved no run: the machine was quick)"
[ "$FAILURES" -eq 0 ] || { tail -20 "$WORK/exporter.log" >&2; exit 1; }
echo "all held"
