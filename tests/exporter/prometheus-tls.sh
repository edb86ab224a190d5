#!/bin/bash
# TLS with client certificates and basic authentication, from a web
# configuration in the format of Prometheus' exporters, as Debian's
# Prometheus scrapes with its own tls_config and basic_auth: the scrape with
# the right certificate and password is up (both patterns), and one with a
# wrong password, one without a client certificate, one with a certificate
# of another CA and one over plain HTTP are each refused. POST /-/reload
# takes a new password; a web configuration that cannot be used then keeps
# the old one.
#
# Runs on the client of `with-hops.sh narrowing`.
#
# Usage: prometheus-tls.sh EXPORTER
set -u
EXPORTER=$(readlink -f "$1")
here=$(dirname "$0")
source "$here/prometheus-lib.sh"
need_prometheus
command -v openssl >/dev/null 2>&1 || cannot_run "openssl is not installed (Debian package openssl)"
command -v python3 >/dev/null 2>&1 || cannot_run "python3 is not installed (Debian package python3)"

cd "$WORK" || exit 1
# A CA, the server's certificate for 127.0.0.1, Prometheus' client
# certificate from the same CA, and one from a CA that the exporter does not
# trust.
certificate() {  # NAME CN CA EXTENSIONS
  openssl req -newkey rsa:2048 -nodes -keyout "$1.key" -out "$1.csr" -subj "/CN=$2" 2>/dev/null
  printf '%s\n' "$4" >"$1.ext"
  openssl x509 -req -in "$1.csr" -CA "$3.crt" -CAkey "$3.key" -CAcreateserial -days 2 \
    -extfile "$1.ext" -out "$1.crt" 2>/dev/null
}
for ca in ca other-ca; do
  openssl req -x509 -newkey rsa:2048 -nodes -keyout $ca.key -out $ca.crt -days 2 \
    -subj "/CN=quarnel test $ca" 2>/dev/null
done
certificate server 127.0.0.1 ca "subjectAltName=IP:127.0.0.1"
certificate client prometheus ca "extendedKeyUsage=clientAuth"
certificate stranger prometheus other-ca "extendedKeyUsage=clientAuth"
[ -s server.crt ] && [ -s client.crt ] && [ -s stranger.crt ] || { echo "FAIL: openssl made no certificates" >&2; exit 1; }

bcrypt() {
  python3 -W ignore -c 'import crypt, sys; print(crypt.crypt(sys.argv[1], crypt.mksalt(crypt.METHOD_BLOWFISH, rounds=1024)))' "$1"
}
web_config() {  # PASSWORD
  cat <<WEB
tls_server_config:
  cert_file: server.crt
  key_file: server.key
  client_auth_type: RequireAndVerifyClientCert
  client_ca_file: ca.crt
basic_auth_users:
  prometheus: '$(bcrypt "$1")'
WEB
}
web_config first-secret >web.yml
start_exporter_tls() {
  "$EXPORTER" --web.listen-address "127.0.0.1:$EXPORTER_PORT" --web.config.file "$WORK/web.yml" \
    --targets "$WORK/targets" --interval 2 "$@" 2>"$WORK/exporter.log" &
  EXPORTER_PID=$!
  PIDS+=("$EXPORTER_PID")
}
printf '%s\n' "$QUARNEL_HOPS_SERVER" >targets
start_exporter_tls
tls=(--cacert ca.crt --cert client.crt --key client.key -u prometheus:first-secret)
for ((i = 0; i < 100; i++)); do
  curl -sf -o /dev/null "${tls[@]}" "https://127.0.0.1:$EXPORTER_PORT/-/healthy" && break
  sleep 0.1
done

job() {  # NAME SCHEME PASSWORD [CERT] [PATH]
  local name=$1 scheme=$2 password=$3 cert=${4:-} path=${5:-/metrics}
  echo "  - job_name: $name"
  echo "    scheme: $scheme"
  echo "    metrics_path: $path"
  if [ "$scheme" = https ]; then
    echo "    tls_config:"
    echo "      ca_file: $WORK/ca.crt"
    if [ -n "$cert" ]; then
      echo "      cert_file: $WORK/$cert.crt"
      echo "      key_file: $WORK/$cert.key"
    fi
  fi
  echo "    basic_auth:"
  echo "      username: prometheus"
  echo "      password: $password"
  if [ "$path" = /probe ]; then
    echo "    static_configs:"
    echo "      - targets: ['$QUARNEL_HOPS_SERVER']"
    probe_relabelling
  else
    echo "    static_configs:"
    echo "      - targets: ['127.0.0.1:$EXPORTER_PORT']"
  fi
}
{
  echo "global:"
  echo "  scrape_interval: 1s"
  echo "  scrape_timeout: 1s"
  echo "scrape_configs:"
  job good https first-secret client
  job probe https first-secret client /probe
  job wrong_password https not-the-secret client
  job no_client_cert https first-secret
  job stranger_cert https first-secret stranger
  job plain_http http first-secret
  job second https second-secret client
} >prometheus.yml
start_prometheus "$WORK/prometheus.yml"

wait_for 'up{job="good"}' 1 20 || { tail -5 exporter.log >&2; exit 1; }
wait_for 'quarnel_path_mtu_bytes{job="probe"}' 1400 20 || FAILURES=$((FAILURES + 1))
sleep 3
for refused in wrong_password no_client_cert stranger_cert plain_http second; do
  expect "max_over_time(up{job=\"$refused\"}[1m])" 0
done
expect 'quarnel_path_mtu_bytes{job="good",target="'"$QUARNEL_HOPS_SERVER"'"}' 1400
expect 'quarnel_exporter_http_refused_total{job="good",reason="unauthorized"} > bool 0' 1
# A wrong password is told as such, with the scheme to use.
status=$(curl -s -o /dev/null -w '%{http_code}' --cacert ca.crt --cert client.crt --key client.key \
  -u prometheus:wrong "https://127.0.0.1:$EXPORTER_PORT/metrics")
[ "$status" = 401 ] && echo "ok: a wrong password is answered 401" ||
  { echo "FAIL: a wrong password is answered $status" >&2; FAILURES=$((FAILURES + 1)); }

# A new password, taken by POST /-/reload: the second job comes up, the
# first goes down.
web_config second-secret >web.yml
status=$(curl -s -o /dev/null -w '%{http_code}' -X POST "${tls[@]}" "https://127.0.0.1:$EXPORTER_PORT/-/reload")
[ "$status" = 200 ] && echo "ok: POST /-/reload answered 200" ||
  { echo "FAIL: POST /-/reload answered $status" >&2; FAILURES=$((FAILURES + 1)); }
wait_for 'up{job="second"}' 1 15 || FAILURES=$((FAILURES + 1))
wait_for 'up{job="good"}' 0 15 || FAILURES=$((FAILURES + 1))
# One that cannot be used (its key is missing) keeps what was, and says so.
sed -i 's/server.key/no-such.key/' web.yml
second=(--cacert ca.crt --cert client.crt --key client.key -u prometheus:second-secret)
status=$(curl -s -o /dev/null -w '%{http_code}' -X POST "${second[@]}" "https://127.0.0.1:$EXPORTER_PORT/-/reload")
[ "$status" = 500 ] && echo "ok: a reload that cannot be used is answered 500" ||
  { echo "FAIL: a bad reload answered $status" >&2; FAILURES=$((FAILURES + 1)); }
sleep 2
expect 'up{job="second"}' 1
expect 'quarnel_exporter_errors_total{job="second",reason="web-config"}' 1

if [ "$FAILURES" -ne 0 ]; then
  tail -20 exporter.log >&2
  exit 1
fi
echo "all held"
