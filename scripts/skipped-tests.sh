#!/bin/bash
# Lists the skipped tests of a ctest run, one per line with its reason, from
# the JUnit file that `ctest --output-junit FILE` wrote.
#
#   scripts/skipped-tests.sh FILE
#
# The reason is the test's own word for it: the "SKIP: ..." line of the test
# network script, or the message after a googletest "Skipped" line. Where the
# test gave none, ctest's own ("SKIP_RETURN_CODE=77") stands in.
set -euo pipefail

awk '
  function unescape(s) {
    gsub(/&lt;/, "<", s); gsub(/&gt;/, ">", s)
    gsub(/&quot;/, "\"", s); gsub(/&apos;/, "\047", s)
    gsub(/&amp;/, "\\&", s)
    return s
  }
  function attribute(line, key,    rest) {
    if (!match(line, key "=\"[^\"]*\"")) return ""
    rest = substr(line, RSTART + length(key) + 2, RLENGTH - length(key) - 3)
    return unescape(rest)
  }
  /<testcase / { name = attribute($0, "name"); skipped = 0; reason = ""; after_gtest = 0 }
  /<skipped/ { skipped = 1; fallback = attribute($0, "message") }
  {
    line = $0
    sub(/.*<system-out>/, "", line)
    sub(/<\/system-out>.*/, "", line)
    if (reason == "") {
      if (after_gtest && line != "") reason = unescape(line)
      else if (match(line, /SKIP: /)) reason = unescape(substr(line, RSTART + 6))
    }
    after_gtest = (line ~ /: Skipped$/)
  }
  /<\/testcase>/ && skipped { print "  " name ": " (reason != "" ? reason : fallback) }
' "$1"
