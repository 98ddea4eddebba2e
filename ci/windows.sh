#!/usr/bin/env bash
# The program's own platform: builds the static 32-bit qel32.exe, runs the
# whole end-to-end suite against it under Wine (QEL32_WINDOWS_RUNS times,
# default 3, to show it is not flaky), then builds the release zip, checks
# that it holds the exe, the README and the license, and converts the sample
# with the exe unzipped from it.
#
# A kernel without IA-32 emulation cannot start 32-bit Wine's Linux side;
# then qemu's i386 user-mode emulator is registered for 32-bit ELF programs
# (root only; a registration does not survive a reboot). Wine runs in a
# 64-bit prefix: its helpers then run natively and only the program and its
# loader are emulated.
#
# Needs g++-mingw-w64-i686-posix, wine, wine64, wine32:i386,
# wine32-preloader:i386, qemu-user-static, file and unzip (.ci/run installs them).
# QEL32_PRESET names the host build (default release), QEL32_WINDOWS_PRESET
# the Windows one (default windows).
set -euo pipefail
source "$(dirname "$0")/build.sh"
# The Windows preset whose end-to-end runner is this build's.
windows_preset=${QEL32_WINDOWS_PRESET:-windows}
windows_build=build/$windows_preset
runs=${QEL32_WINDOWS_RUNS:-3}
fail() { echo "windows.sh: $*" >&2; exit 1; }

ensure_built tests/qel32_cli_tests

cmake --preset "$windows_preset" >/dev/null
cmake --build --preset "$windows_preset"
exe=$windows_build/qel32.exe
echo "$exe: $(file -b "$exe")"
file -b "$exe" | grep -q '^PE32 executable.*Intel 80386' || fail "$exe is not a 32-bit x86 program"
dlls=$(i686-w64-mingw32-objdump -p "$exe" | awk '/DLL Name/ {print $3}' | sort | tr '\n' ' ')
echo "$exe imports: $dlls"
[ "$dlls" = "KERNEL32.dll msvcrt.dll " ] || fail "unexpected DLL imports"
strings -el "$exe" | grep -qx 'ProductVersion' || fail "$exe has no version resource"
grep -q 'longPathAware' "$exe" || fail "$exe has no manifest declaring long-path awareness"

# Debian keeps wineserver out of PATH.
export PATH="$PATH:/usr/lib/wine"
# Runs the exe's process tree; see below.
pin=()
if ! wineserver32 --version >/dev/null 2>&1; then
  binfmt=/proc/sys/fs/binfmt_misc
  [ -e $binfmt/register ] || mount -t binfmt_misc binfmt_misc $binfmt ||
    fail "cannot mount binfmt_misc (needs root), so 32-bit Wine cannot start"
  [ -x /usr/bin/qemu-i386-static ] || fail "qemu-user-static is not installed"
  if [ ! -e $binfmt/qemu-i386 ]; then
    printf '%s' ':qemu-i386:M::\x7fELF\x01\x01\x01\x00\x00\x00\x00\x00\x00\x00\x00\x00\x02\x00\x03\x00:\xff\xff\xff\xff\xff\xff\xff\x00\xff\xff\xff\xff\xff\xff\xff\xff\xfe\xff\xff\xff:/usr/bin/qemu-i386-static:F' \
      > $binfmt/register || fail "cannot register qemu-i386 for 32-bit programs"
  fi
  wineserver32 --version >/dev/null 2>&1 ||
    fail "32-bit Wine still cannot start: $(wineserver32 --version 2>&1 | head -n 1)"
  echo "32-bit Wine runs under qemu-i386 (binfmt_misc)"
fi
# qemu-i386 7.2 with Wine crashes any 32-bit program that runs three threads
# at once, even plain CreateThread ones. On one CPU qel32 runs two, each
# reading, converting and writing blocks in turn.
if grep -qsx enabled /proc/sys/fs/binfmt_misc/qemu-i386; then
  pin=(taskset -c 0)
  echo "32-bit programs run under qemu-i386: the exe runs on one CPU (taskset -c 0), with two threads"
fi

WINEPREFIX=$(mktemp -d)
export WINEPREFIX WINEARCH=win64 WINEDEBUG=-all
export WINEDLLOVERRIDES="winemenubuilder.exe=d;winedbg.exe=d;mscoree=d;mshtml=d"
scratch=$(mktemp -d)
trap 'wineserver -k || true; rm -rf "$WINEPREFIX" "$scratch"' EXIT
# One persistent server and a warm-up, or every run pays seconds of start-up
# (and the first one writes the prefix's notes to stderr).
wineserver -p
wine64 cmd /c exit >/dev/null 2>&1 || true

for ((r = 1; r <= runs; r++)); do
  echo "-- end-to-end suite against $exe under Wine, run $r of $runs"
  "${pin[@]}" ctest --preset "$windows_preset"
done

(cd "$windows_build" && cpack -G ZIP >/dev/null)
version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$windows_build/CMakeCache.txt")
zip=$windows_build/qel32-$version-win32.zip
[ -f "$zip" ] || fail "cpack made no $zip"
unzip -q "$zip" -d "$scratch/unzipped"
for f in qel32.exe README.md LICENSE.txt; do
  [ -f "$scratch/unzipped/$f" ] || fail "$zip lacks $f"
done
cmp -s "$scratch/unzipped/LICENSE.txt" LICENSE || fail "the LICENSE.txt in $zip differs from LICENSE"
cp examples/sample.bin "$scratch/"
(cd "$scratch" && "${pin[@]}" wine unzipped/qel32.exe /WwL sample.bin table.txt)
"$build/qel32" /WwL examples/sample.bin "$scratch/want.txt"
cmp "$scratch/table.txt" "$scratch/want.txt" || fail "the unzipped exe converts the sample differently"
echo "$zip: $(unzip -Z1 "$zip" | tr '\n' ' ')— the unzipped exe converts the sample like the Linux build"
