#!/usr/bin/env bash
# Installs from Debian's archive whatever the build, the client and the tests need and
# the machine does not have yet. Safe to run again: installed packages are skipped.
set -euo pipefail

packages=(
  build-essential cmake ninja-build pkg-config git clang-format
  qt6-base-dev qt6-base-private-dev qt6-declarative-dev qcoro-qt6-dev qtkeychain-qt6-dev
  qt6-httpserver-dev
  qt6-svg-dev qt6-l10n-tools qt6-tools-dev qt6-translations-l10n
  qml6-module-qtquick qml6-module-qtquick-controls qml6-module-qtquick-layouts
  qml6-module-qtquick-window qml6-module-qtquick-templates qml6-module-qtquick-dialogs
  qml6-module-qtqml-workerscript qml6-module-qttest
  libbenchmark-dev libgtest-dev rapidjson-dev
  xvfb xauth libgl1-mesa-dri fonts-noto-color-emoji fonts-dejavu-core
  fonts-material-design-icons-iconfont
  trayer xdotool
  gnome-keyring dbus dbus-x11 libsecret-tools
  wireguard-tools wireguard-go iproute2 openssl libssl-dev procps libmnl-dev
  mingw-w64
  libsodium-dev libqt6sql6-sqlite libqt6sql6-psql postgresql
)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -eq 0 ]; then
  echo "All build and test packages are installed."
  exit 0
fi

sudo=""
if [ "$(id -u)" -ne 0 ]; then
  sudo="sudo"
fi
echo "Installing: ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
$sudo apt-get update -q
$sudo apt-get install -y -q --no-install-recommends "${missing[@]}"
