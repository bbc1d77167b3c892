#!/usr/bin/env bash
# Redraws the client's artwork, assets/logo.png and assets/app_icon.ico, with the small Qt
# tool in tools/make_assets. The results are committed; run this only to change them.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

cmake -S "$root/tools/make_assets" -B "$work" -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$work" >/dev/null
"$work/make_assets" "$root/assets"
