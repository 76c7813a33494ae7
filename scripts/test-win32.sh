#!/usr/bin/env bash
# Builds kvspool for Windows with mingw-w64 and runs every test program under
# Wine through CTest, in a Wine prefix of the build's width. Prints one
# summary line and exits non-zero when the build, the check of the DLL or a
# test fails.
#
#   scripts/test-win32.sh [PRESET]   win32 (i686, build-win, the default) or
#                                    win64 (x86-64, build-win64)
#
#   KVSPOOL_WIN_BUILD_DIR   build directory (default: the preset's)
#   KVSPOOL_WINE_JOBS       test programs run at once (default: the cores)
#   KVSPOOL_WINE_FRESH=1    start from a new Wine prefix
set -euo pipefail
cd "$(dirname "$0")/.."

. scripts/win-preset.sh
preset=${1:-win32}
if ! kv_preset_build "$preset"; then
  echo "usage: scripts/test-win32.sh [win32|win64]" >&2
  exit 1
fi
build=${KVSPOOL_WIN_BUILD_DIR:-$kv_preset_build_dir}
jobs=${KVSPOOL_WINE_JOBS:-$(nproc)}
start=$(date +%s)

# The preset: optimised as the native build is, without debug information,
# which would cost a third more compile time here.
cmake --preset "$preset" -B "$build" >/dev/null
cmake --build "$build"
built=$(date +%s)

scripts/check-win32-dll.sh "$build"

# One Wine server for the whole run, ended at the end however the run ends.
# The first program of a server starts Wine's own services, which inherit its
# output and would keep CTest waiting for the end of it: a first program
# without output starts them here.
. scripts/wine-env.sh "$build"
wineserver -p >/dev/null 2>&1 || true
trap 'wineserver -k >/dev/null 2>&1 || true' EXIT
"$KVSPOOL_WINE" cmd /c exit </dev/null >/dev/null 2>&1 || true

log="$build/wine-tests.log"
set +e
# each program's time-out is its own (tests/timeouts.cmake)
ctest --test-dir "$build" --output-on-failure --no-tests=error -j "$jobs" 2>&1 | tee "$log"
status=${PIPESTATUS[0]}
set -e
end=$(date +%s)

result=$(grep -E 'tests passed|No tests were found' "$log" | tail -n 1 || true)
if [ "$status" -eq 0 ]; then
  echo "test-win32 $preset: passed under $WINEARCH Wine: ${result:-no test result} (build $((built - start)) s, tests $((end - built)) s)"
else
  echo "test-win32 $preset: FAILED under $WINEARCH Wine: ${result:-no test result} (see $log)"
fi
exit "$status"
