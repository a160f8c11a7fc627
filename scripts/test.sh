#!/usr/bin/env bash
# Installs what is missing, builds everything and runs the whole test suite
# (core GoogleTest cases, window tests offscreen, command-line checks).
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
BUILD=${TIPREX_BUILD_DIR:-build}
cmake -S . -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTIPREX_TESTS=ON
cmake --build "$BUILD" -j "$(nproc)"
# The sanitizer smoke run: the fuzz targets on a fixed set of inputs and the JSON-printing
# commands under UBSan and ASan (a second, instrumented build in build-fuzz).
bash scripts/ubsan-smoke.sh 3
export QT_QPA_PLATFORM=${QT_QPA_PLATFORM:-offscreen}
ctest --test-dir "$BUILD" --output-on-failure -j "$(nproc)"
