#!/bin/bash
# The example Prometheus configuration and alerting rules, checked by
# Debian's promtool: both files valid, and each alert firing on the series
# that should raise it (quarnel-rules-test.yml).
#
# Usage: check-prometheus-files.sh EXAMPLES_DIR TESTS_DIR
set -eu
source "$(dirname "$0")/../netns/netns-lib.sh"
command -v promtool >/dev/null 2>&1 || cannot_run "promtool is not installed (Debian package prometheus)"
examples=$1 tests=$2
promtool check rules "$examples/quarnel-rules.yml"
promtool check config "$examples/prometheus.yml"
cd "$tests"
promtool test rules quarnel-rules-test.yml
