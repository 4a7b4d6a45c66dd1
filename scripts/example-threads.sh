#!/usr/bin/env bash
# Times the example basin's year (2042 cells, 8760 hourly steps) with talvovzo64 at one thread
# and at eight, with the threads' default wait policy and with OMP_WAIT_POLICY=passive, and
# prints the eight-thread time over the one-thread time for each policy. Each setting runs
# `repeat` times (default 3) and the least time counts: on a shared machine other work only ever
# adds time. Without a program it first builds talvovzo64 into build/ as run-example.sh does,
# with link-time and profile-guided optimisation (scripts/build.sh).
#
#   scripts/example-threads.sh [repeat] [program]    program: default build/talvovzo64
set -euo pipefail
cd "$(dirname "$0")/.."
top=$PWD
repeat=${1:-3}
if [ -z "${2:-}" ]; then
    echo "building talvovzo64 into build/ with -DTALVO_PGO=ON -DTALVO_LTO=ON (log: build/optimised.log)"
    mkdir -p build
    if ! scripts/build.sh build -DTALVO_PGO=ON -DTALVO_LTO=ON --target talvovzo64 >build/optimised.log 2>&1; then
        tail -n 30 build/optimised.log
        echo "the build failed; its log is build/optimised.log" >&2
        exit 1
    fi
fi
program=$(realpath "${2:-build/talvovzo64}")
work=$(mktemp -d "${TMPDIR:-/tmp}/talvo_threads.XXXXXX")
trap 'rm -rf "$work"' EXIT

/usr/bin/python3 examples/make_example.py stations "$work/stations"
mkdir -p "$work/run/out"
cp examples/basin/*.asc examples/basin/control.txt "$work"/stations/*.txt "$work/run/"

# Least wall time (s) of `repeat` runs of the year under the given environment.
best() {
    local least="" start end t
    for _ in $(seq "$repeat"); do
        start=$(date +%s.%N)
        if ! (cd "$work/run" && env "$@" "$program" control.txt >run.log 2>&1); then
            tail -n 20 "$work/run/run.log" >&2
            echo "the run with $* failed" >&2
            exit 1
        fi
        end=$(date +%s.%N)
        t=$(echo "$end - $start" | bc -l)
        if [ -z "$least" ] || [ "$(echo "$t < $least" | bc -l)" = 1 ]; then least=$t; fi
    done
    echo "$least"
}

echo "example year with $program, least of $repeat runs; load average: $(cut -d' ' -f1-3 /proc/loadavg)"
for policy in default passive; do
    if [ $policy = default ]; then set -- -u OMP_WAIT_POLICY; else set -- OMP_WAIT_POLICY=passive; fi
    one=$(best "$@" OMP_NUM_THREADS=1)
    eight=$(best "$@" OMP_NUM_THREADS=8)
    printf "wait policy %-8s 1 thread %7.2f s   8 threads %7.2f s   ratio 8/1 %5.2f\n" \
        $policy "$one" "$eight" "$(echo "$eight / $one" | bc -l)"
done
