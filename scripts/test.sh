#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test twice: once in a plain debug build,
# once under AddressSanitizer and UndefinedBehaviorSanitizer. A test that cannot run here
# (no root, no /dev/net/tun, ...) is skipped and says why; with VELMORA_REQUIRE_ALL_TESTS=1 in
# the environment (CI sets it) it fails instead.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh

for preset in default asan; do
  echo "== $preset: configure and build"
  cmake --preset "$preset"
  cmake --build --preset "$preset"
  echo "== $preset: tests"
  bash scripts/with-session.sh ctest --preset "$preset" "$@"
done
