#!/bin/bash
# The example Prometheus configurations and alerting rules, checked by
# Debian's promtool: the files valid, and each alert firing on the series
# that should raise it (quarnel-rules-test.yml). The TLS configuration's
# certificate, key and password files are stand-ins made for the check
# (promtool wants them there), and the exporter's example web configuration
# is checked by the exporter's own tests.
#
# Usage: check-prometheus-files.sh EXAMPLES_DIR TESTS_DIR
set -eu
source "$(dirname "$0")/../netns/netns-lib.sh"
command -v promtool >/dev/null 2>&1 || cannot_run "promtool is not installed (Debian package prometheus)"
examples=$1 tests=$2
promtool check rules "$examples/quarnel-rules.yml"
promtool check config "$examples/prometheus.yml"
stand_ins=$(mktemp -d)
trap 'rm -rf "$stand_ins"' EXIT
cp "$examples/prometheus-tls.yml" "$stand_ins/"
touch "$stand_ins"/{quarnel-exporter-ca.crt,prometheus.crt,prometheus.key,quarnel-exporter.password}
promtool check config "$stand_ins/prometheus-tls.yml"
cd "$tests"
promtool test rules quarnel-rules-test.yml
