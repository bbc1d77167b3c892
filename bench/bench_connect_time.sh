#!/usr/bin/env bash
# Connect benchmark: time from `velmoravpn connect` handing the server to the controller to
# the tunnel being reported connected, against a local WireGuard server (wireguard-go in a
# network namespace) provisioned by the reference service. The controller's first poll
# waits 1 s before it asks WireGuard, so 1000 ms is the floor; the target is at most 300 ms
# above it. Needs root; uses the end-to-end world of tests/e2e/run_e2e.sh.
#
#   bench/bench_connect_time.sh [BUILD_DIR]     (default build/release; VELMORA_BENCH_RUNS=7)
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build/release}
exec bash tests/e2e/run_e2e.sh --client "$build/src/runner/velmoravpn" \
  --service "$build/backend/velmora-service" connect_time
