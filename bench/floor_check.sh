#!/bin/sh
# The floor program of the benchmark writes the tool's files: the same bytes
# of shape files, sheet, KEMUL1.INI and KEMUL1.BAK, and no other file, for
# each kind of run and each sample part (a test of the build, so that the
# floor cannot drift from the tool; no time is taken).
# Usage: sh bench/floor_check.sh <build folder>
set -eu
# The floor leaves its buffers to the end of its process, as short programs
# do; a build with the sanitizers must not count that as a leak.
ASAN_OPTIONS=${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0
export ASAN_OPTIONS

build=$(cd "$1" && pwd)
src=$(cd "$(dirname "$0")/.." && pwd)
tool=$build/lombarix
floor=$build/lombarix_floor
. "$src/bench/library.sh"
scratch=$(mktemp -d "${TMPDIR:-/tmp}/floor-check.XXXXXX")
trap 'rm -rf "$scratch"' EXIT
inputs=$scratch/in
mkdir "$inputs"
cp "$src"/examples/*.SUF "$src"/examples/*.BMP "$inputs/"

# Libraries: a small one with a free slot and a full one; one whose last
# category (13) is past 9, with unrelated files beside; one whose last menu
# entry is not a user category yet, so that category 1 opens.
make_library "$scratch/free" 10 0 0 3
make_library "$scratch/full" 10 0 0 16
make_library "$scratch/far-free" 40 12 5 3
make_library "$scratch/far-full" 40 12 5 16
make_library "$scratch/none" 10 0 0 3
for f in "$scratch/none/KEMUL1.INI" "$scratch/none.tpl/KEMUL1.INI"; do
  awk '/^Menu10=/ { printf "Menu10=Shelf10,S10.BMP,S10\\S\r\n"; next } { print }' "$f" >"$f.new"
  mv "$f.new" "$f"
done

for part in CHAIR LAMP TABLE; do
  check_library "$scratch/free" replace "$scratch"
  check_library "$scratch/free" new "$scratch"
  check_library "$scratch/full" open "$scratch"
done
part=CHAIR
check_library "$scratch/far-free" new "$scratch"
check_library "$scratch/far-full" open "$scratch"
check_library "$scratch/none" open "$scratch"
echo "floor_check: the floor writes the tool's files in every case"
