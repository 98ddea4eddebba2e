#!/usr/bin/env bash
# Builds the fuzzers and runs each for a bounded time (default 60 s) from the
# checked-in seed corpus. A crash or a failed check fails the script.
set -euo pipefail
seconds=${1:-60}
cd "$(dirname "$0")/.."
root=$(pwd)
cmake --preset fuzz >/dev/null
cmake --build --preset fuzz
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
for target in expand_fuzz convert_fuzz reverse_fuzz run_fuzz; do
  name=${target%_fuzz}
  mkdir -p "$work/$name"
  echo "== $target for ${seconds}s"
  status=0
  "$root/build/fuzz/fuzz/$target" -max_total_time="$seconds" -max_len=8192 -print_final_stats=1 \
    -artifact_prefix="$work/" "$work/$name" "$root/fuzz/corpus/$name" > "$work/log" 2>&1 || status=$?
  grep -E '^stat::(number_of_executed_units|average_exec_per_sec|new_units_added)' "$work/log" || true
  if [ "$status" -ne 0 ]; then
    tail -n 60 "$work/log"
    for crash in "$work"/crash-* "$work"/leak-* "$work"/timeout-*; do
      [ -e "$crash" ] && { echo "input $crash:"; xxd "$crash" | head -20; }
    done
    echo "$target failed" >&2
    exit 1
  fi
done
