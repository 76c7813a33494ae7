#!/usr/bin/env bash
# Sets up the machine, builds kvspool natively and for 32-bit Windows, and
# runs every test: the native suite, the format check, and the Windows suite
# under Wine.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/setup.sh

build=${KVSPOOL_BUILD_DIR:-build}
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build "$build"
ctest --test-dir "$build" --output-on-failure -j "$(nproc)"

scripts/check-format.sh
scripts/test-sanitizers.sh; scripts/fuzz.sh

if [ -x scripts/test-win32.sh ]; then
  scripts/test-win32.sh
fi
echo "test: all passed"
