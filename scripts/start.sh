#!/bin/bash
# Builds Quarnel and starts its window. Installs missing Debian packages first.
#
#   scripts/start.sh
#
# The window needs a desktop session (X11 or Wayland). On a machine without a
# display, run it under a virtual one with `xvfb-run -a scripts/start.sh`, or
# use the terminal front end build/src/cli/quarnel-cli that this also builds.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
"$root/scripts/deps.sh" run

cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQUARNEL_BUILD_TESTS=OFF >/dev/null
cmake --build build -j "$(nproc)"

if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ] && [ -z "${QT_QPA_PLATFORM:-}" ]; then
  cat >&2 <<'TEXT'
Quarnel is built, but there is no display to show its window on.
  - On a desktop, run this command from a terminal of that desktop.
  - Over ssh, log in with X forwarding (ssh -X) and run it again.
  - Without any display, start it under a virtual one: xvfb-run -a scripts/start.sh
  - Or measure from the terminal: build/src/cli/quarnel-cli --help
TEXT
  exit 1
fi

exec build/src/ui/quarnel
