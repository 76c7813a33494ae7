#!/usr/bin/env bash
# Builds the native suite twice more, under AddressSanitizer with
# UndefinedBehaviorSanitizer and under ThreadSanitizer, and runs every test
# in each. Any report fails the run. Benchmarks are not built here.
#
#   scripts/test-sanitizers.sh            both builds
#   scripts/test-sanitizers.sh address    one of them (address | thread)
set -euo pipefail
cd "$(dirname "$0")/.."

jobs=$(nproc)
legs=("${@:-address thread}")
# shellcheck disable=SC2206
legs=(${legs[*]})

run_leg() {
  local leg=$1 build preset
  case $leg in
    address) build=${KVSPOOL_ASAN_DIR:-build-asan}; preset=asan ;;
    thread) build=${KVSPOOL_TSAN_DIR:-build-tsan}; preset=tsan ;;
    *) echo "test-sanitizers: unknown leg $leg" >&2; return 2 ;;
  esac
  # the presets asan and tsan: -O1 keeps the stacks readable and the build
  # quick; undefined behaviour stops the program instead of printing and going on.
  cmake --preset "$preset" -B "$build" >/dev/null
  cmake --build "$build" -j "$jobs"
  local start=$SECONDS
  # the packaging test builds a host against the installed library, outside
  # the sanitizer's runtime
  ctest --test-dir "$build" --output-on-failure -j "$jobs" -E '^kvspool_packaging$'

  echo "test-sanitizers: $leg clean ($((SECONDS - start)) s of tests)"
}

export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=0:halt_on_error=1:strict_string_checks=1:detect_stack_use_after_return=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
# no second of sleep at each exit: the command's tests start it dozens of times
export TSAN_OPTIONS=${TSAN_OPTIONS:-halt_on_error=1:second_deadlock_stack=1:atexit_sleep_ms=0}
# the fault sweep, the load tests and the property test read this to run their
# short samples
export KVSPOOL_SANITIZER_RUN=1

for leg in "${legs[@]}"; do
  run_leg "$leg"
done
