#!/bin/sh
# The decisions of tools/need-packages.sh, with dpkg-query, apt-get, sudo and
# id replaced by stand-ins that record what they were asked (in the order
# asked, beside the script's own lines on standard error) and a list of
# installed packages that the stand-in apt-get extends.
#   sh tests/need_packages_test.sh SOURCE-FOLDER
set -u
top=${1:?usage: need_packages_test.sh SOURCE-FOLDER}
script=$top/tools/need-packages.sh
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0
fail() { printf 'FAILED: %s\n' "$*"; failures=$((failures + 1)); }

# The stand-ins, in $work/bin: only builtins inside, as PATH holds nothing else.
mkdir "$work/bin"
cat >"$work/bin/dpkg-query" <<'STUB'
#!/bin/sh
echo "dpkg-query $*" >>"$FAKE/log"
status=0
while IFS= read -r p; do installed="${installed:-} $p"; done <"$FAKE/installed"
for p in "$@"; do
  case $p in -*) continue ;; esac
  case " ${FAKE_PENDING:-} " in *" $p "*) echo "$p install ok triggers-pending"; continue ;; esac
  case " ${installed:-} " in
    *" $p "*) echo "$p install ok installed" ;;
    *) echo "dpkg-query: no packages found matching $p" >&2; status=1 ;;
  esac
done
exit $status
STUB
cat >"$work/bin/apt-get" <<'STUB'
#!/bin/sh
echo "apt-get $*" >>"$FAKE/log"
[ -z "${FAKE_APT_FAILS:-}" ] || exit 100
if [ "$1" = install ] && [ -z "${FAKE_APT_INSTALLS_NOTHING:-}" ]; then
  for p in "$@"; do case $p in install | -*) ;; *) echo "$p" >>"$FAKE/installed" ;; esac; done
fi
exit 0
STUB
cat >"$work/bin/sudo" <<'STUB'
#!/bin/sh
echo "sudo $*" >>"$FAKE/log"
exec "$@"
STUB
cat >"$work/bin/id" <<'STUB'
#!/bin/sh
[ "$1" = -u ] && echo "$FAKE_UID"
STUB
chmod +x "$work/bin/"*

# The real lists, read by the script itself.
list() { echo $(sh "$script" --list "$1"); }
demo=$(list demo)
test=$(list test)
ci=$(list ci)

# Runs the script for purpose $1 as user $2 with the packages of $3
# installed; $4 (optional) is "nosudo" or "nodpkg". Sets rc, log (the
# stand-ins' calls and the script's standard error, in order) and out.
run() {
  rm -rf "$work/case" && mkdir "$work/case" "$work/case/bin"
  for p in $3; do echo "$p" >>"$work/case/installed"; done
  : >>"$work/case/installed"
  : >"$work/case/log"
  cp "$work/bin/"* "$work/case/bin/"
  case ${4:-} in
    nosudo) rm "$work/case/bin/sudo" ;;
    nodpkg) rm "$work/case/bin/dpkg-query" ;;
  esac
  out=$(FAKE=$work/case FAKE_UID=$2 FAKE_PENDING=${FAKE_PENDING:-} PATH=$work/case/bin /bin/sh "$script" "$1" 2>>"$work/case/log")
  rc=$?
  log=$(cat "$work/case/log")
}
without() {  # $1 less the words of $2
  r=
  for p in $1; do case " $2 " in *" $p "*) ;; *) r="$r $p" ;; esac; done
  printf '%s' "${r# }"
}
has() { case "$log" in *"$1"*) return 0 ;; esac; return 1; }

# 0. The lists: the demo takes no test library; each purpose takes in the one before.
case " $demo " in *" libgtest-dev "* | *gmock*) fail "the demo's list holds a test library: $demo" ;; esac
for p in $demo libgtest-dev strace; do case " $test " in *" $p "*) ;; *) fail "test lacks $p" ;; esac; done
for p in $test clang lintian; do case " $ci " in *" $p "*) ;; *) fail "ci lacks $p" ;; esac; done
grep -q 'need-packages.sh ci' "$top/.ci/run" || fail ".ci/run does not take its packages from tools/packages"

# 1. Nothing missing: nothing is installed and nothing is said.
run test 1000 "$test"
[ "$rc" = 0 ] || fail "nothing missing: status $rc"
[ -z "$out" ] || fail "nothing missing: printed '$out'"
case "$log" in "dpkg-query "*) ;; *) fail "nothing missing: expected one dpkg-query call, got: $log" ;; esac
has apt-get && fail "nothing missing, yet apt-get was called: $log"
has need-packages: && fail "nothing missing, yet something was said: $log"

# 2. Root installs the missing ones with apt-get, no sudo.
run test 0 "$(without "$test" "libgtest-dev strace")"
[ "$rc" = 0 ] || fail "root: status $rc: $log"
has "apt-get update" || fail "root: no apt-get update: $log"
has "apt-get install -y -q --no-install-recommends libgtest-dev strace" || fail "root: wrong install: $log"
has sudo && fail "root went through sudo: $log"
[ -z "$out" ] || fail "root: printed '$out' on standard output"

# 3. Another user with sudo: it says so first, then installs through sudo.
run test 1000 "$(without "$test" "libgtest-dev")"
[ "$rc" = 0 ] || fail "sudo: status $rc: $log"
first=$(printf '%s\n' "$log" | sed -n '/need-packages:\|sudo /{p;q}')
case $first in *"need-packages: "*"through sudo"*) ;; *) fail "sudo: not said before sudo was run: $log" ;; esac
has "sudo apt-get update" || fail "sudo: no sudo apt-get update: $log"
has "sudo apt-get install -y -q --no-install-recommends libgtest-dev" || fail "sudo: wrong install: $log"

# 4. Neither root nor sudo: the exact line to run, status 1, nothing run.
run test 1000 "$(without "$test" "libgtest-dev strace")" nosudo
[ "$rc" = 1 ] || fail "no sudo: status $rc, not 1"
printf '%s\n' "$log" | grep -qx '  apt-get install --no-install-recommends libgtest-dev strace' ||
  fail "no sudo: no apt-get line to run: $log"
has "apt-get update" && fail "no sudo, yet apt-get was run: $log"

# 5. The demo's packages alone, on a machine that has none of them.
run demo 0 ""
[ "$rc" = 0 ] || fail "demo: status $rc"
has "apt-get install -y -q --no-install-recommends $demo" || fail "demo: wrong install: $log"
has libgtest-dev && fail "demo installs a test library: $log"

# 6. apt-get fails, or leaves a package out: status 1 and the line to run.
export FAKE_APT_FAILS=1
run test 0 "$(without "$test" "strace")"
unset FAKE_APT_FAILS
[ "$rc" = 1 ] || fail "apt-get fails: status $rc, not 1"
has "run 'apt-get install --no-install-recommends strace' as root" || fail "apt-get fails: no line to run: $log"
export FAKE_APT_INSTALLS_NOTHING=1
run test 0 "$(without "$test" "strace")"
unset FAKE_APT_INSTALLS_NOTHING
[ "$rc" = 1 ] || fail "apt-get installs nothing: status $rc, not 1"
has "still not installed after apt-get: strace" || fail "apt-get installs nothing: not said: $log"

# 7. No dpkg-query (no Debian): the packages are named, the build goes on.
run test 1000 "" nodpkg
[ "$rc" = 0 ] || fail "no dpkg-query: status $rc"
has "needs: $test" || fail "no dpkg-query: the packages are not named: $log"
has apt-get && fail "no dpkg-query, yet apt-get was run: $log"

# 8. A package whose trigger is pending (another dpkg run is going on) is
#    installed: nothing is installed, no apt-get is started.
FAKE_PENDING=man-db run test 0 "$(without "$test" man-db)"
[ "$rc" = 0 ] && ! has apt-get || fail "a pending trigger: status $rc, log: $log"

# 9. A purpose that is not in the list.
run nosuch 0 ""
[ "$rc" = 2 ] || fail "unknown purpose: status $rc, not 2"

if [ "$failures" -gt 0 ]; then
  echo "$failures failed"
  exit 1
fi
echo "need-packages: every decision as expected"
