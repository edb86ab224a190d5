#!/bin/bash
# Blind forged errors: on tests/netns/with-forger.sh's path, every measurement
# must find the path's own MTU (1400) and answers, over IPv4 and IPv6, as
# root (raw sockets) and as user 65534 (ping sockets): the MTU search, the
# benchmark and the path diagnosis. ping -M do, which believes the forged
# errors, shows that they arrive first.
#
# Usage: forged_errors_test.sh QUARNEL_CLI   (runs itself on the forged path)
set -u
here=$(dirname "$(readlink -f "$0")")
if [ "${1:-}" != --on-client ]; then
  exec "$here/with-forger.sh" "$here/forged_errors_test.sh" --on-client "$@"
fi
cli=$2
failed=0
source "$here/socket-kinds.sh"

source "$here/check-lib.sh"

last_row_advises_1400() {
  local row
  row=$("$@" | tail -n 1)
  echo "    $row"
  [[ $row == *"=1400 for MaxMTU"* ]]
}

every_step_answered() {
  local out
  out=$("$@")
  echo "$out" | sed 's/^/    /'
  ! echo "$out" | awk -F'\t' '$1 ~ /^[0-9]+$/ && $5 != "Success" { bad = 1 } END { exit !bad }'
}

path_says_1400() {
  local out
  out=$("$@" --json)
  echo "$out" | grep -E '"(mtu|verdict)"' | sed 's/^/    /'
  echo "$out" | grep -q '"mtu": 1400,'
}

# The forged errors win the race: ping -M do believes the first one.
told=$(ping -c 1 -W 2 -M do -s 1000 "$QUARNEL_HOPS_SERVER" 2>&1)
check "the forged errors come first (ping -M do: $(echo "$told" | grep -io 'mtu *= *[0-9]*' | head -n 1))" \
  grep -qi 'mtu *= *576' <<<"$told"
# The kernel took the forged MTU for its route cache; the probes ignore it,
# but leave nothing behind for the others.
ip route flush cache

for who in root user; do
  socket_kind "$who"
  for server in "$QUARNEL_HOPS_SERVER" "$QUARNEL_HOPS_SERVER6"; do
    check "$who: mtu $server" last_row_advises_1400 "${as[@]}" "$cli" mtu "$server"
    check "$who: bench $server" every_step_answered "${as[@]}" "$cli" bench "$server" --steps 4 --max 1400
    check "$who: path $server" path_says_1400 "${as[@]}" "$cli" path "$server"
  done
done
echo "1 0" >/proc/sys/net/ipv4/ping_group_range
exit $failed
