#!/usr/bin/env bash
# Runs kvspool.dll under Wine against the Win32 floor of one file per page
# (bench/wine_bench.c) and prints its table: the same job through the DLL on
# the prefix's test printer, set up as scripts/test-win32.sh sets it up, and
# the floor program's calls in the same temp directory, with the machine's
# load beside each figure. Not a test.
#
#   scripts/bench-wine.sh [PRESET] [ARGUMENT...]   win32 (build-win, the default)
#                                                   or win64 (build-win64)
#
# The ARGUMENTs go to the benchmark: --rounds N (5), --runs N (5, the best
# taken), --jobs PAGESxBYTES,... (2000x65536,2000x1024), --dir DIR (the page
# files' directory, a Windows path: Z:\dev\shm\kvbench puts them on tmpfs;
# default the prefix's temp directory, on the build's disk).
#
#   KVSPOOL_WIN_BUILD_DIR   build directory (default: the preset's)
#   KVSPOOL_BENCH_DLL       the kvspool.dll to run (default: the build's), e.g.
#                           a copy of an earlier build's, to compare two
set -euo pipefail
cd "$(dirname "$0")/.."

. scripts/win-preset.sh
preset=${1:-win32}
if ! kv_preset_build "$preset"; then
  echo "usage: scripts/bench-wine.sh [win32|win64] [ARGUMENT...]" >&2
  exit 1
fi
shift || true
build=${KVSPOOL_WIN_BUILD_DIR:-$kv_preset_build_dir}

cmake --preset "$preset" -B "$build" >/dev/null
cmake --build "$build" --target kvspool_wine_bench >/dev/null

. scripts/wine-env.sh "$build"
# One Wine server for the run, started here so that its CPU can be read.
wineserver -p >/dev/null 2>&1 || true
trap 'wineserver -k >/dev/null 2>&1 || true' EXIT
"$KVSPOOL_WINE" cmd /c exit </dev/null >/dev/null 2>&1 || true

# The prefix's server: the wineserver process started with this prefix.
server_stat=()
for pid in $(pgrep -x -u "$(id -u)" "wineserver(64)?" || true); do
  if tr '\0' '\n' <"/proc/$pid/environ" 2>/dev/null | grep -qxF "WINEPREFIX=$WINEPREFIX"; then
    server_stat=(--server-stat "Z:\\proc\\$pid\\stat")
    break
  fi
done

echo "machine: $(nproc) cores, load $(cut -d' ' -f1-3 /proc/loadavg); the prefix on $(df -T "$WINEPREFIX" | awk 'NR == 2 { print $2 }')"
"$KVSPOOL_WINE" "$build/bench/kvspool_wine_bench.exe" "${KVSPOOL_BENCH_DLL:-$build/src/kvspool.dll}" "$build/driver" \
  "${server_stat[@]}" "$@"
