#!/bin/bash
# shellcheck disable=SC2016  # single-quoted $ belongs to dpkg-query formats and the chroot's shell
# Measures the figures that README.md gives for a fresh machine, in the
# README's order, on a fresh minimal Debian 12 made for this run
# (debootstrap --variant=minbase) and removed afterwards:
#   1. `apt-get install --no-install-recommends git ca-certificates`, as the
#      README says it: how many packages (and how many without
#      --no-install-recommends), and whether the system has `man`;
#   2. a clone of REPO, then scripts/start.sh without a display (on CORES
#      cores): the packages it installs and the time until the window would
#      start;
#   3. scripts/test.sh as root (CI=true, on CORES cores): the packages it
#      adds, the total, its time, the packages' size and the build trees';
#   4. scripts/package.sh, and `apt install ./quarnel_….deb` on a second
#      fresh copy of the same Debian: how many other packages come with it.
# The figures go to OUT_DIR/figures.txt, the logs beside it.
#
#   fresh-debian-figures.sh [REPO] OUT_DIR
#
# REPO is a git repository (this script's own by default); its HEAD is what
# gets cloned. Needs root, debootstrap (scripts/deps.sh fresh) and a Debian
# mirror (QUARNEL_MIRROR, deb.debian.org by default); QUARNEL_FIGURE_CORES
# (6 by default) is how many cores the test run gets, as the README says.
# Every mount lives in a mount namespace of this run alone.
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
case $# in
  1) repo=$(cd "$here/../.." && pwd); out=$(realpath -m "$1") ;;
  2) repo=$(realpath "$1"); out=$(realpath -m "$2") ;;
  *) echo "usage: $0 [REPO] OUT_DIR" >&2; exit 2 ;;
esac
mirror=${QUARNEL_MIRROR:-http://deb.debian.org/debian}
cores=${QUARNEL_FIGURE_CORES:-6}
[ "$(id -u)" -eq 0 ] || { echo "needs root" >&2; exit 1; }
command -v debootstrap >/dev/null || { echo "needs debootstrap (scripts/deps.sh fresh)" >&2; exit 1; }
mkdir -p "$out"

# Re-run inside a private mount namespace: the chroots' mounts go with it.
if [ -z "${QUARNEL_FIGURES_INSIDE:-}" ]; then
  scratch=$(mktemp -d /var/tmp/quarnel-figures.XXXXXX)
  chmod 755 "$scratch"
  status=0
  QUARNEL_FIGURES_INSIDE=$scratch unshare --mount --propagation private "$0" "$repo" "$out" ||
    status=$?
  rm -rf --one-file-system "$scratch"
  [ "$status" -eq 0 ] && cat "$out/figures.txt"
  exit "$status"
fi
scratch=$QUARNEL_FIGURES_INSIDE
machine=$scratch/machine  # where the clone is built and tested
second=$scratch/second    # where the package is installed
figures=$out/figures.txt
: >"$figures"

say() { echo "$*" | tee -a "$figures"; }
step() { echo; echo "== $*"; }
# Mounts what a running system has, and makes the chroot's / a mount point
# so that the network tests can make their namespaces there.
boot() {
  local root=$1
  mount --bind "$root" "$root"
  mount -t proc proc "$root/proc"
  mount -t sysfs sysfs "$root/sys"
  mount --rbind /dev "$root/dev"
  mount -t tmpfs tmpfs "$root/dev/shm"
  mount -t tmpfs tmpfs "$root/run"
  mount -t tmpfs tmpfs "$root/tmp"
  cp /etc/resolv.conf "$root/etc/resolv.conf"
}
in_root() {
  local root=$1
  shift
  chroot "$root" /usr/bin/env -i PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin \
    HOME=/root LANG=C.UTF-8 DEBIAN_FRONTEND=noninteractive "$@"
}
installed() { in_root "$1" dpkg-query -W -f='${db:Status-Abbrev} ${Package}\n' | grep -c '^ii '; }
# The installed size of what is installed, in MB (dpkg's Installed-Size is KiB).
installed_mb() {
  in_root "$1" dpkg-query -W -f='${db:Status-Abbrev} ${Installed-Size}\n' |
    awk '$1 == "ii" { kib += $2 } END { printf "%d\n", kib * 1024 / 1000000 }'
}
seconds_since() { echo $(($(date +%s) - $1)); }
size_of() { du -s --block-size=1000000 "$1" | cut -f1; }

step "a fresh Debian 12 (minbase)"
mkdir -p "$machine"
debootstrap --variant=minbase bookworm "$machine" "$mirror" >"$out/debootstrap.log" 2>&1 ||
  { tail -n 20 "$out/debootstrap.log"; exit 1; }
cp -a "$machine" "$second"
boot "$machine"
base=$(installed "$machine")
base_mb=$(installed_mb "$machine")
say "minbase: $base packages, ${base_mb} MB; man: $(in_root "$machine" sh -c 'command -v man || echo none')"

step "apt-get install --no-install-recommends git ca-certificates"
in_root "$machine" apt-get update -qq
plain=$(in_root "$machine" apt-get install -s git ca-certificates | grep -c '^Inst ')
in_root "$machine" apt-get install -y -qq --no-install-recommends git ca-certificates \
  >"$out/git.log" 2>&1
with_git=$(installed "$machine")
say "git ca-certificates: $((with_git - base)) packages ($plain without --no-install-recommends)"

step "git clone, scripts/start.sh"
# Cloned from here, as a clone from the project's host would be: HEAD only,
# nothing of this worktree's build trees.
git clone -q --no-hardlinks "$repo" "$machine/root/quarnel"
say "clone of $(git -C "$repo" rev-parse --short HEAD)"
started=$(date +%s)
status=0
taskset -c "0-$((cores - 1))" chroot "$machine" /usr/bin/env -i \
  PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin HOME=/root LANG=C.UTF-8 \
  DEBIAN_FRONTEND=noninteractive sh -c 'cd /root/quarnel && scripts/start.sh' \
  >"$out/start.log" 2>&1 || status=$?
took=$(seconds_since "$started")
# Without a display it stops, once built, where the window would start.
grep -q 'there is no display' "$out/start.log" ||
  { echo "scripts/start.sh did not get to the window (status $status):" >&2; tail -n 20 "$out/start.log" >&2; exit 1; }
with_start=$(installed "$machine")
say "scripts/start.sh: $((with_start - with_git)) packages, built in ${took} s on $cores cores"

step "scripts/test.sh (CI=true, $cores cores)"
started=$(date +%s)
status=0
taskset -c "0-$((cores - 1))" chroot "$machine" /usr/bin/env -i \
  PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin HOME=/root LANG=C.UTF-8 \
  DEBIAN_FRONTEND=noninteractive CI=true sh -c 'cd /root/quarnel && scripts/test.sh' \
  >"$out/test.log" 2>&1 || status=$?
took=$(seconds_since "$started")
tail -n 8 "$out/test.log"
[ "$status" -eq 0 ] || { echo "scripts/test.sh failed ($status); see $out/test.log" >&2; exit 1; }
with_test=$(installed "$machine")
all_mb=$(installed_mb "$machine")
say "scripts/test.sh: $((with_test - with_start)) more packages ($((with_test - base)) beyond minbase), ran in ${took} s on $cores cores"
say "packages beyond minbase: $((all_mb - base_mb)) MB"
trees=""
for tree in build build-sanitize build-fuzz; do
  trees+="$tree/ $(size_of "$machine/root/quarnel/$tree") MB, "
done
say "build trees: ${trees%, }"

step "scripts/package.sh, apt install ./quarnel_….deb on a second fresh copy"
taskset -c "0-$((cores - 1))" chroot "$machine" /usr/bin/env -i \
  PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin HOME=/root LANG=C.UTF-8 \
  DEBIAN_FRONTEND=noninteractive sh -c 'cd /root/quarnel && scripts/package.sh' \
  >"$out/package.log" 2>&1 ||
  { tail -n 20 "$out/package.log" >&2; exit 1; }
deb=$(tail -n 1 "$out/package.log")
boot "$second"
cp "$machine$deb" "$second/tmp/"
in_root "$second" apt-get update -qq
before=$(installed "$second")
in_root "$second" apt install -y "./tmp/$(basename "$deb")" >"$out/install.log" 2>&1 ||
  { tail -n 20 "$out/install.log" >&2; exit 1; }
say "apt install ./$(basename "$deb"): $(($(installed "$second") - before - 1)) other packages"
