#!/bin/sh
# Runs each fuzzer for a set time on a copy of its seed corpus and prints how
# many inputs it ran. Fails when any fuzzer reports a crash, a hang, a leak or
# a sanitizer report; the input that did it is kept beside its log.
#
#   run_fuzzers.sh SECONDS BUILD_FUZZ_DIR SOURCE_FUZZ_DIR NAME...
#
# FUZZ_SECONDS in the environment takes the place of SECONDS.
set -eu

seconds=${FUZZ_SECONDS:-$1}
bin=$(cd "$2" && pwd)
src=$(cd "$3" && pwd)
shift 3
names=$*

# Absolute paths throughout: the fuzzers change directory while they run.
work="$bin/runs"
rm -rf "$work"
mkdir -p "$work"

failed=""
report=""
for name in $names; do
  dir="$work/$name"
  mkdir -p "$dir/corpus" "$dir/artifacts"
  cp "$src/corpus/$name"/* "$dir/corpus/"
  set -- -max_total_time="$seconds" -timeout=10 -print_final_stats=1 \
         -artifact_prefix="$dir/artifacts/"
  # The editor repeats whole screens per key: long inputs only make it slow.
  case $name in editor) set -- "$@" -max_len=512 ;; esac
  if [ -f "$src/$name.dict" ]; then set -- "$@" -dict="$src/$name.dict"; fi

  echo "fuzz_$name: $seconds s"
  status=0
  "$bin/fuzz_$name" "$@" "$dir/corpus" >"$dir/log" 2>&1 || status=$?
  done_line=$(grep -E '^Done [0-9]+ runs in [0-9]+ second' "$dir/log" | tail -n 1 || true)
  if [ "$status" -ne 0 ]; then
    echo "fuzz_$name FAILED (status $status); the end of $dir/log:"
    tail -n 60 "$dir/log"
    ls "$dir/artifacts"
    failed="$failed $name"
    done_line="FAILED"
  fi
  report="$report$(printf '%-16s %s' "$name" "$done_line")
"
done

echo "---- fuzzing: executions per target ----"
printf '%s' "$report"
if [ -n "$failed" ]; then
  echo "fuzzers that failed:$failed (reproduce: build-fuzz/fuzz/fuzz_NAME ARTIFACT)"
  exit 1
fi
