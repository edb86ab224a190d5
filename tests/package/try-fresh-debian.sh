#!/bin/bash
# shellcheck disable=SC2016  # single-quoted $ belongs to dpkg-query formats and the chroot's shell
# Tries a built package the way a new user meets it, on a fresh minimal
# Debian 12 made for this run (debootstrap --variant=minbase) and removed
# afterwards:
#   - apt install ./quarnel_….deb, as the README says;
#   - as an ordinary user, with ping sockets closed to every group:
#     quarnel-cli mtu and bench to 127.0.0.1, and mtu and path to a host of
#     the test network (tests/netns/with-path.sh) from inside that Debian;
#   - quarnel-exporter: its unit installed and disabled, and the exporter
#     run by hand as that user answering /probe?target=127.0.0.1;
#   - getcap: cap_net_raw on /usr/libexec/quarnel/quarnel-prober alone, and
#     the prober serving a run holds no capability (CapEff, CapPrm zero);
#   - the window under Xvfb (xvfb-run, QT_QPA_PLATFORM=xcb), its screen kept
#     as an XWD image in OUT_DIR, holding no capability while it runs; and
#     driven with xdotool as that user: the MTU page, the benchmark page and
#     the path window to 127.0.0.1, their screens kept in OUT_DIR too;
#   - apt remove leaves the conffiles alone; apt purge leaves nothing.
#
#   try-fresh-debian.sh PACKAGE.deb OUT_DIR
#
# Needs root, debootstrap and access to a Debian mirror (QUARNEL_MIRROR,
# deb.debian.org by default). Every mount lives in a mount namespace of this
# run alone, so none outlives it; the machine's own sysctls are not touched.
set -euo pipefail

if [ $# -ne 2 ]; then
  echo "usage: $0 PACKAGE.deb OUT_DIR" >&2
  exit 2
fi
deb=$(realpath "$1")
out=$(realpath -m "$2")
here=$(cd "$(dirname "$0")" && pwd)
mirror=${QUARNEL_MIRROR:-http://deb.debian.org/debian}
[ "$(id -u)" -eq 0 ] || { echo "needs root" >&2; exit 1; }
command -v debootstrap >/dev/null || { echo "needs debootstrap (scripts/deps.sh fresh)" >&2; exit 1; }
mkdir -p "$out"

# Re-run inside a private mount namespace: the chroot's mounts go with it.
if [ -z "${QUARNEL_TRY_INSIDE:-}" ]; then
  target=$(mktemp -d /var/tmp/quarnel-fresh-debian.XXXXXX)
  chmod 755 "$target" # the chroot's / : users must be able to enter it
  status=0
  QUARNEL_TRY_INSIDE=$target unshare --mount --propagation private "$0" "$deb" "$out" || status=$?
  rm -rf --one-file-system "$target"
  if [ "$status" -eq 0 ]; then echo "TRIAL PASSED"; else echo "TRIAL FAILED ($status)"; fi
  exit "$status"
fi
target=$QUARNEL_TRY_INSIDE

step() { echo; echo "== $*"; }
in_debian() {
  chroot "$target" /usr/bin/env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin LANG=C.UTF-8 \
    DEBIAN_FRONTEND=noninteractive "$@"
}
as_user() { in_debian setpriv --reuid=tester --regid=tester --init-groups --reset-env "$@"; }
check() {
  local what=$1
  shift
  if "$@"; then echo "ok: $what"; else echo "FAILED: $what" >&2; exit 1; fi
}

step "a fresh Debian 12 (minbase)"
debootstrap --variant=minbase bookworm "$target" "$mirror" >"$out/debootstrap.log" 2>&1 ||
  { tail -n 20 "$out/debootstrap.log"; exit 1; }
mount -t proc proc "$target/proc"
mount -t sysfs -o ro sysfs "$target/sys"
mount --rbind /dev "$target/dev"
mount -t tmpfs tmpfs "$target/dev/shm"
cp /etc/resolv.conf "$target/etc/resolv.conf"
in_debian useradd --create-home --shell /bin/sh tester

step "apt install ./$(basename "$deb")"
cp "$deb" "$target/tmp/"
in_debian apt-get update -qq
in_debian apt install -y "./tmp/$(basename "$deb")" 2>&1 |
  tee "$out/install.log" | grep -vE '^(Get|Selecting|Preparing|Unpacking|Setting up|Processing)' || true
in_debian dpkg-query -W -f='${Status}\n' quarnel | grep -q 'install ok installed' ||
  { echo "FAILED: quarnel is not installed" >&2; exit 1; }
in_debian dpkg -L quarnel | tee "$out/dpkg-L.txt" >/dev/null
echo "$(grep -c . "$out/dpkg-L.txt") paths; capabilities:"
prober=/usr/libexec/quarnel/quarnel-prober
in_debian getcap /usr/bin/quarnel /usr/bin/quarnel-cli "$prober" | tee "$out/getcap.txt"
check "the prober alone has cap_net_raw+ep" [ "$(cat "$out/getcap.txt")" = "$prober cap_net_raw=ep" ]
check "nothing is setuid" in_debian sh -c "! find /usr/bin/quarnel /usr/bin/quarnel-cli $prober -perm /6000 | grep -q ."

step "as the ordinary user tester, ping sockets closed"
# A network namespace of its own: ping sockets are closed there whatever the
# machine allows, and its loopback is the host to measure.
unshare --net sh -c "ip link set lo up &&
  echo -n 'ping_group_range: ' && cat /proc/sys/net/ipv4/ping_group_range &&
  chroot '$target' setpriv --reuid=tester --regid=tester --init-groups --reset-env \
    /usr/bin/quarnel-cli mtu 127.0.0.1" >"$out/mtu-loopback.txt" 2>&1 || true
cat "$out/mtu-loopback.txt"
# Loopback carries 1500 bytes with don't-fragment set: one answered echo ends it.
check "the echo is answered" grep -qE "^1500	.*	OK$" "$out/mtu-loopback.txt"
check "no permission hint" sh -c "! grep -qi 'permission\|not permitted\|setcap' '$out/mtu-loopback.txt'"

# The same without the prober's capability is refused, or the above proves nothing.
in_debian setcap -r "$prober"
unshare --net chroot "$target" setpriv --reuid=tester --regid=tester --init-groups --reset-env \
  /usr/bin/quarnel-cli mtu 127.0.0.1 >"$out/mtu-without-cap.txt" 2>&1 || true
in_debian setcap cap_net_raw+ep "$prober"
check "without the prober's cap_net_raw the socket is refused" sh -c "! grep -qE '^1500	.*	OK$' '$out/mtu-without-cap.txt'"
sed -n 1,3p "$out/mtu-without-cap.txt"

step "the prober serving a run holds no capability"
# A loopback that answers no echo, so that the run lasts while it is looked at.
unshare --net sh -c "ip link set lo up && echo 1 >/proc/sys/net/ipv4/icmp_echo_ignore_all &&
  chroot '$target' setpriv --reuid=tester --regid=tester --init-groups --reset-env \
    /usr/bin/quarnel-cli path --timeout 3000 127.0.0.1 >/dev/null 2>&1 & sleep 1
  pid=\$(pgrep -x quarnel-prober) && grep -E '^(CapPrm|CapEff|NoNewPrivs)' /proc/\$pid/status; wait" \
  >"$out/prober-status.txt" 2>&1 || true
cat "$out/prober-status.txt"
check "the serving prober's CapEff is empty" grep -q "^CapEff:	0000000000000000$" "$out/prober-status.txt"
check "and its CapPrm" grep -q "^CapPrm:	0000000000000000$" "$out/prober-status.txt"

step "quarnel-cli mtu to the test network's server, from the fresh Debian"
"$here/../netns/with-path.sh" sh -c "echo -n 'ping_group_range: ' && cat /proc/sys/net/ipv4/ping_group_range &&
  chroot '$target' setpriv --reuid=tester --regid=tester --init-groups --reset-env \
    /usr/bin/quarnel-cli mtu \"\$QUARNEL_SERVER\"" 2>&1 | tee "$out/mtu-netns.txt"
check "the narrow link's MTU is found" grep -q 'Use 1372+28=1400 for MaxMTU' "$out/mtu-netns.txt"
"$here/../netns/with-path.sh" sh -c "chroot '$target' setpriv --reuid=tester --regid=tester --init-groups --reset-env \
    /usr/bin/quarnel-cli path \"\$QUARNEL_SERVER\"" 2>&1 | tee "$out/path-netns.txt"
check "path finds it too" grep -q ' is 1400 bytes$' "$out/path-netns.txt"

step "quarnel-cli bench, as the ordinary user"
unshare --net sh -c "ip link set lo up &&
  chroot '$target' setpriv --reuid=tester --regid=tester --init-groups --reset-env \
    /usr/bin/quarnel-cli bench 127.0.0.1 --steps 5 --max 1400" >"$out/bench-loopback.txt" 2>&1 || true
cat "$out/bench-loopback.txt"
check "every step is answered" [ "$(grep -cE '	Success$' "$out/bench-loopback.txt")" -eq 5 ]
check "and the totals are printed" grep -q '^Throughput:' "$out/bench-loopback.txt"

step "quarnel-exporter: installed with its unit disabled"
unit=$(in_debian dpkg -L quarnel | grep '/quarnel-exporter\.service$' || true)
check "the unit is in the package" [ -n "$unit" ]
check "no target wants it (disabled)" sh -c "! find '$target/etc/systemd/system' -name quarnel-exporter.service 2>/dev/null | grep -q ."
check "the unit grants no capability" sh -c "! grep -q '^AmbientCapabilities' '$target$unit'"
check "new privileges stay allowed for the prober's file capability" grep -qx 'NoNewPrivileges=no' "$target$unit"

step "quarnel-exporter run by hand as the ordinary user, through the prober"
# No systemd in a chroot: the exporter starts as the unit would start it, as
# a user holding nothing, and this machine's curl scrapes it in the same
# network namespace.
unshare --net sh -c "ip link set lo up &&
  chroot '$target' setpriv --reuid=tester --regid=tester --init-groups --reset-env \
    /usr/bin/quarnel-exporter --web.listen-address 127.0.0.1:9872 >/dev/null 2>&1 & exporter=\$!
  for i in \$(seq 50); do curl -sf -o /dev/null http://127.0.0.1:9872/ && break; sleep 0.1; done
  curl -sS 'http://127.0.0.1:9872/probe?target=127.0.0.1'
  grep -E '^(Uid|CapPrm|CapEff)' /proc/\$exporter/status | sed 's/^/exporter /'
  kill \$exporter; wait \$exporter" >"$out/exporter-probe.txt" 2>&1 || true
grep -vE '^# (HELP|TYPE)' "$out/exporter-probe.txt"
check "the probe succeeds" grep -qE '^quarnel_probe_success(\{[^}]*\})? 1$' "$out/exporter-probe.txt"
check "an MTU is measured" grep -qE '^quarnel_path_mtu_bytes(\{[^}]*\})? [1-9][0-9]*$' "$out/exporter-probe.txt"
check "the exporter holds no capability" grep -q "^exporter CapEff:	0000000000000000$" "$out/exporter-probe.txt"

step "the window under Xvfb"
in_debian apt-get install -y -qq --no-install-recommends xvfb xauth \
  >"$out/xvfb-install.log" 2>&1
mkdir -p "$target/tmp/screen"
chmod 1777 "$target/tmp/screen"
as_user env QT_QPA_PLATFORM=xcb sh -c '
  xvfb-run -a -s "-screen 0 640x480x24 -fbdir /tmp/screen" sh -c "
    /usr/bin/quarnel & pid=\$!
    sleep 4
    if kill -0 \$pid 2>/dev/null; then echo window-running; cp /tmp/screen/Xvfb_screen0 /tmp/screen/window.xwd; kill \$pid; fi
    wait \$pid 2>/dev/null; true"' 2>&1 | tee "$out/window.txt"
check "the window kept running" grep -q window-running "$out/window.txt"
cp "$target/tmp/screen/window.xwd" "$out/window.xwd"

step "the window measures as the user: both pages and the path window"
# Driven with xdotool on a virtual screen, in a network namespace of its own
# whose loopback is the host and where ping sockets are closed; so every echo
# goes through the prober. The screens are kept in OUT_DIR (XWD images) to
# be looked at; what is checked here is that the window ran through it all
# and that the prober it started holds no capability.
in_debian apt-get install -y -qq --no-install-recommends xdotool >>"$out/xvfb-install.log" 2>&1
cat >"$target/tmp/drive-window.sh" <<'DRIVE'
shot() { sleep "$1"; cp /tmp/screen/Xvfb_screen0 "/tmp/screen/$2.xwd"; }
/usr/bin/quarnel & pid=$!
main=$(xdotool search --sync --onlyvisible --pid "$pid" | tail -1)
sleep 1
eval "$(xdotool getwindowgeometry --shell "$main")"
start() { # type the host in the page's host box, then press its Start
  xdotool mousemove $((X + 260)) $((Y + 60)) click 1 key ctrl+a type 127.0.0.1
  xdotool mousemove $((X + 354)) $((Y + 60)) click 1
}
start
shot 3 mtu-page
xdotool mousemove $((X + 103)) $((Y + 30)) click 1
sleep 0.5
start
sleep 1
for child in $(cat /proc/"$pid"/task/*/children); do
  echo "child $(cat /proc/"$child"/comm) $(grep CapEff /proc/"$child"/status)"
done
shot 10 bench-page
xdotool mousemove $((X + 90)) $((Y + 8)) click 1 # Path on the menu bar
sleep 1
path=$(xdotool search --onlyvisible --pid "$pid" | grep -vx "$main" | tail -1)
eval "$(xdotool getwindowgeometry --shell "$path")"
xdotool mousemove $((X + WIDTH - 50)) $((Y + 20)) click 1 # its Start
shot 4 path-window
kill -0 "$pid" && echo window-ran-through
kill "$pid"
wait "$pid" 2>/dev/null
true
DRIVE
unshare --net sh -c "ip link set lo up &&
  chroot '$target' setpriv --reuid=tester --regid=tester --init-groups --reset-env \
    env QT_QPA_PLATFORM=xcb xvfb-run -a -s '-screen 0 800x600x24 -fbdir /tmp/screen' \
    sh /tmp/drive-window.sh" 2>&1 | tee "$out/window-measures.txt"
for screen in mtu-page bench-page path-window; do
  cp "$target/tmp/screen/$screen.xwd" "$out/" 2>/dev/null || true
done
check "the window ran through both pages and the path window" grep -q window-ran-through "$out/window-measures.txt"
check "it measured through the prober, which holds no capability" \
  grep -q "^child quarnel-prober CapEff:	0000000000000000$" "$out/window-measures.txt"

step "the window holds no capability while it runs"
as_user env QT_QPA_PLATFORM=offscreen sh -c '
  /usr/bin/quarnel & pid=$!
  sleep 3
  grep -E "^(CapPrm|CapEff)" /proc/$pid/status
  kill $pid; wait $pid 2>/dev/null; true' >"$out/window-status.txt" 2>&1
cat "$out/window-status.txt"
check "the window's CapEff is empty" grep -q "^CapEff:	0000000000000000$" "$out/window-status.txt"

step "apt remove; then again apt install, and apt purge"
files_left() {
  # Directories are not the package's alone: /lib, a link to usr/lib on a
  # merged /usr, is one.
  while read -r path; do
    [ -d "$target$path" ] && continue
    if [ -f "$target$path" ] || [ -L "$target$path" ]; then echo "$path"; fi
  done <"$out/dpkg-L.txt"
}
dpkg_knows_nothing() {
  ! in_debian dpkg-query -W -f='${Status}' quarnel 2>/dev/null | grep -q 'installed\|config-files' &&
    ! ls "$target"/var/lib/dpkg/info/quarnel.* >/dev/null 2>&1
}
# Remove keeps the package's conffiles, the administrator's settings, and
# dpkg remembers them (config-files) until purge; nothing else may stay.
conffiles=$(in_debian cat /var/lib/dpkg/info/quarnel.conffiles 2>/dev/null || true)
in_debian apt remove -y quarnel >"$out/remove.log" 2>&1
files_left | sort >"$out/left-after-remove.txt"
sort <<<"$conffiles" | sed '/^$/d' >"$out/conffiles.txt"
cat "$out/left-after-remove.txt"
check "after remove, the conffiles alone are left" cmp -s "$out/left-after-remove.txt" "$out/conffiles.txt"
check "after remove, dpkg keeps only the conffiles" sh -c "chroot '$target' dpkg-query -W -f='\${Status}' quarnel | grep -q ' config-files$'"

in_debian apt install -y "./tmp/$(basename "$deb")" >"$out/reinstall.log" 2>&1
check "installed again, with the capability" sh -c "chroot '$target' getcap $prober | grep -q cap_net_raw=ep"
in_debian apt purge -y quarnel >"$out/purge.log" 2>&1
check "no file of the package is left after purge" [ -z "$(files_left)" ]
for path in /usr/share/doc/quarnel /usr/share/quarnel /usr/libexec/quarnel; do
  check "$path is gone" [ ! -e "$target$path" ]
done
check "after purge, dpkg keeps nothing of quarnel" dpkg_knows_nothing
