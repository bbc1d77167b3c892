#!/usr/bin/env bash
# Runs a command inside a private D-Bus session with an unlocked gnome-keyring, so the
# client's credential store is the real Secret Service and never the user's own.
set -euo pipefail
if [ "${VELMORA_IN_SESSION:-}" = "1" ]; then
  exec "$@"
fi
export VELMORA_IN_SESSION=1
exec dbus-run-session -- bash -c '
  set -e
  # An unlocked login keyring with a throwaway password; it lives in a temporary HOME-
  # independent data folder for this session only.
  export XDG_DATA_HOME=$(mktemp -d)
  eval "$(printf "velmora-test" | gnome-keyring-daemon --unlock --components=secrets)" >/dev/null
  export GNOME_KEYRING_CONTROL SSH_AUTH_SOCK
  "$@"
' bash "$@"
