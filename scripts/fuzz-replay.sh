#!/usr/bin/env bash
# Builds the fuzz targets with clang in their own build folder and replays each seed corpus once, so that a
# seed that crashes or trips a sanitizer fails the test run. A real fuzzing session is run by hand, e.g.
#   build-fuzz/fuzz/xml_load_fuzz -dict=fuzz/xml_load.dict -max_total_time=900 fuzz/corpus/xml_load
set -euo pipefail
cd "$(dirname "$0")/.."

if ! command -v clang++ >/dev/null 2>&1; then
    echo "fuzz-replay: clang++ not found" >&2
    exit 1
fi

# Optimised as the sanitizer builds of the test command are: a replay runs in seconds, the build is what costs.
CC=clang CXX=clang++ cmake -S . -B build-fuzz -G Ninja -DCMAKE_BUILD_TYPE=Check "-DCMAKE_CXX_FLAGS=-O1 -g1" \
    -DQUILLOP_WITH_QT=OFF -DQUILLOP_BENCH=OFF >/dev/null
targets=(xml_load text list_file profile_file result_pages item_record credentials)
cmake --build build-fuzz --target "${targets[@]/%/_fuzz}"

for target in "${targets[@]}"; do
    echo "=== replaying fuzz/corpus/$target ==="
    find "fuzz/corpus/$target" -type f -print0 | xargs -0 "build-fuzz/fuzz/${target}_fuzz"
done
