#!/bin/bash
# What an installation of the package gives an ordinary user, on the test
# network: run inside its client (tests/netns/with-path.sh) as root with the
# unpacked package in ROOT. The prober goes to /usr/libexec/quarnel, where
# the front ends look for it, in a mount namespace of this run alone (the
# machine's /usr/libexec is not touched); the package's own install script
# gives it its capability. Then: no capability on the front ends, exactly one
# on the prober; user 65534, with ping sockets closed to every group,
# measures with `mtu` and `path` over both families; and the prober serving
# a run holds no capability.
#
#   use_installed.sh ROOT POSTINST
set -uo pipefail

root=$1
postinst=$2
if [ -z "${QUARNEL_PRIVATE_MOUNTS:-}" ]; then
  exec env QUARNEL_PRIVATE_MOUNTS=1 unshare --mount --propagation private "$0" "$@"
fi

failures=0
fail() {
  echo "FAIL: $*" >&2
  failures=$((failures + 1))
}
as_user() { setpriv --reuid=65534 --regid=65534 --clear-groups "$@"; }

mount -t tmpfs -o mode=755 tmpfs /usr/libexec || { echo "FAIL: no private /usr/libexec" >&2; exit 1; }
mkdir -p /usr/libexec/quarnel
cp "$root/usr/libexec/quarnel/quarnel-prober" /usr/libexec/quarnel/
chmod 755 /usr/libexec/quarnel/quarnel-prober
# The user must reach the unpacked front ends.
dir=$root
while [ "$dir" != / ]; do chmod o+rx "$dir"; dir=$(dirname "$dir"); done

sh "$postinst" configure "" || fail "the install script failed"
caps=$(getcap /usr/libexec/quarnel/quarnel-prober "$root/usr/bin/quarnel" "$root/usr/bin/quarnel-cli")
echo "getcap: $caps"
[ "$caps" = "/usr/libexec/quarnel/quarnel-prober cap_net_raw=ep" ] ||
  fail "capabilities are not on the prober alone, and only cap_net_raw"

range=$(cat /proc/sys/net/ipv4/ping_group_range)
[ "$range" = "1	0" ] || fail "ping sockets are open here ($range): the test proves nothing"

cli=$root/usr/bin/quarnel-cli
mtu=$(as_user "$cli" mtu "$QUARNEL_SERVER" 2>&1)
grep -q "Use 1372+28=1400 for MaxMTU" <<<"$mtu" || fail "mtu as user 65534: $mtu"
for server in "$QUARNEL_SERVER" "$QUARNEL_SERVER6"; do
  path=$(as_user "$cli" path "$server" 2>&1)
  grep -q "^Path MTU to $server is 1400 bytes$" <<<"$path" || fail "path $server as user 65534: $path"
done

# A run to the silent host lasts while the prober's sets are read (echoes
# alone: its UDP answers would end a default run at once).
setpriv --reuid=65534 --regid=65534 --clear-groups "$cli" path --timeout 3000 --protocol icmp \
  "$QUARNEL_SILENT" >/dev/null 2>&1 &
run=$!
prober=""
for _ in $(seq 50); do
  prober=$(pgrep -P "$run" -x quarnel-prober) && break
  sleep 0.1
done
if [ -z "$prober" ]; then
  fail "no prober serves the run"
else
  grep -E '^(CapInh|CapPrm|CapEff|CapAmb|NoNewPrivs)' "/proc/$prober/status"
  for set in CapPrm CapEff; do
    grep -q "^$set:	0000000000000000$" "/proc/$prober/status" ||
      fail "the serving prober's $set is not empty"
  done
fi
kill "$run" 2>/dev/null
wait "$run" 2>/dev/null

if [ "$failures" -ne 0 ]; then
  exit 1
fi
echo "an ordinary user measures through the installed prober"
