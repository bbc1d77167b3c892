#!/usr/bin/env bash
# The screenshot tour: renders every screen and dialog of the desktop client, in English and
# Spanish, to PNG files, offscreen, against the reference service on loopback with demo
# accounts and servers. Nothing outside the build folder and a temporary folder is touched.
#
#   scripts/tour.sh [OUTPUT_DIR]      (default build/tour)
#
# VELMORA_BUILD_DIR picks the build folder (default build/default, configured when missing).
set -euo pipefail
cd "$(dirname "$0")/.."
readonly OUT=$(mkdir -p "${1:-build/tour}" && cd "${1:-build/tour}" && pwd)
readonly BUILD_DIR=${VELMORA_BUILD_DIR:-build/default}

bash scripts/install-deps.sh
if [ ! -f "$BUILD_DIR/build.ninja" ]; then
  cmake -S . -B "$BUILD_DIR" -G Ninja -DCMAKE_BUILD_TYPE=Debug
fi
cmake --build "$BUILD_DIR" --target velmora_tour velmora_service
readonly TOUR="$BUILD_DIR/tests/ui/velmora_tour"
readonly SERVICE="$BUILD_DIR/backend/velmora-service"

WORK=$(mktemp -d "${TMPDIR:-/tmp}/velmora-tour.XXXXXX")
readonly WORK
SERVICE_PID=""
cleanup() {
  if [ -n "$SERVICE_PID" ]; then
    kill -TERM "$SERVICE_PID" 2>/dev/null || true
    wait "$SERVICE_PID" 2>/dev/null || true
  fi
  rm -rf "$WORK"
}
trap cleanup EXIT
chmod 700 "$WORK"

# The service's certificate, for loopback only.
openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes \
  -keyout "$WORK/key.pem" -out "$WORK/cert.pem" -days 2 -subj /CN=localhost \
  -addext subjectAltName=DNS:localhost,IP:127.0.0.1 2>/dev/null

# Demo servers. Their addresses are loopback ones, so the client's latency probes stay on this
# machine; the service hands out configurations without touching any interface.
# Their connected users are fixed figures, so that busy and full servers show.
server() { # id name country code city address ping load premium users
  local key
  key=$(openssl rand -base64 32)
  cat <<JSON
    {"id": $1, "name": "$2", "country": "$3", "country_code": "$4", "city": "$5",
     "ip_address": "$6", "port": 51820, "ping": $7, "load": $8, "is_premium": $9,
     "interface": "wg-tour$1", "tunnel_subnet": "10.88.$1.0/24", "public_key": "$key",
     "provision": false, "connected_users": ${10}}
JSON
}
{
  echo '{"servers": ['
  server 1 "Lisbon 1" Portugal PT Lisbon 127.0.0.11 18 22 false 12; echo ,
  server 2 "Madrid 1" Spain ES Madrid 127.0.0.12 25 48 false 48; echo ,
  server 3 "Paris 1" France FR Paris 127.0.0.13 31 71 false 86; echo ,
  server 4 "Frankfurt Premium" Germany DE Frankfurt 127.0.0.14 40 15 true 100; echo ,
  server 5 "New York Premium" "United States" US "New York" 127.0.0.15 92 35 true 30; echo ,
  server 6 "Rome 1" Italy IT Rome 127.0.0.16 44 99 false 120
  echo ']}'
} > "$WORK/servers.json"

readonly PASSWORD="tour-$(openssl rand -hex 6)"
readonly FREE_EMAIL=ana@velmora.test
readonly PREMIUM_EMAIL=leo@velmora.test
"$SERVICE" init-db --data-dir "$WORK/data" >/dev/null
echo "$PASSWORD" | "$SERVICE" create-user "$FREE_EMAIL" "Ana Demo" --data-dir "$WORK/data" >/dev/null
echo "$PASSWORD" | "$SERVICE" create-user "$PREMIUM_EMAIL" "Leo Demo" --premium \
  --data-dir "$WORK/data" >/dev/null

"$SERVICE" serve --data-dir "$WORK/data" --cert "$WORK/cert.pem" --key "$WORK/key.pem" \
  --servers "$WORK/servers.json" --port 0 > "$WORK/service.log" 2>&1 &
SERVICE_PID=$!
API=""
for _ in $(seq 100); do
  API=$(grep -o 'https://[^ ]*/vpn-api/api' "$WORK/service.log" | head -n1 || true)
  [ -n "$API" ] && break
  kill -0 "$SERVICE_PID" 2>/dev/null || { cat "$WORK/service.log" >&2; exit 1; }
  sleep 0.1
done
[ -n "$API" ] || { echo "tour: the service did not start" >&2; exit 1; }

# 540 MB of the free account's 1 GB used, reported as a client would, so its figures are not
# all zero. Set again before each language: the connected screens count traffic against it.
free_usage() {
  "$SERVICE" reset-usage "$FREE_EMAIL" --data-dir "$WORK/data" >/dev/null
  local token
  token=$(curl -sf --cacert "$WORK/cert.pem" -H 'Content-Type: application/json' \
    -d "{\"email\":\"$FREE_EMAIL\",\"password\":\"$PASSWORD\"}" "$API/auth/login.php" |
    grep -o '"token":"[0-9a-f]*"' | cut -d'"' -f4)
  curl -sf --cacert "$WORK/cert.pem" -H 'Content-Type: application/json' \
    -H "X-Auth-Token: $token" -d '{"bytes_delta":566231040}' "$API/usage_report.php" >/dev/null
  curl -sf --cacert "$WORK/cert.pem" -X POST -H "X-Auth-Token: $token" "$API/auth/logout.php" \
    >/dev/null
}

for part in en es tray; do
  [ "$part" = tray ] || free_usage
  QT_QPA_PLATFORM=offscreen QT_QUICK_BACKEND=software \
    VELMORA_API_BASE="$API" VELMORA_CA_FILE="$WORK/cert.pem" \
    VELMORA_TOUR_FREE_EMAIL="$FREE_EMAIL" VELMORA_TOUR_PREMIUM_EMAIL="$PREMIUM_EMAIL" \
    VELMORA_TOUR_PASSWORD="$PASSWORD" \
    HOME="$WORK/home" XDG_CONFIG_HOME="$WORK/home/.config" XDG_RUNTIME_DIR="" \
    "$TOUR" "$OUT" "$part"
done
echo "tour: $(ls "$OUT"/*.png | wc -l) pictures in $OUT"
