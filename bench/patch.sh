#!/usr/bin/env bash
# Times --patch of a 1,000-line table (/h16, 16 bytes a line) into a 10 GiB
# sparse file against --reverse of the same table into a new file,
# alternated, and prints the medians and the median of the per-run ratios
# (target: at most 2). Two tables: the lines as --offsets writes them, one
# after the other, and the same lines spread over the whole file, each
# write into a hole of its own.
#   bench/patch.sh [RUNS]      (default: 21 runs)
#   QEL32_BIN=/path/to/qel32 bench/patch.sh ...   times that build instead.
set -euo pipefail
runs=${1:-21}
root=$(cd "$(dirname "$0")/.." && pwd)
qel32=${QEL32_BIN:-$root/build/release/qel32}
[ -x "$qel32" ] || { cmake --preset release >/dev/null && cmake --build --preset release >/dev/null; }

work=$(mktemp -d "${TMPDIR:-/tmp}/qel32-patch.XXXXXX")
trap 'rm -rf "$work"' EXIT
cd "$work"
limit=2

head -c 16000 /dev/urandom > in.bin
"$qel32" --offsets /h16 in.bin consecutive.txt
# Line i at i × 10 MiB + 7: the writes fall in 1,000 holes of the file.
awk -F '\t' -v OFS='\t' '{ $1 = sprintf("%.0f", (NR - 1) * 10485760 + 7); print }' consecutive.txt > spread.txt
truncate -s 10G big.bin
# A fast wrong answer is not timed: the patch must write the input back.
"$qel32" --patch /h16 consecutive.txt big.bin
cmp -s in.bin <(head -c 16000 big.bin) || { echo "the patched bytes differ from the input"; exit 1; }

# Wall-clock seconds of one run, from the shell's clock: these runs take
# milliseconds, where a wrapper would cost more than the run.
elapsed() {
  local start end
  start=$(date +%s%N)
  "$@" >&2 || { echo "failed: $*" >&2; exit 1; }
  end=$(date +%s%N)
  echo "scale=6; ($end - $start) / 1000000000" | bc
}
median() { sort -g | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }

echo "$(date +%F) · bench/patch.sh $runs · $(nproc) CPUs · 10 GiB sparse file · medians of $runs alternated runs"
echo
echo "| table | --patch s | --reverse s | patch / reverse | met |"
echo "|---|---|---|---|---|"
for table in consecutive spread; do
  : > patch.times
  : > reverse.times
  : > ratios
  for ((i = 0; i < runs; i++)); do
    p=$(elapsed "$qel32" --patch /h16 "$table.txt" big.bin)
    rm -f out.bin
    r=$(elapsed "$qel32" --reverse --offsets /h16 "$table.txt" out.bin)
    echo "$p" >> patch.times
    echo "$r" >> reverse.times
    echo "scale=4; $p / $r" | bc >> ratios
  done
  ratio=$(median < ratios)
  met=$(echo "$ratio <= $limit" | bc)
  printf '| %s | %.4f | %.4f | %.2f (≤ %s) | %s |\n' "$table" "$(median < patch.times)" "$(median < reverse.times)" \
    "$ratio" "$limit" "$([ "$met" = 1 ] && echo yes || echo no)"
done
