#!/usr/bin/env bash
# Runs one program of a Windows build under Wine: CTest's emulator for the
# cross builds (see cmake/mingw.cmake). The Wine prefix is the one of the
# build directory that holds the program, of the build's width
# (scripts/wine-env.sh), so running
# `ctest --test-dir build-win` (or build-win64) by hand works too. A program that runs longer
# than $KVSPOOL_WINE_TIMEOUT seconds is ended: CTest sets the test program's own
# bound (tests/timeouts.cmake); run by hand, the default is 600.
set -euo pipefail

program=${1:?usage: wine-run.sh PROGRAM [ARGUMENT...]}

# the build directory: the nearest directory above the program with a CMake cache
build=$(cd "$(dirname "$program")" && pwd)
while [ "$build" != / ] && [ ! -f "$build/CMakeCache.txt" ]; do
  build=$(dirname "$build")
done
[ -f "$build/CMakeCache.txt" ] || build=${KVSPOOL_WIN_BUILD_DIR:-build-win}

. "$(dirname "${BASH_SOURCE[0]}")/wine-env.sh" "$build"
exec timeout -k 10 "${KVSPOOL_WINE_TIMEOUT:-600}" "$KVSPOOL_WINE" "$@"
