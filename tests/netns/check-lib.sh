# check WHAT COMMAND...: runs COMMAND, says "ok: WHAT" or "FAIL: WHAT", and
# on a failure sets failed=1 (the caller's exit status). Sourced by the test
# scripts that run many checks in one go.
check() {
  local what=$1
  shift
  if "$@"; then
    echo "ok: $what"
  else
    echo "FAIL: $what"
    failed=1
  fi
}
