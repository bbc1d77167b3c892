#!/usr/bin/env bash
# What staying connected costs: the real desktop client, signed in and connected through
# WireGuard (wireguard-go in a network namespace, provisioned by the reference service), under
# Xvfb with a tray host, for VELMORA_COST_SECONDS (default 60) in each state: home page,
# servers page, settings page, window hidden in the tray; with Qt's software renderer and
# with Mesa's OpenGL. Beside it the minimal Qt Quick Controls window of the start-up benchmark
# idles under the same renderer. Prints CPU (percent of one core, the client with its reaped
# children), the tasks it starts per second, resident memory and its peak, and one table with
# the goals: hidden <= 0.5 %; home page <= 5 % (software), <= 10 % (Mesa); home page memory
# <= 1.3x the minimal window (software). Then the drivers alone (bench/driver_tick_cost.cpp):
# the Windows driver's two wg.exe runs a tick through stand-ins, beside the Linux driver.
# Figures only: a goal missed is no failure, a broken run is. About 12 minutes at 60 s a state.
#
#   bench/bench_connected_cost.sh [BUILD_DIR]     (default build/release)
#
# Needs root (the end-to-end world of tests/e2e/run_e2e.sh); without it, says so and ends 0.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build/release}

if [ "$(id -u)" -ne 0 ]; then
  echo "SKIP bench_connected_cost: needs root (network namespaces and WireGuard)"
  exit 0
fi

# What only this benchmark uses, from Debian's archive: the display, the tray host, the
# pointer, the window tool's X library and a C compiler.
packages=(xvfb xauth libgl1-mesa-dri trayer xdotool python3-xlib gcc util-linux)
missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done
if [ ${#missing[@]} -gt 0 ]; then
  echo "Installing: ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -q
  apt-get install -y -q --no-install-recommends "${missing[@]}"
fi

exec bash tests/e2e/run_e2e.sh --client "$build/src/runner/velmoravpn" \
  --service "$build/backend/velmora-service" \
  --yardstick "$build/bench/startup/minimal_quick_window" \
  --tick-cost "$build/bench/driver_tick_cost" connected_cost
