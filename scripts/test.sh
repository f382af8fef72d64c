#!/usr/bin/env bash
# Installs what is missing, builds everything and runs every test: the normal build (with the window), then
# the Qt-free core under ThreadSanitizer and under AddressSanitizer with UndefinedBehaviorSanitizer.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/install-deps.sh

jobs=$(nproc)
export QT_QPA_PLATFORM=offscreen
export CTEST_OUTPUT_ON_FAILURE=1

run_config() {
    local dir=$1
    shift
    echo "=== $dir ==="
    cmake -S . -B "$dir" -G Ninja "$@" >/dev/null
    cmake --build "$dir" -j "$jobs"
    ctest --test-dir "$dir" -j "$jobs" --timeout 300
}

run_config build -DCMAKE_BUILD_TYPE=RelWithDebInfo
run_config build-tsan -DCMAKE_BUILD_TYPE=Debug -DQUILLOP_WITH_QT=OFF -DQUILLOP_BENCH=OFF -DQUILLOP_SANITIZE=thread \
    -DCMAKE_CXX_FLAGS=-O1
run_config build-asan -DCMAKE_BUILD_TYPE=Debug -DQUILLOP_WITH_QT=OFF -DQUILLOP_BENCH=OFF -DQUILLOP_SANITIZE=address \
    -DCMAKE_CXX_FLAGS=-O1
# Replays the fuzz targets' seed corpora when there are any.
if [ -x scripts/fuzz-replay.sh ]; then
    scripts/fuzz-replay.sh
fi
echo "All test configurations passed."
