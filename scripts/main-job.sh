#!/usr/bin/env bash
# Sets up the machine, builds kvspool and replays the sample job through the
# library; the printer's bytes land in out/sample.prn.
set -euo pipefail
cd "$(dirname "$0")/.."

KVSPOOL_NATIVE_ONLY=1 scripts/setup.sh

build=${KVSPOOL_BUILD_DIR:-build}
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKVSPOOL_TESTS=OFF
cmake --build "$build"

mkdir -p out
"$build/tools/kvspool" replay examples/jobs/sample.job -o out/sample.prn
