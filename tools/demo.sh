#!/bin/sh
# Runs lombarix on the sample part against a fresh copy of the sample suite.
#   sh tools/demo.sh BUILD-FOLDER
set -e
build=${1:-build}
top=$(cd "$(dirname "$0")/.." && pwd)
demo="$top/$build/demo"
rm -rf "$demo"
mkdir -p "$demo"
cp -R "$top/examples/suite" "$demo/SUITE"
cp "$top"/examples/*.SUF "$top"/examples/*.BMP "$demo/"
cd "$demo"

# The suite lives on drive C: as far as the tool is concerned.
LOMBARIX_DRIVE_C="$demo"
LOMBARIX_CONSOLE=${LOMBARIX_CONSOLE:-utf-8}
export LOMBARIX_DRIVE_C LOMBARIX_CONSOLE
tool="$top/$build/lombarix"

run() {
  echo "\$ lombarix $*"
  "$tool" "$@" || echo "(exit status $?)"
  echo
}

echo "== A new part: the chair opens user category 1 and takes slot 1"
run CHAIR.SUF CHAIR.BMP 'C:\SUITE'
echo "== A second new part: the table takes slot 2"
run TABLE.SUF TABLE.BMP 'C:\SUITE'
echo "== Replacing part U101 by its registration name: the lamp takes the chair's place"
run LAMP.SUF LAMP.BMP 'C:\SUITE' U101

echo "The catalog list image of category 1 is $demo/SUITE/CATALOG/U1.BMP"
echo "The settings file is $demo/SUITE/KEMUL1.INI (the previous one is KEMUL1.BAK)"
