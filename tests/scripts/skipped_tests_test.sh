#!/bin/bash
# The list of skipped tests that ends the test command: every skipped test
# once, with the reason the test itself gave, and nothing of tests that ran.
#
#   skipped_tests_test.sh PATH/TO/skipped-tests.sh
set -u

fixture=$(mktemp)
trap 'rm -f "$fixture"' EXIT
# As ctest --output-junit writes it: a network test the script skipped, a
# googletest case with a message, one skipped without a word, and a test that
# ran although its output mentions a skip.
cat >"$fixture" <<'XML'
<?xml version="1.0" encoding="UTF-8"?>
<testsuite name="quarnel" tests="4" failures="0" disabled="0" skipped="3">
	<testcase name="cli.netns" classname="cli.netns" time="0.01" status="notrun">
		<skipped message="SKIP_RETURN_CODE=77"/>
		<system-out>SKIP: root cannot make or enter a network namespace here: mount --make-rslave / failed: &quot;Invalid argument&quot; &lt;1&gt; &amp; more
</system-out>
	</testcase>
	<testcase name="Loopback.Echo" classname="Loopback.Echo" time="0.01" status="notrun">
		<skipped message="SKIP_REGULAR_EXPRESSION_MATCHED"/>
		<system-out>Running main() from gtest_main.cc
[ RUN      ] Loopback.Echo
tests/probe/IcmpSocketLoopbackTest.cpp:29: Skipped
no ICMP socket for this user (errno 1)
second line of the message
[  SKIPPED ] Loopback.Echo (0 ms)
</system-out>
	</testcase>
	<testcase name="silent" classname="silent" time="0.01" status="notrun">
		<skipped message="SKIP_RETURN_CODE=77"/>
		<system-out></system-out>
	</testcase>
	<testcase name="ran" classname="ran" time="0.01" status="run">
		<system-out>SKIP: this text is only output
</system-out>
	</testcase>
</testsuite>
XML

expected='  cli.netns: root cannot make or enter a network namespace here: mount --make-rslave / failed: "Invalid argument" <1> & more
  Loopback.Echo: no ICMP socket for this user (errno 1)
  silent: SKIP_RETURN_CODE=77'
got=$("$1" "$fixture")
if [ "$got" != "$expected" ]; then
  echo "FAILED: expected"
  echo "$expected"
  echo "got"
  echo "$got"
  exit 1
fi
echo ok
