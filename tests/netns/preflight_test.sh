#!/bin/bash
# Checks how with-path.sh behaves where it cannot make its test network: it
# must skip (77) with the reason in plain words, fail instead under CI=true,
# run nothing of the command, and leave no trial namespace behind. Stubs of
# `id` and `ip` early on PATH stand in for a machine where that happens.
#
#   preflight_test.sh PATH/TO/with-path.sh
set -u

script=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir "$work/bin"

cat >"$work/bin/id" <<'STUB'
#!/bin/sh
echo "${STUB_UID:-0}"
STUB
cat >"$work/bin/ip" <<'STUB'
#!/bin/sh
# Logs every call; fails the step named in STUB_IP_FAIL as the kernel would.
echo "$*" >>"$STUB_LOG"
case "$1 $2" in
  "netns add")
    if [ "$STUB_IP_FAIL" = add ]; then
      echo "mount --make-shared /run/netns failed: Operation not permitted" >&2
      exit 1
    fi ;;
  "netns exec")
    if [ "$STUB_IP_FAIL" = exec ]; then
      echo 'mount --make-rslave / failed: Invalid argument' >&2
      exit 1
    fi ;;
esac
exit 0
STUB
chmod +x "$work/bin/id" "$work/bin/ip"

failures=0
# case: uid  failing-ip-step  CI  expected-exit  pattern-expected-on-stderr (_ for space)
while read -r uid step ci want words; do
  log="$work/ip.log"
  : >"$log"
  rm -f "$work/ran"
  err=$(env PATH="$work/bin:$PATH" STUB_UID="$uid" STUB_IP_FAIL="$step" STUB_LOG="$log" CI="$ci" \
    "$script" touch "$work/ran" 2>&1 >/dev/null)
  got=$?
  label="uid=$uid ip-fails-at=$step CI=$ci"
  problems=()
  [ "$got" -eq "$want" ] || problems+=("exit $got, expected $want")
  grep -Eq -- "${words//_/ }" <<<"$err" || problems+=("stderr lacks '${words//_/ }'")
  [ ! -e "$work/ran" ] || problems+=("the command ran")
  added=$(grep -c '^netns add' "$log")
  deleted=$(grep -c '^netns del' "$log")
  [ "$added" -eq "$deleted" ] || [ "$step" = add ] ||
    problems+=("$added namespace(s) added, $deleted deleted")
  if [ ${#problems[@]} -gt 0 ]; then
    echo "FAILED ($label): ${problems[*]}"
    echo "  stderr: $err"
    failures=$((failures + 1))
  else
    echo "ok ($label): $err"
  fi
done <<'CASES'
0    add  false 77 ^SKIP:_root_cannot_make_or_enter_a_network_namespace.*Operation_not_permitted
0    exec false 77 ^SKIP:_root_cannot_make.*make-rslave_/_failed
0    add  true  1  ^FAIL:_root_cannot_make.*CI=true
0    exec true  1  ^FAIL:_root_cannot_make.*CI=true
1000 none false 77 SKIP:_the_network_namespace_tests_need_root
1000 none true  1  FAIL:_the_network_namespace_tests_need_root
CASES

exit $((failures > 0))
