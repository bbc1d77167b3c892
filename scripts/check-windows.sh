#!/usr/bin/env bash
# Compile-checks the Windows-only parts of the executable on Linux, since they are not
# built here: the plain Win32 sources with mingw-w64, the Qt glue against the host's Qt
# headers, the resource script with windres (whose result is read back and checked), a
# link of both into a GUI program, the icon file's format, and, given a host build folder
# (scripts/check-windows.sh BUILD_DIR), every client source as mingw-w64 sees it. Exits 77
# when mingw-w64 is missing, so ctest reports a skip; with VELMORA_REQUIRE_ALL_TESTS=1 (CI)
# that is a failure.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
win="$root/src/runner/win"
gxx=x86_64-w64-mingw32-g++
windres=x86_64-w64-mingw32-windres

if ! command -v "$gxx" >/dev/null || ! command -v "$windres" >/dev/null; then
  if [ "${VELMORA_REQUIRE_ALL_TESTS:-}" = 1 ]; then
    echo "FAIL: mingw-w64 is not installed (scripts/install-deps.sh installs it), and every" \
      "test must run (VELMORA_REQUIRE_ALL_TESTS=1)"
    exit 1
  fi
  echo "mingw-w64 is not installed (scripts/install-deps.sh installs it): skipped"
  exit 77
fi

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
failed=0
fail() {
  echo "FAIL: $*"
  failed=1
}

# Same definitions as the Windows build (src/runner/CMakeLists.txt).
defines=(-DUNICODE -D_UNICODE -DWIN32_LEAN_AND_MEAN -DNOMINMAX -D_WIN32_WINNT=0x0A00)
warnings=(-Wall -Wextra -Wpedantic -Werror)

plain=0
for source in "$win"/*.cpp; do
  name="$(basename "$source")"
  if grep -qE '^#include <Q' "$source"; then
    # Qt glue: no Windows headers of its own, so the host compiler and Qt check it.
    if command -v pkg-config >/dev/null && pkg-config --exists Qt6Gui; then
      # shellcheck disable=SC2046
      if g++ -std=c++20 -fsyntax-only -fPIC "${warnings[@]}" \
          $(pkg-config --cflags Qt6Gui) "$source"; then
        echo "ok   $name (Qt glue, host compiler)"
      else
        fail "$name"
      fi
    elif [ "${VELMORA_REQUIRE_ALL_TESTS:-}" = 1 ]; then
      fail "$name: no Qt 6 development files for the host compiler (pkg-config Qt6Gui)"
    else
      echo "skip $name (no Qt 6 development files for the host compiler)"
    fi
    continue
  fi
  plain=$((plain + 1))
  if "$gxx" -std=c++20 -fsyntax-only "${warnings[@]}" "${defines[@]}" "$source"; then
    echo "ok   $name (mingw-w64)"
  else
    fail "$name"
  fi
done
[ "$plain" -gt 0 ] || fail "no plain Win32 sources found in $win"

# The icon: one 256 x 256 image of 32 bits per pixel.
ico="$root/assets/app_icon.ico"
if [ -f "$ico" ]; then
  read -r -a head <<<"$(od -An -tu1 -N14 "$ico")"
  # reserved(2) type(2) count(2) | width height colours reserved planes(2) bits(2)
  expected="0 0 1 0 1 0 0 0 0 0 1 0 32 0"
  if [ "${head[*]}" = "$expected" ]; then
    echo "ok   app_icon.ico (one 256 x 256 image, 32 bits per pixel)"
  else
    fail "app_icon.ico header is '${head[*]}', expected '$expected'"
  fi
else
  fail "$ico is missing"
fi

rc="$win/velmora_vpn.rc"
if "$windres" -I "$win" "${defines[@]}" -O coff -o "$work/resources.o" "$rc"; then
  echo "ok   velmora_vpn.rc (windres)"
  # Read the compiled resources back and check what Windows will see.
  "$windres" -i "$work/resources.o" -O rc -o "$work/decompiled.rc"
  expect() {
    if grep -qF -- "$1" "$work/decompiled.rc"; then
      echo "ok   resource: $1"
    else
      fail "compiled resources lack: $1"
    fi
  }
  expect '101 14 /* RT_GROUP_ICON */'
  expect 'Has 1 elements'
  expect '"\000\000\000\000", 1, 32,'
  expect 'FILEVERSION 1, 2, 2, 22'
  expect 'PRODUCTVERSION 1, 2, 2, 22'
  expect 'BLOCK "040904E4"'
  expect 'VALUE "CompanyName", "Velmora VPN"'
  expect 'VALUE "FileDescription", "Velmora VPN"'
  expect 'VALUE "ProductName", "Velmora VPN"'
  expect 'VALUE "InternalName", "VelmoraVPN"'
  expect 'VALUE "OriginalFilename", "VelmoraVPN.exe"'
  expect 'VALUE "FileVersion", "1.2.2+22"'
  expect 'VALUE "ProductVersion", "1.2.2+22"'
  expect 'VALUE "Translation", 0x409, 1252'
  expect '1 24 /* RT_MANIFEST */'
  expect 'requireAdministrator'
else
  fail "velmora_vpn.rc"
fi

# Link the plain sources and the resources into a GUI program, as the Windows build does
# (same libraries as src/runner/CMakeLists.txt), with a stand-in for the Qt entry point that
# calls everything they export. This catches a missing library or a clashing resource.
if [ -f "$work/resources.o" ] && [ "$failed" -eq 0 ]; then
  cat >"$work/link_check.cpp" <<'CPP'
#include "command_line.h"
#include "process_setup.h"
#include "window_appearance.h"

#include <cstdio>

int main()
{
    const WindowsHost::ProcessScope process;
    for (const std::string &argument : WindowsHost::commandLineArgumentsUtf8())
        std::puts(argument.c_str());
    WindowsHost::applySystemTheme(nullptr);
    WindowsHost::applyApplicationIcon(nullptr);
    return WindowsHost::colourisationChangeTarget(nullptr) == nullptr ? 0 : 1;
}
CPP
  plain_sources=()
  for source in "$win"/*.cpp; do
    grep -qE '^#include <Q' "$source" || plain_sources+=("$source")
  done
  if "$gxx" -std=c++20 "${warnings[@]}" "${defines[@]}" -I "$win" -mwindows \
      -o "$work/VelmoraVPN.exe" "$work/link_check.cpp" "${plain_sources[@]}" "$work/resources.o" \
      -ldwmapi -lole32 -lshell32 -ladvapi32 -luser32; then
    headers="$(x86_64-w64-mingw32-objdump -p "$work/VelmoraVPN.exe")"
    if grep -q 'Subsystem.*(Windows GUI)' <<<"$headers"; then
      echo "ok   linked a Windows GUI program with the resources"
    else
      fail "the linked program is not a Windows GUI program"
    fi
    embedded="$("$windres" -i "$work/VelmoraVPN.exe" -O rc)"
    manifests="$(grep -c 'RT_MANIFEST' <<<"$embedded" || true)"
    [ "$manifests" = 1 ] || fail "the linked program has $manifests manifests, expected 1"
  else
    fail "linking the plain sources with the resources"
  fi
fi

# The manifest, as embedded.
manifest="$win/velmora_vpn.manifest"
for needle in 'level="requireAdministrator"' 'uiAccess="false"' '>PerMonitorV2<' \
  '{8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a}'; do
  if grep -qF -- "$needle" "$manifest"; then
    echo "ok   manifest: $needle"
  else
    fail "manifest lacks $needle"
  fi
done

# Every client source, the Windows branches of src/runner/main.cpp included, as mingw-w64
# sees it: syntax only, against the host's Qt headers (the same API on both systems) and the
# host build's moc output, with the Windows build's definitions. Needs the host build folder
# (BUILD_DIR, the first argument; ctest passes it) for the generated files.
build="${1:-}"
if [ -n "$build" ] && [ -d "$build/src" ]; then
  qt=/usr/include/x86_64-linux-gnu/qt6
  includes="$work/include"
  mkdir -p "$includes"
  # Headers the host keeps directly under /usr/include, which mingw-w64 does not search.
  ln -s /usr/include/qt6keychain "$includes/qt6keychain"
  ln -s /usr/include/rapidjson "$includes/rapidjson"
  flags=(-std=c++20 -fsyntax-only "${defines[@]}" -DVELMORA_API_BASE_DEFAULT='"https://localhost/api"'
    -DVELMORA_VERSION='"0.0.0"' -DVELMORA_CREDENTIAL_HELPER='"velmora-credentials.exe"'
    -I"$root/src" -I"$includes" -I"$qt"
    -I/usr/include/qcoro6 -I/usr/include/qcoro6/qcoro -I/usr/include/qcoro6/QCoro)
  for module in QtCore QtGui QtNetwork QtQml QtQmlIntegration QtQuick QtQuickControls2 \
    QtWidgets QtDBus QtHttpServer QtWebSockets; do
    flags+=(-I"$qt/$module")
  done
  while IFS= read -r generated; do
    flags+=(-I"$generated")
  done < <(find "$build/src" -type d -path '*_autogen/include' | sort)
  mapfile -t sources < <(find "$root/src" -name '*.cpp' -not -path '*/runner/win/*' | sort)
  check_one() {
    local source="${*: -1}" out
    if out="$("$gxx" "${@:1:$#-1}" "$source" 2>&1)"; then
      echo "ok   ${source#"$root/"} (whole client, mingw-w64)"
    else
      echo "FAIL: ${source#"$root/"} under mingw-w64"
      grep -E ': error|fatal error' <<<"$out" | head -5
    fi
  }
  export -f check_one
  export gxx root
  # Two at a time (xargs adds the source last). Qt's own headers warn about dllimport
  # redeclarations under mingw-w64: those warnings are Qt's, and are not shown.
  results="$(printf '%s\0' "${sources[@]}" |
    xargs -0 -n 1 -P 2 bash -c 'check_one "$@"' _ "${flags[@]}")"
  echo "$results"
  count="$(grep -c '^ok .*whole client' <<<"$results" || true)"
  grep -q '^FAIL' <<<"$results" && failed=1
  [ "$count" -eq "${#sources[@]}" ] || fail "only $count of ${#sources[@]} client sources compiled"
elif [ "${VELMORA_REQUIRE_ALL_TESTS:-}" = 1 ]; then
  fail "no host build folder given: the whole-client check needs its generated files"
else
  echo "skip the whole client (no host build folder given)"
fi

if [ "$failed" -ne 0 ]; then
  echo "Windows compile check failed"
  exit 1
fi
echo "Windows compile check passed"
