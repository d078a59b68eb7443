#!/bin/sh
# Runs lombarix on the sample parts against a fresh copy of the sample suite.
#   sh tools/demo.sh BUILD-FOLDER
# Each command is shown as a line that can be pasted into a shell.
set -e
build=${1:-build}
top=$(cd "$(dirname "$0")/.." && pwd)
demo="$top/$build/demo"
rm -rf "$demo"
mkdir -p "$demo"
cp -R "$top/examples/suite" "$demo/SUITE"
cp "$top"/examples/*.SUF "$top"/examples/*.BMP "$demo/"
cd "$demo"

# The suite lives on drive C: as far as the tool is concerned, and the tool
# is found on PATH by its bare name, as an installed one would be.
LOMBARIX_DRIVE_C="$demo"
LOMBARIX_CONSOLE=${LOMBARIX_CONSOLE:-utf-8}
PATH="$top/$build:$PATH"
export LOMBARIX_DRIVE_C LOMBARIX_CONSOLE PATH

# One word as the shell wants it: in single quotes unless it is plain.
quote() {
  case $1 in
    '' | *[!A-Za-z0-9._/:=@%+,-]*) printf "'%s'" "$(printf '%s' "$1" | sed "s/'/'\\\\''/g")" ;;
    *) printf '%s' "$1" ;;
  esac
}

run() {
  line="LOMBARIX_DRIVE_C=$(quote "$LOMBARIX_DRIVE_C") lombarix"
  for a in "$@"; do line="$line $(quote "$a")"; done
  printf '$ %s\n' "$line"
  lombarix "$@" || echo "(exit status $?)"
  echo
}

printf '== To run these yourself: cd %s && PATH=%s:$PATH\n\n' "$(quote "$demo")" "$(quote "$top/$build")"
echo "== A new part: the chair opens user category 1 and takes slot 1"
run CHAIR.SUF CHAIR.BMP 'C:\SUITE'
echo "== A second new part: the table takes slot 2"
run TABLE.SUF TABLE.BMP 'C:\SUITE'
echo "== Replacing part U101 by its registration name: the lamp takes the chair's place"
run LAMP.SUF LAMP.BMP 'C:\SUITE' U101
echo "== Checking the library: what it holds, whether anything needs attention, and the next name"
run --check 'C:\SUITE'

echo "The catalog list image of category 1 is $demo/SUITE/CATALOG/U1.BMP"
echo "The settings file is $demo/SUITE/KEMUL1.INI (the previous one is KEMUL1.BAK)"
