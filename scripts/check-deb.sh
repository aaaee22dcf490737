#!/bin/sh
# Builds the Debian package from a configured and built tree, runs lintian on
# it where lintian is installed (an error or a warning fails), checks that
# this machine has what it depends on, unpacks it into a scratch root and
# runs the program from there. Exit 77: the Debian tools are not installed.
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
dpkg-deb --field "$deb" Package Version Architecture Maintainer Depends

# Every tag, the pedantic ones too, is shown; errors and warnings fail.
if command -v lintian >/dev/null 2>&1; then
  lintian --display-info --pedantic --display-experimental "$deb" >"$scratch/lintian.log" 2>&1 || true
  grep -v '^N:' "$scratch/lintian.log" | grep -v 'running with root privileges' || true
  if grep -Eq '^(E|W): ' "$scratch/lintian.log"; then
    fail "lintian reports errors or warnings"
  fi
  echo "lintian: no errors, no warnings"
else
  echo "lintian is not installed: not run"
fi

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
doc="$scratch/root/usr/share/doc/quizday"
for file in usr/bin/quizday usr/share/man/man1/quizday.1.gz \
            usr/share/doc/quizday/copyright usr/share/doc/quizday/changelog.gz \
            usr/share/doc/quizday/README.md usr/share/doc/quizday/import-export.md \
            usr/share/doc/quizday/examples/QUIZDAY.DBF \
            usr/share/doc/quizday/examples/QUIZDAY.SEQ; do
  [ -f "$scratch/root/$file" ] || fail "no /$file in the package"
done
# The sample sequence file has CR LF line ends: six of them, no lone LF.
[ "$(tr -cd '\r' < "$doc/examples/QUIZDAY.SEQ" | wc -c)" -eq 6 ] ||
  fail "the sample QUIZDAY.SEQ does not end its six lines with CR LF"

# The sample board, run from the package: CHECK passes, SEQUENCE writes.
mkdir "$scratch/run"
cp "$doc/examples/QUIZDAY.DBF" "$doc/examples/QUIZDAY.SEQ" "$scratch/run/"
version=$(cd "$scratch/run" && "$scratch/root/usr/bin/quizday" --version | head -n 1)
[ "$version" = "quizday 1.0" ] || fail "--version printed '$version'"
(cd "$scratch/run" && "$scratch/root/usr/bin/quizday" --quiet CHECK) ||
  fail "CHECK on the sample board"
(cd "$scratch/run" && "$scratch/root/usr/bin/quizday" --quiet SEQUENCE) ||
  fail "SEQUENCE on the sample board"
[ -s "$scratch/run/QUIZDAY.QUE" ] || fail "SEQUENCE wrote no QUIZDAY.QUE"
echo "unpacked and ran: $version"
