#!/usr/bin/env bash
# Builds the static 32-bit Windows executable and runs the end-to-end suite
# against it under Wine. On a kernel that cannot execute 32-bit code at all
# (no IA-32 emulation), 32-bit Wine cannot start; then the same sources are
# built as a 64-bit executable and tested under 64-bit Wine instead, and the
# script says so loudly.
# Needs g++-mingw-w64-i686-posix, wine, wine32 (and g++-mingw-w64-x86-64-posix,
# wine64 for the fallback).
set -euo pipefail
cd "$(dirname "$0")/.."
[ -x build/release/tests/qel32_cli_tests ] || { cmake --preset release && cmake --build --preset release; }

build() {  # PRESET OBJDUMP: builds and checks that only system DLLs are imported
  cmake --preset "$1" >/dev/null
  cmake --build --preset "$1"
  local dlls
  dlls=$("$2" -p "build/$1/qel32.exe" | awk '/DLL Name/ {print $3}' | sort | tr '\n' ' ')
  echo "build/$1/qel32.exe imports: $dlls"
  [ "$dlls" = "KERNEL32.dll msvcrt.dll " ] || { echo "unexpected DLL imports" >&2; exit 1; }
}

build windows i686-w64-mingw32-objdump

# Debian keeps wineserver out of PATH.
export PATH="$PATH:/usr/lib/wine"
if /usr/lib/wine/wineserver32 --version >/dev/null 2>&1; then
  preset=windows arch=win32
else
  cat <<'MSG'
############################################################################
# This kernel cannot execute 32-bit x86 programs, so 32-bit Wine cannot    #
# run build/windows/qel32.exe here. It was built and its imports checked;  #
# the end-to-end suite now runs against the 64-bit build of the same       #
# sources under 64-bit Wine instead.                                       #
############################################################################
MSG
  build windows64 x86_64-w64-mingw32-objdump
  preset=windows64 arch=win64
fi

WINEPREFIX=$(mktemp -d)
export WINEPREFIX WINEARCH=$arch WINEDEBUG=-all
export WINEDLLOVERRIDES="winemenubuilder.exe=d;winedbg.exe=d;mscoree=d;mshtml=d"
trap 'wineserver -k || true; rm -rf "$WINEPREFIX"' EXIT
# One persistent server and a warm-up, or every run pays seconds of start-up.
wineserver -p
"$([ "$arch" = win64 ] && echo wine64 || echo wine)" cmd /c exit >/dev/null 2>&1 || true
ctest --preset "$preset"
