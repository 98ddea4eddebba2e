#!/usr/bin/env bash
# Installs qel32 with `cmake --install` and from its Debian package into
# temporary roots, and checks that both give a working tool and manual page.
set -euo pipefail
source "$(dirname "$0")/build.sh"
root=$(pwd)
ensure_built qel32
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
expected=$'1\t215\t1700000000\r\n2\t-32\t1700000060\r\n3\t1024\t1700000120\r\n4\t-1\t1700000180\r\n5\t300\t1700000240\r'

check_tree() {  # PREFIX: bin/qel32 converts the sample, and man finds the page
  local prefix=$1
  # A name after a format must not begin with "/": the sample goes by a relative path.
  (cd "$root" && "$prefix/bin/qel32" /WwL examples/sample.bin "$work/out.txt")
  [ "$(cat "$work/out.txt")" = "$expected" ] || { echo "installed qel32 gave the wrong output" >&2; exit 1; }
  MANPATH="$prefix/share/man" man -w qel32 | grep -q "$prefix/share/man/man1/qel32.1.gz"
  MANPATH="$prefix/share/man" MANWIDTH=80 man qel32 2>/dev/null | grep -q "convert a binary file into a text table"
  [ -f "$prefix/share/doc/qel32/README.md" ]
}

cmake --install "$build" --prefix "$work/local" >/dev/null
check_tree "$work/local"
echo "cmake --install: ok"

(cd "$build" && cpack -G DEB -B "$work/pkg" >/dev/null)
deb=$(ls "$work"/pkg/qel32_*.deb)
dpkg-deb --field "$deb"
dpkg-deb --contents "$deb"
dpkg -x "$deb" "$work/root"
check_tree "$work/root/usr"
echo "package $(basename "$deb"): ok"
