#!/usr/bin/env bash
# Times qel32 in one run, for each input size and workload, against
#  - its floor: dd writing the same number of bytes into a fresh file, the
#    fastest of 64 KiB, 256 KiB and 1 MiB blocks (no sync before it), and
#    the bound no run on these CPUs can beat: (qel32 into /dev/null on one
#    CPU + the floor) / CPUs, since the CPUs can at best share that work;
#  - the tool people would otherwise use (od, xxd -p, a Perl one-liner);
#  - itself into /dev/null on one CPU (the first and the last it may use, in
#    turn, 4 pairs a run) and on all of them;
#  - its table read back with --reverse, against the forward conversion and
#    a Perl pack loop doing the same;
# and the peak RSS of a 1 MiB against a 1 GiB input. Commands alternate and
# every ratio is the median of the per-run ratios. Prints a Markdown table.
#   bench/compare.sh [RUNS [SIZE_MIB ...]]      (defaults: 3 runs, 64 and 256 MiB)
# Needs a release build (built here if missing), od, xxd, perl, taskset and GNU time.
#   QEL32_BIN=/path/to/qel32 bench/compare.sh ...   times that build instead.
set -euo pipefail
runs=${1:-3}
shift || true
sizes=("$@")
[ ${#sizes[@]} -gt 0 ] || sizes=(64 256)
root=$(cd "$(dirname "$0")/.." && pwd)
qel32=${QEL32_BIN:-$root/build/release/qel32}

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

# name | qel32 format | expanded format | floor target (- for none) | peer (label=command) | peer target | 1-CPU/all target (- for none)
workloads=(
  "w|/w|w|1.3|od=od -An -v -td2 --endian=big -w2 in.bin|60|-"
  "h16|/h16|hhhhhhhhhhhhhhhh|1.3|xxd=xxd -p -c16 in.bin|20|-"
  "l|/l|l|-|od=od -An -v -td4 --endian=big -w4 in.bin|50|1.7"
  "mixed|/seLw2W2x2b2B2|seLwwWWxxbbBB|-|perl=perl -e 'binmode STDIN; binmode STDOUT; \$/=\\20; while(<STDIN>){ last if length(\$_)<20; printf(\"%u,%d,%d,%u,%u,%04x,%04x,%d,%d,%u,%u\\r\\n\", unpack(\"V s<2 v2 v2 c2 C2\", \$_)) }' < in.bin|40|1.7"
)
# Reading the tables back: --reverse against a Perl pack loop doing the same.
declare -A packers=(
  [w]='perl -ne '"'"'BEGIN{binmode STDOUT} print pack("s>", $_)'"'"
  [h16]='perl -ne '"'"'BEGIN{binmode STDOUT} s/\s+\z//; print pack("H*", join("", split(/\t/)))'"'"
  [l]='perl -ne '"'"'BEGIN{binmode STDOUT} print pack("l>", $_)'"'"
  [mixed]='perl -ne '"'"'BEGIN{binmode STDOUT} s/\s+\z//; my @f = split(/,/); print pack("V s<2 v2 v2 c2 C2", @f[0..4], hex($f[5]), hex($f[6]), @f[7..10])'"'"
)
reverse_limit=1.5  # --reverse / the forward conversion, both into a file
packer_target=10   # the Perl pack loop / --reverse
bound_limit=1.15  # every workload: qel32 into a file / the bound
rss_limit_kib=12288

# Correctness first: a fast wrong answer must not get timed.
head -c 100003 /dev/urandom > check.bin
for spec in "${workloads[@]}"; do
  IFS='|' read -r name format expanded _ <<<"$spec"
  "$qel32" "$format" check.bin got.txt
  perl "$root/bench/reference.pl" "$expanded" check.bin > want.txt
  cmp -s got.txt want.txt || { echo "qel32 $format differs from the reference" >&2; exit 1; }
  # Read back: the input up to its last whole value (no skip or byte-part
  # letters in these formats, so every byte comes back).
  "$qel32" --reverse "$format" got.txt back.bin
  back=$(stat -c %s back.bin)
  { (( back > 100003 - 4 )) && cmp -s -n "$back" back.bin check.bin; } ||
    { echo "qel32 --reverse $format does not give the input back" >&2; exit 1; }
done
echo "output checked against the reference on a 100003-byte file" >&2

# direct CMD ARG... -> sets $secs: the command run as a user's shell starts
# it, without the shell and GNU time around it, which cost about 10 ms a run
# here: at 64 MiB that is a sixth of qel32's time.
direct() {
  local start end
  start=$EPOCHREALTIME
  "$@" > /dev/null
  end=$EPOCHREALTIME
  secs=$(echo "$end - $start" | bc -l)
}

# into_file CMD ARG... -> sets $secs, $out_bytes: `direct` for a command
# that writes out.txt itself (qel32, dd), a fresh file, removed untimed.
# Removing the file drops its dirty pages; no sync, which would start
# writeback that throttles whatever runs next.
into_file() {
  direct "$@"
  out_bytes=$(stat -c %s out.txt 2>/dev/null || echo 0)
  rm -f out.txt
}

# through_shell CMD -> sets $secs: a peer, which writes out.txt through the
# shell's redirection, as it would for a user; the shell's cost is nothing
# against a peer's seconds.
through_shell() {
  into_file bash -c "$1"
}

# resources CMD ARG... -> sets $rss_kb, $user_s, $sys_s: from a run of its
# own under GNU time, untimed.
resources() {
  /usr/bin/time -f '%M %U %S' -o rss.txt "$@" > /dev/null
  read -r rss_kb user_s sys_s < <(tail -n 1 rss.txt)
  rm -f out.txt
}
all_cpus=$(taskset -pc $$ | sed "s/.*: //")  # the CPUs this script may use
# The one-CPU runs take the first and the last of them in turn: on a shared
# virtual machine one CPU can be slower than another for minutes.
cpus=$(nproc)
first_cpu=${all_cpus%%[,-]*}
last_cpu=${all_cpus##*[,-]}
null_pairs=4

# median_of KEY: the median of the samples stored under KEY.
median_of() {
  tr ' ' '\n' <<<"${samples[$1]}" | grep . | sort -g |
    awk '{a[NR]=$1} END {print (NR%2 ? a[(NR+1)/2] : (a[NR/2]+a[NR/2+1])/2)}'
}
ratio() { echo "$1 / $2" | bc -l; }
fmt() { printf "%.${2:-2}f" "$1"; }

declare -A samples
for size in "${sizes[@]}"; do
  head -c $((size << 20)) /dev/urandom > in.bin
  cat in.bin > /dev/null
  for ((r = 1; r <= runs; r++)); do
    for spec in "${workloads[@]}"; do
      IFS='|' read -r name format _ _ peer _ <<<"$spec"
      k=$size,$name
      into_file "$qel32" "$format" in.bin out.txt
      q=$secs q_bytes=$out_bytes
      resources "$qel32" "$format" in.bin out.txt
      samples[$k,qel32]+="$q "; samples[$k,rss]+="$rss_kb "
      samples[$k,user]+="$user_s "; samples[$k,sys]+="$sys_s "
      best=
      for bs in 65536 262144 1048576; do
        into_file dd if=/dev/zero of=out.txt bs=$bs count=$(( (q_bytes + bs - 1) / bs )) status=none
        if [ -z "$best" ] || (( $(echo "$secs < $best" | bc -l) )); then best=$secs; fi
      done
      samples[$k,floor]+="$best "; samples[$k,over_floor]+="$(ratio "$q" "$best") "
      through_shell "${peer#*=} > out.txt"
      samples[$k,peer]+="$(ratio "$secs" "$q") "
      # The table back into bytes, from a table made untimed.
      "$qel32" "$format" in.bin table.txt
      into_file "$qel32" --reverse "$format" table.txt out.txt
      samples[$k,reverse]+="$secs "; samples[$k,reverse_ratio]+="$(ratio "$secs" "$q") "
      back_secs=$secs
      through_shell "${packers[$name]} < table.txt > out.txt"
      samples[$k,packer]+="$secs "; samples[$k,packer_ratio]+="$(ratio "$secs" "$back_secs") "
      rm -f table.txt
      # Short runs: several pairs per run, each a sample of its own.
      for ((p = 0; p < null_pairs; p++)); do
        # The script itself takes the one CPU, so that neither run pays for
        # an extra exec of taskset (about 5 ms here).
        direct "$qel32" "$format" in.bin /dev/null
        all=$secs
        taskset -pc "$( ((p % 2)) && echo "$last_cpu" || echo "$first_cpu")" $$ > /dev/null
        direct "$qel32" "$format" in.bin /dev/null
        taskset -pc "$all_cpus" $$ > /dev/null
        samples[$k,null_all]+="$all "; samples[$k,null_one]+="$secs "
        samples[$k,speedup]+="$(ratio "$secs" "$all") "
      done
    done
    echo "$size MiB: run $r of $runs done" >&2
  done
done

# Memory stays flat: a 1 GiB input against a 1 MiB one.
head -c 1048576 in.bin > small.bin
# Copies of the input, without a pipe whose writer head would cut off.
: > big.bin
while [ "$(stat -c %s big.bin)" -lt $((1 << 30)) ]; do cat in.bin >> big.bin; done
truncate -s $((1 << 30)) big.bin
/usr/bin/time -f %M -o rss.txt "$qel32" small.bin /dev/null; small_rss=$(tail -n 1 rss.txt)
/usr/bin/time -f %M -o rss.txt "$qel32" big.bin /dev/null; big_rss=$(tail -n 1 rss.txt)
rm -f big.bin
flat=$(echo "d = $big_rss - $small_rss; if (d < 0) d = -d; d * 10 <= $small_rss" | bc -l)

echo
echo "$(date -u +%Y-%m-%d) · \`bench/compare.sh $runs ${sizes[*]}\` · $cpus CPUs · random input in the page cache, output to a new file; medians of $runs alternated runs ($((runs * null_pairs)) pairs into /dev/null), ratios per run or pair"
echo
echo "| MiB | workload | qel32 s | user s | system s | input MB/s | floor s | qel32 / floor | bound / floor | qel32 / bound | peer s / qel32 s | /dev/null 1 CPU s | all CPUs s | 1 CPU / all | peak RSS KiB | met |"
echo "|---|---|---|---|---|---|---|---|---|---|---|---|---|---|---|---|"
missed=()
for size in "${sizes[@]}"; do
  mb=$(echo "$size * 1.048576" | bc -l)
  for spec in "${workloads[@]}"; do
    IFS='|' read -r name format _ floor_target peer peer_target speedup_target <<<"$spec"
    k=$size,$name label=${peer%%=*} ok=yes
    q=$(median_of "$k,qel32") over=$(median_of "$k,over_floor") peer_ratio=$(median_of "$k,peer")
    speedup=$(median_of "$k,speedup") rss=$(median_of "$k,rss")
    floor=$(median_of "$k,floor")
    # No run on these CPUs can beat this: converting into /dev/null on one
    # CPU and the floor's write are work that the CPUs share at best.
    bound=$(echo "b = ($(median_of "$k,null_one") + $floor) / ($cpus * $floor); if (b < 1) b = 1; b" | bc -l)
    if (( $(echo "$over < 1" | bc -l) )); then
      # dd slower than qel32 writing the same bytes: writeback throttling hit
      # the floor's runs, so the floor says nothing.
      ok=no; missed+=("$size MiB $format: floor not measured (dd took $(fmt "$floor" 3) s, slower than qel32; run again)")
    else
      if (( $(echo "$over > $bound * $bound_limit" | bc -l) )); then
        ok=no; missed+=("$size MiB $format: $(fmt "$(ratio "$over" "$bound")")× the bound (target ≤ $bound_limit; bound $(fmt "$bound")× the floor)")
      fi
      if [ "$floor_target" != - ] && (( $(echo "$over > $floor_target" | bc -l) )); then
        ok=no; missed+=("$size MiB $format: $(fmt "$over")× its floor (target ≤ $floor_target)")
      fi
    fi
    floor_text="$(fmt "$over")"
    [ "$floor_target" = - ] || floor_text+=" (≤ $floor_target)"
    (( $(echo "$peer_ratio >= $peer_target" | bc -l) )) || { ok=no; missed+=("$size MiB $format: $label $(fmt "$peer_ratio" 1)× (target ≥ $peer_target)"); }
    speedup_text="$(fmt "$speedup")×"
    if [ "$speedup_target" != - ]; then
      speedup_text+=" (≥ $speedup_target)"
      (( $(echo "$speedup >= $speedup_target" | bc -l) )) || { ok=no; missed+=("$size MiB $format: $(fmt "$speedup")× faster on all CPUs than on one (target ≥ $speedup_target)"); }
    fi
    (( rss <= rss_limit_kib )) || { ok=no; missed+=("$size MiB $format: peak RSS $rss KiB (target ≤ $rss_limit_kib)"); }
    printf '| %s | `qel32 %s` | %.3f | %.2f | %.2f | %.0f | %.3f | %s | %.2f | %.2f (≤ %s) | %s %.1f× (≥ %s) | %.3f | %.3f | %s | %s | %s |\n' \
      "$size" "$format" "$q" "$(median_of "$k,user")" "$(median_of "$k,sys")" "$(echo "$mb / $q" | bc -l)" \
      "$floor" "$floor_text" "$bound" "$(echo "$over / $bound" | bc -l)" "$bound_limit" "$label" "$peer_ratio" "$peer_target" \
      "$(median_of "$k,null_one")" "$(median_of "$k,null_all")" "$speedup_text" "$rss" "$ok"
  done
done
echo
echo "Reading the tables back: \`qel32 --reverse FORMAT table out\` against the same run's forward conversion into a file and a Perl \`pack\` loop doing the same; medians of the per-run ratios"
echo
echo "| MiB | workload | forward s | --reverse s | --reverse / forward | perl pack s | perl / --reverse | met |"
echo "|---|---|---|---|---|---|---|---|"
for size in "${sizes[@]}"; do
  for spec in "${workloads[@]}"; do
    IFS='|' read -r name format _ <<<"$spec"
    k=$size,$name ok=yes
    back=$(median_of "$k,reverse_ratio") perl_ratio=$(median_of "$k,packer_ratio")
    (( $(echo "$back <= $reverse_limit" | bc -l) )) || { ok=no; missed+=("$size MiB --reverse $format: $(fmt "$back")× the forward conversion (target ≤ $reverse_limit)"); }
    (( $(echo "$perl_ratio >= $packer_target" | bc -l) )) || { ok=no; missed+=("$size MiB --reverse $format: perl pack $(fmt "$perl_ratio" 1)× (target ≥ $packer_target)"); }
    printf '| %s | `qel32 --reverse %s` | %.3f | %.3f | %.2f (≤ %s) | %.2f | %.1f× (≥ %s) | %s |\n' \
      "$size" "$format" "$(median_of "$k,qel32")" "$(median_of "$k,reverse")" "$back" "$reverse_limit" \
      "$(median_of "$k,packer")" "$perl_ratio" "$packer_target" "$ok"
  done
done
echo
echo "Peak RSS, default format: 1 MiB input ${small_rss} KiB, 1 GiB input ${big_rss} KiB (flat within 10%: $([ "$flat" = 1 ] && echo yes || echo no); at most $rss_limit_kib KiB: $( (( big_rss <= rss_limit_kib && small_rss <= rss_limit_kib )) && echo yes || echo no))."
[ "$flat" = 1 ] || missed+=("peak RSS not flat: ${small_rss} KiB against ${big_rss} KiB")
if [ ${#missed[@]} -eq 0 ]; then
  echo "All targets met."
else
  echo "Targets missed:"
  printf -- '- %s\n' "${missed[@]}"
fi
