#!/bin/bash
# Builds the Debian package, checks it with lintian and checks that it
# installs and removes cleanly.
#   bash tools/check-package.sh [BUILD-FOLDER]      (default: build)
#
# As root the package is installed for real with dpkg -i and removed again
# with dpkg -r (CI runs as root on a throwaway machine). Otherwise, or when a
# lombarix is installed already (it is left alone), or with
# LOMBARIX_PACKAGE_CHECK=scratch, the package is unpacked into a scratch root
# with dpkg -x instead, and removal is not tried.
set -euo pipefail
umask 022  # the package's folders take the umask: 0755, as Debian has them
build=${1:-build}
top=$(cd "$(dirname "$0")/.." && pwd)
cd "$top"

say() { echo "check-package: $*"; }
fail() { echo "check-package: FAILED: $*" >&2; exit 1; }

# 1. Build the package in the build folder.
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build" -j --target package
version=$(sed -n 's/^project(lombarix VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)
deb="$build/lombarix_${version}_$(dpkg --print-architecture).deb"
[ -f "$deb" ] || fail "no package $deb"
say "built $deb"

# 2. Its contents: exactly the tool, its compressed manual page, its copyright
#    file and compressed changelog, with the folders that lead to them, owned
#    by root, with Debian's permissions.
expected='drwxr-xr-x root/root ./usr/
drwxr-xr-x root/root ./usr/bin/
-rwxr-xr-x root/root ./usr/bin/lombarix
drwxr-xr-x root/root ./usr/share/
drwxr-xr-x root/root ./usr/share/doc/
drwxr-xr-x root/root ./usr/share/doc/lombarix/
-rw-r--r-- root/root ./usr/share/doc/lombarix/changelog.gz
-rw-r--r-- root/root ./usr/share/doc/lombarix/copyright
drwxr-xr-x root/root ./usr/share/man/
drwxr-xr-x root/root ./usr/share/man/man1/
-rw-r--r-- root/root ./usr/share/man/man1/lombarix.1.gz'
actual=$(dpkg-deb -c "$deb" | awk '{ print $1, $2, $6 }' | LC_ALL=C sort -k3)
if [ "$actual" != "$expected" ]; then
  diff <(echo "$expected") <(echo "$actual") >&2 || true
  fail "the package holds other files than the tool, its manual page, copyright file and changelog"
fi
[ "$(dpkg-deb -f "$deb" Package)" = lombarix ] || fail "package name"
[ "$(dpkg-deb -f "$deb" Version)" = "$version" ] || fail "package version"
[ -n "$(dpkg-deb -f "$deb" Depends)" ] || fail "no Depends field"
dpkg-deb --fsys-tarfile "$deb" | tar -xOf - ./usr/share/man/man1/lombarix.1.gz | gzip -t \
  || fail "the manual page is not gzip-compressed"
changelog=$(dpkg-deb --fsys-tarfile "$deb" | tar -xOf - ./usr/share/doc/lombarix/changelog.gz | gzip -dc) \
  || fail "the changelog is not gzip-compressed"
[ "$(sed -n '1s/^lombarix (\([^)]*\)).*/\1/p' <<<"$changelog")" = "$version" ] \
  || fail "the changelog's last entry is not for version $version"
say "contents ok: usr/bin/lombarix, usr/share/man/man1/lombarix.1.gz, usr/share/doc/lombarix/{copyright,changelog.gz} (Depends: $(dpkg-deb -f "$deb" Depends))"

# 3. lintian finds no error and no warning (notes of the kind I: are shown
#    but pass).
command -v lintian >/dev/null || fail "lintian is not installed (apt install lintian)"
set +e
report=$(lintian "$deb" 2>&1)
status=$?
set -e
report=$(grep -v '^running with root privileges is not recommended!$' <<<"$report" || true)  # CI runs as root
[ -z "$report" ] || echo "$report"
if grep -q '^[EW]: ' <<<"$report"; then fail "lintian reports errors or warnings"; fi
[ "$status" -le 1 ] || fail "lintian could not check the package (status $status)"
say "lintian: no errors, no warnings"

# 4. Install it: for real as root, else into a scratch root.
is_installed() { dpkg-query -W -f='${Status}' lombarix 2>/dev/null | grep -q 'ok installed'; }
if [ "$(id -u)" = 0 ] && [ "${LOMBARIX_PACKAGE_CHECK:-}" != scratch ] && ! is_installed &&
   [ ! -e /usr/bin/lombarix ]; then
  real=1
  root=
  trap 'dpkg -r lombarix >/dev/null 2>&1 || true' EXIT  # never left behind by a failed check
  dpkg -i "$deb"
  say "installed with dpkg -i"
else
  real=0
  root=$(mktemp -d)
  trap 'rm -rf "$root"' EXIT
  dpkg -x "$deb" "$root"
  say "unpacked with dpkg -x into a scratch root (no real install here)"
fi
tool="$root/usr/bin/lombarix"
page="$root/usr/share/man/man1/lombarix.1.gz"
[ -x "$tool" ] || fail "$tool is missing"
[ "$real" = 0 ] || [ "$(command -v lombarix)" = /usr/bin/lombarix ] || fail "lombarix is not found on PATH"
if ! grep -qs 'path-exclude.*/usr/share/doc' /etc/dpkg/dpkg.cfg.d/*; then
  for f in copyright changelog.gz; do
    [ -f "$root/usr/share/doc/lombarix/$f" ] || fail "$root/usr/share/doc/lombarix/$f is missing"
  done
fi

# 5. The installed tool runs: without arguments, the usage text and status 1
#    (its line on standard error is left out here); --version, its version.
set +e
usage=$(LOMBARIX_CONSOLE=utf-8 "$tool" 2>/dev/null)
status=$?
set -e
[ "$status" = 1 ] || fail "the installed tool without arguments ended with status $status, not 1"
case "$usage" in
  "KEMU-L1 Lombarix Ver.$version"*) ;;
  *) fail "the installed tool did not print its usage text" ;;
esac
[ "$("$tool" --version | sed -n 1p)" = "lombarix $version" ] || fail "the installed tool's --version is not $version"
say "installed tool prints its usage text, exit status 1, and its version"

# 6. man finds the installed page and renders it without a warning.
if [ ! -f "$page" ] && grep -qs 'path-exclude.*/usr/share/man' /etc/dpkg/dpkg.cfg.d/*; then
  say "dpkg is set to leave out manual pages here (path-exclude); page not checked"
elif ! command -v man >/dev/null; then
  [ -f "$page" ] || fail "$page is missing"
  say "man is not installed; page present, not rendered"
else
  [ -f "$page" ] || fail "$page is missing"
  if [ "$real" = 1 ]; then found=$(man -w lombarix); else found=$(MANPATH="$root/usr/share/man" man -w lombarix); fi
  [ "$found" = "$page" ] || fail "man -w lombarix gives '$found', not $page"
  warnings=$(LC_ALL=C.UTF-8 MANWIDTH=80 man --warnings -l "$page" 2>&1 >/dev/null)
  [ -z "$warnings" ] || fail "the installed page renders with warnings: $warnings"
  say "man -w lombarix finds $found; it renders without warnings"
fi

# 7. Remove it: dpkg forgets the package and its files are gone.
if [ "$real" = 1 ]; then
  dpkg -r lombarix
  trap - EXIT
  ! dpkg -L lombarix >/dev/null 2>&1 || fail "dpkg -L still lists lombarix after dpkg -r"
  ! is_installed || fail "lombarix is still installed after dpkg -r"
  [ ! -e /usr/bin/lombarix ] || fail "/usr/bin/lombarix is still there after dpkg -r"
  [ ! -e /usr/share/man/man1/lombarix.1.gz ] || fail "the manual page is still there after dpkg -r"
  [ ! -e /usr/share/doc/lombarix ] || fail "/usr/share/doc/lombarix is still there after dpkg -r"
  say "removed with dpkg -r: no files left, dpkg -L lombarix fails"
fi
say "ok"
