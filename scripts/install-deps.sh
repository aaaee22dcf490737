#!/bin/sh
# Installs what building and testing quizday needs, when something is missing.
# Debian and Ubuntu (apt-get); runs apt-get through sudo when not root.
set -eu

missing=""
need() {  # need PACKAGE CHECK...
  package=$1; shift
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
need libgtest-dev header /usr/include/gtest/gtest.h
need nlohmann-json3-dev header /usr/include/nlohmann/json.hpp
need tmux have tmux
need strace have strace
need python3 have python3
need clang have clang++
need libclang-rt-dev fuzzer_runtime
need dpkg-dev have dpkg-shlibdeps
need time header /usr/bin/time
need locales-all sh -c 'locale -a | grep -qi "c.utf-\?8"'

if [ -z "$missing" ]; then exit 0; fi
echo "Installing:$missing"
sudo=""
if [ "$(id -u)" -ne 0 ]; then sudo="sudo"; fi
$sudo apt-get update -qq
# shellcheck disable=SC2086
DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq $missing
