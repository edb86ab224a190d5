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
#
# With QUARNEL_PROBER_CONFIG_FILE and QUARNEL_PROBER_CONFIG_TEXT in the
# environment, that file (the prober's limits) holds that text for the run,
# owned by root, in a tmpfs of the same mount namespace.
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
if [ -n "${QUARNEL_PROBER_CONFIG_FILE:-}" ]; then
  config_mount=$(dirname "$QUARNEL_PROBER_CONFIG_FILE")
  while [ ! -d "$config_mount" ]; do config_mount=$(dirname "$config_mount"); done
  # Its folder only, where it is not the prober's tmpfs already.
  if [ "$config_mount" != "$mount_point" ]; then
    mount -t tmpfs -o mode=755 tmpfs "$config_mount" || exit 1
  fi
  mkdir -p "$(dirname "$QUARNEL_PROBER_CONFIG_FILE")"
  printf '%s\n' "${QUARNEL_PROBER_CONFIG_TEXT:-}" >"$QUARNEL_PROBER_CONFIG_FILE"
  chmod 644 "$QUARNEL_PROBER_CONFIG_FILE"
fi
echo "1 0" >/proc/sys/net/ipv4/ping_group_range
# The user's own home and runtime folder, as a desktop session has them.
home=$(mktemp -d)
chown 65534:65534 "$home"
trap 'rm -rf "$home"' EXIT
# Named outright, so that a build tree's program does not take the build
# tree's own prober, which has no capability.
QUARNEL_PROBER=$installed HOME=$home XDG_RUNTIME_DIR=$home setpriv --reuid=65534 --regid=65534 --clear-groups "$@"
