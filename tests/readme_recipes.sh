#!/usr/bin/env bash
# Usage: readme_recipes.sh QEL32 [README]
# Each README code block that opens with "$ qel32 ARGS -" must show exactly
# what the command prints: every line of the output, TABs as TABs, and
# nothing more. The commands run from the project root, where their sample
# file lives; each line of the block stands for that line followed by CR LF.
set -euo pipefail
tool=$(realpath "$1")
cd "$(dirname "$0")/.."
readme=${2:-README.md}
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

# Split the recipes out: recipe.N.command holds the command line after the
# prompt, recipe.N.shown the block's other lines.
awk -v dir="$scratch" '
  /^```/ {
    if (in_block) { in_block = 0; recipe = 0; next }
    in_block = 1; first = 1; next
  }
  in_block && first {
    first = 0
    if (index($0, "$ qel32 ") == 1) {
      recipe = ++n
      print substr($0, 9) > (dir "/recipe." n ".command")
      printf "" > (dir "/recipe." n ".shown")
    }
    next
  }
  in_block && recipe { print > (dir "/recipe." recipe ".shown") }
' "$readme"

failed=0
found=0
for command_file in "$scratch"/recipe.*.command; do
  [ -e "$command_file" ] || break
  found=1
  recipe=${command_file%.command}
  command=$(cat "$command_file")
  read -ra args <<<"$command"
  if [ "${args[${#args[@]} - 1]}" != "-" ]; then
    echo "README: \"qel32 $command\" does not write to standard output (-), so it shows nothing"
    failed=1
    continue
  fi
  # The conversion goes to a file here: the bytes that standard output gets.
  args[${#args[@]} - 1]=$scratch/out
  status=0
  "$tool" "${args[@]}" >"$scratch/messages" 2>&1 || status=$?
  if [ $status != 0 ] || [ -s "$scratch/messages" ]; then
    echo "README: \"qel32 $command\" ends with status $status and says: $(iconv -f CP932 -t UTF-8 <"$scratch/messages")"
    failed=1
    continue
  fi
  sed 's/$/\r/' "$recipe.shown" >"$scratch/want"
  if ! cmp -s "$scratch/want" "$scratch/out"; then
    echo "README: \"qel32 $command\" prints other lines than the README shows:"
    diff <(tr -d '\r' <"$scratch/out") "$recipe.shown" | sed 's/^/  /' || true
    failed=1
  fi
done
[ $found = 1 ] || { echo "README: no recipe block (\"\$ qel32 ... -\") found"; exit 1; }
exit $failed
