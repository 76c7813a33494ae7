#!/usr/bin/env bash
# Builds the libFuzzer targets with clang (AddressSanitizer and
# UndefinedBehaviorSanitizer) and runs each one for a fixed time from its
# seed corpus in fuzz/corpus/<name>/. A crash, a sanitizer report, a hang or
# a broken check fails the run; the input that did it is kept in
# $KVSPOOL_FUZZ_OUT (default build-fuzz/findings).
#
#   scripts/fuzz.sh                 every target, $KVSPOOL_FUZZ_SECONDS (20) each
#   scripts/fuzz.sh format_stream   the named targets only
set -euo pipefail
cd "$(dirname "$0")/.."

build=${KVSPOOL_FUZZ_DIR:-build-fuzz}
seconds=${KVSPOOL_FUZZ_SECONDS:-20}
out=${KVSPOOL_FUZZ_OUT:-$build/findings}

cmake --preset fuzz -B "$build" >/dev/null
cmake --build "$build" -j "$(nproc)" --target kvspool_fuzzers

targets=("$@")
if [ ${#targets[@]} -eq 0 ]; then
  for f in fuzz/*_fuzz.cpp; do
    f=${f##*/}
    targets+=("${f%_fuzz.cpp}")
  done
fi

export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:halt_on_error=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
mkdir -p "$out"
failed=()
summary=()
for t in "${targets[@]}"; do
  seeds=fuzz/corpus/$t
  work=$out/corpus-$t # new inputs go here, never into the seed folder
  mkdir -p "$work" "$seeds"
  log=$out/$t.log
  echo "fuzz: $t for ${seconds}s"
  if "$build/fuzz/kvspool_${t}_fuzz" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 \
    -print_final_stats=1 -artifact_prefix="$out/$t-" "$work" "$seeds" >"$log" 2>&1; then
    result=ok
  else
    result=FAILED
    failed+=("$t")
    grep -E "ERROR|SUMMARY|runtime error|differs|Test unit written" "$log" | head -20 || true
  fi
  runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -1)
  summary+=("$(printf '%-18s %10s runs  %s' "$t" "${runs:-?}" "$result")")
done

printf 'fuzz: %s\n' "${summary[@]}"
if [ ${#failed[@]} -ne 0 ]; then
  echo "fuzz: failed: ${failed[*]} (inputs and logs in $out)" >&2
  exit 1
fi
