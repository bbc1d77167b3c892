#!/usr/bin/env bash
# Installs what is missing, builds the optimised preset and runs the benchmarks.
# With arguments, runs only the benchmark executables named (e.g. bench_parse_servers).
# bench_servers_page draws the servers page offscreen with Qt's software renderer unless
# QT_QPA_PLATFORM / QT_QUICK_BACKEND say otherwise; it needs no display.
# bench_soak keeps a connection running for 10,000 statistics ticks (12 s here when the disk
# is idle, longer on a busy disk: every usage report flushes the store) and exits
# non-zero when its byte accounting fails, which stops this script.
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
fi
for name in "${names[@]}"; do
  echo "== $name"
  bash scripts/with-session.sh "build/release/bench/$name" --benchmark_counters_tabular=true
done
