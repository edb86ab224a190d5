#!/bin/bash
# The targets file as it may be found: a line of invalid UTF-8 and lines
# that name no host among good ones (left out, by line number; the others
# measured, and Prometheus takes the scrape), and in its place a directory,
# a FIFO or /dev/zero: refused at start at once, and on SIGHUP the old list
# stays, the error is counted, and SIGTERM still ends the exporter at once.
#
# Runs on the client of `with-hops.sh narrowing`.
#
# Usage: prometheus-targets-file.sh EXPORTER
set -u
EXPORTER=$1
source "$(dirname "$0")/prometheus-lib.sh"
need_prometheus

milliseconds() { date +%s%3N; }

# Refused at start, at once, with the reason.
mkdir "$WORK/folder"
mkfifo "$WORK/fifo"
for kind in folder fifo /dev/zero; do
  file=$kind
  [ "${kind#/}" = "$kind" ] && file=$WORK/$kind
  start=$(milliseconds)
  timeout 10 "$EXPORTER" --web.listen-address 127.0.0.1:9873 --targets "$file" 2>"$WORK/start.log"
  status=$?
  took=$(($(milliseconds) - start))
  if [ "$status" -eq 1 ] && [ "$took" -lt 5000 ] && grep -q "cannot read the targets file" "$WORK/start.log"; then
    echo "ok: --targets $kind is refused ($(grep -o 'error="[^"]*"' "$WORK/start.log"), ${took} ms)"
  else
    echo "FAIL: --targets $kind: status $status after ${took} ms: $(cat "$WORK/start.log")" >&2
    FAILURES=$((FAILURES + 1))
  fi
done

printf '%s\n' "$QUARNEL_HOPS_SERVER" $'bad\xff\xfe.example' "$QUARNEL_HOPS_R3" '-not-a-host' \
  "$QUARNEL_HOPS_R2" $'# a comment in Latin-1: caf\xe9' >"$WORK/targets"
start_exporter --targets "$WORK/targets" --interval 2 --probe.timeout 1000
scrape_exporter 1
wait_for 'count(quarnel_path_mtu_bytes)' 3 20 || FAILURES=$((FAILURES + 1))
expect 'up' 1
expect 'quarnel_exporter_targets' 3
expect "quarnel_path_mtu_bytes{target=\"$QUARNEL_HOPS_R3\"}" 1450
for line in "line=2 reason=\"not valid UTF-8\"" "line=4 reason=\"no host name or address\"" \
  "line=6 reason=\"not valid UTF-8\""; do
  grep -q "$line" "$WORK/exporter.log" && echo "ok: logged $line" ||
    { echo "FAIL: no log of $line" >&2; FAILURES=$((FAILURES + 1)); }
done

# What takes the file's place on SIGHUP is refused; the list stays.
errors=0
for kind in folder fifo /dev/zero; do
  rm -rf "$WORK/targets"
  case $kind in
    folder) mkdir "$WORK/targets" ;;
    fifo) mkfifo "$WORK/targets" ;;
    *) ln -s "$kind" "$WORK/targets" ;;
  esac
  kill -HUP "$EXPORTER_PID"
  errors=$((errors + 1))
  wait_for 'quarnel_exporter_errors_total{reason="targets-file"}' "$errors" 10 || FAILURES=$((FAILURES + 1))
  expect 'quarnel_exporter_targets' 3
done
expect 'up' 1
start=$(milliseconds)
kill -TERM "$EXPORTER_PID"
wait "$EXPORTER_PID"
status=$?
took=$(($(milliseconds) - start))
[ "$status" -eq 0 ] && [ "$took" -lt 5000 ] && echo "ok: SIGTERM ends it (${took} ms)" ||
  { echo "FAIL: SIGTERM: status $status after ${took} ms" >&2; FAILURES=$((FAILURES + 1)); }

if [ "$FAILURES" -ne 0 ]; then
  tail -20 "$WORK/exporter.log" >&2
  exit 1
fi
echo "all held"
