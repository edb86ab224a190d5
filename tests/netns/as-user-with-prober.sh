#!/bin/bash
# Runs COMMAND as user and group 65534, with ping sockets closed in this
# namespace, and PROBER where the programs look for it (INSTALLED) with
# cap_net_raw, as the package installs it: so that the window and the command
# line measure through the prober as an ordinary user does. For the client of
# a test network (tests/netns/with-path.sh), as root. The prober's folder is a
# tmpfs of a mount namespace of this run alone; the machine's files are not
# touched.
#
#   as-user-with-prober.sh INSTALLED PROBER COMMAND [ARG...]
set -uo pipefail

installed=$1
prober=$2
shift 2
if [ -z "${QUARNEL_PRIVATE_MOUNTS:-}" ]; then
  exec env QUARNEL_PRIVATE_MOUNTS=1 unshare --mount --propagation private "$0" "$installed" "$prober" "$@"
fi

mount_point=$(dirname "$installed")
while [ ! -d "$mount_point" ]; do mount_point=$(dirname "$mount_point"); done
mount -t tmpfs -o mode=755 tmpfs "$mount_point" || exit 1
mkdir -p "$(dirname "$installed")"
cp "$prober" "$installed" && chmod 755 "$installed" || exit 1
if ! setcap cap_net_raw+ep "$installed"; then
  echo "SKIP: setcap (libcap2-bin) cannot give the prober its capability here" >&2
  exit 77
fi
echo "1 0" >/proc/sys/net/ipv4/ping_group_range
# The user's own home and runtime folder, as a desktop session has them.
home=$(mktemp -d)
chown 65534:65534 "$home"
trap 'rm -rf "$home"' EXIT
# Named outright, so that a build tree's program does not take the build
# tree's own prober, which has no capability.
QUARNEL_PROBER=$installed HOME=$home XDG_RUNTIME_DIR=$home setpriv --reuid=65534 --regid=65534 --clear-groups "$@"
