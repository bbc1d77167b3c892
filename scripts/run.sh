#!/usr/bin/env bash
# The demo in one command: installs what is missing, builds the client and the reference
# service, and starts both on this machine with a demo account and three demo servers
# (scripts/demo.sh says what it does; as root the servers are real WireGuard servers in
# network namespaces). Everything it starts stops when the client exits.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
cmake --preset release
cmake --build --preset release --target velmoravpn velmora_service

# A folder for the demo's data, and a D-Bus session with a keyring of its own, so the demo's
# session token never meets the user's own keyring; both go when the demo ends.
demo_dir=$(mktemp -d "${TMPDIR:-/tmp}/velmora-demo.XXXXXX")
export VELMORA_DEMO_DIR=$demo_dir TMPDIR=$demo_dir
unset VELMORA_IN_SESSION
exec bash scripts/with-session.sh bash scripts/demo.sh build/release
