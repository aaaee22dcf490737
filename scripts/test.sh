#!/bin/sh
# The README's test command, also what CI runs (.ci/run): installs what is
# missing, then every CTest test on a Release build (build-test), the unit and
# in-process tests again built with clang (build-clang) and under
# AddressSanitizer and UndefinedBehaviorSanitizer,
# then each libFuzzer target for a few seconds (FUZZ_SMOKE_SECONDS, default 5)
# on its committed seeds. Each stage is a preset of CMakePresets.json, and in
# each a compiler warning fails the build.
set -eu
cd "$(dirname "$0")/.."
scripts/install-deps.sh test
jobs=$(nproc 2>/dev/null || echo 2)

cmake --preset test
cmake --build --preset test -j "$jobs"
ctest --preset test -j "$jobs"

# The same sources and tests through clang, whose warnings differ from g++'s;
# the unit tests again on its build.
cmake --preset clang
cmake --build --preset clang -j "$jobs"
ctest --preset clang -j "$jobs"

cmake --preset sanitize
cmake --build --preset sanitize -j "$jobs"
ctest --preset sanitize -j "$jobs"

cmake --preset fuzz
cmake --build --preset fuzz -j "$jobs" --target fuzzers
FUZZ_SECONDS=${FUZZ_SMOKE_SECONDS:-5} cmake --build --preset fuzz --target fuzz
