#!/usr/bin/env bash
# Renders the manual page as man shows it on a UTF-8 terminal (C.UTF-8) and on
# a plain ASCII one (C), and checks what a reader sees: no groff warning on
# either, a table row for every conversion letter, every message of the tool
# as a heading with its English meaning beside it on both, and each example
# run on the sample file showing the tool's whole output.
set -euo pipefail
source "$(dirname "$0")/build.sh"
ensure_built qel32
# The page as installed: the build fills in the version.
page_source=$build/qel32.1
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
failed=0
fail() { echo "$*"; failed=1; }

# man picks the device from the locale: utf8 under C.UTF-8, ascii under C.
for pair in C.UTF-8:utf8 C:ascii; do
  locale=${pair%:*} device=${pair#*:}
  warnings=$(groff -k -T"$device" -ww -man -t -z "$page_source" 2>&1)
  [ -z "$warnings" ] || fail "groff -T$device warns:"$'\n'"$warnings"
  warnings=$(LC_ALL=$locale MANWIDTH=80 man -l "$page_source" 2>&1 >/dev/null)
  [ -z "$warnings" ] || fail "man under LC_ALL=$locale warns:"$'\n'"$warnings"
  LC_ALL=$locale MANWIDTH=80 man -l "$page_source" 2>/dev/null | col -bx > "$scratch/page.$locale"
done

page=$(sed 's/^ *//' "$scratch/page.C.UTF-8")
for letter in l L w W u U d D x X - b B h H _ e E s S; do
  grep -qE "^[$letter] +(1 byte|2 bytes|4 bytes|nothing) " <<<"$page" ||
    fail "the rendered page has no row for the letter '$letter'"
done

# The messages section: prose paragraphs, then one tagged paragraph per
# message, its heading at the section's indent and its body, which opens with
# the English meaning in quotes, further in. A heading the device cannot show
# leaves a body without one.
headings() {  # RENDERED-PAGE: prints each message heading; fails on a body without one
  awk -v open_quote=$'\xe2\x80\x9c' '
    /^MESSAGES$/ {in_section = 1; next}
    in_section && /^[A-Z]/ {exit}
    !in_section {next}
    /^$/ {first = ""; next}
    first == "" {
      first = $0
      if (first ~ /^              /) { print "a message entry has no heading" > "/dev/stderr"; bad = 1 }
      next
    }
    first != "done" && first !~ /^              / && /^              / {
      heading = first; sub(/^ +/, "", heading); body = $0; sub(/^ +/, "", body)
      if (substr(body, 1, 1) != "\"" && index(body, open_quote) != 1) {
        print "the entry \"" heading "\" does not open with its meaning in quotes" > "/dev/stderr"; bad = 1
      }
      print heading
    }
    {first = "done"}
    END {exit bad}' "$1"
}
messages=$(LC_ALL=C sed -n 's/^constexpr std::string_view k[A-Za-z]* = "\([^"]*[^ -~][^"]*\)";$/\1/p' app/messages.hpp)
[ -n "$messages" ] || fail "no message texts found in app/messages.hpp"
# A bad field's message is told around two numbers, line N and field M.
messages=$(LC_ALL=C awk '$0 == "行目" { getline rest; $0 = $0 "M" rest } { print }' <<<"$messages")
for locale in C.UTF-8 C; do
  if ! headings "$scratch/page.$locale" > "$scratch/headings.$locale"; then
    fail "the messages section under LC_ALL=$locale is incomplete"
  fi
  if [ "$(wc -l < "$scratch/headings.$locale")" != "$(wc -l <<<"$messages")" ]; then
    fail "under LC_ALL=$locale the messages section lists $(wc -l < "$scratch/headings.$locale") messages, the tool has $(wc -l <<<"$messages")"
  fi
done
if LC_ALL=C grep -q $'[\x80-\xff]' "$scratch/headings.C"; then
  fail "under LC_ALL=C a message heading is not plain ASCII"
fi
while IFS= read -r message; do
  # The open failure's message follows the file's name, a bad line's its
  # number.
  grep -qxE "(name|N)?$message" "$scratch/headings.C.UTF-8" ||
    fail "the message $message has no heading of its own on a UTF-8 terminal"
done <<<"$messages"

# Every example that converts the sample to standard output shows exactly
# what the tool writes, every line (man squeezes blank lines, so groff renders
# these at man's width), and at least one of them writes commas.
groff -k -Tutf8 -man -t -rLL=80n "$page_source" 2>/dev/null | col -bx | sed 's/^ *//' > "$scratch/examples"
formats=$(sed -n 's|^\$ qel32 \(/[^ ]*\) sample\.bin -$|\1|p' "$scratch/examples")
[ -n "$formats" ] || fail "the page has no example converting sample.bin to standard output"
commas=0
for format in $formats; do
  # Written to a file here: the same bytes as on standard output.
  "$build/qel32" "$format" examples/sample.bin "$scratch/out"
  tr -d '\r' < "$scratch/out" | expand > "$scratch/want"
  lines=$(wc -l < "$scratch/want")
  grep -A "$((lines + 1))" -xF -- "\$ qel32 $format sample.bin -" "$scratch/examples" | tail -n +2 > "$scratch/shown"
  # The output, then the blank line that ends the example.
  if ! { cat "$scratch/want"; echo; } | cmp -s - "$scratch/shown"; then
    fail "the $format example does not show the whole output:"$'\n'"$(diff "$scratch/want" "$scratch/shown")"
  fi
  grep -q , "$scratch/want" && commas=1
done
[ $commas = 1 ] || fail "no example on the page writes comma-separated values"

[ $failed = 0 ] && echo "manual page: no warnings under C.UTF-8 and C; letters, messages and examples render"
exit $failed
