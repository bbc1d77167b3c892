#!/usr/bin/env bash
# End-to-end runs of the command-line client on real parts: the reference service on the
# client's loopback, two WireGuard servers (wireguard-go) in network namespaces of their
# own, and the client in a third namespace with a D-Bus session and an unlocked
# gnome-keyring of its own, so the session token is kept between invocations as it is for
# a user.
#
#   run_e2e.sh --client PATH --service PATH [--traffic PATH] [--windows-test PATH]
#              [--yardstick PATH] CASE
#
# The cases that make traffic need --traffic, windows_command_lines needs --windows-test.
# connect_time is not a test but the connect benchmark (bench/bench_connect_time.sh);
# connected_cost is the benchmark of the connected desktop client
# (bench/bench_connected_cost.sh) and needs --yardstick, the minimal window it is compared with.
#
# One case per run (ctest runs each as its own test). Each run builds its world inside a
# private mount namespace (its own /run/netns, /run/wireguard and a resolvconf stand-in)
# and removes every namespace, interface and process it made when it ends, also on failure.
# Exit status 77 (skipped) without root, /dev/net/tun or the WireGuard programs; with
# VELMORA_REQUIRE_ALL_TESTS=1 (CI) that is a failure (exit status 1) naming what is missing.
#
# The network; every address exists only inside the namespaces made here:
#   e2e-client   lo 127.0.0.1 (the service on :8443), to-s1 198.18.1.2, to-s2 198.18.2.2
#   e2e-server1  to-client 198.18.1.1, WireGuard e2e-wg1 on :51820, tunnel 198.19.1.1/24
#   e2e-server2  to-client 198.18.2.1, WireGuard e2e-wg2 on :51820, tunnel 198.19.2.1/24
# and on each server's tunnel address a traffic peer on :7000 (traffic_peer.cpp).
set -euo pipefail

readonly CASES=(account_and_servers connect_traffic_usage data_limit reattach_after_kill
  switch_and_disconnect dns_line windows_command_lines connect_time connected_cost)
readonly SKIPPED=77
here=$(cd "$(dirname "$0")" && pwd)
SOURCE_DIR=$(cd "$here/../.." && pwd)
readonly SOURCE_DIR

usage() {
  echo "usage: $0 --client PATH --service PATH [--traffic PATH] [--windows-test PATH]" \
    "[--yardstick PATH] [--tick-cost PATH] CASE" >&2
  echo "cases: ${CASES[*]}" >&2
  exit 2
}

CLIENT="" SERVICE="" TRAFFIC="" WINDOWS_TEST="" YARDSTICK="" TICK_COST="" CASE=""
arguments=("$@")
while [ $# -gt 0 ]; do
  case $1 in
  --client) CLIENT=$2; shift 2 ;;
  --service) SERVICE=$2; shift 2 ;;
  --traffic) TRAFFIC=$2; shift 2 ;;
  --windows-test) WINDOWS_TEST=$2; shift 2 ;;
  --yardstick) YARDSTICK=$2; shift 2 ;;
  --tick-cost) TICK_COST=$2; shift 2 ;;
  -*) usage ;;
  *) CASE=$1; shift ;;
  esac
done
[ -n "$CLIENT" ] && [ -n "$SERVICE" ] || usage
[[ " ${CASES[*]} " == *" $CASE "* ]] || usage
case $CASE in
connect_time | account_and_servers) ;;
windows_command_lines) [ -n "$WINDOWS_TEST" ] || usage ;;
connected_cost) [ -n "$YARDSTICK" ] && [ -n "$TICK_COST" ] || usage ;;
*) [ -n "$TRAFFIC" ] || usage ;;
esac

# shellcheck source=../../scripts/lib-netns.sh
source "$SOURCE_DIR/scripts/lib-netns.sh"

# ---- Into a private mount namespace --------------------------------------------------------

# cannot_run WHAT: a skip, or a failure where every test must run.
cannot_run() {
  if [ "${VELMORA_REQUIRE_ALL_TESTS:-}" = 1 ]; then
    echo "FAIL [$CASE]: cannot run here, and every test must (VELMORA_REQUIRE_ALL_TESTS=1):" \
      "end-to-end runs need $1"
    exit 1
  fi
  echo "SKIP: end-to-end runs need $1"
  exit $SKIPPED
}

if [ "${VELMORA_E2E_PRIVATE_MOUNTS:-}" != 1 ]; then
  if ! missing=$(netns_missing); then
    cannot_run "$missing"
  fi
  for program in unshare dbus-run-session gnome-keyring-daemon openssl; do
    command -v "$program" >/dev/null || cannot_run "$program"
  done
  # wireguard-go's control sockets, the namespaces' names and the resolvconf stand-in stay
  # inside this run: nothing here can meet a tunnel or namespace of the machine's own.
  VELMORA_E2E_PRIVATE_MOUNTS=1 exec unshare --mount --propagation private -- \
    bash "$0" "${arguments[@]}"
fi

mkdir -p /run/wireguard /run/netns
mount -t tmpfs -o mode=0700 velmora-e2e /run/wireguard
mount -t tmpfs -o mode=0755 velmora-e2e /run/netns

WORK=$(mktemp -d /tmp/velmora-e2e.XXXXXX)
readonly WORK
readonly CLIENT_NS=e2e-client
readonly SERVICE_PORT=8443
readonly PASSWORD='e2e-pass-Vr7q'
readonly CONF="$WORK/home/.config/VelmoraVPN/velmoravpn.conf"
readonly PREFERENCES="$WORK/home/.config/VelmoraVPN/VelmoraVPN.ini"
CONNECT_PID=""

# ---- Reporting and clean-up ----------------------------------------------------------------

note() { echo "-- $*"; }

fail() {
  echo "FAIL [$CASE]: $*"
  exit 1
}

dump_logs() {
  local log
  for log in "$WORK"/*.log; do
    [ -f "$log" ] || continue
    echo "---- $(basename "$log") (last 40 lines)"
    tail -n 40 "$log"
  done
}

cleanup() {
  local status=$?
  # Nothing may stop the clean-up half way: not a reader that went away, not a second ^C.
  trap '' PIPE HUP INT TERM
  trap - EXIT
  [ $status -eq 0 ] || dump_logs || true
  netns_teardown
  rm -rf "$WORK"
  exit $status
}
trap cleanup EXIT
trap 'exit 129' HUP
trap 'exit 130' INT
trap 'exit 141' PIPE
trap 'exit 143' TERM

# wait_for SECONDS WHAT COMMAND...: runs COMMAND every 0.1 s until it succeeds.
wait_for() {
  local tries=$(($1 * 10)) what=$2
  shift 2
  until "$@"; do
    tries=$((tries - 1))
    [ $tries -gt 0 ] || fail "timed out waiting for $what"
    sleep 0.1
  done
}

# expect_status EXPECTED ACTUAL WHAT
expect_status() {
  [ "$1" -eq "$2" ] || fail "$3: exit status $2, expected $1"
}

# expect_in TEXT FILE_OR_TEXT WHAT: the output (a file, or text) contains TEXT.
expect_in() {
  local text=$1 where=$2 what=$3
  if [ -f "$where" ]; then
    grep -qF -- "$text" "$where" || { cat "$where"; fail "$what: no \"$text\""; }
  else
    [[ $where == *"$text"* ]] || { echo "$where"; fail "$what: no \"$text\""; }
  fi
}

# ---- Running things in the world -----------------------------------------------------------

in_client() { ip netns exec "$CLIENT_NS" "$@"; }

# The service's admin commands (on its database; no network needed).
admin() { "$SERVICE" "$@" --data-dir "$WORK/service"; }

# create_account EMAIL NAME [OPTIONS]
create_account() {
  local email=$1 name=$2
  shift 2
  printf '%s\n' "$PASSWORD" | admin create-user "$email" "$name" "$@" >/dev/null
}

# The service's figure for an account.
used_bytes() {
  admin list-users | awk -F'\t' -v email="$1" '$2 == email { print $5 }'
}

# The client as a user runs it, with the session's keyring and the test service. Run as an
# array, so that a client started in the background has the pid $! (ip and env exec it).
# Under AddressSanitizer every memory error still ends the run, but leak reports are off
# for the client's processes: a command ends as soon as its answer is printed, and a status
# refresh or statistics tick it started may still be waiting then, so its coroutine frame
# is left at exit and reported. Leaks proper are the unit tests' business.
VPN=()

# vpn ARGS...: one client command; its output goes to standard output, its status returned.
vpn() { "${VPN[@]}" "$@" 2>&1; }

sign_in() {
  local output
  output=$(printf '%s\n' "$PASSWORD" | vpn login "$1") || fail "login $1: $output"
}

# start_connect LOG ARGS...: `connect` in the foreground of a background process.
start_connect() {
  local log=$1
  shift
  "${VPN[@]}" connect "$@" > "$log" 2>&1 &
  CONNECT_PID=$!
}

# Waits for the connect in the background to report the tunnel up and to take its byte
# bases: the controller takes them from the first non-zero counters it reads, so traffic
# sent before then would count as part of the bases, not as session traffic.
wait_connected() {
  wait_for 25 "the tunnel" connected_in "$1"
  wait_for 10 "the byte bases" has_preference vpn_base_rx
  note_tunnel_kind
}
has_preference() { [ -n "$(preference "$1")" ]; }

connected_in() {
  grep -q "^CONNECTED" "$1" && return 0
  kill -0 "$CONNECT_PID" 2>/dev/null || { cat "$1"; fail "connect ended before the tunnel came up"; }
  return 1
}

# stop_connect: Ctrl-C's signal; the foreground connect disconnects and ends with 0.
stop_connect() {
  local status=0
  kill -TERM "$CONNECT_PID"
  wait "$CONNECT_PID" || status=$?
  CONNECT_PID=""
  expect_status 0 $status "connect after SIGTERM"
}

# wait_exit SECONDS: waits for the background connect to end by itself; sets EXIT_STATUS.
wait_exit() {
  wait_for "$1" "the connect process to end" process_gone "$CONNECT_PID"
  EXIT_STATUS=0
  wait "$CONNECT_PID" || EXIT_STATUS=$?
  CONNECT_PID=""
}
process_gone() { ! kill -0 "$1" 2>/dev/null; }

tunnel_up() { in_client ip link show dev velmoravpn >/dev/null 2>&1; }
tunnel_down() { ! tunnel_up; }

# Whether the client's tunnels run on wireguard-go (no WireGuard in the kernel): then one that
# is up has a control socket. Noted by wait_connected.
USERSPACE_TUNNEL=""
note_tunnel_kind() {
  if [ -S /run/wireguard/velmoravpn.sock ]; then
    USERSPACE_TUNNEL=1
  fi
}

# expect_tunnel_gone WHEN: no tunnel interface in the client's namespace and, on wireguard-go,
# no wireguard-go for it and no control socket (it ends once its interface is gone).
expect_tunnel_gone() {
  tunnel_down || fail "the tunnel interface is still there $1"
  if [ "$USERSPACE_TUNNEL" = 1 ]; then
    wait_for 10 "the tunnel's wireguard-go to end $1" tunnel_wireguard_go_gone
  fi
}
tunnel_wireguard_go_gone() {
  [ ! -e /run/wireguard/velmoravpn.sock ] || return 1
  local pid
  for pid in $(ip netns pids "$CLIENT_NS"); do
    [[ $(tr '\0' ' ' < "/proc/$pid/cmdline" 2>/dev/null) != *"wireguard-go velmoravpn"* ]] ||
      return 1
  done
}

# The tunnel's peer endpoint, as WireGuard has it.
tunnel_endpoint() { in_client wg show velmoravpn endpoints | awk '{ print $2 }'; }

# The tunnel's cumulative counters: "RX TX".
tunnel_counters() { in_client wg show velmoravpn transfer | awk '{ print $2, $3 }'; }

# A value from the client's preferences file.
preference() { sed -n "s/^$1=//p" "$PREFERENCES"; }

# fetch SERVER BYTES: downloads BYTES from the traffic peer on that server's tunnel address.
fetch() { in_client "$TRAFFIC" fetch "198.19.$1.1" 7000 "$2"; }

# The client's status figures as "VALUE UNIT", e.g. for "Download".
status_figure() { awk -v key="$1" '$1 == key { print $2, $3 }' <<< "$2"; }

# Whole bytes of a "292.9 KB"-style figure.
figure_bytes() {
  awk '{ m = ($2 == "KB") ? 1024 : ($2 == "MB") ? 1048576 : ($2 == "GB") ? 1073741824 : 1;
         printf "%d\n", $1 * m }' <<< "$1"
}

usage_reports() { grep -c "usage_report.php 200" "$WORK/service.log" || true; }

# ---- The world -----------------------------------------------------------------------------

build_world() {
  mkdir -p "$WORK/home" "$WORK/service" "$WORK/keys"
  local wg ip
  wg=$(command -v wg)
  ip=$(command -v ip)

  note "namespaces and WireGuard servers"
  netns_add "$CLIENT_NS"
  local i
  local -a public_keys=()
  for i in 1 2; do
    netns_add "e2e-server$i"
    netns_link "$CLIENT_NS" "to-s$i" "198.18.$i.2/24" "e2e-server$i" to-client "198.18.$i.1/24"
    netns_wg_server "e2e-server$i" "e2e-wg$i" 51820 "198.19.$i.1/24" "$WORK/keys/server$i" \
      "$WORK/wireguard-go-server$i.log"
    public_keys[i]=$NETNS_PUBLIC_KEY
    if [ -n "$TRAFFIC" ]; then
      ip netns exec "e2e-server$i" "$TRAFFIC" serve "198.19.$i.1" 7000 \
        > "$WORK/traffic-peer$i.log" 2>&1 &
    fi
  done

  note "resolvconf stand-in"
  # The stand-in sits in the first folder of the PATH the client gives wg-quick; the
  # folder is this run's own (a tmpfs in the private mount namespace).
  for program in ip wg wg-quick wireguard-go; do
    [[ $(command -v "$program") != /usr/local/sbin/* ]] ||
      fail "$program lives in /usr/local/sbin, where the resolvconf stand-in goes"
  done
  mount -t tmpfs -o mode=0755 velmora-e2e /usr/local/sbin
  cat > /usr/local/sbin/resolvconf <<EOF
#!/bin/sh
# resolvconf stand-in: records what wg-quick asks and changes nothing.
{ echo "resolvconf \$*"; cat; } >> "$WORK/resolvconf.log"
EOF
  chmod 755 /usr/local/sbin/resolvconf

  note "the service"
  openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes \
    -keyout "$WORK/service/key.pem" -out "$WORK/service/cert.pem" -days 2 -subj /CN=localhost \
    -addext subjectAltName=DNS:localhost,IP:127.0.0.1 2>/dev/null
  # The client trusts the service as it trusts a real one, through the system's certificate
  # authorities: this run's own copy of them, with the service's certificate added. (The
  # Windows command-line case names it as an extra authority instead.)
  local certs=$WORK/ca-certificates hash index=0
  mkdir -p "$certs"
  [ ! -d /etc/ssl/certs ] || cp -a /etc/ssl/certs/. "$certs/"
  cp "$WORK/service/cert.pem" "$certs/velmora-e2e-service.pem"
  hash=$(openssl x509 -hash -noout -in "$WORK/service/cert.pem")
  while [ -e "$certs/$hash.$index" ]; do index=$((index + 1)); done
  ln -s velmora-e2e-service.pem "$certs/$hash.$index"
  mkdir -p /etc/ssl/certs
  mount --bind "$certs" /etc/ssl/certs
  cat > "$WORK/service/servers.json" <<EOF
{
  "wg_path": "$wg",
  "ip_path": "$ip",
  "handshake_window_seconds": 180,
  "servers": [
    {"id": 1, "name": "E2E One", "country": "Spain", "country_code": "ES", "city": "Madrid",
     "ip_address": "198.18.1.1", "port": 51820, "load": 10,
     "interface": "e2e-wg1", "netns": "e2e-server1", "tunnel_subnet": "198.19.1.0/24",
     "server_address": "198.19.1.1", "public_key": "${public_keys[1]}", "dns": "198.19.1.53"},
    {"id": 2, "name": "E2E Two", "country": "Portugal", "country_code": "PT", "city": "Lisbon",
     "ip_address": "198.18.2.1", "port": 51820, "load": 20,
     "interface": "e2e-wg2", "netns": "e2e-server2", "tunnel_subnet": "198.19.2.0/24",
     "server_address": "198.19.2.1", "public_key": "${public_keys[2]}", "dns": "198.19.2.53"},
    {"id": 3, "name": "E2E Premium", "country": "Germany", "country_code": "DE",
     "city": "Berlin", "ip_address": "198.18.2.1", "port": 51821, "is_premium": true,
     "interface": "e2e-wg3", "tunnel_subnet": "198.19.3.0/24",
     "public_key": "${public_keys[2]}", "provision": false}
  ]
}
EOF
  admin init-db >/dev/null
  ip netns exec "$CLIENT_NS" "$SERVICE" serve --data-dir "$WORK/service" --servers "$WORK/service/servers.json" \
    --cert "$WORK/service/cert.pem" --key "$WORK/service/key.pem" --port $SERVICE_PORT \
    > "$WORK/service.log" 2>&1 &
  wait_for 20 "the service to listen" grep -q "^listening on" "$WORK/service.log"

  note "the client's D-Bus session and keyring"
  # with-session.sh skips its own set-up inside a session: the outer one (ctest's) is
  # not reachable from the client's namespace, so this one is made there.
  ip netns exec "$CLIENT_NS" env -u VELMORA_IN_SESSION TMPDIR="$WORK" \
    bash "$SOURCE_DIR/scripts/with-session.sh" \
    bash -c 'printf "%s" "$DBUS_SESSION_BUS_ADDRESS" > "$1.tmp" && mv "$1.tmp" "$1" &&
             exec sleep 100000' _ "$WORK/bus" > "$WORK/session.log" 2>&1 &
  wait_for 20 "the D-Bus session" test -s "$WORK/bus"

  VPN=(ip netns exec "$CLIENT_NS" env
    HOME="$WORK/home" XDG_CONFIG_HOME="$WORK/home/.config"
    DBUS_SESSION_BUS_ADDRESS="$(cat "$WORK/bus")"
    VELMORA_API_BASE="https://127.0.0.1:$SERVICE_PORT/vpn-api/api"
    VELMORA_STATS_TICK_MS=500 VELMORA_USAGE_REPORT_MS=2000
    ASAN_OPTIONS="${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0"
    "$CLIENT")
  if [ -n "$TRAFFIC" ]; then
    wait_for 10 "the traffic peers" traffic_peers_listening
  fi
}
traffic_peers_listening() {
  grep -q listening "$WORK/traffic-peer1.log" && grep -q listening "$WORK/traffic-peer2.log"
}

# ---- The cases -----------------------------------------------------------------------------

# Register, sign in and out, the session kept in the keyring between invocations, and the
# catalogue with latency measured for the namespace servers.
case_account_and_servers() {
  local output status
  output=$(printf '%s\n%s\n' "$PASSWORD" "$PASSWORD" | vpn register ana@e2e.test Ana Example) ||
    fail "register: $output"
  expect_in "Ana Example <ana@e2e.test>" "$output" "register"

  # A new process: the token comes back from the keyring.
  output=$(vpn status) || fail "status after register: $output"
  expect_in "Ana Example <ana@e2e.test>" "$output" "status"
  expect_in "Free" "$output" "status"
  expect_in "DISCONNECTED" "$output" "status"

  output=$(vpn servers) || fail "servers (exit status $?): $output"
  echo "$output"
  local server
  for server in "E2E One" "E2E Two"; do
    grep -E "$server .*[0-9]+ms" <<< "$output" >/dev/null ||
      fail "servers: no latency measured for $server"
  done
  grep -qE '^\* +[123] ' <<< "$output" || fail "servers: no best server marked"
  grep -E "E2E Premium .*Premium" <<< "$output" >/dev/null || fail "servers: no premium mark"

  # A free account is refused the premium server before anything is fetched.
  status=0
  output=$(vpn connect 3) || status=$?
  expect_status 1 $status "connect to a premium server on a free account"
  expect_in "Servidor Premium" "$output" "connect to a premium server on a free account"

  output=$(vpn logout) || fail "logout: $output"
  status=0
  output=$(vpn status) || status=$?
  expect_status 1 $status "status after logout"
  expect_in "Not signed in" "$output" "status after logout"

  status=0
  output=$(printf 'not-the-password\n' | vpn login ana@e2e.test) || status=$?
  expect_status 1 $status "login with a wrong password"
  expect_in "Invalid email or password." "$output" "login with a wrong password"

  sign_in ana@e2e.test
  output=$(vpn status) || fail "status after login: $output"
  expect_in "Ana Example <ana@e2e.test>" "$output" "status after login"
}

# A real tunnel; traffic through it shows in the status figures and reaches the service.
case_connect_traffic_usage() {
  create_account bea@e2e.test Bea
  sign_in bea@e2e.test
  start_connect "$WORK/connect.log" 1
  wait_connected "$WORK/connect.log"
  tunnel_up || fail "no tunnel interface while connected"
  [ "$(tunnel_endpoint)" = 198.18.1.1:51820 ] || fail "tunnel endpoint $(tunnel_endpoint)"
  [ -f "$CONF" ] || fail "no configuration file while connected"

  local got
  got=$(fetch 1 300000) || fail "traffic through the tunnel: got ${got:-nothing}"

  local output down
  output=$(vpn status) || fail "status while connected: $output"
  echo "$output"
  expect_in "CONNECTED" "$output" "status while connected"
  expect_in "E2E One" "$output" "status while connected"
  down=$(figure_bytes "$(status_figure Download "$output")")
  [ "$down" -ge 290000 ] || fail "status shows $down bytes downloaded, 300000 went through"

  wait_for 15 "a usage report of the traffic" test_used_at_least bea@e2e.test 300000
  note "the service counted $(used_bytes bea@e2e.test) bytes"

  # A second foreground connect would report the same tunnel's bytes again: refused.
  local status=0
  output=$(vpn connect 2) || status=$?
  expect_status 1 $status "a second connect"
  expect_in "Another velmoravpn connect is running" "$output" "a second connect"

  stop_connect
  expect_tunnel_gone "after the connect ended"
  [ ! -e "$CONF" ] || fail "the configuration file is left after disconnecting"

  # Ctrl-C's signal while the tunnel is still coming up: it is taken down once up, and
  # nothing is left behind.
  start_connect "$WORK/interrupted.log" 1
  wait_for 25 "the connect to start" grep -qs "^CONNECTING" "$WORK/interrupted.log"
  stop_connect
  expect_tunnel_gone "after a stop while connecting"
  [ ! -e "$CONF" ] || fail "the configuration file is left after a stop while connecting"
}
test_used_at_least() { [ "$(used_bytes "$1")" -ge "$2" ]; }

# A free account that reaches its limit is disconnected by the "allowed": false reply.
case_data_limit() {
  create_account cap@e2e.test Cap --limit 200000
  sign_in cap@e2e.test
  start_connect "$WORK/connect.log" 1
  wait_connected "$WORK/connect.log"
  fetch 1 400000 >/dev/null || true
  wait_exit 20
  cat "$WORK/connect.log"
  expect_status 3 $EXIT_STATUS "connect after the data limit"
  expect_in "Need more data?" "$WORK/connect.log" "connect after the data limit"
  expect_tunnel_gone "after the data limit"
  [ ! -e "$CONF" ] || fail "the configuration file is left after the data limit"
  [ "$(used_bytes cap@e2e.test)" -ge 200000 ] || fail "the service counted too little"

  local output status=0
  output=$(vpn connect 1) || status=$?
  expect_status 1 $status "connect with no data left"
  expect_in "Need more data?" "$output" "connect with no data left"
}

# kill -9 of the client while connected; started again it re-attaches with the same session
# start and byte bases, and no byte is reported twice or lost.
case_reattach_after_kill() {
  create_account dan@e2e.test Dan
  sign_in dan@e2e.test
  start_connect "$WORK/connect.log" 1
  wait_connected "$WORK/connect.log"
  fetch 1 200000 >/dev/null || fail "traffic through the tunnel"

  # Killed right after a report reached the service, so that none is in flight.
  local reports
  wait_for 15 "a usage report" test_used_at_least dan@e2e.test 1
  reports=$(usage_reports)
  wait_for 10 "the next usage report" test_more_reports "$reports"
  kill -KILL "$CONNECT_PID"
  wait "$CONNECT_PID" 2>/dev/null || true
  local since base_rx base_tx
  since=$(preference vpn_connected_since)
  base_rx=$(preference vpn_base_rx)
  base_tx=$(preference vpn_base_tx)
  [ -n "$since" ] && [ -n "$base_rx" ] && [ -n "$base_tx" ] || fail "no session keys stored"
  tunnel_up || fail "the tunnel went down with the killed client"

  # Traffic while no client watches; the restarted one must report it.
  fetch 1 150000 >/dev/null || fail "traffic while no client runs"

  start_connect "$WORK/reconnect.log"
  wait_for 15 "the re-attach" connected_in "$WORK/reconnect.log"
  ! grep -q CONNECTING "$WORK/reconnect.log" || fail "connected anew instead of re-attaching"
  [ "$(preference vpn_connected_since)" = "$since" ] || fail "the session start changed"
  [ "$(preference vpn_base_rx)" = "$base_rx" ] || fail "the receive base changed"
  [ "$(preference vpn_base_tx)" = "$base_tx" ] || fail "the send base changed"

  local output duration elapsed
  output=$(vpn status) || fail "status after the re-attach: $output"
  duration=$(awk '$1 == "Duration" { split($2, t, ":"); print t[1] * 3600 + t[2] * 60 + t[3] }' \
    <<< "$output")
  elapsed=$(($(date +%s) - since / 1000))
  [ "$duration" -ge $((elapsed - 2)) ] || fail "duration ${duration}s, the session is ${elapsed}s old"

  # Every byte the tunnel counted since the base reaches the service exactly once. The
  # service's figure is read first: it can never exceed the counters read after it.
  wait_for 20 "the service's figure to match the tunnel" reported_exactly dan@e2e.test \
    "$base_rx" "$base_tx"
  stop_connect
}
test_more_reports() { [ "$(usage_reports)" -gt "$1" ]; }
reported_exactly() {
  local used rx tx counted
  used=$(used_bytes "$1")
  read -r rx tx < <(tunnel_counters)
  counted=$((rx + tx - $2 - $3))
  [ "$used" -le "$counted" ] || fail "the service counted $used bytes, the tunnel $counted: bytes reported twice"
  [ "$used" -eq "$counted" ]
}

# A tunnel left up (its terminal closed) is taken over by `connect` to the other server,
# which switches; `disconnect` from another process leaves no interface and no file.
case_switch_and_disconnect() {
  create_account eve@e2e.test Eve
  sign_in eve@e2e.test
  start_connect "$WORK/connect.log" 1
  wait_connected "$WORK/connect.log"
  [ "$(tunnel_endpoint)" = 198.18.1.1:51820 ] || fail "tunnel endpoint $(tunnel_endpoint)"
  kill -HUP "$CONNECT_PID"
  wait "$CONNECT_PID" 2>/dev/null || true
  tunnel_up || fail "the tunnel went down with its terminal"

  start_connect "$WORK/switch.log" "E2E Two"
  wait_for 25 "the switch" connected_in "$WORK/switch.log"
  [ "$(tunnel_endpoint)" = 198.18.2.1:51820 ] || fail "after the switch the endpoint is $(tunnel_endpoint)"
  fetch 2 100000 >/dev/null || fail "traffic through the new tunnel"
  local output
  output=$(vpn status) || fail "status after the switch: $output"
  expect_in "E2E Two" "$output" "status after the switch"

  output=$(vpn disconnect) || fail "disconnect: $output"
  expect_in "DISCONNECTED" "$output" "disconnect"
  wait_exit 10
  expect_status 3 $EXIT_STATUS "the foreground connect after a disconnect elsewhere"
  expect_tunnel_gone "after disconnecting"
  [ ! -e "$CONF" ] || fail "the configuration file is left after disconnecting"
  [ -z "$(preference vpn_connected_since)" ] || fail "session keys left after disconnecting"
}

# The installed configuration's DNS line carries the chosen DNS, and wg-quick hands that
# to resolvconf.
case_dns_line() {
  create_account fay@e2e.test Fay
  sign_in fay@e2e.test
  local option dns
  vpn settings custom-dns 198.19.1.53 >/dev/null || fail "settings custom-dns"
  for option in cloudflare:1.1.1.1 custom:198.19.1.53; do
    dns=${option#*:}
    vpn settings dns "${option%%:*}" >/dev/null || fail "settings dns ${option%%:*}"
    rm -f "$WORK/resolvconf.log"
    start_connect "$WORK/connect.log" 1
    wait_connected "$WORK/connect.log"
    [ "$(grep -c '^DNS' "$CONF")" -eq 1 ] || fail "not exactly one DNS line"
    grep -qx "DNS = $dns" "$CONF" || { grep '^DNS' "$CONF"; fail "the DNS line is not $dns"; }
    expect_in "resolvconf -a velmoravpn -m 0 -x" "$WORK/resolvconf.log" "wg-quick's resolvconf call"
    expect_in "nameserver $dns" "$WORK/resolvconf.log" "wg-quick's resolvconf call"
    stop_connect
    expect_in "resolvconf -d velmoravpn -f" "$WORK/resolvconf.log" "wg-quick's resolvconf call"
  done

  # Only addresses reach a configuration that wg-quick runs as root: the setting is refused,
  # the stored one stays, and the next tunnel's configuration carries only that.
  local output status=0
  output=$(vpn settings custom-dns "1.1.1.1
PostUp = touch $WORK/pwned") || status=$?
  expect_status 1 $status "settings custom-dns with a second line"
  [ "$(preference dns_custom)" = 198.19.1.53 ] ||
    fail "the stored custom DNS is '$(preference dns_custom)' after a refused one"
  ! grep -qE 'PostUp|pwned' "$PREFERENCES" || fail "the refused text reached the preferences"
  start_connect "$WORK/connect.log" 1
  wait_connected "$WORK/connect.log"
  grep -qx "DNS = 198.19.1.53" "$CONF" || { grep '^DNS' "$CONF"; fail "the next DNS line"; }
  [ "$(grep -c '^DNS' "$CONF")" -eq 1 ] || fail "not exactly one DNS line in the next tunnel"
  ! grep -qiE '^[[:space:]]*(PreUp|PostUp|PreDown|PostDown)|pwned' "$CONF" ||
    fail "the refused text reached the tunnel configuration"
  stop_connect
  [ ! -e "$WORK/pwned" ] || fail "a hook from the refused setting ran"
}

# in_client_as EMAIL NAME PROGRAM [ARGS...]: a new account, and a program of ours in the
# client's namespace that drives the controller itself: it is handed the service, the account,
# server 1 and the stand-ins for WireGuard for Windows through the environment.
in_client_as() {
  local email=$1
  create_account "$email" "$2"
  shift 2
  in_client env VELMORA_API_BASE="https://127.0.0.1:$SERVICE_PORT/vpn-api/api" \
    VELMORA_CA_FILE="$WORK/service/cert.pem" \
    VELMORA_E2E_EMAIL="$email" VELMORA_E2E_PASSWORD="$PASSWORD" VELMORA_E2E_SERVER_ID=1 \
    VELMORA_E2E_PEER=198.19.1.1 VELMORA_E2E_WINDOWS_STANDINS="$here/windows" \
    TMPDIR="$WORK" "$@"
}

# The Windows driver's command lines bring a real tunnel up and down.
case_windows_command_lines() {
  in_client_as win@e2e.test Win "$WINDOWS_TEST" || fail "the Windows command-line run failed"
}

# Connect benchmark: from the client's "CONNECTING" line (printed as it calls the
# controller's connect) to its "CONNECTED" line, against the namespace server, RUNS times
# (VELMORA_BENCH_RUNS, default 7). The controller's first poll waits 1 s before it asks
# WireGuard, so 1000 ms is the floor; the figure that matters is the time above it.
case_connect_time() {
  create_account bench@e2e.test Bench
  sign_in bench@e2e.test
  local runs=${VELMORA_BENCH_RUNS:-7} run line started connecting connected
  local -a times=() totals=()
  mkfifo "$WORK/connect.fifo"
  for ((run = 1; run <= runs; run++)); do
    started=$EPOCHREALTIME connecting="" connected=""
    "${VPN[@]}" connect 1 > "$WORK/connect.fifo" 2>&1 &
    CONNECT_PID=$!
    exec 3< "$WORK/connect.fifo"
    while IFS= read -r -u 3 line; do
      case $line in
      CONNECTING*) connecting=$EPOCHREALTIME ;;
      CONNECTED*) connected=$EPOCHREALTIME; break ;;
      esac
    done
    [ -n "$connecting" ] && [ -n "$connected" ] || fail "run $run did not connect"
    if [ "$run" -eq 1 ]; then
      mkdir -p "$WORK/wg-quick"
      cp "$CONF" "$WORK/wg-quick/velmoravpn.conf"
    fi
    # Read on until the process ends, so its last lines never meet a closed pipe.
    kill -TERM "$CONNECT_PID"
    cat <&3 > /dev/null
    exec 3<&-
    wait "$CONNECT_PID" || fail "run $run did not disconnect cleanly"
    CONNECT_PID=""
    times+=($(((${connected/./} - ${connecting/./}) / 1000)))
    totals+=($(((${connected/./} - ${started/./}) / 1000)))
    printf 'run %d: connect to connected %4d ms (%+d ms over the 1000 ms floor); whole command %4d ms\n' \
      "$run" "${times[-1]}" $((times[-1] - 1000)) "${totals[-1]}"
  done
  local sorted median
  sorted=$(printf '%s\n' "${times[@]}" | sort -n)
  median=$(sed -n "$(((runs + 1) / 2))p" <<< "$sorted")
  printf 'connect to connected over %d runs: median %d ms, min %d ms, max %d ms\n' "$runs" \
    "$median" "$(head -n1 <<< "$sorted")" "$(tail -n1 <<< "$sorted")"
  printf 'over the floor (median): %d ms; target: at most 300 ms\n' $((median - 1000))

  # Of that, wg-quick's own share: the same configuration brought up by hand.
  local up_started up_times=()
  for ((run = 1; run <= runs; run++)); do
    up_started=$EPOCHREALTIME
    in_client wg-quick up "$WORK/wg-quick/velmoravpn.conf" > /dev/null 2>&1 || fail "wg-quick up"
    up_times+=($(((${EPOCHREALTIME/./} - ${up_started/./}) / 1000)))
    in_client wg-quick down "$WORK/wg-quick/velmoravpn.conf" > /dev/null 2>&1 || fail "wg-quick down"
  done
  printf 'wg-quick up alone: median %d ms\n' \
    "$(printf '%s\n' "${up_times[@]}" | sort -n | sed -n "$(((runs + 1) / 2))p")"
}

# ---- The connected desktop client's cost (a benchmark, not a test) --------------------------

# What the desktop client costs while it stays connected: for each renderer (Qt's software
# renderer, then Mesa's OpenGL), the real client under an Xvfb of its own with a tray host,
# signed in and connected through the namespace server, measured for VELMORA_COST_SECONDS
# (default 60) in each state: home page, servers page, settings page, window hidden in the
# tray. Beside the settings page, the minimal window (--yardstick) idles on an Xvfb of its own.
#
# CPU: utime+stime+cutime+cstime of /proc/PID/stat at the start and the end of a state, so a
# child such as `wg` counts once the client has reaped it. New tasks: the client runs in a PID
# namespace of its own, where PIDs are handed out in order; a probe started there at the start
# and at the end of a state reads the next one, and the difference less the probe is what the
# client started meanwhile (processes and threads alike). Memory: VmRSS at the end of the
# state and VmHWM, the process's peak so far.
case_connected_cost() {
  local program
  for program in Xvfb xdotool trayer nsenter unshare cc; do
    command -v "$program" >/dev/null || fail "the benchmark needs $program"
  done
  /usr/bin/python3 -c 'import Xlib' 2>/dev/null || fail "the benchmark needs python3-xlib"

  create_account cost@e2e.test Cost
  sign_in cost@e2e.test
  # English labels keep the sidebar's layout the same from run to run; the client connects
  # by itself when it starts, so no command-line front end stays attached to it.
  local setting
  for setting in "language en" "auto-connect on" "auto-connect-server 1"; do
    # shellcheck disable=SC2086 # key and value
    vpn settings $setting >/dev/null || fail "settings $setting"
  done
  cost_tools

  COST_ROWS=()
  local renderer
  for renderer in software mesa; do
    cost_renderer "$renderer"
  done
  cost_table

  # The drivers alone, without a window: the Windows command lines through the stand-ins,
  # and the Linux driver, on the same server.
  note "the drivers' ticks, ${VELMORA_COST_SECONDS:-60} s each"
  in_client_as ticks@e2e.test Ticks "$TICK_COST" || fail "the drivers' run failed"
  tunnel_down || fail "the tunnel is still up after the drivers' run"
}

# The helpers of the benchmark: a window tool on the X protocol (Debian's own python3 with
# python3-xlib) and a library that keeps the minimal window open after its first frame (it
# ends there by design: the start-up benchmark times that frame).
cost_tools() {
  cat > "$WORK/xwin.py" <<'PYTHON'
import sys
from Xlib import X, display, protocol

d = display.Display()
command, window = sys.argv[1], d.create_resource_object("window", int(sys.argv[2], 0))

def pixel(data, i):
    return bytes(data[i * 4:i * 4 + 3])

if command == "viewable":
    # exit status 0 while the window is shown
    sys.exit(0 if window.get_attributes().map_state == X.IsViewable else 1)
elif command == "close":
    # what a window manager's close button sends
    protocols = d.intern_atom("WM_PROTOCOLS")
    delete = d.intern_atom("WM_DELETE_WINDOW")
    event = protocol.event.ClientMessage(window=window, client_type=protocols,
                                         data=(32, [delete, X.CurrentTime, 0, 0, 0]))
    window.send_event(event)
    d.flush()
elif command == "selected":
    # The sidebar item drawn selected: the first run of at least 40 rows of one colour, other
    # than the window's background, down the column at x. Prints "top bottom".
    x = int(sys.argv[3])
    height = window.get_geometry().height
    column = window.get_image(x, 0, 1, height, X.ZPixmap, 0xFFFFFFFF).data
    background = pixel(window.get_image(2, 2, 1, 1, X.ZPixmap, 0xFFFFFFFF).data, 0)
    top = 0
    for y in range(1, height + 1):
        if y == height or pixel(column, y) != pixel(column, top):
            if y - top >= 40 and pixel(column, top) != background:
                print(top, y - 1)
                sys.exit(0)
            top = y
    sys.exit(1)
PYTHON
  printf 'void _ZN16QCoreApplication4exitEi(int code) { (void)code; }\n' > "$WORK/stay_open.c"
  cc -shared -fPIC -o "$WORK/stay_open.so" "$WORK/stay_open.c" || fail "building stay_open.so"
}

# start_xvfb NAME: an Xvfb with a free display number in the client's namespace; sets
# XVFB_PID and XVFB_DISPLAY.
start_xvfb() {
  rm -f "$WORK/$1.display"
  in_client Xvfb -displayfd 3 -screen 0 1280x800x24 -nolisten tcp \
    3> "$WORK/$1.display" > "$WORK/$1.log" 2>&1 &
  XVFB_PID=$!
  wait_for 20 "$1's display" test -s "$WORK/$1.display"
  XVFB_DISPLAY=:$(head -n1 "$WORK/$1.display")
}

# The first child of a process, once it has one.
first_child() { cat /proc/"$1"/task/*/children 2>/dev/null | awk '{ print $1; exit }'; }

# find_client OUTER: sets COST_CLIENT to the client under OUTER (unshare, then the shell that
# is PID 1 of the namespace) once it runs the client's program.
find_client() {
  local init
  init=$(first_child "$1")
  [ -n "$init" ] || return 1
  COST_CLIENT=$(first_child "$init")
  [ -n "$COST_CLIENT" ] && [ "$(readlink "/proc/$COST_CLIENT/exe")" = "$(readlink -f "$CLIENT")" ]
}

# cost_sample PID: "TICKS RSS_KB HWM_KB THREADS" of a running process.
cost_sample() {
  local ticks
  ticks=$(awk '{ sub(/^.*\) /, ""); print $12 + $13 + $14 + $15 }' "/proc/$1/stat") ||
    fail "process $1 is gone"
  echo "$ticks $(awk '$1 == "VmRSS:" { r = $2 } $1 == "VmHWM:" { h = $2 }
    $1 == "Threads:" { t = $2 } END { print r, h, t }' "/proc/$1/status")"
}

# The next PID of the client's PID namespace, used up by the probe itself.
pid_probe() { nsenter --target "$COST_CLIENT" --pid -- /bin/sh -c 'echo $$'; }

# cost_measure STATE [PID_OF_YARDSTICK]: one state, appended to COST_ROWS as
# "renderer state cpu% tasks/s rss_kb hwm_kb threads" (and a yardstick row when given).
cost_measure() {
  local state=$1 yardstick=${2:-} seconds=${VELMORA_COST_SECONDS:-60}
  local hz started ended first last p1 p2 y1 y2 elapsed
  hz=$(getconf CLK_TCK)
  p1=$(pid_probe)
  started=$EPOCHREALTIME
  first=$(cost_sample "$COST_CLIENT")
  [ -z "$yardstick" ] || y1=$(cost_sample "$yardstick")
  sleep "$seconds"
  last=$(cost_sample "$COST_CLIENT")
  [ -z "$yardstick" ] || y2=$(cost_sample "$yardstick")
  ended=$EPOCHREALTIME
  p2=$(pid_probe)
  elapsed=$(((${ended/./} - ${started/./}) / 1000))
  COST_ROWS+=("$(awk -v r="$COST_RENDERER" -v s="$state" -v hz="$hz" -v ms="$elapsed" \
    -v a="$first" -v b="$last" -v p=$((p2 - p1 - 1)) 'BEGIN {
      split(a, x, " "); split(b, y, " ")
      printf "%s %s %.2f %.2f %d %d %d\n", r, s, (y[1] - x[1]) / hz * 100000 / ms,
        p * 1000 / ms, y[2], y[3], y[4] }')")
  note "$COST_RENDERER, $state: ${COST_ROWS[-1]#* * }"
  if [ -n "$yardstick" ]; then
    COST_ROWS+=("$(awk -v r="$COST_RENDERER" -v hz="$hz" -v ms="$elapsed" -v a="$y1" \
      -v b="$y2" 'BEGIN { split(a, x, " "); split(b, y, " ")
        printf "%s minimal %.2f - %d %d %d\n", r, (y[1] - x[1]) / hz * 100000 / ms, y[2], y[3],
          y[4] }')")
    note "$COST_RENDERER, minimal window: ${COST_ROWS[-1]#* * }"
  fi
}

# A column of the sidebar that crosses its items between the icon and the label, away from
# their rounded corners.
readonly SIDEBAR_X=54

# On the client's X display.
on_display() { in_client env DISPLAY="$COST_DISPLAY" "$@"; }

# show_section NAME TOP: clicks the sidebar item whose top edge is at TOP and waits until it
# is drawn selected; sets SECTION_BOTTOM to its bottom edge. The pointer then leaves the
# window, so that nothing under it stays hovered.
show_section() {
  local name=$1 top=$2 tries=100 run=""
  on_display xdotool mousemove --window "$COST_WINDOW" 60 $((top + 20)) click 1 ||
    fail "clicking $name"
  while :; do
    run=$(on_display /usr/bin/python3 "$WORK/xwin.py" selected "$COST_WINDOW" "$SIDEBAR_X") || run=""
    [ -n "$run" ] && [ "${run%% *}" -ge "$((top - 2))" ] && [ "${run%% *}" -le "$((top + 2))" ] &&
      break
    tries=$((tries - 1))
    [ $tries -gt 0 ] || fail "the $name page did not come up (selected item at '${run}')"
    sleep 0.1
  done
  SECTION_BOTTOM=${run#* }
  on_display xdotool mousemove 1279 799
  sleep 2 # the page's own entrance is not part of the state
}

# cost_renderer software|mesa: one client run with that renderer, through every state.
cost_renderer() {
  COST_RENDERER=$1
  local renderer_env=(QT_QUICK_BACKEND=software)
  [ "$1" = software ] || renderer_env=(LIBGL_ALWAYS_SOFTWARE=1)
  note "$1 renderer: display, tray host and the desktop client"
  start_xvfb "xvfb-$1"
  local xvfb=$XVFB_PID
  COST_DISPLAY=$XVFB_DISPLAY
  on_display trayer --edge top --align left --widthtype pixel --width 100 --height 32 \
    > "$WORK/trayer-$1.log" 2>&1 &
  local trayer=$!
  install -d -m 0700 "$WORK/runtime"

  # The client as a user starts it: the shipped tick and report periods, not the tests'.
  # PID 1 of its PID namespace is a shell that reaps what the client leaves to it.
  ip netns exec "$CLIENT_NS" env -u QT_QUICK_BACKEND -u QT_QPA_PLATFORM \
    HOME="$WORK/home" XDG_CONFIG_HOME="$WORK/home/.config" XDG_RUNTIME_DIR="$WORK/runtime" \
    DBUS_SESSION_BUS_ADDRESS="$(cat "$WORK/bus")" \
    VELMORA_API_BASE="https://127.0.0.1:$SERVICE_PORT/vpn-api/api" \
    DISPLAY="$COST_DISPLAY" QT_QPA_PLATFORM=xcb \
    "${renderer_env[@]}" \
    unshare --pid --fork --kill-child -- /bin/bash -c '"$@" & wait $!' _ "$CLIENT" \
    > "$WORK/desktop-$1.log" 2>&1 &
  local outer=$!
  wait_for 20 "the desktop client to start" find_client "$outer"

  # The window, shown once its first frame is drawn, and the tunnel the client brings up.
  wait_for 30 "the window" desktop_window
  wait_for 40 "the client to connect" desktop_connected
  local display_name=$COST_DISPLAY
  note "connected; window $COST_WINDOW on $display_name"
  sleep 2

  # The home page as it comes up; its item is drawn selected from the start.
  local next
  next=$(cost_item_after)
  on_display xdotool mousemove 1279 799
  cost_measure home

  show_section servers "$next"
  cost_measure servers

  # The yardstick idles on a display of its own while the settings page is measured.
  start_xvfb "xvfb-minimal-$1"
  local xvfb_minimal=$XVFB_PID
  ip netns exec "$CLIENT_NS" env -u QT_QUICK_BACKEND -u QT_QPA_PLATFORM \
    DISPLAY="$XVFB_DISPLAY" QT_QPA_PLATFORM=xcb XDG_RUNTIME_DIR="$WORK/runtime" \
    LD_PRELOAD="$WORK/stay_open.so" "${renderer_env[@]}" "$YARDSTICK" \
    > "$WORK/minimal-$1.log" 2>&1 &
  local minimal=$!
  wait_for 30 "the minimal window's first frame" grep -q first-frame "$WORK/minimal-$1.log"
  sleep 2
  show_section settings $((SECTION_BOTTOM + 5))
  cost_measure settings "$minimal"
  kill "$minimal" "$xvfb_minimal" 2>/dev/null || true
  wait "$minimal" "$xvfb_minimal" 2>/dev/null || true

  # Closing the window leaves the client in the tray.
  on_display /usr/bin/python3 "$WORK/xwin.py" close "$COST_WINDOW" || fail "closing the window"
  wait_for 10 "the window to hide" window_hidden
  kill -0 "$COST_CLIENT" 2>/dev/null || fail "the client ended when its window closed"
  sleep 2
  cost_measure hidden

  local output
  output=$(vpn status) || fail "status at the end: $output"
  expect_in "CONNECTED" "$output" "the connection at the end of the $1 run"
  output=$(vpn disconnect) || fail "disconnect: $output"
  # unshare ignores SIGTERM while it waits; the client's end ends the namespace.
  kill "$COST_CLIENT" 2>/dev/null || true
  wait_for 10 "the desktop client to end" process_gone "$outer"
  kill "$trayer" "$xvfb" 2>/dev/null || true
  wait "$trayer" "$xvfb" 2>/dev/null || true
  tunnel_down || fail "the tunnel is still up after the $1 run"
}

# The next sidebar item starts 4 pixels below the one before it.
cost_item_after() {
  local run
  run=$(on_display /usr/bin/python3 "$WORK/xwin.py" selected "$COST_WINDOW" "$SIDEBAR_X") ||
    fail "no sidebar item drawn selected"
  echo $((${run#* } + 5))
}

desktop_window() {
  kill -0 "$COST_CLIENT" 2>/dev/null || fail "the desktop client ended; see desktop log"
  COST_WINDOW=$(on_display xdotool search --onlyvisible --name '^Velmora VPN$' 2>/dev/null |
    head -n1)
  [ -n "$COST_WINDOW" ]
}
desktop_connected() {
  kill -0 "$COST_CLIENT" 2>/dev/null || fail "the desktop client ended; see desktop log"
  [[ $(vpn status 2>/dev/null) == *$'\n'*CONNECTED* ]] && tunnel_up
}
window_hidden() { ! on_display /usr/bin/python3 "$WORK/xwin.py" viewable "$COST_WINDOW"; }

# The figures, one table, with the goals beside them.
cost_table() {
  local renderer state cpu tasks rss hwm threads goal minimal_rss
  echo
  printf '%-9s %-9s %9s %9s %9s %9s %8s  %s\n' renderer state "CPU %" "tasks/s" "RSS MB" \
    "peak MB" threads goal
  for row in "${COST_ROWS[@]}"; do
    read -r renderer state cpu tasks rss hwm threads <<< "$row"
    goal=""
    case $state in
    hidden) goal="CPU <= 0.5 %" ;;
    home) goal="CPU <= $([ "$renderer" = software ] && echo 5 || echo 10) %" ;;
    esac
    printf '%-9s %-9s %9s %9s %9.1f %9.1f %8s  %s\n' "$renderer" "$state" "$cpu" "$tasks" \
      "$(awk -v k="$rss" 'BEGIN { print k / 1024 }')" \
      "$(awk -v k="$hwm" 'BEGIN { print k / 1024 }')" "$threads" "$goal"
  done
  echo
  local home_rss home_hwm minimal_hwm
  for renderer in software mesa; do
    home_rss="" minimal_rss=""
    for row in "${COST_ROWS[@]}"; do
      read -r r state cpu tasks rss hwm threads <<< "$row"
      [ "$r" = "$renderer" ] || continue
      [ "$state" = home ] && home_rss=$rss home_hwm=$hwm
      [ "$state" = minimal ] && minimal_rss=$rss minimal_hwm=$hwm
    done
    [ -n "$home_rss" ] && [ -n "$minimal_rss" ] || continue
    printf '%s: client RSS with the home page / minimal window RSS = %.2fx (peak %.2fx)%s\n' \
      "$renderer" "$(awk -v a="$home_rss" -v b="$minimal_rss" 'BEGIN { print a / b }')" \
      "$(awk -v a="$home_hwm" -v b="$minimal_hwm" 'BEGIN { print a / b }')" \
      "$([ "$renderer" = software ] && echo "; goal <= 1.3x")"
  done
  echo "CPU: percent of one core over the state, the client and its reaped children;" \
    "tasks/s: processes and threads it started; peak: VmHWM so far."
}

# ---- Run -----------------------------------------------------------------------------------

started=$(date +%s)
build_world
note "world ready in $(($(date +%s) - started))s; case $CASE"
"case_$CASE"
echo "PASS [$CASE] in $(($(date +%s) - started))s"
