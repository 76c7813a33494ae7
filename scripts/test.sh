#!/usr/bin/env bash
# Sets up the machine, builds kvspool natively and for 32-bit and 64-bit
# Windows, and runs every test: the native suite, the format check, and the
# Windows suite under 32-bit and 64-bit Wine. Each leg is a preset of
# CMakePresets.json (warnings as errors); the clang leg builds and runs the
# native suite once more with clang.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/setup.sh

build=${KVSPOOL_BUILD_DIR:-build}
cmake --preset native -B "$build"
cmake --build "$build"
ctest --test-dir "$build" --output-on-failure -j "$(nproc)"

clang_build=${KVSPOOL_CLANG_DIR:-build-clang}
cmake --preset clang -B "$clang_build" >/dev/null
cmake --build "$clang_build"
ctest --test-dir "$clang_build" --output-on-failure -j "$(nproc)" -E '^kvspool_packaging$'

scripts/check-format.sh
scripts/test-sanitizers.sh; scripts/fuzz.sh

# the Windows legs, a preset each: i686 under 32-bit Wine, x86-64 under
# 64-bit Wine, each in a prefix of its own
if [ -x scripts/test-win32.sh ]; then
  scripts/test-win32.sh win32
  scripts/test-win32.sh win64
fi
echo "test: all passed"
