#!/usr/bin/env bash
# Times qel32 against the tools people would otherwise use, side by side in
# one run, and prints a Markdown table. The floor is dd writing the same
# number of bytes into a fresh file (fastest of 64 KiB, 256 KiB and 1 MiB
# blocks); qel32 s / floor s above 1 means slower than just writing the text.
# The targets are the peer ratios and a peak RSS of at most 4 MiB.
#   bench/compare.sh [SIZE_MIB [RUNS]]      (defaults: 256 MiB, 3 runs)
# Needs a release build (built here if missing), od, xxd, perl and GNU time.
set -euo pipefail
size_mib=${1:-256}
runs=${2:-3}
root=$(cd "$(dirname "$0")/.." && pwd)
qel32=$root/build/release/qel32

need=()
[ -x /usr/bin/time ] || need+=(time)
command -v xxd >/dev/null || need+=(xxd)
command -v bc >/dev/null || need+=(bc)
if [ ${#need[@]} -gt 0 ]; then
  apt-get update -qq && DEBIAN_FRONTEND=noninteractive apt-get install -y -qq "${need[@]}" >/dev/null
fi
[ -x "$qel32" ] || { cmake --preset release >/dev/null && cmake --build --preset release >/dev/null; }

work=$(mktemp -d "${TMPDIR:-/tmp}/qel32-bench.XXXXXX")
trap 'rm -rf "$work"' EXIT
cd "$work"

# name | qel32 format | expanded format | peers (label=command, '^'-separated) | targets (label>=ratio)
workloads=(
  "w|/w|w|od=od -An -v -td2 --endian=big -w2 in.bin|od>=30"
  "h16|/h16|hhhhhhhhhhhhhhhh|xxd=xxd -p -c16 in.bin^od=od -An -v -tx1 -w16 in.bin|xxd>=10,od>=80"
  "l|/l|l|od=od -An -v -td4 --endian=big -w4 in.bin|od>=20"
  "mixed|/seLw2W2x2b2B2|seLwwWWxxbbBB|perl=perl -e 'binmode STDIN; binmode STDOUT; \$/=\\20; while(<STDIN>){ last if length(\$_)<20; printf(\"%u,%d,%d,%u,%u,%04x,%04x,%d,%d,%u,%u\\r\\n\", unpack(\"V s<2 v2 v2 c2 C2\", \$_)) }' < in.bin|perl>=20"
)

# Correctness first: a fast wrong answer must not get timed.
head -c 100003 /dev/urandom > check.bin
for spec in "${workloads[@]}"; do
  IFS='|' read -r name format expanded _ _ <<<"$spec"
  "$qel32" "$format" check.bin got.txt
  perl "$root/bench/reference.pl" "$expanded" check.bin > want.txt
  cmp -s got.txt want.txt || { echo "qel32 $format differs from the reference" >&2; exit 1; }
done
echo "output checked against the reference on a 100003-byte file" >&2

head -c $((size_mib << 20)) /dev/urandom > in.bin
cat in.bin > /dev/null

# timed CMD -> sets $secs, $rss_kb, $user_s, $sys_s, $out_bytes. CMD writes out.txt,
# a fresh file, which is removed untimed. Each tool creates it the way it
# normally would: qel32 and dd open it themselves, the others through the shell.
timed() {
  local start end
  start=$EPOCHREALTIME
  /usr/bin/time -f '%M %U %S' -o rss.txt bash -c "$1" > /dev/null
  end=$EPOCHREALTIME
  secs=$(echo "$end - $start" | bc -l)
  read -r rss_kb user_s sys_s < <(tail -n 1 rss.txt)
  out_bytes=$(stat -c %s out.txt)
  # Removing the file drops its dirty pages; no sync, which would start
  # writeback that throttles whatever runs next.
  rm -f out.txt
}

# median_of KEY: the median of the samples stored under KEY.
median_of() {
  tr ' ' '\n' <<<"${samples[$1]}" | grep . | sort -g |
    awk '{a[NR]=$1} END {print (NR%2 ? a[(NR+1)/2] : (a[NR/2]+a[NR/2+1])/2)}'
}

declare -A samples
for ((r = 1; r <= runs; r++)); do
  for spec in "${workloads[@]}"; do
    IFS='|' read -r name format _ peers _ <<<"$spec"
    timed "'$qel32' $format in.bin out.txt"
    q=$secs; samples[$name,qel32]+="$q "; samples[$name,rss]+="$rss_kb "
    samples[$name,user]+="$user_s "; samples[$name,sys]+="$sys_s "
    # The floor: dd writing as many bytes into a fresh file, at the fastest
    # of three block sizes.
    q_bytes=$out_bytes best=
    for bs in 65536 262144 1048576; do
      timed "dd if=/dev/zero of=out.txt bs=$bs count=$(( (q_bytes + bs - 1) / bs )) status=none"
      if [ -z "$best" ] || (( $(echo "$secs < $best" | bc -l) )); then best=$secs; fi
    done
    samples[$name,floor]+="$(echo "$q / $best" | bc -l) "
    IFS='^' read -ra list <<<"$peers"
    for peer in "${list[@]}"; do
      label=${peer%%=*}
      timed "${peer#*=} > out.txt"
      samples[$name,$label]+="$(echo "$secs / $q" | bc -l) "
    done
  done
  echo "run $r of $runs done" >&2
done

mb=$(echo "$size_mib * 1.048576" | bc -l)
echo
echo "$(date -u +%Y-%m-%d) · \`bench/compare.sh $size_mib $runs\` · input ${size_mib} MiB random, page cache, output to a new file; medians of $runs runs"
echo
echo "| workload | qel32 s | user s | system s | input MB/s | peak RSS KiB | qel32 s / floor s | peer ratios (peer s / qel32 s) | targets met |"
echo "|---|---|---|---|---|---|---|---|---|"
all_ok=1
for spec in "${workloads[@]}"; do
  IFS='|' read -r name format _ peers targets <<<"$spec"
  q=$(median_of "$name,qel32")
  rss=$(median_of "$name,rss")
  user=$(median_of "$name,user")
  sys=$(median_of "$name,sys")
  floor=$(median_of "$name,floor")
  ratios="" ok=yes
  IFS='^' read -ra list <<<"$peers"
  for peer in "${list[@]}"; do
    label=${peer%%=*}
    ratio=$(median_of "$name,$label")
    ratios+="$label ${ratio%.*}.$(printf '%.1f' "$ratio" | cut -d. -f2)× "
  done
  IFS=',' read -ra tlist <<<"$targets"
  for t in "${tlist[@]}"; do
    label=${t%%>=*}; want=${t#*>=}
    ratio=$(median_of "$name,$label")
    (( $(echo "$ratio >= $want" | bc -l) )) || ok=no
  done
  (( rss <= 4096 )) || ok=no
  [ $ok = yes ] || all_ok=0
  printf '| `qel32 %s` | %.3f | %.2f | %.2f | %.0f | %s | %.2f | %s| %s |\n' "$format" "$q" "$user" "$sys" "$(echo "$mb / $q" | bc -l)" "$rss" "$floor" "$ratios" "$ok"
done

# Memory stays flat: a 1 GiB input against a 1 MiB one.
head -c 1048576 in.bin > small.bin
for i in 1 2 3 4; do cat in.bin; done | head -c $((1 << 30)) > big.bin
/usr/bin/time -f %M -o rss.txt "$qel32" small.bin /dev/null; small_rss=$(tail -n 1 rss.txt)
/usr/bin/time -f %M -o rss.txt "$qel32" big.bin /dev/null; big_rss=$(tail -n 1 rss.txt)
flat=$(echo "d = $big_rss - $small_rss; if (d < 0) d = -d; d * 10 <= $small_rss" | bc -l)
echo
echo "Peak RSS, default format: 1 MiB input ${small_rss} KiB, 1 GiB input ${big_rss} KiB (flat within 10%: $([ "$flat" = 1 ] && echo yes || echo no))."
[ "$flat" = 1 ] || all_ok=0
[ $all_ok = 1 ] && echo "All targets met." || echo "Some targets missed."
