#!/usr/bin/env bash
# Builds the libFuzzer targets with clang into build-fuzz/ and fuzzes the GIF grid input, the
# grid and stack headers and the expression evaluator side by side, for $1 seconds (default 60),
# starting from the seed corpora in fuzz/corpus/<target>/. New inputs go to
# build-fuzz/corpus-<target>/ (kept between runs), a crashing input to build-fuzz/.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-60}
CC=clang CXX=clang++ cmake -S . -B build-fuzz -G Ninja -DCMAKE_CXX_COMPILER_LAUNCHER=ccache \
    -DTALVO_FUZZ=ON -DTALVO_MPI=OFF -DBUILD_TESTING=OFF -DTALVO_WERROR=ON >/dev/null
cmake --build build-fuzz -j"$(nproc)" --target gifgrid_fuzz gridheader_fuzz expression_fuzz
# fuzz <target> <max input length>: one process and one thread each (CI machines may have two
# cores only); the memory limits keep the readers' memory bounded whatever size an input declares.
fuzz() {
    local target=$1 maxlen=$2
    mkdir -p build-fuzz/corpus-$target
    OMP_NUM_THREADS=1 build-fuzz/fuzz/${target}_fuzz -max_total_time="$seconds" -timeout=10 \
        -rss_limit_mb=512 -malloc_limit_mb=512 -max_len="$maxlen" -print_final_stats=1 \
        -artifact_prefix=build-fuzz/ build-fuzz/corpus-$target fuzz/corpus/$target \
        >build-fuzz/${target}_fuzz.log 2>&1
}
# The three run side by side: the GIF grid input from files, the grid and stack headers from
# memory (the harness allocates no more than the input can fill), and the expression evaluator
# with its block reader (evaluations are short: a long input is only more of the same).
declare -A pids
fuzz gifgrid 8192 & pids[gifgrid]=$!
fuzz gridheader 4096 & pids[gridheader]=$!
fuzz expression 2048 & pids[expression]=$!
failed=0
for target in gifgrid gridheader expression; do
    log=build-fuzz/${target}_fuzz.log
    if ! wait "${pids[$target]}"; then
        tail -n 60 "$log" >&2
        echo "${target}_fuzz found a failure; the input is in build-fuzz/" >&2
        failed=1
    fi
    grep -E '^stat::number_of_executed_units|^Done' "$log" || true
done
exit $failed
