#!/bin/bash
# Runs a command on a virtual X display of its own, under the openbox window
# manager, so that windows get a real frame and title bar:
#
#   with-window-manager.sh COMMAND [ARG...]
#
# The screen is 1280x1024, or QUARNEL_TEST_SCREEN (e.g. 1600x1000).
# Exits 77 (skipped), saying why, where Xvfb or openbox is not installed.
set -euo pipefail

SKIP=77
for tool in Xvfb openbox xprop; do
  if ! command -v "$tool" >/dev/null 2>&1; then
    echo "SKIP: $tool is not installed (scripts/deps.sh test installs it)" >&2
    exit $SKIP
  fi
done

scratch=$(mktemp -d)
server=""
manager=""
cleanup() {
  for process in $manager $server; do
    kill "$process" 2>/dev/null || true
    wait "$process" 2>/dev/null || true
  done
  rm -rf "$scratch"
}
trap cleanup EXIT

# The server picks a free display number and writes it once it accepts clients.
mkfifo "$scratch/display"
Xvfb -displayfd 3 -screen 0 "${QUARNEL_TEST_SCREEN:-1280x1024}x24" -nolisten tcp 3>"$scratch/display" \
  >"$scratch/xvfb.log" 2>&1 &
server=$!
read -r -t 10 number <"$scratch/display" || {
  echo "Xvfb did not start:" >&2
  cat "$scratch/xvfb.log" >&2
  exit 1
}
export DISPLAY=":$number"

# A window manager from an empty configuration, the same on every machine.
export XDG_CONFIG_HOME="$scratch/config" HOME="$scratch"
openbox --sm-disable >"$scratch/openbox.log" 2>&1 &
manager=$!
# openbox owns the screen's manager selection once it is up.
for _ in $(seq 100); do
  if xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q 'window id'; then
    break
  fi
  sleep 0.1
done

unset QT_QPA_PLATFORM
"$@"
