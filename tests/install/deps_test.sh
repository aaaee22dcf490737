#!/bin/sh
# The newcomer's first command stays light: scripts/demo.sh installs the build
# set alone, which holds only what building and running needs, while the
# test set that scripts/test.sh installs holds the test tool chain as well.
# usage: deps_test.sh SOURCE_DIR
set -eu
source=$1
fail() { echo "FAIL: $*"; exit 1; }

build=$(sh "$source/scripts/install-deps.sh" build --print | sort | tr '\n' ' ')
[ "$build" = "cmake g++ libncurses-dev libsqlite3-dev make nlohmann-json3-dev " ] ||
  fail "the build set is: $build"
test_set=$(sh "$source/scripts/install-deps.sh" test --print)
for package in libgtest-dev clang strace tmux faketime lintian dpkg-dev $build; do
  echo "$test_set" | grep -qx "$package" || fail "the test set lacks $package"
done
grep -q '^scripts/install-deps.sh build$' "$source/scripts/demo.sh" ||
  fail "scripts/demo.sh does not install the build set alone"
grep -q '^scripts/install-deps.sh test$' "$source/scripts/test.sh" ||
  fail "scripts/test.sh does not install the test set"
# Every apt-get waits for the package manager's lock, which a new machine's
# unattended upgrades hold at boot.
if grep -v '^ *#' "$source/scripts/install-deps.sh" | grep 'apt-get' |
   grep -qv 'DPkg::Lock::Timeout='; then
  fail "an apt-get call does not wait for the dpkg lock"
fi
echo "build set: $build"
