#!/bin/bash
# `quarnel-cli path` through the prober against the same run over raw sockets
# in the process, on the client of a test path (tests/netns/with-path.sh or
# bench/with-delayed-path.sh), as root:
#   prober-vs-raw.sh BINARY PROBER ROUNDS [GRANT]
# Ping sockets are closed in the client's namespace, so root's run opens raw
# sockets itself and user 65534's run starts PROBER, which this script puts
# where BINARY looks for it (its --help names the place) with cap_net_raw,
# in a mount namespace of its own: the machine's files are not touched. Every
# round runs both, in turns, from no cached path MTU, and the prober's run
# includes starting it. Prints each run (the whole command's time, and the
# diagnosis's own from its JSON) and the median ratios; target <= 1.1 for the
# whole command.
# GRANT, where given, is what an administrator grants the measuring user in
# the prober's limits file ("rate=100000 burst=10000 outstanding=60000",
# say): the file is written where PROBER reads it, in the same private mount
# namespace, so it lasts for this run only. Without it the prober keeps an
# ordinary user's limits (ping's pace).
set -euo pipefail
source "$(dirname "$0")/lib.sh"

comparison_setup "$1" "$3"
prober=$2
grant=${4:-}
if [ -z "${QUARNEL_PRIVATE_MOUNTS:-}" ]; then
  exec env QUARNEL_PRIVATE_MOUNTS=1 unshare --mount --propagation private "$0" "$@"
fi

installed=$("$binary" --help | sed -n 's/.*or else the prober \(\/[^ ]*\)$/\1/p')
[ -n "$installed" ] || { echo "$binary --help names no prober" >&2; exit 2; }
# A tmpfs of this namespace on the nearest folder there is on the way to it.
mount_point=$(dirname "$installed")
while [ ! -d "$mount_point" ]; do mount_point=$(dirname "$mount_point"); done
mount -t tmpfs -o mode=755 tmpfs "$mount_point"
mkdir -p "$(dirname "$installed")"
cp "$prober" "$installed"
chmod 755 "$installed"
setcap cap_net_raw+ep "$installed"
# Named outright: a build tree's quarnel-cli would start the build tree's own
# prober, which has no capability.
export QUARNEL_PROBER=$installed
if [ -n "$grant" ]; then
  # Where PROBER reads its limits: the path built into it.
  limits=$(grep -aoE '/[[:alnum:]/._-]*/quarnel/prober\.conf' "$prober" | head -n 1)
  [ -n "$limits" ] || { echo "$prober names no limits file" >&2; exit 2; }
  folder=$(dirname "$limits")
  # Trusted only while root alone can write it and its folder: a tmpfs of
  # this namespace where the folder is there already; else the folder is
  # made (in the prober's tmpfs where it lies under it) and, outside that,
  # removed after the run.
  umask 022
  if [ -d "$folder" ]; then
    mount -t tmpfs -o mode=755 tmpfs "$folder"
  else
    missing=$folder
    while [ ! -d "$(dirname "$missing")" ]; do missing=$(dirname "$missing"); done
    mkdir -p "$folder"
    if [ "${missing#"$mount_point"/}" = "$missing" ]; then
      trap 'rm -rf "$work" "$missing"' EXIT
    fi
  fi
  echo "user:65534 $grant" >"$limits"
  chmod 644 "$limits"
  echo "granted in $limits: user:65534 $grant"
fi
echo "1 0" >/proc/sys/net/ipv4/ping_group_range
chmod o+rx "$work"

run() {
  local uid=$1
  pmtu_forget
  timed "$work/out" setpriv --reuid="$uid" --regid="$uid" --clear-groups \
    "$binary" path "$server" --json
}

# The diagnosis's own duration in a `path --json` output, or nothing.
diagnosis_ms() {
  python3 -c 'import json,sys; print(json.load(open(sys.argv[1]))["duration_ms"])' "$1" 2>/dev/null || true
}

printf '%-6s %-8s %10s %12s %6s %6s\n' round engine ms diagnosis_ms status mtu
: >"$work/raw"
: >"$work/prober"
: >"$work/raw.diagnosis"
: >"$work/prober.diagnosis"
for round in $(seq 1 "$rounds"); do
  order="0 65534"
  [ $((round % 2)) -eq 0 ] && order="65534 0"
  for uid in $order; do
    read -r us status < <(run "$uid")
    mtu=$(python3 "$bench_dir/json_mtu.py" "$work/out" 2>/dev/null || true)
    name=raw
    [ "$uid" -eq 0 ] || name=prober
    diagnosis=$(diagnosis_ms "$work/out")
    printf '%-6s %-8s %10s %12s %6s %6s\n' "$round" "$name" "$(us_to_ms "$us")" "${diagnosis:--}" \
      "$status" "${mtu:--}"
    echo "$us" >>"$work/$name"
    [ -z "$diagnosis" ] || echo "$diagnosis" >>"$work/$name.diagnosis"
  done
done
raw=$(median <"$work/raw")
through=$(median <"$work/prober")
echo "median ms: raw sockets in process $(us_to_ms "$raw"), through the prober" \
  "$(us_to_ms "$through"); ratio $(ratio "$through" "$raw") (target <= 1.1)"
raw_diagnosis=$(median <"$work/raw.diagnosis")
through_diagnosis=$(median <"$work/prober.diagnosis")
echo "the diagnosis alone, median ms: raw $raw_diagnosis, through the prober" \
  "$through_diagnosis; ratio $(ratio "$through_diagnosis" "$raw_diagnosis")"
