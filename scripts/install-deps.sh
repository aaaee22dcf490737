#!/bin/sh
# Installs what is missing, with apt-get (through sudo when not root), for
#   build  building and running the program: the compiler, CMake, make,
#          ncursesw, the JSON header IMPORT is built with, and SQLite's
#          (for the callers' scores) (scripts/demo.sh)
#   test   all that, and the test tool chain: GoogleTest, clang and its
#          fuzzer runtime, strace, tmux, telnet, faketime, lintian, the Debian
#          package tools, time, UTF-8 locales (scripts/test.sh)
#   bench  all that, and the benchmarks' other floors: the sqlite3 shell
#          and ripgrep (`cmake --build build --target bench`)
# usage: scripts/install-deps.sh [build|test|bench] [--print]
#   --print lists the set's packages, one a line, and installs nothing.
set -eu

set_name=test
print=false
for argument in "$@"; do
  case $argument in
    build | test | bench) set_name=$argument ;;
    --print) print=true ;;
    *) echo "usage: $0 [build|test|bench] [--print]" >&2; exit 2 ;;
  esac
done

missing=""
need() {  # need PACKAGE CHECK...
  package=$1; shift
  if $print; then echo "$package"; return; fi
  if ! "$@" >/dev/null 2>&1; then missing="$missing $package"; fi
}
have() { command -v "$1"; }
header() { [ -e "$1" ]; }
# libFuzzer's runtime beside the clang that is installed.
fuzzer_runtime() {
  [ -e "$(clang++ -print-resource-dir)/lib/linux/libclang_rt.fuzzer-$(uname -m).a" ]
}

need cmake have cmake
need g++ have g++
need make have make
need libncurses-dev header /usr/include/ncursesw/curses.h
need nlohmann-json3-dev header /usr/include/nlohmann/json.hpp
need libsqlite3-dev header /usr/include/sqlite3.h
if [ "$set_name" != build ]; then
  need libgtest-dev header /usr/include/gtest/gtest.h
  need tmux have tmux
  need strace have strace
  need telnet have telnet
  need faketime have faketime
  need python3 have python3
  need clang have clang++
  need libclang-rt-dev fuzzer_runtime
  need dpkg-dev have dpkg-shlibdeps
  need lintian have lintian
  need time header /usr/bin/time
  need locales-all sh -c 'locale -a | grep -qi "c.utf-\?8"'
fi
if [ "$set_name" = bench ]; then
  need sqlite3 have sqlite3
  need ripgrep have rg
fi

if $print || [ -z "$missing" ]; then exit 0; fi
echo "Installing:$missing"
sudo=""
if [ "$(id -u)" -ne 0 ]; then sudo="sudo"; fi
# A new machine runs its unattended upgrades at boot: apt-get waits for the
# package manager's lock (up to ten minutes) instead of failing with 100.
lock_wait=600
lock=/var/lib/dpkg/lock-frontend
if command -v flock >/dev/null 2>&1 && [ -e "$lock" ] &&
   ! $sudo flock -n "$lock" true 2>/dev/null; then
  echo "Waiting for the package manager, which another program is using" \
       "(up to $lock_wait s)..."
fi
apt="apt-get -o DPkg::Lock::Timeout=$lock_wait"
$sudo $apt update -qq
# shellcheck disable=SC2086
DEBIAN_FRONTEND=noninteractive $sudo $apt install -y -qq $missing
