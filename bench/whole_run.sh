#!/bin/sh
# Whole runs of the tool beside the floor program (lombarix_floor, the
# crash-safe file work of a replacement and nothing else), measured from
# outside as whole processes with hyperfine: ROUNDS rounds of RUNS runs of
# each command by turns. A time is the median of the rounds' medians, a
# ratio the median of the rounds' ratios (so that the machine's drift from
# round to round, which both commands of a round share, cancels out).
#   1. a replacement of U104 (mode 2), tool and floor, on the build folder's
#      disk and on /dev/shm, with the ratio tool / floor;
#   2. peak resident memory (GNU time, %M) of the floor, the tool and /bin/true;
#   3. on /dev/shm, mode-1 runs against a settings file of 10,000 menu entries
#      beside the same runs against 10 entries: into an existing category,
#      and one that opens a category.
#   4. on /dev/shm, lombarix --check of a library of 1,000 user categories,
#      each of 16 parts with its 16 cells painted, and 1,001 menu entries.
# Usage: sh bench/whole_run.sh <build folder>. TOOL=<binary> measures another
# build of the tool in place of <build folder>/lombarix.
set -eu

build=$(cd "$1" && pwd)
src=$(cd "$(dirname "$0")/.." && pwd)
tool=${TOOL:-$build/lombarix}
floor=$build/lombarix_floor
rounds=${ROUNDS:-21}
runs=${RUNS:-10}

for need in hyperfine /usr/bin/time; do
  command -v "$need" >/dev/null || { echo "whole_run.sh: $need is missing (apt-get install hyperfine time)" >&2; exit 1; }
done
case "$build$tool" in *' '*) echo "whole_run.sh: the build folder's path must have no blank" >&2; exit 1 ;; esac
[ -x "$tool" ] && [ -x "$floor" ] || { echo "whole_run.sh: build $tool and $floor first" >&2; exit 1; }

# A suite in folder $1 (which is removed first) with $2 menu entries, the
# last one naming user category 1, and $3 (1 to 16) slots of U1 taken. The
# first slot is taken by a run of the tool, which also draws the blank sheet.
make_suite() {
  rm -rf "$1"
  mkdir -p "$1"
  awk -v n="$2" 'BEGIN {
    printf "; %d menu entries\r\n[KEMU-L1]\r\nCatalogDir=CATALOG\r\nPartsDir=PARTS\r\nSimplePartsDir=SPARTS\r\n\r\n", n
    printf "[RudirOdiverezi]\r\nMenuItems=%d\r\n", n
    for (i = 1; i < n; i++) printf "Menu%d=Shelf%d,S%d.BMP,S%d\\S\r\n", i, i, i, i
    printf "Menu%d=\203\206\201\133\203\125" "1,U1.BMP,U1\\U1\r\n\r\n[Render]\r\nQuality=2\r\n", n
  }' >"$1/KEMUL1.INI"
  mkdir "$1/CATALOG" "$1/PARTS" "$1/SPARTS"
  "$tool" "$inputs/CHAIR.SUF" "$inputs/CHAIR.BMP" "$1/" >/dev/null
  slot=2
  while [ "$slot" -le "$3" ]; do
    name=$(printf 'U1%02d.SUF' "$slot")
    cp "$1/PARTS/U1/U101.SUF" "$1/PARTS/U1/$name"
    cp "$1/SPARTS/U1/U101.SUF" "$1/SPARTS/U1/$name"
    slot=$((slot + 1))
  done
}

# A library in folder $1 with $2 user categories (menu entries 2 to $2 + 1),
# each with 16 parts and a catalog list image whose 16 cells are painted.
# The sheet is painted by the tool in a seed suite, then copied.
make_big_library() {
  rm -rf "$1" "$1.seed"
  mkdir -p "$1/CATALOG" "$1/PARTS" "$1/SPARTS" "$1.seed/CATALOG" "$1.seed/PARTS" "$1.seed/SPARTS"
  printf '[KEMU-L1]\r\nCatalogDir=CATALOG\r\nPartsDir=PARTS\r\nSimplePartsDir=SPARTS\r\n[RudirOdiverezi]\r\nMenuItems=1\r\nMenu1=\203\206\201\133\203\125''1,U1.BMP,U1\\U1\r\n' >"$1.seed/KEMUL1.INI"
  "$tool" "$inputs/CHAIR.SUF" "$inputs/CHAIR.BMP" "$1.seed/" >/dev/null
  for slot in $(seq 2 16); do
    "$tool" "$inputs/CHAIR.SUF" "$inputs/CHAIR.BMP" "$1.seed/" "$(printf 'U1%02d' "$slot")" >/dev/null
  done
  awk -v n="$2" 'BEGIN {
    printf "; %d user categories\r\n[KEMU-L1]\r\nCatalogDir=CATALOG\r\nPartsDir=PARTS\r\nSimplePartsDir=SPARTS\r\n\r\n", n
    printf "[RudirOdiverezi]\r\nMenuItems=%d\r\nMenu1=Shelf,S.BMP,S\\S\r\n", n + 1
    for (c = 1; c <= n; c++) printf "Menu%d=\203\206\201\133\203\125%d,U%d.BMP,U%d\\U%d\r\n", c + 1, c, c, c, c
    printf "\r\n[Render]\r\nQuality=2\r\n"
  }' >"$1/KEMUL1.INI"
  seq "$2" | sed "s|^|$1/PARTS/U|" | xargs mkdir
  seq "$2" | sed "s|^|$1/SPARTS/U|" | xargs mkdir
  seq "$2" | sed "s|.*|$1/CATALOG/U&.BMP|" | xargs sh -c 'tee "$@" <"$0" >/dev/null' "$1.seed/CATALOG/U1.BMP"
  awk -v n="$2" -v d="$1" 'BEGIN {
    for (c = 1; c <= n; c++) for (s = 1; s <= 16; s++) for (f = 0; f < 2; f++) {
      name = sprintf("%s/%s/U%d/U%d%02d.SUF", d, f ? "SPARTS" : "PARTS", c, c, s)
      printf "obj suf U%d%02d {\r\n  box 0 0 0 1 1 1\r\n}\r\n", c, s > name
      close(name)
    }
  }'
  rm -rf "$1.seed"
}

# The median of the numbers on standard input.
median() {
  sort -g | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'
}

# Runs the named commands ("name=command") by turns for the rounds, and
# leaves each one's round medians in seconds in $work/<name>.rounds and
# their median in $work/<name>.median.
measure() {
  for round in $(seq "$rounds"); do
    for pair in "$@"; do
      name=${pair%%=*}
      cmd=${pair#*=}
      prepare=
      [ -d "$work/$name.template" ] && prepare="sh $work/restore.sh $name"
      if ! hyperfine -N --style none --warmup 2 --runs "$runs" ${prepare:+--prepare "$prepare"} \
        --export-csv "$work/round.csv" "$cmd" >/dev/null 2>"$work/hyperfine.err"; then
        cat "$work/hyperfine.err" >&2
        exit 1
      fi
      sed -n 2p "$work/round.csv" | cut -d, -f4 >>"$work/$name.medians"
    done
  done
  for pair in "$@"; do
    name=${pair%%=*}
    median <"$work/$name.medians" >"$work/$name.median"
    mv "$work/$name.medians" "$work/$name.rounds"
  done
}

ms() { awk '{ printf "%7.3f ms", $1 * 1000 }' "$work/$1.median"; }
ratio() { paste "$work/$1.rounds" "$work/$2.rounds" | awk '{ print $1 / $2 }' | median | awk '{ printf "%5.2f", $1 }'; }
peak() { /usr/bin/time -f %M -o "$work/peak" "$@" >/dev/null 2>&1 || true; tail -1 "$work/peak"; }

disk=$build/whole-run
shm=/dev/shm/lombarix-whole-run-$$
trap 'rm -rf "$disk" "$shm"' EXIT
rm -rf "$disk"
mkdir -p "$disk" "$shm"
work=$shm/results
mkdir "$work"

echo
echo "Whole runs: tool $tool"
echo "medians of $rounds rounds of $runs runs each, taken by turns"
echo

# 1. The replacement of U104, on each file system.
echo "A replacement of U104 (mode 2):   floor        tool       tool/floor"
for base in "$disk" "$shm"; do
  inputs=$base/in
  mkdir -p "$inputs"
  cp "$src/examples/CHAIR.SUF" "$src/examples/CHAIR.BMP" "$inputs/"
  make_suite "$base/floor" 10 1
  make_suite "$base/tool" 10 1
  measure "floor=$floor $base/floor $inputs/CHAIR.SUF $inputs/CHAIR.BMP" \
          "tool=$tool $inputs/CHAIR.SUF $inputs/CHAIR.BMP $base/tool/ U104"
  printf '  %-30s %s  %s  %s\n' "$(df --output=fstype "$base" | tail -1) ($base)" "$(ms floor)" "$(ms tool)" "$(ratio tool floor)"
done

# 2. Peak resident memory, in KiB.
echo
echo "Peak resident memory: floor $(peak "$floor" "$shm/floor" "$inputs/CHAIR.SUF" "$inputs/CHAIR.BMP") KiB," \
  "tool $(peak "$tool" "$inputs/CHAIR.SUF" "$inputs/CHAIR.BMP" "$shm/tool/" U104) KiB," \
  "/bin/true $(peak /bin/true) KiB"

# 3. 10 and 10,000 menu entries, mode 1, on /dev/shm. Each run starts from
#    a fresh copy of its suite (the copy is not timed).
cat >"$work/restore.sh" <<RESTORE
rm -rf "$shm/\$1" && cp -a "$work/\$1.template" "$shm/\$1"
RESTORE
for entries in 10 10000; do
  make_suite "$work/e$entries.template" "$entries" 3
  make_suite "$work/o$entries.template" "$entries" 16
done
measure "e10=$tool $inputs/CHAIR.SUF $inputs/CHAIR.BMP $shm/e10/" \
        "e10000=$tool $inputs/CHAIR.SUF $inputs/CHAIR.BMP $shm/e10000/" \
        "o10=$tool $inputs/CHAIR.SUF $inputs/CHAIR.BMP $shm/o10/" \
        "o10000=$tool $inputs/CHAIR.SUF $inputs/CHAIR.BMP $shm/o10000/"
echo
echo "Mode 1 on $(df --output=fstype "$shm" | tail -1), menu entries:  10           10,000     10,000/10"
printf '  %-30s %s  %s  %s\n' "into an existing category" "$(ms e10)" "$(ms e10000)" "$(ratio e10000 e10)"
printf '  %-30s %s  %s  %s\n' "opening a category" "$(ms o10)" "$(ms o10000)" "$(ratio o10000 o10)"
echo "  peak resident memory, 10,000 entries, opening a category:" \
  "$(sh "$work/restore.sh" o10000; peak "$tool" "$inputs/CHAIR.SUF" "$inputs/CHAIR.BMP" "$shm/o10000/") KiB"

# 4. The check of a large library, on /dev/shm (the library is made once:
#    the check changes nothing in it).
make_big_library "$shm/big" 1000
measure "check=$tool --check $shm/big/"
echo
echo "lombarix --check on $(df --output=fstype "$shm" | tail -1), 1,000 categories of 16 parts: $(ms check)"
