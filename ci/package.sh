#!/usr/bin/env bash
# Installs qel32 with `cmake --install --strip` and from its Debian package
# into temporary roots, and checks that both give a working, stripped tool,
# its manual page, its changelog, and its license in Debian's machine-readable
# copyright format; then lintian must find no error in the package but the
# placeholder maintainer address.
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
  check_changelog "$prefix"
  if readelf -S --wide "$prefix/bin/qel32" | grep -qE ' \.(symtab|debug_[a-z]+) '; then
    echo "$prefix/bin/qel32 is not stripped" >&2; exit 1
  fi
  check_copyright "$prefix/share/doc/qel32/copyright"
}

check_changelog() {  # PREFIX: a Debian changelog whose newest entry is the installed version
  local prefix=$1 version top
  version=$("$prefix/bin/qel32" --version | tr -d '\r' | sed 's/^qel32 ver//')
  top=$(zcat "$prefix/share/doc/qel32/changelog.gz" | sed -n 1p)
  [[ $top =~ ^qel32\ \($version\)\ [A-Za-z]+\;\ urgency= ]] ||
    { echo "the changelog's newest entry is \"$top\", not version $version" >&2; exit 1; }
}

check_copyright() {  # FILE: a machine-readable copyright file that carries LICENSE
  local file=$1 terms
  [ -f "$file" ] || { echo "no $file" >&2; exit 1; }
  [ "$(head -n 1 "$file")" = "Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/" ] ||
    { echo "$file does not begin with the copyright format's Format field" >&2; exit 1; }
  # The header stanza names the program; the Files stanza covers every file
  # with LICENSE's copyright holder and the Expat (MIT) terms.
  awk 'NR > 1 && /^$/ {exit} /^Upstream-Name: qel32$/ {found = 1} END {exit !found}' "$file" ||
    { echo "$file has no Upstream-Name: qel32 in its header stanza" >&2; exit 1; }
  local holder
  holder=$(sed -n 's/^Copyright (c) //p' LICENSE)
  awk -v holder="$holder" '
    /^$/ {stanza++; next}
    stanza == 1 && $0 == "Files: *" {files = 1}
    stanza == 1 && $0 == "Copyright: " holder {copyright = 1}
    stanza == 1 && $0 == "License: Expat" {license = 1}
    END {exit !(files && copyright && license)}' "$file" ||
    { echo "$file lacks a Files: * stanza with Copyright: $holder and License: Expat" >&2; exit 1; }
  # The License field's continuation lines, unindented (" ." is an empty
  # line), are LICENSE's terms word for word.
  terms=$(awk '
    /^License: Expat$/ {in_text = 1; next}
    in_text && !/^ / {exit}
    in_text && $0 == " ." {print ""; next}
    in_text && /^ *$/ {print "(a blank continuation line)"; next}
    in_text {print substr($0, 2)}' "$file")
  [ "$terms" = "$(sed -n '/^Permission is hereby granted/,$p' LICENSE)" ] ||
    { echo "the terms in $file differ from LICENSE" >&2; exit 1; }
}

cmake --install "$build" --prefix "$work/local" --strip >/dev/null
check_tree "$work/local"
echo "cmake --install --strip: ok"

(cd "$build" && cpack -G DEB -B "$work/pkg" >/dev/null)
deb=$(ls "$work"/pkg/qel32_*.deb)
dpkg-deb --field "$deb"
dpkg-deb --contents "$deb"
dpkg -x "$deb" "$work/root"
check_tree "$work/root/usr"
# The placeholder maintainer address draws two errors, in the control file
# and in the changelog's trailer; any other error fails, and so does a
# warning about the changelog, which the generated file must not draw.
address=$(dpkg-deb --field "$deb" Maintainer | sed 's/.*<\(.*\)>.*/\1/')
status=0
lintian --fail-on none "$deb" > "$work/lintian.txt" 2> "$work/lintian.err" || status=$?
[ $status = 0 ] || { echo "lintian failed to run (status $status):" >&2; cat "$work/lintian.err" >&2; exit 1; }
errors=$(grep -E '^E: |^W: .*changelog' "$work/lintian.txt" |
  grep -vxE "E: qel32: bogus-mail-host Maintainer $address|E: qel32: bogus-mail-host-in-debian-changelog $address .*" ||
  true)
[ -z "$errors" ] || { echo "lintian finds faults in $(basename "$deb"):"$'\n'"$errors" >&2; exit 1; }
echo "package $(basename "$deb"): ok, lintian finds no error but the placeholder maintainer address"
