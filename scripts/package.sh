#!/bin/bash
# Builds the Debian package of Quarnel, quarnel_<version>_<arch>.deb, and
# prints its path as the last line. Installs missing Debian packages first.
#
#   scripts/package.sh [--build-dir DIR] [--output-dir DIR] [--skip-deps]
#
# The build has a folder of its own (build-package by default), configured for
# the prefix /usr with Debian's compiler and linker flags; the package goes to
# the output folder (out by default). --skip-deps only checks for the tools.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
build_dir=$root/build-package
output_dir=$root/out
install_deps=1

while [ $# -gt 0 ]; do
  case "$1" in
    --build-dir) build_dir=${2:?--build-dir needs a folder}; shift 2 ;;
    --output-dir) output_dir=${2:?--output-dir needs a folder}; shift 2 ;;
    --skip-deps) install_deps=0; shift ;;
    -h | --help) sed -n '2,10s/^# \{0,1\}//p' "$0"; exit 0 ;;
    *) echo "usage: $0 [--build-dir DIR] [--output-dir DIR] [--skip-deps]" >&2; exit 2 ;;
  esac
done

build_dir=$(realpath -m "$build_dir")
output_dir=$(realpath -m "$output_dir")

if [ "$install_deps" -eq 1 ]; then
  "$root/scripts/deps.sh" package
fi
for tool in cmake cpack dpkg-buildflags dpkg-shlibdeps strip gzip; do
  if ! command -v "$tool" >/dev/null 2>&1; then
    echo "$tool is missing: run scripts/deps.sh package" >&2
    exit 1
  fi
done

# Debian's flags, with every hardening option. CMake reads no CPPFLAGS, so
# they go in with the compiler flags. Taken from the source folder so that
# -ffile-prefix-map leaves no path of this machine in the binaries.
cd "$root"
export DEB_BUILD_MAINT_OPTIONS=hardening=+all
cxxflags="$(dpkg-buildflags --get CPPFLAGS) $(dpkg-buildflags --get CXXFLAGS)"
ldflags=$(dpkg-buildflags --get LDFLAGS)

cmake -S "$root" -B "$build_dir" \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_INSTALL_PREFIX=/usr \
  -DQUARNEL_BUILD_TESTS=OFF -DQUARNEL_BUILD_UI=ON -DQUARNEL_SANITIZE=OFF -DQUARNEL_FUZZ=OFF \
  -DCMAKE_CXX_FLAGS="$cxxflags" -DCMAKE_EXE_LINKER_FLAGS="$ldflags" >/dev/null
cmake --build "$build_dir" -j "${QUARNEL_JOBS:-$(nproc)}"

deb_dir=$build_dir/deb
rm -f "$deb_dir"/quarnel_*.deb
(cd "$build_dir" && cpack -G DEB >/dev/null)
built=("$deb_dir"/quarnel_*.deb)
if [ ${#built[@]} -ne 1 ] || [ ! -f "${built[0]}" ]; then
  echo "cpack made no single package in $deb_dir" >&2
  exit 1
fi

mkdir -p "$output_dir"
package=$output_dir/$(basename "${built[0]}")
cp "${built[0]}" "$package"
echo "$package"
