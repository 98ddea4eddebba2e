#!/usr/bin/env bash
# Times each workload plain and with the options that change what a line
# holds (--lf, --offsets, --offsets=x) on one random input into a fresh file,
# alternated, and prints a Markdown table of the CPU time (user + system) of
# the whole run and its cost per output byte against the plain lines'. Every
# ratio is the median of the per-run ratios; a ratio above the target is
# listed at the end.
#   bench/styles.sh [RUNS [SIZE_MIB]]      (defaults: 7 runs, 64 MiB)
#   QEL32_BIN=/path/to/qel32 bench/styles.sh ...   times that build instead.
set -euo pipefail
runs=${1:-7}
size=${2:-64}
root=$(cd "$(dirname "$0")/.." && pwd)
qel32=${QEL32_BIN:-$root/build/release/qel32}
[ -x "$qel32" ] || { cmake --preset release >/dev/null && cmake --build --preset release >/dev/null; }
command -v bc >/dev/null || { apt-get update -qq && DEBIAN_FRONTEND=noninteractive apt-get install -y -qq bc >/dev/null; }

work=$(mktemp -d "${TMPDIR:-/tmp}/qel32-styles.XXXXXX")
trap 'rm -rf "$work"' EXIT
cd "$work"

formats=(/w /h16 /l /seLw2W2x2b2B2)
styles=(plain --lf --offsets --offsets=x)
limit=1.15

head -c $((size << 20)) /dev/urandom > in.bin
cat in.bin > /dev/null

# run FORMAT STYLE -> sets $cpu (s, user + system, to the millisecond, from
# the shell's own accounting of its child) and $bytes.
TIMEFORMAT='%3U %3S'
run() {
  local opt=()
  [ "$2" = plain ] || opt=("$2")
  local t
  t=$( { time "$qel32" "${opt[@]}" "$1" in.bin out.txt > /dev/null; } 2>&1 | tail -n 1)
  cpu=$(echo "$t" | awk '{print $1 + $2}')
  bytes=$(stat -c %s out.txt)
  rm -f out.txt
}

median() { tr ' ' '\n' <<<"$1" | grep . | sort -g | awk '{a[NR]=$1} END {print (NR%2 ? a[(NR+1)/2] : (a[NR/2]+a[NR/2+1])/2)}'; }

declare -A cpus ratios
for ((r = 1; r <= runs; r++)); do
  for f in "${formats[@]}"; do
    for s in "${styles[@]}"; do
      run "$f" "$s"
      cpus[$f,$s]+="$cpu "
      per=$(echo "$cpu / $bytes" | bc -l)
      [ "$s" = plain ] && plain_per=$per
      ratios[$f,$s]+="$(echo "$per / $plain_per" | bc -l) "
    done
  done
done

echo "$(date +%F) · \`bench/styles.sh $runs $size\` · $(nproc) CPUs · CPU time of the whole run into a new file, medians of $runs alternated runs; the factor is the cost per output byte against plain lines"
echo
echo "| workload | plain | \`--lf\` | \`--offsets\` | \`--offsets=x\` |"
echo "|---|---|---|---|---|"
missed=()
for f in "${formats[@]}"; do
  row="| \`$f\` | $(printf '%.0f' "$(echo "$(median "${cpus[$f,plain]}") * 1000" | bc -l)") ms"
  for s in --lf --offsets --offsets=x; do
    ms=$(printf '%.0f' "$(echo "$(median "${cpus[$f,$s]}") * 1000" | bc -l)")
    factor=$(median "${ratios[$f,$s]}")
    row+=" | $ms ms, $(printf '%.2f' "$factor") a byte"
    (($(echo "$factor > $limit" | bc -l))) && missed+=("$f $s: $(printf '%.2f' "$factor") > $limit")
  done
  echo "$row |"
done
if [ ${#missed[@]} -gt 0 ]; then
  echo
  printf 'missed: %s\n' "${missed[@]}"
fi
