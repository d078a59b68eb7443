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
cp "$top/examples/CHAIR.SUF" "$top/examples/CHAIR.BMP" "$top/examples/TABLE.SUF" "$top/examples/TABLE.BMP" "$demo/"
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

run CHAIR.SUF CHAIR.BMP 'C:\SUITE'
