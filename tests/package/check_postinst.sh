#!/bin/bash
# Runs the package's install script against a stand-in setcap and checks that
# it asks for cap_net_raw on the prober alone, and that an installation never
# fails for want of file capabilities but says what users can do instead.
#
#   check_postinst.sh POSTINST
set -uo pipefail

postinst=$1
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
failures=0
fail() {
  echo "FAIL: $*" >&2
  failures=$((failures + 1))
}

# The stand-in is all there is on PATH, so the machine's own setcap is never reached.
mkdir "$scratch/bin"

# setcap_mode: works | fails | missing
run_postinst() {
  local setcap_mode=$1
  shift
  rm -f "$scratch/bin/setcap" "$scratch/calls"
  case "$setcap_mode" in
    works)
      cat >"$scratch/bin/setcap" <<STANDIN
#!/bin/sh
echo "\$@" >>"$scratch/calls"
STANDIN
      ;;
    fails)
      cat >"$scratch/bin/setcap" <<STANDIN
#!/bin/sh
echo "\$@" >>"$scratch/calls"
echo "Failed to set capabilities on file '\$2' (Operation not supported)" >&2
exit 1
STANDIN
      ;;
  esac
  [ -e "$scratch/bin/setcap" ] && chmod +x "$scratch/bin/setcap"
  touch "$scratch/calls"
  PATH=$scratch/bin /bin/sh "$postinst" "$@" >"$scratch/stdout" 2>"$scratch/stderr"
  status=$?
}

prober_only="cap_net_raw+ep /usr/libexec/quarnel/quarnel-prober"

run_postinst works configure ""
[ "$status" -eq 0 ] || fail "configure with a working setcap exits $status"
[ "$(cat "$scratch/calls")" = "$prober_only" ] ||
  fail "setcap was called as: $(cat "$scratch/calls")"
[ -s "$scratch/stderr" ] && fail "a working setcap still drew: $(cat "$scratch/stderr")"

# A filesystem without file capabilities: the installation goes on, and the
# message names the prober and the way left open.
run_postinst fails configure ""
[ "$status" -eq 0 ] || fail "configure where setcap fails exits $status"
[ "$(cat "$scratch/calls")" = "$prober_only" ] ||
  fail "after a failure setcap was called as: $(cat "$scratch/calls")"
for text in "/usr/libexec/quarnel/quarnel-prober" "file capabilities" "ping_group_range"; do
  grep -qF -- "$text" "$scratch/stderr" || fail "where setcap fails, the message lacks '$text'"
done

run_postinst missing configure ""
[ "$status" -eq 0 ] || fail "configure without setcap exits $status"
grep -qF libcap2-bin "$scratch/stderr" || fail "without setcap, the message does not name libcap2-bin"

# Undoing a failed upgrade or removal reconfigures nothing; anything else is an error.
for action in abort-upgrade abort-remove abort-deconfigure; do
  run_postinst works "$action" 1.0.0.0-1
  [ "$status" -eq 0 ] || fail "$action exits $status"
  [ -s "$scratch/calls" ] && fail "$action called setcap"
done
run_postinst works bogus
[ "$status" -ne 0 ] || fail "an unknown action exits 0"

if [ "$failures" -ne 0 ]; then
  echo "$failures check(s) failed" >&2
  exit 1
fi
echo "postinst behaves"
