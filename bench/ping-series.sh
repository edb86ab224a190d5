#!/bin/bash
# The shell-script way to probe a list of sizes with the don't-fragment flag:
# one ping per size, each waiting at most a second.
#   ping-series.sh HOST SIZE...
host=$1
shift
for size in "$@"; do
  ping -c1 -M do -s "$size" -W1 "$host" || true
done
