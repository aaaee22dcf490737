#!/bin/sh
# Builds the Debian package from a configured and built tree, checks that this
# machine has what it depends on, unpacks it into a scratch root and runs the
# program from there. Exit 77: the Debian tools are not installed.
# usage: scripts/check-deb.sh [BUILD_DIR]
set -eu
build=${1:-build}
for tool in cpack dpkg-deb dpkg-query; do
  command -v "$tool" >/dev/null 2>&1 || { echo "skipped: $tool is missing"; exit 77; }
done
scratch=$(mktemp -d "${TMPDIR:-/tmp}/quizday-deb-XXXXXX")
trap 'rm -rf "$scratch"' EXIT
fail() { echo "FAIL: $*"; exit 1; }

# The package and cpack's work files go to the scratch folder, not the tree.
cpack --config "$build/CPackConfig.cmake" -B "$scratch/out" >"$scratch/cpack.log" 2>&1 ||
  { cat "$scratch/cpack.log"; fail "cpack"; }
deb=$(ls "$scratch"/out/quizday_*.deb 2>/dev/null | head -n 1)
[ -n "$deb" ] || { cat "$scratch/cpack.log"; fail "cpack made no quizday_*.deb"; }
echo "package: $(basename "$deb")"
dpkg-deb --field "$deb" Package Version Architecture Depends

# What dpkg -i would ask for: every dependency installed here.
depends=$(dpkg-deb --field "$deb" Depends)
[ -n "$depends" ] || fail "the package names no dependencies"
for package in $(echo "$depends" | tr ',' '\n' | sed 's/(.*)//; s/|.*//; s/[[:space:]]//g'); do
  status=$(dpkg-query -W -f='${Status}' "$package" 2>/dev/null || true)
  case $status in
    *" installed") ;;
    *) fail "dependency $package is not installed" ;;
  esac
done

dpkg-deb -x "$deb" "$scratch/root"
[ -x "$scratch/root/usr/bin/quizday" ] || fail "no /usr/bin/quizday in the package"
[ -f "$scratch/root/usr/share/man/man1/quizday.1" ] || fail "no manual page in the package"
mkdir "$scratch/run"
version=$(cd "$scratch/run" && "$scratch/root/usr/bin/quizday" --version | head -n 1)
[ "$version" = "quizday 1.0" ] || fail "--version printed '$version'"
echo "unpacked and ran: $version"
