#!/bin/bash
# Builds Quarnel and starts it. Installs missing Debian packages first.
#
#   scripts/start.sh [HOST]
#
# Until the window lands this runs the path MTU search of the command line
# front end against HOST.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
"$root/scripts/deps.sh" run

cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQUARNEL_BUILD_TESTS=OFF >/dev/null
cmake --build build -j "$(nproc)"

exec build/src/cli/quarnel-cli mtu "${1:-localhost}"
