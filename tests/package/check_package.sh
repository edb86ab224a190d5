#!/bin/bash
# Builds the Debian package the way scripts/package.sh does for a user and
# checks what an installation would get: the files at their paths and nothing
# else, the dependencies computed from the binaries, the install script, and
# (where lintian is installed) that lintian finds no error.
#
#   check_package.sh SOURCE_DIR WORK_DIR PROJECT_VERSION
#
# WORK_DIR keeps the package's build between runs, so a rerun only repacks.
set -uo pipefail

SKIP=77
for tool in dpkg-deb dpkg-shlibdeps dpkg-buildflags cpack md5sum; do
  if ! command -v "$tool" >/dev/null 2>&1; then
    echo "SKIP: $tool is not installed (scripts/deps.sh test installs it)" >&2
    exit $SKIP
  fi
done

source_dir=$1
work=$2
project_version=$3
mkdir -p "$work"
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

if ! QUARNEL_JOBS=${QUARNEL_JOBS:-4} "$source_dir/scripts/package.sh" --skip-deps \
  --build-dir "$work/build" --output-dir "$work/out" >"$scratch/stdout" 2>"$scratch/stderr"; then
  cat "$scratch/stdout" "$scratch/stderr" >&2
  echo "FAIL: scripts/package.sh failed" >&2
  exit 1
fi
deb=$(tail -n 1 "$scratch/stdout")
if [ ! -f "$deb" ]; then
  echo "FAIL: the last line of scripts/package.sh is '$deb', not the package's path" >&2
  exit 1
fi
echo "package: $deb"

failures=0
fail() {
  echo "FAIL: $*" >&2
  failures=$((failures + 1))
}

field() { dpkg-deb -f "$deb" "$1"; }

# The name says what is inside.
version=$(field Version)
arch=$(dpkg --print-architecture)
[ "$(basename "$deb")" = "quarnel_${version}_${arch}.deb" ] ||
  fail "the package is named $(basename "$deb"), not quarnel_${version}_${arch}.deb"
[ "$(field Package)" = quarnel ] || fail "Package is '$(field Package)'"
[ "$(field Architecture)" = "$arch" ] || fail "Architecture is '$(field Architecture)'"
case "$version" in
  "$project_version"-*) ;;
  *) fail "Version $version is not the project's $project_version with a Debian revision" ;;
esac

# Dependencies as dpkg-shlibdeps writes them: versioned, for each library the
# binaries link; setcap's package for the install script.
depends=$(field Depends)
echo "Depends: $depends"
for library in libc6 libqt6core6 libqt6gui6 libqt6widgets6 libstdc++6; do
  [[ ", $depends" == *", $library (>= "* ]] || fail "Depends names no versioned $library"
done
[[ ", $depends," == *", libcap2-bin,"* ]] || fail "Depends lacks libcap2-bin"
# The window's layout is drawn for Liberation Sans's widths.
[[ ", $depends," == *", fonts-liberation,"* ]] || fail "Depends lacks fonts-liberation"
grep -q "MTU" <<<"$(field Description)" || fail "the description does not say what Quarnel measures"

# Every file, its mode and owner; directories only in /usr/bin, the prober's
# own in /usr/libexec, and /usr/share, the exporter's service and its
# arguments in /lib/systemd/system and /etc/default, and the prober's limits
# in /etc/quarnel; nothing in /usr/local or elsewhere.
expected_files="\
-rw-r--r-- root/root ./etc/default/quarnel-exporter
-rw-r--r-- root/root ./etc/quarnel/prober.conf
-rw-r--r-- root/root ./lib/systemd/system/quarnel-exporter.service
-rwxr-xr-x root/root ./usr/bin/quarnel
-rwxr-xr-x root/root ./usr/bin/quarnel-cli
-rwxr-xr-x root/root ./usr/bin/quarnel-exporter
-rwxr-xr-x root/root ./usr/libexec/quarnel/quarnel-prober
-rw-r--r-- root/root ./usr/share/applications/org.quarnel.Quarnel.desktop
-rw-r--r-- root/root ./usr/share/doc/quarnel/changelog.Debian.gz
-rw-r--r-- root/root ./usr/share/doc/quarnel/copyright
-rw-r--r-- root/root ./usr/share/doc/quarnel/examples/prometheus/prometheus-tls.yml
-rw-r--r-- root/root ./usr/share/doc/quarnel/examples/prometheus/prometheus.yml
-rw-r--r-- root/root ./usr/share/doc/quarnel/examples/prometheus/quarnel-rules.yml
-rw-r--r-- root/root ./usr/share/doc/quarnel/examples/prometheus/web-config.yml
-rw-r--r-- root/root ./usr/share/icons/hicolor/32x32/apps/quarnel.png
-rw-r--r-- root/root ./usr/share/man/man1/quarnel-cli.1.gz
-rw-r--r-- root/root ./usr/share/man/man1/quarnel-exporter.1.gz
-rw-r--r-- root/root ./usr/share/man/man1/quarnel.1.gz
-rw-r--r-- root/root ./usr/share/metainfo/org.quarnel.Quarnel.metainfo.xml
-rw-r--r-- root/root ./usr/share/quarnel/Quarnel.html"
dpkg-deb -c "$deb" >"$scratch/contents"
actual_files=$(awk '$1 !~ /^d/ { print $1, $2, $6 }' "$scratch/contents" | LC_ALL=C sort -k3,3)
if [ "$actual_files" != "$expected_files" ]; then
  fail "the package's files differ from those expected:"
  diff <(echo "$expected_files") <(echo "$actual_files") >&2
fi
while read -r _ owner _ _ _ path; do
  case "$path" in
    ./ | ./usr/ | ./usr/bin/ | ./usr/libexec/ | ./usr/libexec/quarnel/ | ./usr/share/ | ./usr/share/*/) ;;
    ./etc/ | ./etc/default/ | ./etc/quarnel/ | ./lib/ | ./lib/systemd/ | ./lib/systemd/system/) ;;
    *) fail "the package owns the directory $path" ;;
  esac
  [ "$owner" = root/root ] || fail "$path belongs to $owner"
done < <(awk '$1 ~ /^d/' "$scratch/contents")

mkdir "$scratch/root" "$scratch/control"
dpkg-deb -x "$deb" "$scratch/root"
dpkg-deb -e "$deb" "$scratch/control"

# The control data's checksums must be those of the files as packed, after
# the man pages were compressed.
(cd "$scratch/root" && md5sum --quiet -c "$scratch/control/md5sums") >&2 ||
  fail "md5sums do not match the packed files"

for gz in $(cd "$scratch/root" && find . -name '*.gz'); do
  gzip -t "$scratch/root/$gz" || fail "$gz is not a whole gzip file"
done

# The installed window reads its help from where the package puts it.
grep -qaF /usr/share/quarnel/Quarnel.html "$scratch/root/usr/bin/quarnel" ||
  fail "quarnel does not look for its help at /usr/share/quarnel/Quarnel.html"
grep -qaF "$source_dir" "$scratch/root/usr/bin/quarnel" "$scratch/root/usr/bin/quarnel-cli" &&
  fail "a program names the source folder $source_dir"

for program in quarnel quarnel-cli; do
  grep -qaF /usr/libexec/quarnel/quarnel-prober "$scratch/root/usr/bin/$program" ||
    fail "$program does not start the prober at /usr/libexec/quarnel/quarnel-prober"
done

if [ "$(id -u)" -eq 0 ]; then
  "$source_dir/tests/netns/with-path.sh" "$source_dir/tests/package/use_installed.sh" \
    "$scratch/root" "$scratch/control/postinst"
  case $? in
    0) ;;
    "$SKIP") echo "note: no test network here: an ordinary user's use is not tried" ;;
    *) fail "an ordinary user cannot measure with the installed package" ;;
  esac
else
  echo "note: not root: an ordinary user's use of the installed package is not tried"
fi

if [ ! -x "$scratch/control/postinst" ] ||
  ! cmp -s "$scratch/control/postinst" "$source_dir/packaging/postinst"; then
  fail "the package's postinst is not packaging/postinst, executable"
fi
# The exporter's arguments and the prober's limits are kept over upgrades;
# the exporter's service is installed, not enabled (no script enables it).
[ "$(cat "$scratch/control/conffiles" 2>/dev/null)" = "/etc/default/quarnel-exporter
/etc/quarnel/prober.conf" ] ||
  fail "conffiles does not list /etc/default/quarnel-exporter and /etc/quarnel/prober.conf alone"
unit="$scratch/root/lib/systemd/system/quarnel-exporter.service"
for line in "ExecStart=/usr/bin/quarnel-exporter \$ARGS" \
  "EnvironmentFile=-/etc/default/quarnel-exporter" DynamicUser=yes \
  ProtectSystem=strict "CapabilityBoundingSet=CAP_NET_RAW"; do
  grep -qxF "$line" "$unit" || fail "the exporter's unit lacks $line"
done
# The exporter itself holds no capability: only the prober may gain one.
! grep -q '^AmbientCapabilities=' "$unit" || fail "the exporter's unit gives it a capability"
if command -v systemd-analyze >/dev/null 2>&1; then
  # Its own copy of the binary's path, so that verify finds the program.
  sed "s|/usr/bin/quarnel-exporter|$scratch/root/usr/bin/quarnel-exporter|" "$unit" \
    >"$scratch/quarnel-exporter.service"
  systemd-analyze verify --man=no "$scratch/quarnel-exporter.service" >&2 ||
    fail "systemd-analyze verify finds fault with the exporter's unit"
fi
for script in preinst prerm postrm; do
  [ -e "$scratch/control/$script" ] && fail "unexpected maintainer script $script"
done

if command -v lintian >/dev/null 2>&1; then
  # Root is fine here: lintian unpacks into a folder of its own.
  lintian --fail-on error --display-info --pedantic "$deb" >"$scratch/lintian" 2>&1
  status=$?
  grep -v 'running with root privileges' "$scratch/lintian"
  [ "$status" -eq 0 ] || fail "lintian reports errors"
else
  echo "note: lintian is not installed, the package is not linted"
fi

if [ "$failures" -ne 0 ]; then
  echo "$failures check(s) failed" >&2
  exit 1
fi
echo "package built and as expected"
