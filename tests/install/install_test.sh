#!/bin/sh
# Installs a built tree under a scratch prefix and runs the installed program:
# bin/quizday, share/man/man1/quizday.1.gz and the documents in
# share/doc/quizday must be there, and --version must name the version.
# usage: install_test.sh BUILD_DIR
set -eu
build=$1
scratch=$(mktemp -d "${TMPDIR:-/tmp}/quizday-install-XXXXXX")
trap 'rm -rf "$scratch"' EXIT

cmake --install "$build" --prefix "$scratch/prefix" >"$scratch/install.log" 2>&1 ||
  { cat "$scratch/install.log"; exit 1; }
fail() { echo "FAIL: $*"; cat "$scratch/install.log"; exit 1; }
[ -x "$scratch/prefix/bin/quizday" ] || fail "no bin/quizday"
for file in share/man/man1/quizday.1.gz share/doc/quizday/README.md \
            share/doc/quizday/examples/QUIZDAY.SEQ; do
  [ -f "$scratch/prefix/$file" ] || fail "no $file"
done

# The sample board stands where the README sends a sysop for it.
source=$(dirname "$0")/../..
sample=$(tr '\n' ' ' <"$source/README.md" |
         sed -n 's/.*a sample board ([^)]*) in `\/usr\/\([^`]*\)`.*/\1/p')
[ -n "$sample" ] || fail "the README names no folder of the sample board"
for name in QUIZDAY.DBF QUIZDAY.SEQ; do
  [ -f "$scratch/prefix/$sample/$name" ] || fail "no $name in /usr/$sample, where the README puts the sample board"
done

# Run from an empty directory: --version needs no files.
mkdir "$scratch/run"
version=$(cd "$scratch/run" && "$scratch/prefix/bin/quizday" --version | head -n 1)
[ "$version" = "quizday 1.0" ] || fail "--version printed '$version'"
[ -z "$(ls -A "$scratch/run")" ] || fail "--version left files behind"

# The page renders without warnings where groff is installed.
if command -v groff >/dev/null 2>&1; then
  warnings=$(gzip -dc "$scratch/prefix/share/man/man1/quizday.1.gz" |
             groff -man -Tutf8 -ww -z 2>&1)
  [ -z "$warnings" ] || fail "groff: $warnings"
fi
echo "installed and ran: $version"
