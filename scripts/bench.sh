#!/usr/bin/env bash
# Installs what is missing, builds the optimised preset and runs the benchmarks.
# With arguments, runs only the benchmark executables named (e.g. bench_parse_servers).
# bench_servers_page draws the servers page offscreen with Qt's software renderer unless
# QT_QPA_PLATFORM / QT_QUICK_BACKEND say otherwise; it needs no display.
# bench_soak keeps a connection running for 10,000 statistics ticks (12 s here when the disk
# is idle, longer on a busy disk: every usage report flushes the store) and exits
# non-zero when its byte accounting fails, which stops this script.
# bench_connected_cost (bench/bench_connected_cost.sh, about 12 minutes) measures the desktop
# client while it stays connected through real WireGuard; it runs as root only and says so
# otherwise.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
cmake --preset release
cmake --build --preset release
names=("$@")
if [ ${#names[@]} -eq 0 ]; then
  for exe in build/release/bench/bench_*; do
    [ -x "$exe" ] && [ -f "$exe" ] && names+=("$(basename "$exe")")
  done
  names+=(bench_connected_cost)
fi
for name in "${names[@]}"; do
  echo "== $name"
  if [ "$name" = bench_connected_cost ]; then
    # Its own world: namespaces, a D-Bus session and a display of its own.
    bash bench/bench_connected_cost.sh build/release
    continue
  fi
  bash scripts/with-session.sh "build/release/bench/$name" --benchmark_counters_tabular=true
done
