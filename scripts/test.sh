#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test twice: once in a plain debug build,
# once under AddressSanitizer and UndefinedBehaviorSanitizer.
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
