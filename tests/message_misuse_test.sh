#!/bin/sh
# The compiler refuses every wrong use of a message: each case of
# tests/compile_fail/message_misuse.cpp but the first must fail to compile,
# with an error that matches the pattern after its "refused:" (so that it
# fails for the reason meant, not for a typo); case 0, the right uses, must
# compile. Usage: message_misuse_test.sh <C++ compiler> <source folder>
cxx=$1
top=$2
src=$top/tests/compile_fail/message_misuse.cpp
compile() { "$cxx" -std=c++20 -fsyntax-only -fno-elide-type -I"$top/source" -DCASE="$1" "$src" 2>&1; }

if ! out=$(compile 0); then
  printf 'FAILED: the right uses do not compile:\n%s\n' "$out"
  exit 1
fi
cases=$(sed -n 's/^#elif CASE == \([0-9]*\) *\/\/ refused: \(.*\)$/\1 \2/p' "$src")
[ -n "$cases" ] || { echo "FAILED: no cases in $src"; exit 1; }
status=0
while read -r n pattern; do
  if out=$(compile "$n"); then
    echo "FAILED: case $n compiled"
    status=1
  elif ! printf '%s\n' "$out" | grep -Eq -- "$pattern"; then
    printf 'FAILED: case %s was refused, but not with "%s":\n%s\n' "$n" "$pattern" "$out"
    status=1
  else
    echo "case $n refused: $pattern"
  fi
done <<END
$cases
END
exit $status
