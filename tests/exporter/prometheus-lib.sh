# What the Prometheus tests share; sourced, not run. They run on the client
# of a test path (tests/netns/with-hops.sh), as root, where every port is
# free: the namespace is theirs alone.
#
#   start_exporter ARG...       the exporter under test, on 127.0.0.1:$EXPORTER_PORT
#   start_prometheus CONFIG     Debian's Prometheus with that configuration
#   probe_relabelling           the /probe job's relabelling, for a configuration
#   query_value QUERY           the value of the one series a query gives, or nothing
#   wait_for QUERY VALUE SECS   until the query gives VALUE, or fail
#   probe_ms TARGET             how long a /probe of TARGET takes, in milliseconds
#   budget_seconds MS TIMES LEAST  a budget of TIMES that many milliseconds, in
#                               whole seconds, LEAST at the least

source "$(dirname "${BASH_SOURCE[0]}")/../netns/netns-lib.sh"

EXPORTER_PORT=9872
PROMETHEUS_PORT=9090
WORK=$(mktemp -d /tmp/quarnel-prometheus.XXXXXX)
PIDS=()

cleanup() {
  for pid in "${PIDS[@]}"; do kill "$pid" 2>/dev/null; done
  wait 2>/dev/null
  rm -rf "$WORK"
}
trap cleanup EXIT

need_prometheus() {
  command -v prometheus >/dev/null 2>&1 || cannot_run "Prometheus is not installed (Debian package prometheus)"
  command -v curl >/dev/null 2>&1 || cannot_run "curl is not installed (Debian package curl)"
}

# Waits until a port answers HTTP, or fails after SECS seconds.
wait_http() {
  local url=$1 seconds=$2
  for ((i = 0; i < seconds * 10; i++)); do
    curl -sf -o /dev/null "$url" && return 0
    sleep 0.1
  done
  echo "FAIL: nothing answers at $url after ${seconds}s" >&2
  return 1
}

start_exporter() {
  "$EXPORTER" --web.listen-address "127.0.0.1:$EXPORTER_PORT" "$@" 2>"$WORK/exporter.log" &
  EXPORTER_PID=$!
  PIDS+=("$EXPORTER_PID")
  wait_http "http://127.0.0.1:$EXPORTER_PORT/" 10 || { cat "$WORK/exporter.log" >&2; exit 1; }
}

start_prometheus() {
  local config=$1
  mkdir -p "$WORK/data"
  prometheus --config.file="$config" --storage.tsdb.path="$WORK/data" \
    --web.listen-address="127.0.0.1:$PROMETHEUS_PORT" >"$WORK/prometheus.log" 2>&1 &
  PIDS+=($!)
  wait_http "http://127.0.0.1:$PROMETHEUS_PORT/-/ready" 30 || { tail -20 "$WORK/prometheus.log" >&2; exit 1; }
}

# Prometheus scraping the exporter's /metrics as job "quarnel" every SECONDS
# (its timeout the same), with JOBS (more scrape_configs entries, as YAML
# text) after it.
scrape_exporter() {
  local seconds=$1 jobs=${2:-}
  cat >"$WORK/prometheus.yml" <<CONFIG
global:
  scrape_interval: ${seconds}s
  scrape_timeout: ${seconds}s
scrape_configs:
  - job_name: quarnel
    static_configs:
      - targets: ['127.0.0.1:$EXPORTER_PORT']
${jobs}
CONFIG
  start_prometheus "$WORK/prometheus.yml"
}

# One /probe of the target with a budget far beyond its run, so that the run
# ends on its verdict: how long it took, in milliseconds.
probe_ms() {
  local started=${EPOCHREALTIME/./}
  curl -sf -o /dev/null -H 'X-Prometheus-Scrape-Timeout-Seconds: 60' \
    "http://127.0.0.1:$EXPORTER_PORT/probe?target=$1"
  echo $(((${EPOCHREALTIME/./} - started) / 1000))
}

budget_seconds() {
  local seconds=$((($1 * $2 + 999) / 1000))
  echo $((seconds > $3 ? seconds : $3))
}

# The blackbox pattern: each target becomes /probe's target parameter and the
# instance label, and the scrape goes to the exporter.
probe_relabelling() {
  cat <<RELABEL
    relabel_configs:
      - source_labels: [__address__]
        target_label: __param_target
      - source_labels: [__param_target]
        target_label: instance
      - target_label: __address__
        replacement: 127.0.0.1:$EXPORTER_PORT
RELABEL
}

# The query's result through the HTTP API: the value of its one series
# ("1400"), "none" when it has none, "many" when it has several.
query_value() {
  local answer
  answer=$(curl -sf "http://127.0.0.1:$PROMETHEUS_PORT/api/v1/query" --data-urlencode "query=$1") ||
    { echo "error"; return; }
  local values
  values=$(grep -o '"value":\[[^]]*\]' <<<"$answer" | sed 's/.*,"\(.*\)"\]/\1/')
  case $(grep -c . <<<"$values") in
    0) echo none ;;
    1) echo "$values" ;;
    *) echo many ;;
  esac
}

wait_for() {
  local query=$1 expected=$2 seconds=$3 got
  for ((i = 0; i < seconds * 2; i++)); do
    got=$(query_value "$query")
    [ "$got" = "$expected" ] && return 0
    sleep 0.5
  done
  echo "FAIL: $query is '$got' after ${seconds}s, not '$expected'" >&2
  return 1
}

FAILURES=0
# expect QUERY VALUE: checks what Prometheus holds now.
expect() {
  local got
  got=$(query_value "$1")
  if [ "$got" = "$2" ]; then
    echo "ok: $1 = $2"
  else
    echo "FAIL: $1 is '$got', not '$2'" >&2
    FAILURES=$((FAILURES + 1))
  fi
}
