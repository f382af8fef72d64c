#!/usr/bin/env bash
# Installs what is missing, builds everything and runs every test: the normal build (with the window), then
# the Qt-free core under ThreadSanitizer and under AddressSanitizer with UndefinedBehaviorSanitizer.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/install-deps.sh

jobs=$(nproc)
# Most tests wait on loopback servers and child processes rather than on the processor, so twice as many run
# at once as there are processors.
tests_at_once=$((jobs * 2))
export QT_QPA_PLATFORM=offscreen
export CTEST_OUTPUT_ON_FAILURE=1

total=0
run_config() {
    local dir=$1
    shift
    echo "=== $dir ==="
    cmake -S . -B "$dir" -G Ninja "$@" >/dev/null
    cmake --build "$dir" -j "$jobs"
    ctest --test-dir "$dir" -j "$tests_at_once" --timeout 300 | tee "$dir/ctest-summary.txt"
    local count
    count=$(sed -n 's/.*tests passed, 0 tests failed out of \([0-9]*\).*/\1/p' "$dir/ctest-summary.txt")
    total=$((total + ${count:-0}))
}

# The checks are built without optimisation (the tests wait on loopback, not on the processor) in folders of
# their own, so that build/ keeps the optimised programs of the demo and the benchmarks. Sanitizer builds keep
# line tables for their reports.
run_config build-test -DCMAKE_BUILD_TYPE=Check -DCMAKE_CXX_FLAGS=-O0
run_config build-tsan -DCMAKE_BUILD_TYPE=Check -DQUILLOP_WITH_QT=OFF -DQUILLOP_BENCH=OFF -DQUILLOP_SANITIZE=thread \
    "-DCMAKE_CXX_FLAGS=-O1 -g1"
run_config build-asan -DCMAKE_BUILD_TYPE=Check -DQUILLOP_WITH_QT=OFF -DQUILLOP_BENCH=OFF -DQUILLOP_SANITIZE=address \
    "-DCMAKE_CXX_FLAGS=-O1 -g1"
# Replays the fuzz targets' seed corpora when there are any.
if [ -x scripts/fuzz-replay.sh ]; then
    scripts/fuzz-replay.sh
fi
echo "All test configurations passed."
echo "$total passed, 0 failed"
