#!/bin/bash
# An ordinary user with a capable prober (ping sockets closed), on the test
# network, as an attacker and as a user:
#   - another program's echo replies never reach the user: the prober's
#     client fills its outstanding echoes with empty and short payloads and
#     room to spare, and then echo replies with the prober's identifier come
#     for every sequence number (forged, with and without data), and from
#     root's own `ping -e ID` over both families; only an empty echo's empty
#     answer (which is all such an echo can ever be told by) is delivered;
#   - a foreign `ping -f` does not wake the prober (its kernel filter);
#   - the rate, the burst and the outstanding echoes at their documented
#     limits, and above them where the administrator's file grants more;
#   - every command with each of its standard descriptors closed;
#   - `timeout` and a SIGTERM to the process group: the rows and the exit
#     codes are those of the front end signalled alone (the prober ignores
#     the group's signals and ends with its client);
#   - a build tree's quarnel-cli through its own capable prober, and the
#     advice naming the build tree's prober when it is not.
#
# Usage: prober_user_test.sh QUARNEL_CLI PROBER PROBER_CLIENT INSTALLED CONFIG EXPORTER [WINDOW]
#   (runs itself on tests/netns/with-path.sh's client)
set -u
here=$(dirname "$(readlink -f "$0")")
if [ "${1:-}" != --on-client ]; then
  exec "$here/with-path.sh" "$here/prober_user_test.sh" --on-client "$@"
fi
cli=$2 prober=$3 client=$4 installed=$5 config=$6 exporter=$7 window=${8:-}
failed=0
work=$(mktemp -d)
chmod 755 "$work"
trap 'rm -rf "$work"' EXIT

source "$here/check-lib.sh"

as_user() {
  "$here/as-user-with-prober.sh" "$installed" "$prober" "$@"
}

# --- another program's echo replies -----------------------------------------
leak_attack() {
  local family=$1 target=$2 server=$3 client_address=$4
  local sniffed="$work/id$family"
  python3 "$here/foreign_replies.py" sniff "$family" "$target" >"$sniffed" &
  local sniffer=$!
  sleep 0.2
  coproc ATTACK { as_user "$client" leak "$target"; }
  local attack_pid=$ATTACK_PID
  local ready pid
  read -r -t 10 ready pid <&"${ATTACK[0]}"
  wait "$sniffer"
  local id
  id=$(cat "$sniffed")
  echo "    IPv$family: prober $pid, identifier $id"
  if [ "$ready" != ready ] || [ -z "$id" ]; then
    echo "FAIL: IPv$family: the attacker's prober did not start, or its identifier was not seen"
    failed=1
    kill "$attack_pid" 2>/dev/null
    return
  fi
  local forged
  forged=$(ip netns exec "$QUARNEL_NS_SILENT" python3 "$here/foreign_replies.py" forge "$family" \
    "$client_address" "$id")
  echo "    forged $forged replies"
  # Root's own ping, with the prober's identifier and a secret pattern.
  ping -"$family" -e "$id" -p 5345435245545f524f4f54 -c 20 -i 0.01 -W 1 "$server" |
    tail -n 2 | sed 's/^/    ping: /'
  echo check >&"${ATTACK[1]}"
  local summary
  summary=$(cat <&"${ATTACK[0]}")
  echo "$summary" | sed 's/^/    /'
  check "IPv$family: nothing foreign reaches the client" grep -qx 'foreign: 0' <<<"$summary"
  check "IPv$family: the forged replies reached the prober (empty echoes answered)" \
    grep -q 'replies to 0-byte echoes: [1-9]' <<<"$summary"
  wait "$attack_pid" 2>/dev/null
}

leak_attack 4 "$QUARNEL_SILENT" "$QUARNEL_SERVER" 198.18.1.2
leak_attack 6 "$QUARNEL_SILENT6" "$QUARNEL_SERVER6" "$QUARNEL_CLIENT6"

# --- a foreign flood --------------------------------------------------------
coproc IDLE { as_user "$client" idle "$QUARNEL_SILENT"; }
idle_pid=$IDLE_PID
read -r -t 10 ready pid <&"${IDLE[0]}"
switches() { awk '/^voluntary_ctxt_switches/ { print $2 }' "/proc/$1/status"; }
cpu_ticks() { awk '{ print $14 + $15 }' "/proc/$1/stat"; }
before_switches=$(switches "$pid") before_ticks=$(cpu_ticks "$pid")
flood=$( { ping -f -w 2 "$QUARNEL_SERVER"; ping -6 -f -w 2 "$QUARNEL_SERVER6"; } 2>&1 |
  awk '/ received/ { for (i = 1; i < NF; ++i) if ($(i + 1) ~ /^received/) n += $i } END { print n + 0 }')
woken=$(( $(switches "$pid") - before_switches ))
ticks=$(( $(cpu_ticks "$pid") - before_ticks ))
echo "    a foreign ping -f over 4 s: $flood replies, the prober woke $woken times, $ticks ticks of CPU"
check "a foreign flood wakes the idle prober hardly at all" test "$woken" -lt 20
check "and costs it at most a few percent of a CPU (4 s: at most 12 ticks)" test "$ticks" -le 12
exec {IDLE[1]}>&-
wait "$idle_pid" 2>/dev/null

# --- the limits ---------------------------------------------------------------
# Outstanding: the silent host answers none, so that nothing makes room.
held=$(as_user "$client" rate "$QUARNEL_SILENT" 150 1000)
echo "$held" | sed 's/^/    ordinary user, to the silent host: /'
check "100 outstanding, 50 refused as busy" grep -qz 'answered 0.busy 50' <<<"$held"
check "the refusal names the limit" grep -q 'busy text busy: 100 echoes outstanding' <<<"$held"
# The pace: 3 at once, then one every 2 ms, so the 100th leaves after 194 ms.
rate=$(as_user "$client" rate "$QUARNEL_SERVER" 100)
echo "$rate" | sed 's/^/    ordinary user: /'
last_ms=$(sed -n 's/^last answer after ms //p' <<<"$rate")
check "at 500 a second after a burst of 3 ($last_ms ms for 100)" \
  test "$last_ms" -ge 190 -a "$last_ms" -lt 2000
granted=$(QUARNEL_PROBER_CONFIG_FILE=$config \
  QUARNEL_PROBER_CONFIG_TEXT="user:65534 rate=2000 burst=200 outstanding=1000" \
  as_user "$client" rate "$QUARNEL_SERVER" 150)
echo "$granted" | sed 's/^/    granted by the administrator: /'
last_ms=$(sed -n 's/^last answer after ms //p' <<<"$granted")
check "the administrator's grant: all 150 answered, none busy" \
  grep -qz 'answered 150.busy 0' <<<"$granted"
check "at its rate ($last_ms ms for 150)" test "$last_ms" -lt 190

# --- closed standard descriptors --------------------------------------------
closed() {
  local fd=$1 expected=$2
  shift 2
  local status
  case $fd in
    0) as_user "$cli" "$@" >"$work/out" 2>"$work/err" <&- ;;
    1) as_user "$cli" "$@" 2>"$work/err" >&- ;;
    2) as_user "$cli" "$@" >"$work/out" 2>&- ;;
  esac
  status=$?
  if [ "$status" != "$expected" ] || grep -q 'Result: 11050\|reason the system did not tell' "$work/out" 2>/dev/null; then
    echo "    status $status, expected $expected"
    sed 's/^/    out: /' "$work/out" 2>/dev/null | tail -n 2
    sed 's/^/    err: /' "$work/err" 2>/dev/null | tail -n 2
    return 1
  fi
  if [ "$fd" = 1 ] && ! grep -q 'write error: Bad file descriptor' "$work/err"; then
    sed 's/^/    err: /' "$work/err"
    return 1
  fi
}
: >"$work/out"
for fd in 0 1 2; do
  expected=0
  [ "$fd" = 1 ] && expected=3
  check "mtu with descriptor $fd closed: exit $expected" \
    closed "$fd" "$expected" mtu "$QUARNEL_SERVER"
  check "bench with descriptor $fd closed: exit $expected" \
    closed "$fd" "$expected" bench "$QUARNEL_SERVER6" --steps 3
  check "path with descriptor $fd closed: exit $expected" \
    closed "$fd" "$expected" path "$QUARNEL_SERVER"
done

# The exporter and the window are started by the same rule: the exporter
# measures through the prober with each of its descriptors closed, and the
# window starts with each, its standard ones then on /dev/null.
exporter_with_closed() {
  local fd=$1 port=$((19000 + fd))
  local snippet='
    fd=$1 port=$2 exporter=$3 target=$4
    case $fd in
      0) "$exporter" --web.listen-address "127.0.0.1:$port" <&- 2>/dev/null & ;;
      1) "$exporter" --web.listen-address "127.0.0.1:$port" >&- 2>/dev/null & ;;
      2) "$exporter" --web.listen-address "127.0.0.1:$port" 2>&- & ;;
    esac
    server=$!
    for _ in $(seq 50); do curl -sf "http://127.0.0.1:$port/metrics" >/dev/null && break; sleep 0.1; done
    curl -sf --max-time 20 "http://127.0.0.1:$port/probe?target=$target"
    kill "$server"
    wait "$server"'
  as_user bash -c "$snippet" exporter "$fd" "$port" "$exporter" "$QUARNEL_SERVER" |
    grep -q '^quarnel_probe_success 1'
}
window_with_closed() {
  local fd=$1
  local snippet='
    fd=$1 window=$2
    case $fd in
      0) QT_QPA_PLATFORM=offscreen "$window" <&- >/dev/null 2>&1 & ;;
      1) QT_QPA_PLATFORM=offscreen "$window" >&- 2>/dev/null & ;;
      2) QT_QPA_PLATFORM=offscreen "$window" >/dev/null 2>&- & ;;
    esac
    window_pid=$!
    sleep 2
    readlink "/proc/$window_pid/fd/$fd"
    kill "$window_pid"'
  [ "$(as_user bash -c "$snippet" window "$fd" "$window")" = /dev/null ]
}
for fd in 0 1 2; do
  check "the exporter with descriptor $fd closed measures through the prober" \
    exporter_with_closed "$fd"
  if [ -n "$window" ]; then
    check "the window with descriptor $fd closed has /dev/null there" window_with_closed "$fd"
  fi
done

# --- output into a pipe that nobody reads --------------------------------------
# The reader is gone before the command starts, which starts with SIGPIPE at
# its default (as a shell's pipeline gives it): exit 3 with the message that
# every write error gives, at once, for each command.
broken_pipe() {
  as_user /usr/bin/python3 -c '
import os, subprocess, sys, time
read, write = os.pipe()
os.close(read)
start = time.monotonic()
done = subprocess.run(sys.argv[1:], stdout=write, stderr=subprocess.PIPE, timeout=60)
print(done.returncode, round(time.monotonic() - start, 1), done.stderr.decode().strip().splitlines()[-1:])
' "$cli" "$@"
}
pipe_said_so() {
  local status seconds rest
  read -r status seconds rest <<<"$1"
  [ "$status" = 3 ] && [[ $rest == *"quarnel-cli: write error: Broken pipe"* ]] &&
    awk -v s="$seconds" 'BEGIN { exit !(s < 10) }'
}
for command in "mtu $QUARNEL_SERVER" "bench $QUARNEL_SERVER --steps 100000 --max 100" \
  "path $QUARNEL_SERVER"; do
  # shellcheck disable=SC2086
  said=$(broken_pipe $command)
  echo "    ${command%% *} into a closed pipe: $said"
  check "${command%% *} into a closed pipe: exit 3, \"write error: Broken pipe\", at once" \
    pipe_said_so "$said"
done

# --- signals ----------------------------------------------------------------
# As the user, inside one run of the wrapper, so that what is signalled is the
# front end and its prober alone: the command in a process group of its own
# (setsid), signalled alone or as a group after a moment; then under
# `timeout`, which signals its whole group. Each prints its exit status; the
# rows go to FOLDER/rows.HOW.
mkdir -m 777 "$work/user"
# shellcheck disable=SC2016
signal_runs='
  folder=$1 cli=$2
  shift 2
  for how in alone group; do
    setsid "$cli" "$@" >"$folder/rows.$how" 2>/dev/null &
    front=$!
    sleep 1.5
    if [ "$how" = group ]; then kill -TERM -- "-$front"; else kill -TERM "$front"; fi
    wait "$front"
    echo "$how $?"
  done
  timeout --preserve-status -s TERM 1.5 "$cli" "$@" >"$folder/rows.timeout" 2>/dev/null
  echo "timeout $?"
'
last_step_answered() {
  grep -P '^\d+\t' "$1" | tail -n 1 | grep -q 'Success' && grep -q '^Throughput:' "$1"
}
# path with echoes alone: the silent host answers UDP, which would end a
# default run before any signal.
for command in "bench $QUARNEL_SERVER --steps 1000000 --max 1000" "mtu $QUARNEL_SILENT" \
  "path $QUARNEL_SILENT --json --protocol icmp"; do
  verb=${command%% *}
  # shellcheck disable=SC2086
  statuses=$(as_user bash -c "$signal_runs" signal-runs "$work/user" "$cli" $command | paste -sd' ')
  echo "    $verb: $statuses"
  check "$verb: SIGTERM to the group and from timeout exit as to the front end alone (143)" \
    test "$statuses" = "alone 143 group 143 timeout 143"
  for how in alone group timeout; do
    rows=$work/user/rows.$how
    case $verb in
      bench) check "bench, signalled $how: its last step is an answer, and the totals follow" \
        last_step_answered "$rows" ;;
      path) check "path, signalled $how: what is known is printed" grep -q '"verdict"' "$rows" ;;
      mtu) check "mtu, signalled $how: its header is out, no row is a false error" \
        bash -c "head -n 1 '$rows' | grep -q Size && ! grep -q 'Error' '$rows'" ;;
    esac
  done
done

# --- a build tree's own prober ---------------------------------------------
tree=$work/tree
mkdir -p "$tree/src/cli" "$tree/src/prober"
cp "$cli" "$tree/src/cli/quarnel-cli"
cp "$prober" "$tree/src/prober/quarnel-prober"
chmod -R a+rX "$tree"
echo "1 0" >/proc/sys/net/ipv4/ping_group_range
as_plain_user() { setpriv --reuid=65534 --regid=65534 --clear-groups "$@"; }
hint=$(as_plain_user "$tree/src/cli/quarnel-cli" mtu "$QUARNEL_SERVER" 2>&1 >/dev/null)
echo "    $hint"
check "a build tree's prober without the capability is named, and why" \
  grep -q "setcap cap_net_raw+ep $tree/src/prober/quarnel-prober; $tree/src/prober/quarnel-prober was tried: it started but may not open raw sockets" <<<"$hint"
if setcap cap_net_raw+ep "$tree/src/prober/quarnel-prober"; then
  row=$(as_plain_user "$tree/src/cli/quarnel-cli" mtu "$QUARNEL_SERVER" | tail -n 1)
  echo "    $row"
  check "a build tree's quarnel-cli measures through its own capable prober" \
    grep -q "=$QUARNEL_NARROW_MTU for MaxMTU" <<<"$row"
else
  echo "FAIL: setcap cannot give the build tree's prober its capability here"
  failed=1
fi
exit $failed
