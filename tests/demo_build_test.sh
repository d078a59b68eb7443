#!/bin/sh
# `make demo` configures without any test library, and its build folder
# then serves `make test` as well (and the other way round). GoogleTest is
# hidden from CMake (CMAKE_DISABLE_FIND_PACKAGE_GTest), as on a machine
# without it; the test build, which does need it, must then refuse.
#   sh tests/demo_build_test.sh SOURCE-FOLDER
set -u
top=${1:?usage: demo_build_test.sh SOURCE-FOLDER}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0
fail() { printf 'FAILED: %s\n' "$*"; failures=$((failures + 1)); }
nogtest=-DCMAKE_DISABLE_FIND_PACKAGE_GTest=ON
# The targets of a configured build folder.
targets() { cmake --build "$1" --target help 2>/dev/null; }
has_target() { targets "$1" | grep -q "^\.\.\. $2\$"; }

make -s -C "$top" configure-demo BUILD="$work/demo" CMAKE_FLAGS=$nogtest >"$work/log" 2>&1 ||
  fail "the demo's configure needs GoogleTest: $(cat "$work/log")"
has_target "$work/demo" lombarix || fail "the demo's build has no target lombarix"
has_target "$work/demo" lombarix_tests && fail "the demo's build has the tests"

make -s -C "$top" configure BUILD="$work/other" CMAKE_FLAGS=$nogtest >"$work/log" 2>&1 &&
  fail "the test build configured without GoogleTest"

# One folder, demo then tests then demo again.
make -s -C "$top" configure-demo BUILD="$work/both" >"$work/log" 2>&1 || fail "the demo's configure: $(cat "$work/log")"
make -s -C "$top" configure BUILD="$work/both" >"$work/log" 2>&1 || fail "make configure after the demo: $(cat "$work/log")"
has_target "$work/both" lombarix_tests || fail "the tests are missing after the demo's configure"
make -s -C "$top" configure-demo BUILD="$work/both" >"$work/log" 2>&1 || fail "the demo after the tests: $(cat "$work/log")"
has_target "$work/both" lombarix_tests && fail "the demo's build kept the tests"

if [ "$failures" -gt 0 ]; then
  echo "$failures failed"
  exit 1
fi
echo "the demo configures without GoogleTest; one build folder serves both"
