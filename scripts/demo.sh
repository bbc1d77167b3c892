#!/usr/bin/env bash
# The demo behind scripts/run.sh: the reference service on loopback with a certificate of
# its own, a demo account and three demo servers, and the client pointed at it. Run as
# root, each demo server is a real WireGuard server (wireguard-go) in a network namespace
# of the demo's own, so Connect brings a real tunnel up.
#
#   demo.sh [BUILD_DIR]      (default build/release; run.sh passes it)
#
# With a display ($DISPLAY or $WAYLAND_DISPLAY) the desktop client starts; without one the
# command-line client signs in, shows its status, and a shell opens where `velmoravpn`
# talks to the demo. Everything started here is stopped when the client (or that shell)
# ends, or on Ctrl-C.
#
# What it changes on the machine, as root: three veth interfaces to the demo namespaces
# (198.18.101.0/24 to 198.18.103.0/24) and, while connected, the tunnel's own routes to the
# demo tunnel subnets (198.19.101.0/24 to 198.19.103.0/24). The demo configurations carry
# no DNS line and no default route, so the machine's own routes and DNS stay as they are.
set -euo pipefail
cd "$(dirname "$0")/.."
readonly SOURCE_DIR=$PWD
BUILD_DIR=$(cd "${1:-build/release}" && pwd)
readonly BUILD_DIR
readonly CLIENT="$BUILD_DIR/src/runner/velmoravpn"
readonly SERVICE="$BUILD_DIR/backend/velmora-service"
for program in "$CLIENT" "$SERVICE"; do
  [ -x "$program" ] || { echo "demo: $program is not built (scripts/run.sh builds it)" >&2; exit 1; }
done

# shellcheck source=lib-netns.sh
source "$SOURCE_DIR/scripts/lib-netns.sh"

# The demo's folder: run.sh makes it (and points TMPDIR at it, so the session's keyring
# lands there too); made here when the script runs on its own.
if [ -n "${VELMORA_DEMO_DIR:-}" ]; then
  DEMO=$VELMORA_DEMO_DIR
else
  DEMO=$(mktemp -d "${TMPDIR:-/tmp}/velmora-demo.XXXXXX")
fi
readonly DEMO
readonly EMAIL=demo@velmora.test
PASSWORD="demo-$(openssl rand -hex 6)"
readonly PASSWORD
SERVICE_PID=""
TUNNEL_WAS_UP=no

say() { echo "demo: $*"; }

cleanup() {
  trap - EXIT INT TERM
  echo
  say "stopping"
  # The demo's tunnel goes first, through the client, so nothing of it is left on the host.
  if [ "$TUNNEL_WAS_UP" = no ] && ip link show velmoravpn >/dev/null 2>&1; then
    timeout 15 "$DEMO/bin/velmoravpn" disconnect >/dev/null 2>&1 ||
      ip link delete velmoravpn 2>/dev/null || true
  fi
  if [ -n "$SERVICE_PID" ]; then
    kill -TERM "$SERVICE_PID" 2>/dev/null || true
    wait "$SERVICE_PID" 2>/dev/null || true
  fi
  if [ ${#NETNS_MADE[@]} -gt 0 ]; then
    netns_teardown
  fi
  rm -rf "$DEMO"
  say "stopped; nothing of the demo is left"
}
trap cleanup EXIT
trap 'exit 130' INT
trap 'exit 143' TERM

mkdir -p "$DEMO/service" "$DEMO/keys" "$DEMO/config" "$DEMO/bin"
chmod 700 "$DEMO"

# ---- Local WireGuard servers (root only) ---------------------------------------------------

readonly SERVER_NAMES=("Lisbon Demo" "Madrid Demo" "Frankfurt Demo")
readonly SERVER_CITIES=(Lisbon Madrid Frankfurt)
readonly SERVER_COUNTRIES=(Portugal Spain Germany)
readonly SERVER_CODES=(PT ES DE)
readonly SERVER_PREMIUM=(false false true)
WIREGUARD=no
if why=$(netns_missing); then
  if ip link show velmoravpn >/dev/null 2>&1; then
    TUNNEL_WAS_UP=yes
    say "a velmoravpn tunnel is already up on this machine; the demo leaves it alone and"
    say "cannot bring its own up. Take it down first for a connecting demo."
  else
    WIREGUARD=yes
  fi
else
  say "without $why the demo servers are listed and hand out configurations, but"
  say "Connect cannot bring a tunnel up. Run scripts/run.sh as root for real tunnels."
fi

public_keys=()
addresses=()
if [ $WIREGUARD = yes ]; then
  say "starting three WireGuard servers in network namespaces"
  for i in 1 2 3; do
    ns="velmora-demo-$i"
    netns_add "$ns"
    netns_link "" "velmora-demo$i" "198.18.10$i.2/24" "$ns" eth0 "198.18.10$i.1/24"
    netns_wg_server "$ns" "vdemo$i" 51820 "198.19.10$i.1/24" "$DEMO/keys/server$i" \
      "$DEMO/wireguard-go-$i.log"
    public_keys[i]=$NETNS_PUBLIC_KEY
    addresses[i]="198.18.10$i.1"
  done
else
  # Configurations are handed out without touching any interface; the catalogue points at
  # loopback, so the latency probes stay on this machine.
  for i in 1 2 3; do
    public_keys[i]=$(openssl rand -base64 32)
    addresses[i]=127.0.0.1
  done
fi

{
  echo '{'
  echo "  \"wg_path\": \"$(command -v wg || echo /usr/bin/wg)\","
  echo "  \"ip_path\": \"$(command -v ip || echo /usr/sbin/ip)\","
  echo '  "servers": ['
  for i in 1 2 3; do
    [ "$i" -eq 1 ] || echo '    ,'
    cat <<EOF
    {"id": $i, "name": "${SERVER_NAMES[i - 1]}", "country": "${SERVER_COUNTRIES[i - 1]}",
     "country_code": "${SERVER_CODES[i - 1]}", "city": "${SERVER_CITIES[i - 1]}",
     "ip_address": "${addresses[i]}", "port": 51820, "load": $((i * 15)),
     "is_premium": ${SERVER_PREMIUM[i - 1]},
     "interface": "vdemo$i", $([ $WIREGUARD = yes ] && echo "\"netns\": \"velmora-demo-$i\",")
     "tunnel_subnet": "198.19.10$i.0/24", "server_address": "198.19.10$i.1",
     "public_key": "${public_keys[i]}", "dns": null, "allowed_ips": "198.19.10$i.0/24",
     "provision": $([ $WIREGUARD = yes ] && echo true || echo false)}
EOF
  done
  echo '  ]'
  echo '}'
} > "$DEMO/service/servers.json"

# ---- The service ---------------------------------------------------------------------------

say "starting the reference service on loopback"
openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes \
  -keyout "$DEMO/service/key.pem" -out "$DEMO/service/cert.pem" -days 7 \
  -subj /CN=localhost -addext subjectAltName=DNS:localhost,IP:127.0.0.1 2>/dev/null
admin() { "$SERVICE" "$@" --data-dir "$DEMO/service"; }
admin init-db >/dev/null
printf '%s\n' "$PASSWORD" | admin create-user "$EMAIL" "Demo User" >/dev/null
"$SERVICE" serve --data-dir "$DEMO/service" --servers "$DEMO/service/servers.json" \
  --cert "$DEMO/service/cert.pem" --key "$DEMO/service/key.pem" --port 0 \
  > "$DEMO/service.log" 2>&1 &
SERVICE_PID=$!
for _ in $(seq 100); do
  grep -q "^listening on" "$DEMO/service.log" && break
  kill -0 "$SERVICE_PID" 2>/dev/null || { cat "$DEMO/service.log" >&2; exit 1; }
  sleep 0.1
done
API_BASE=$(sed -n 's/^listening on //p' "$DEMO/service.log")
[ -n "$API_BASE" ] || { say "the service did not start"; cat "$DEMO/service.log" >&2; exit 1; }

# The client with the demo's service, certificate, settings folder and session; usage is
# reported every 5 s instead of 30 so the data figures move while you watch.
cat > "$DEMO/bin/velmoravpn" <<EOF
#!/bin/sh
export VELMORA_API_BASE='$API_BASE'
export VELMORA_CA_FILE='$DEMO/service/cert.pem'
export XDG_CONFIG_HOME='$DEMO/config'
export DBUS_SESSION_BUS_ADDRESS='${DBUS_SESSION_BUS_ADDRESS:-}'
export VELMORA_USAGE_REPORT_MS=5000
exec '$CLIENT' "\$@"
EOF
chmod 755 "$DEMO/bin/velmoravpn"

cat <<EOF

  Velmora VPN demo
  service:   $API_BASE (log: $DEMO/service.log)
  account:   $EMAIL
  password:  $PASSWORD
  servers:   ${SERVER_NAMES[0]}, ${SERVER_NAMES[1]}, ${SERVER_NAMES[2]} (premium)$(
    [ $WIREGUARD = yes ] && echo ", real WireGuard in namespaces")

EOF

# ---- The client ----------------------------------------------------------------------------

if [ -n "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ]; then
  say "starting the desktop client; sign in with the account above. Quitting it ends the demo."
  status=0
  "$DEMO/bin/velmoravpn" || status=$?
  exit $status
fi

say "no display: the command-line client signs in and shows its status"
printf '%s\n' "$PASSWORD" | "$DEMO/bin/velmoravpn" login "$EMAIL"
"$DEMO/bin/velmoravpn" status || true
cat <<EOF

  Try it with the command-line client:
    velmoravpn servers           the servers with their latency; * marks the best
    velmoravpn connect           connects to the best server and stays; Ctrl-C disconnects
    velmoravpn status            from another terminal while connected
    velmoravpn --help            everything else
  (outside this shell: $DEMO/bin/velmoravpn)

EOF
if [ -t 0 ]; then
  say "a shell for the demo; leave it (exit) to stop the demo"
  cat > "$DEMO/bashrc" <<EOF
[ -f ~/.bashrc ] && . ~/.bashrc
export PATH='$DEMO/bin':"\$PATH"
PS1='(velmora-demo) \w\$ '
EOF
  bash --rcfile "$DEMO/bashrc" -i || true
else
  say "running until Ctrl-C or SIGTERM"
  while kill -0 "$SERVICE_PID" 2>/dev/null; do
    sleep 1
  done
  say "the service ended"
fi
