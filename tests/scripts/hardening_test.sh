#!/bin/bash
# Reads back from each program's ELF the hardening that every build gives
# (cmake/QuarnelHardening.cmake): a position-independent executable, full
# RELRO with immediate binding, the stack protector, and, with --fortified
# COMMANDS (the build's compile_commands.json), fortified C library calls:
# a program that calls none whose bounds the compiler could not prove
# imports no __*_chk, so there every compile of our sources must carry the
# flag.
#
#   hardening_test.sh [--fortified COMMANDS] PROGRAM...
set -u
commands=
if [ "${1:-}" = --fortified ]; then
  commands=$2
  shift 2
fi
failed=0
check() {
  local program=$1 what=$2
  shift 2
  if "$@"; then
    echo "ok: $(basename "$program"): $what"
  else
    echo "FAIL: $(basename "$program"): $what"
    failed=1
  fi
}
for program in "$@"; do
  header=$(readelf -h "$program") || exit 2
  dynamic=$(readelf -d "$program")
  segments=$(readelf -l "$program")
  symbols=$(readelf --dyn-syms -W "$program")
  check "$program" "position-independent (ELF type DYN)" grep -q 'Type: *DYN' <<<"$header"
  check "$program" "RELRO segment" grep -q 'GNU_RELRO' <<<"$segments"
  check "$program" "immediate binding (BIND_NOW)" grep -Eq '\(FLAGS\).*BIND_NOW|\(FLAGS_1\).*NOW' <<<"$dynamic"
  check "$program" "stack protector (__stack_chk_fail)" grep -q '__stack_chk_fail' <<<"$symbols"
  if [ -n "$commands" ] && ! grep -Eq ' __[a-z_]+_chk(@|$)' <<<"$symbols"; then
    echo "   $(basename "$program") imports no __*_chk: its compiles are read instead"
  elif [ -n "$commands" ]; then
    echo "ok: $(basename "$program"): fortified calls (__*_chk)"
  fi
done
if [ -n "$commands" ]; then
  # Every compile of a source under src/: fortified, with the stack protector.
  unfortified=$(python3 - "$commands" <<'PY'
import json, sys
for entry in json.load(open(sys.argv[1])):
    if "/src/" not in entry["file"]:
        continue
    text = entry.get("command") or " ".join(entry.get("arguments", []))
    if "-D_FORTIFY_SOURCE=2" not in text or "-fstack-protector-strong" not in text:
        print(entry["file"])
PY
)
  check "every source" "compiled with -D_FORTIFY_SOURCE=2 -fstack-protector-strong" \
    test -z "$unfortified"
  [ -z "$unfortified" ] || echo "$unfortified" | head -n 5
fi
exit $failed
