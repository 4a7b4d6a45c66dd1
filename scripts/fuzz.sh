#!/usr/bin/env bash
# Builds the libFuzzer targets with clang into build-fuzz/ and fuzzes the GIF grid input, the
# grid and stack headers, then the expression evaluator, for $1 seconds each (default 60), starting from the seed corpora
# in fuzz/corpus/<target>/. New inputs go to build-fuzz/corpus-<target>/ (kept between runs), a
# crashing input to build-fuzz/.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-60}
CC=clang CXX=clang++ cmake -S . -B build-fuzz -G Ninja -DCMAKE_CXX_COMPILER_LAUNCHER=ccache \
    -DTALVO_FUZZ=ON -DTALVO_MPI=OFF -DBUILD_TESTING=OFF -DTALVO_WERROR=ON >/dev/null
cmake --build build-fuzz -j"$(nproc)" --target gifgrid_fuzz gridheader_fuzz expression_fuzz
mkdir -p build-fuzz/corpus-gifgrid
log=build-fuzz/gifgrid_fuzz.log
# One process and one thread: CI machines may have two cores only. The memory limits keep the
# reader's memory bounded whatever image size a file declares.
if ! OMP_NUM_THREADS=1 build-fuzz/fuzz/gifgrid_fuzz -max_total_time="$seconds" -timeout=10 \
    -rss_limit_mb=512 -malloc_limit_mb=512 -max_len=8192 -print_final_stats=1 \
    -artifact_prefix=build-fuzz/ \
    build-fuzz/corpus-gifgrid fuzz/corpus/gifgrid >"$log" 2>&1; then
    tail -n 60 "$log" >&2
    echo "gifgrid_fuzz found a failure; the input is in build-fuzz/" >&2
    exit 1
fi
grep -E '^stat::number_of_executed_units|^Done' "$log" || true

# The headers are read from memory: no scratch files. The harness allocates no more than the
# input can fill, so the memory limits are tight.
mkdir -p build-fuzz/corpus-gridheader
log=build-fuzz/gridheader_fuzz.log
if ! OMP_NUM_THREADS=1 build-fuzz/fuzz/gridheader_fuzz -max_total_time="$seconds" -timeout=10 \
    -rss_limit_mb=512 -malloc_limit_mb=512 -max_len=4096 -print_final_stats=1 \
    -artifact_prefix=build-fuzz/ build-fuzz/corpus-gridheader fuzz/corpus/gridheader \
    >"$log" 2>&1; then
    tail -n 60 "$log" >&2
    echo "gridheader_fuzz found a failure; the input is in build-fuzz/" >&2
    exit 1
fi
grep -E '^stat::number_of_executed_units|^Done' "$log" || true

# The expression evaluator and its block reader, from memory. Evaluations are short: a long
# input is only more of the same.
mkdir -p build-fuzz/corpus-expression
log=build-fuzz/expression_fuzz.log
if ! OMP_NUM_THREADS=1 build-fuzz/fuzz/expression_fuzz -max_total_time="$seconds" -timeout=10 \
    -rss_limit_mb=512 -malloc_limit_mb=512 -max_len=2048 -print_final_stats=1 \
    -artifact_prefix=build-fuzz/ build-fuzz/corpus-expression fuzz/corpus/expression \
    >"$log" 2>&1; then
    tail -n 60 "$log" >&2
    echo "expression_fuzz found a failure; the input is in build-fuzz/" >&2
    exit 1
fi
grep -E '^stat::number_of_executed_units|^Done' "$log" || true
