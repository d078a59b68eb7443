#!/bin/sh
# Whole runs of the tool beside the lean floor (lombarix_floor, bench/floor.c:
# the least crash-safe file work of the same run), measured from outside as
# whole processes with hyperfine, in the same library, on the build folder's
# disk and on /dev/shm:
#   - a replacement of U102 (mode 2), a new part into an existing category
#     and a new part that opens a category, in a small library;
#   - a new part and an opening run in each big library: 32,000 menu
#     entries; 1,000 more categories of 16 parts with their catalog list
#     images; 10,000 unrelated files in each folder a run writes in;
#   - the peak resident memory (GNU time, %M) of the tool and the floor in
#     every library.
# Before anything is timed, the floor's files are checked against the
# tool's in every library (bench/library.sh, check_library).
#
# Paired, interleaved rounds: each round times the tool and the floor by
# turns (which goes first alternates), RUNS runs each after WARMUP runs,
# every run from the same library state (restored by hyperfine --prepare,
# outside the timing). A time is the median of the rounds' medians; a ratio
# is the median of the rounds' ratios tool / floor, so that the machine's
# drift, which both sides of a round share, cancels out; the spread is the
# range from the first to the third quartile of those ratios.
#
# Every timed run, and the restores between runs, keep to one CPU: the one
# that has served the fewest interrupts of devices (BENCH_CPU another;
# BENCH_CPU= empty for none). A run that starts on a busy CPU or is moved
# halfway is what spread the ratios most, and on the CPU that takes the
# disk's interrupts the ratios came out higher: one run of this bench each
# way, tmpfs, a new part's ratio and its quartiles, 1.19 (1.04-1.27) on any
# CPU, 1.12 (1.10-1.14) on the disk's, 1.10 (1.07-1.12) on a quiet one.
#
# Each side runs from fresh copies of its binary, COPIES of each (3), a
# round timing the next copy of each by turns. Where the host put the
# memory of one binary's file moved a whole run by up to 2.5%: three fresh
# copies of one build of the tool took 0.973 to 0.977 of the time of the
# file they were copied from, and the copies of another build 0.989 and
# 0.990 of theirs (tmpfs, 300 paired rounds, the small library), where
# copies made side by side took the same time within 0.8%. With one file
# each, that luck of the build, the tool's and the floor's, stood in every
# ratio.
#
# Usage: sh bench/whole_run.sh <build folder>. TOOL=<binary> measures
# another build of the tool; ROUNDS and RUNS change the rounds (21 of 10
# runs), COPIES the copies of each binary (3), PEAKS the runs of each peak
# memory figure (9); ENTRIES, CATEGORIES and UNRELATED the sizes of the big
# libraries. BENCH_QUICK=1 is a smoke run: small big libraries, 3 rounds of
# 3, peaks of 3 runs.
set -eu

build=$(cd "$1" && pwd)
src=$(cd "$(dirname "$0")/.." && pwd)
tool=${TOOL:-$build/lombarix}
floor=$build/lombarix_floor
if [ -n "${BENCH_QUICK:-}" ]; then
  rounds=${ROUNDS:-3} runs=${RUNS:-3} warmup=1 entries=${ENTRIES:-320} more=${CATEGORIES:-10} unrelated=${UNRELATED:-100}
  peaks=${PEAKS:-3}
else
  rounds=${ROUNDS:-21} runs=${RUNS:-10} warmup=2 peaks=${PEAKS:-9}
  entries=${ENTRIES:-32000} more=${CATEGORIES:-1000} unrelated=${UNRELATED:-10000}
fi

# The CPU of the fewest device interrupts so far (the numbered lines of
# /proc/interrupts), the last one where that cannot be read.
quiet_cpu() {
  awk 'NR == 1 { for (i = 1; i <= NF; i++) cpu[i] = substr($i, 4); n = NF; next }
       $1 ~ /^[0-9]+:$/ { for (i = 1; i <= n; i++) sum[i] += $(i + 1) }
       END { best = 1; for (i = 2; i <= n; i++) if (sum[i] < sum[best]) best = i; if (n) print cpu[best] }' \
    /proc/interrupts 2>/dev/null | grep . || echo $(($(nproc) - 1))
}
cpu=${BENCH_CPU-$(quiet_cpu)}
pin=
if [ -n "$cpu" ]; then
  command -v taskset >/dev/null || { echo "whole_run.sh: taskset is missing (apt-get install util-linux)" >&2; exit 1; }
  pin="taskset -c $cpu"
fi
for need in hyperfine /usr/bin/time; do
  command -v "$need" >/dev/null || { echo "whole_run.sh: $need is missing (apt-get install hyperfine time)" >&2; exit 1; }
done
case "$build$tool" in *' '*) echo "whole_run.sh: the build folder's path must have no blank" >&2; exit 1 ;; esac
[ -x "$tool" ] && [ -x "$floor" ] || { echo "whole_run.sh: build $tool and $floor first" >&2; exit 1; }
. "$src/bench/library.sh"

# The number of the numbers on standard input at quantile $1 (0 to 1),
# between the two nearest ranks.
quantile() {
  sort -g | awk -v q="$1" '{ v[NR] = $1 } END {
    pos = 1 + q * (NR - 1); lo = int(pos); hi = lo < NR ? lo + 1 : lo
    print v[lo] + (v[hi] - v[lo]) * (pos - lo) }'
}

# pair <label> <library> [<name>]: the rounds of tool and floor in the
# library; leaves the rounds' medians in $work/<label>.tool and .floor.
pair() {
  label=$1 at=$2 name=${3:-}
  args="$inputs/CHAIR.SUF $inputs/CHAIR.BMP $at/${name:+ $name}"
  : >"$work/$label.tool"
  : >"$work/$label.floor"
  for round in $(seq "$rounds"); do
    sides="tool floor"
    [ $((round % 2)) -eq 0 ] && sides="floor tool"
    copy=$(((round - 1) % copies + 1))
    for side in $sides; do
      cmd="$bin/$side$copy $args"
      if ! $pin hyperfine -N --style none --warmup "$warmup" --runs "$runs" --prepare "sh $work/restore.sh $at" \
        --export-csv "$work/round.csv" "$cmd" >/dev/null 2>"$work/hyperfine.err"; then
        cat "$work/hyperfine.err" >&2
        exit 1
      fi
      sed -n 2p "$work/round.csv" | cut -d, -f4 >>"$work/$label.$side"
    done
  done
}

ms() { quantile 0.5 <"$work/$1" | awk '{ printf "%8.3f", $1 * 1000 }'; }
ratios() { paste "$work/$1.tool" "$work/$1.floor" | awk '{ print $1 / $2 }'; }
ratio() {
  printf '%5.2f (%4.2f-%4.2f)' "$(ratios "$1" | quantile 0.5)" "$(ratios "$1" | quantile 0.25)" \
    "$(ratios "$1" | quantile 0.75)"
}
row() { printf '  %-44s %s %s   %s\n' "$2" "$(ms "$1.tool")" "$(ms "$1.floor")" "$(ratio "$1")"; }
# peak <binary> <library> [<name>]: the median and the maximum of the peak
# resident memory of $peaks runs, each from the same library state, as
# median/maximum ("?" after a run that failed). One run says little: where
# the C library lands moves its pages by up to 100 KiB from run to run.
peak() {
  for pk_run in $(seq "$peaks"); do
    sh "$work/restore.sh" "$2"
    /usr/bin/time -f %M -o "$work/peak" "$1" "$inputs/CHAIR.SUF" "$inputs/CHAIR.BMP" "$2/" ${3:-} >/dev/null 2>&1 ||
      echo "failed"
    tail -1 "$work/peak"
  done | awk '$1 == "failed" { failed = 1; next } { v[++n] = $1 } END {
    if (failed) { printf "?"; exit }
    for (i = 2; i <= n; i++) for (j = i; j > 1 && v[j - 1] > v[j]; j--) { t = v[j]; v[j] = v[j - 1]; v[j - 1] = t }
    printf "%d/%d", v[int((n + 1) / 2)], v[n] }'
}

disk=$build/whole-run
shm=/dev/shm/lombarix-whole-run-$$
trap 'rm -rf "$disk" "$shm"' EXIT
rm -rf "$disk"
mkdir -p "$disk" "$shm"
work=$shm/results
mkdir "$work"
# The fresh copies of the two binaries that the rounds time.
copies=${COPIES:-3}
bin=$shm/bin
mkdir "$bin"
for copy in $(seq "$copies"); do
  cp "$tool" "$bin/tool$copy"
  cp "$floor" "$bin/floor$copy"
done
cat >"$work/restore.sh" <<RESTORE
. "$src/bench/library.sh"
restore_library "\$1"
RESTORE

# The libraries of one file system, below $1: small, entries, categories
# and files, each as -new (3 slots taken) and -open (the category full).
libraries() {
  for kind in new:3 open:16; do
    taken=${kind#*:} kind=${kind%:*}
    make_library "$1/small-$kind" 10 0 0 "$taken"
    make_library "$1/entries-$kind" "$entries" 0 0 "$taken"
    make_library "$1/categories-$kind" $((10 + more)) "$more" 0 "$taken"
    make_library "$1/files-$kind" 10 0 "$unrelated" "$taken"
  done
}

echo
echo "Whole runs: tool $tool, floor $floor"
echo "medians of $rounds paired rounds of $runs runs each${pin:+, on CPU $cpu}, by turns from $copies fresh copies of each binary;"
echo "ratio tool/floor with its quartiles"
for base in "$disk" "$shm"; do
  inputs=$base/in
  mkdir -p "$inputs"
  cp "$src/examples/CHAIR.SUF" "$src/examples/CHAIR.BMP" "$inputs/"
  libraries "$base"
done
# The floor writes the tool's files, in every library and kind.
check_library "$shm/small-new" replace "$shm"
for size in small entries categories files; do
  check_library "$shm/$size-new" new "$shm"
  check_library "$shm/$size-open" open "$shm"
done
echo "check: the floor's files are the tool's in every library"
sync -f "$disk"

for base in "$disk" "$shm"; do
  inputs=$base/in
  pair replace "$base/small-new" "$(cat "$base/small-new.name")"
  for size in small entries categories files; do
    pair "$size-new" "$base/$size-new"
    pair "$size-open" "$base/$size-open"
  done
  echo
  echo "$(df --output=fstype "$base" | tail -1) ($base):                    tool ms  floor ms   tool/floor"
  row replace "replacement (mode 2)"
  row small-new "new part, existing category"
  row small-open "new part that opens a category"
  row entries-new "$entries menu entries, new part"
  row entries-open "$entries menu entries, opening"
  row categories-new "$more more categories, new part"
  row categories-open "$more more categories, opening"
  row files-new "$unrelated unrelated files a folder, new part"
  row files-open "$unrelated unrelated files a folder, opening"
done

echo
echo "Peak resident memory (KiB), median/maximum of $peaks runs, tool / floor, on" \
  "$(df --output=fstype "$shm" | tail -1); /bin/true: $(/usr/bin/time -f %M /bin/true 2>&1)"
inputs=$shm/in
printf '  %-30s %-22s %s\n' "library" "new part" "opening"
for size in small entries categories files; do
  printf '  %-30s %-22s %s\n' "$size" "$(peak "$tool" "$shm/$size-new") / $(peak "$floor" "$shm/$size-new")" \
    "$(peak "$tool" "$shm/$size-open") / $(peak "$floor" "$shm/$size-open")"
done
printf '  %-30s %s\n' "small, replacement" \
  "$(peak "$tool" "$shm/small-new" "$(cat "$shm/small-new.name")") / $(peak "$floor" "$shm/small-new" "$(cat "$shm/small-new.name")")"

# The read-only check of the library of $more more categories, as whole
# processes (it changes nothing, so no run needs a restore; -i: its status
# tells only whether something needs attention).
hyperfine -N -i --style none --warmup 2 --runs "$runs" --export-csv "$work/check.csv" \
  "$tool --check $shm/categories-new/" >/dev/null 2>&1
echo
echo "lombarix --check of $more more categories of 16 parts, on $(df --output=fstype "$shm" | tail -1):" \
  "$(sed -n 2p "$work/check.csv" | cut -d, -f4 | awk '{ printf "%.1f ms", $1 * 1000 }') (median of $runs runs)"
