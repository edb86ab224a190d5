#!/bin/bash
# Both comparisons, on the client of the test path (see run.sh), once for each
# kind of ICMP socket that the probes (and ping) can get.
#   on-path.sh BINARY ROUNDS
set -euo pipefail
here=$(dirname "$0")

comparisons() {
  bash "$here/mtu-vs-peers.sh" "$1" "$2"
  echo
  bash "$here/bench-vs-ping.sh" "$1" "$2"
}

echo "=== raw ICMP sockets: ping sockets not allowed (a new namespace's default) ==="
comparisons "$@"
echo
# The client namespace is this run's own, so its sysctl goes with it.
echo "0 2147483647" >/proc/sys/net/ipv4/ping_group_range
echo "=== ping sockets allowed for every group (0 2147483647; Debian 12 keeps 1 0, none) ==="
comparisons "$@"
