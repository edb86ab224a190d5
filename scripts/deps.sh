#!/bin/bash
# Installs the Debian packages that Quarnel needs, and only those missing.
#
#   scripts/deps.sh run     what building and starting the program needs
#   scripts/deps.sh package what building the Debian package needs
#   scripts/deps.sh test    all of that, plus what the test suite and fuzzers need
#                           (vde2 for the delayed and the shaped paths, stress-ng for
#                           scripts/test-under-load.sh)
#   scripts/deps.sh bench   all of that, plus what bench/ needs beyond it (python3
#                           for a monotonic clock, pchar to measure link speeds against,
#                           strace to count system calls, blackbox_exporter to measure the
#                           exporter against)
#   scripts/deps.sh fresh   what the trials on a fresh Debian need, which make one
#                           (tests/package/try-fresh-debian.sh, fresh-debian-figures.sh)
#
# As root it installs directly; otherwise through sudo where sudo is there.
# Without either it names the missing packages and stops.
set -euo pipefail

BUILD_PACKAGES=(build-essential cmake qt6-base-dev libgl-dev fonts-liberation nlohmann-json3-dev
  libcli11-dev prometheus-cpp-dev libboost-dev libssl-dev zlib1g-dev libyaml-cpp-dev libc-ares-dev
  libcrypt-dev pkg-config libseccomp-dev)
TEST_PACKAGES=(libgtest-dev libgmock-dev libcap2-bin clang libclang-rt-14-dev iproute2 nftables
  iputils-ping iputils-tracepath util-linux procps xauth xvfb openbox x11-utils desktop-file-utils
  appstream vde2 prometheus curl python3 openssl stress-ng)
# dpkg-shlibdeps computes the package's dependencies; lintian checks it in the suite.
PACKAGE_PACKAGES=(dpkg-dev)
PACKAGE_TEST_PACKAGES=(lintian)
BENCH_PACKAGES=(python3 pchar prometheus-blackbox-exporter strace)
FRESH_PACKAGES=(debootstrap util-linux)

case "${1:-}" in
  run) wanted=("${BUILD_PACKAGES[@]}") ;;
  package) wanted=("${BUILD_PACKAGES[@]}" "${PACKAGE_PACKAGES[@]}") ;;
  test)
    wanted=("${BUILD_PACKAGES[@]}" "${TEST_PACKAGES[@]}" "${PACKAGE_PACKAGES[@]}"
      "${PACKAGE_TEST_PACKAGES[@]}")
    ;;
  bench)
    wanted=("${BUILD_PACKAGES[@]}" "${TEST_PACKAGES[@]}" "${PACKAGE_PACKAGES[@]}"
      "${PACKAGE_TEST_PACKAGES[@]}" "${BENCH_PACKAGES[@]}")
    ;;
  fresh) wanted=("${FRESH_PACKAGES[@]}") ;;
  *)
    echo "usage: $0 run|package|test|bench|fresh" >&2
    exit 2
    ;;
esac

missing=()
for package in "${wanted[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$package")
  fi
done

if [ ${#missing[@]} -eq 0 ]; then
  exit 0
fi

if [ "$(id -u)" -eq 0 ]; then
  as_root=()
elif command -v sudo >/dev/null 2>&1; then
  as_root=(sudo)
else
  echo "Quarnel needs these Debian packages, which are not installed:" >&2
  echo "  ${missing[*]}" >&2
  echo "Install them as root (apt-get install --no-install-recommends ${missing[*]})" >&2
  echo "and run this again." >&2
  exit 1
fi

echo "Installing: ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
"${as_root[@]}" apt-get update -qq
"${as_root[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
