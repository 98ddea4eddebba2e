#!/usr/bin/env bash
# Renders the manual page as man shows it on a terminal and checks what a
# reader sees: no groff warning, a table row for every conversion letter, and
# the example output lines, made by the built tool from the sample file, at
# the terminal's tab stops.
set -euo pipefail
source "$(dirname "$0")/build.sh"
ensure_built qel32
# The page as installed: the build fills in the version.
page_source=$build/qel32.1

warnings=$(groff -k -Tutf8 -ww -man -t -z "$page_source" 2>&1)
[ -z "$warnings" ] || { echo "$warnings"; exit 1; }

page=$(MANWIDTH=80 man -l "$page_source" 2>/dev/null | col -b | expand | sed 's/^ *//')
failed=0
for letter in l L w W u U d D x X - b B h H _ e E s S; do
  if ! grep -qE "^[$letter] +(1 byte|2 bytes|4 bytes|nothing) " <<<"$page"; then
    echo "the rendered page has no row for the letter '$letter'"
    failed=1
  fi
done

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
for format in WwL h8; do
  "$build/qel32" "/$format" examples/sample.bin "$scratch/$format.txt"
  head -n 2 "$scratch/$format.txt" | tr -d '\r' | expand > "$scratch/want"
  while IFS= read -r line; do
    if ! grep -qxF -- "$line" <<<"$page"; then
      echo "the rendered /$format example lacks the line: $line"
      failed=1
    fi
  done < "$scratch/want"
done
[ $failed = 0 ] && echo "manual page: 20 letters and the example lines render"
exit $failed
