#!/bin/sh
# Makes sure the Debian packages of one purpose in tools/packages are
# installed, and installs the missing ones.
#   sh tools/need-packages.sh PURPOSE        (demo, test or ci)
#   sh tools/need-packages.sh --list PURPOSE (prints the packages, one a line)
#
# Each package is checked with dpkg-query. Missing ones are installed with
# apt-get as root; else through sudo, which is said on standard error
# first; else the script stops with status 1 and the apt-get line to run as
# root. With nothing missing it prints nothing. On a system without
# dpkg-query (no Debian) it only names the packages and goes on.
#
# Only shell builtins and the commands named above are used, so that a test
# can run it with a PATH of stand-ins that record what they were asked.
set -eu

say() { printf 'need-packages: %s\n' "$*" >&2; }

case $0 in
  */*) here=${0%/*} ;;
  *) here=. ;;
esac
list_file=$here/packages

# Appends to $found the packages of purpose $1 and of those it takes in,
# each once; $2 counts the depth, against a purpose that takes in itself.
collect() {
  local want=$1 depth=$2 line word
  [ "$depth" -lt 8 ] || { say "tools/packages: purpose '$want' takes itself in"; exit 2; }
  while IFS= read -r line || [ -n "$line" ]; do
    line=${line%%#*}
    case $line in
      "$want:"*) known=1 ;;
      *) continue ;;
    esac
    for word in ${line#*:}; do
      case $word in
        +*) collect "${word#+}" $((depth + 1)) ;;
        *) case " $found " in *" $word "*) ;; *) found="$found $word" ;; esac ;;
      esac
    done
  done <"$list_file"
}

# The packages of $found that dpkg-query does not report as installed. One
# whose trigger is still pending (as while another dpkg run is going on) is
# installed: its files are in place.
missing_packages() {
  local status line p out=
  status=$(dpkg-query -W -f='${Package} ${Status}\n' $found 2>/dev/null) || true
  for p in $found; do
    case "
$status
" in
      *"
$p install ok installed
"* | *"
$p install ok triggers-pending
"* | *"
$p install ok triggers-awaited
"*) ;;
      *) out="$out $p" ;;
    esac
  done
  printf '%s' "${out# }"
}

list=0
if [ "${1:-}" = --list ]; then
  list=1
  shift
fi
[ $# -eq 1 ] || { say "usage: sh tools/need-packages.sh [--list] PURPOSE (demo, test or ci)"; exit 2; }
[ -r "$list_file" ] || { say "cannot read $list_file"; exit 2; }
purpose=$1 found= known=0
collect "$purpose" 0
[ "$known" = 1 ] || { say "no purpose '$purpose' in tools/packages; there are demo, test, ci and bench"; exit 2; }
found=${found# }
if [ "$list" = 1 ]; then
  for p in $found; do printf '%s\n' "$p"; done
  exit 0
fi

# 1. What is missing.
if ! command -v dpkg-query >/dev/null 2>&1; then
  say "no dpkg-query here (not a Debian system?): not checked; '$purpose' needs: $found"
  exit 0
fi
missing=$(missing_packages)
[ -n "$missing" ] || exit 0
line="apt-get install --no-install-recommends $missing"

# 2. Who can install it: root itself, or sudo; else the line to run.
if [ "$(id -u)" = 0 ]; then
  sudo=
  export DEBIAN_FRONTEND=noninteractive
  say "installing the Debian packages that '$purpose' needs: $missing"
elif command -v sudo >/dev/null 2>&1; then
  sudo=sudo
  say "installing the Debian packages that '$purpose' needs through sudo (it may ask for your password): sudo $line"
else
  say "'$purpose' needs Debian packages that are not installed: $missing"
  say "this account is not root and has no sudo; as root, run:"
  printf '  %s\n' "$line" >&2
  exit 1
fi

# 3. Install, and check again.
if ! $sudo apt-get update -q >&2 || ! $sudo apt-get install -y -q --no-install-recommends $missing >&2; then
  say "apt-get could not install: $missing; run '$line' as root and look at what it says"
  exit 1
fi
missing=$(missing_packages)
if [ -n "$missing" ]; then
  say "still not installed after apt-get: $missing; run '$line' as root and look at what it says"
  exit 1
fi
