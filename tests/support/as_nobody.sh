#!/bin/sh
# Runs a unit test program as the unprivileged user nobody, for the cases that
# skip as root (who may write any file, whatever its mode says).
# usage: as_nobody.sh PROGRAM GTEST_FILTER
# Ends 77 (skipped) where that cannot be done: not root, or no setpriv.
set -eu
program=$1
filter=$2
if [ "$(id -u)" -ne 0 ]; then
  echo "skipped: already unprivileged; the cases ran in their own program"
  exit 77
fi
if ! command -v setpriv >/dev/null 2>&1; then
  echo "skipped: setpriv is not installed"
  exit 77
fi
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
chown nobody "$scratch"
setpriv --reuid=nobody --regid="$(id -g nobody)" --clear-groups \
  env TMPDIR="$scratch" "$program" --gtest_filter="$filter" 2>&1 |
  tee "$scratch/out"
# Every case must have run, none skipped.
if grep -q -e '^\[  SKIPPED \]' -e '^\[  FAILED  \]' "$scratch/out"; then exit 1; fi
grep -q "^\[  PASSED  \] [1-9]" "$scratch/out"
