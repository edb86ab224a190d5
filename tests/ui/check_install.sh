#!/bin/bash
# Installs the build into a scratch root (DESTDIR) and checks what a Debian
# desktop reads there: the program, its help at the path the program was built
# with, the desktop entry, the icon and the AppStream metainfo.
#
#   check_install.sh BUILD_DIR PREFIX HELP_FILE
set -euo pipefail

build=$1
prefix=$2
help_file=$3
stage=$(mktemp -d)
trap 'rm -rf "$stage"' EXIT

DESTDIR="$stage" cmake --install "$build" >/dev/null
root="$stage$prefix"
failures=0
expect() {
  if [ ! -f "$root/$1" ]; then
    echo "FAIL: $prefix/$1 is not installed" >&2
    failures=$((failures + 1))
  fi
}

expect bin/quarnel
expect share/quarnel/Quarnel.html
expect share/applications/org.quarnel.Quarnel.desktop
expect share/metainfo/org.quarnel.Quarnel.metainfo.xml
expect share/icons/hicolor/32x32/apps/quarnel.png
[ "$failures" -eq 0 ] || exit 1

if [ "$stage$help_file" != "$root/share/quarnel/Quarnel.html" ]; then
  echo "FAIL: the program looks for its help in $help_file" >&2
  exit 1
fi
if ! grep -qaF "$help_file" "$root/bin/quarnel"; then
  echo "FAIL: the installed program does not name $help_file" >&2
  exit 1
fi
if grep -qaF "$(cd "$(dirname "$0")/../.." && pwd)/doc/Quarnel.html" "$root/bin/quarnel"; then
  echo "FAIL: the installed program reads its help from the source tree" >&2
  exit 1
fi

if command -v file >/dev/null && ! file "$root/share/icons/hicolor/32x32/apps/quarnel.png" |
  grep -q '32 x 32'; then
  echo "FAIL: the icon is not 32 x 32" >&2
  exit 1
fi

# The validators come with the test packages; without them only the files are checked.
if command -v desktop-file-validate >/dev/null; then
  desktop-file-validate "$root/share/applications/org.quarnel.Quarnel.desktop"
else
  echo "note: desktop-file-validate is not installed, the desktop entry is not validated"
fi
if command -v appstreamcli >/dev/null; then
  appstreamcli validate --no-net --explain "$root/share/metainfo/org.quarnel.Quarnel.metainfo.xml"
else
  echo "note: appstreamcli is not installed, the metainfo is not validated"
fi
echo "installed and valid under $prefix"
