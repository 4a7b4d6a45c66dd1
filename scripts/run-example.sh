#!/usr/bin/env bash
# Builds the three programs and runs the small basin of the tests as a user would: a 6 x 10 grid
# of two sub-basins, five daily steps of temperature from three stations interpolated onto the
# grid, every sub-model switched off (their physics are still to come). It runs once with
# threads (talvovzo64) and once on two processes under each MPI, in out/<program>/, and prints
# the statistics file of the interpolated temperature.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup-deps.sh
scripts/build.sh build
top=$PWD
export OMPI_ALLOW_RUN_AS_ROOT=1 OMPI_ALLOW_RUN_AS_ROOT_CONFIRM=1
rm -rf out && mkdir -p out
run() {
    local name=$1
    shift
    local dir=$top/out/$name
    mkdir -p "$dir"
    # The run folder (grids, station file, control file) as the program checks make it.
    (cd "$top/tests/app" && /usr/bin/python3 -c \
        "import programs_check as p; p.basin_run_folder('$dir')")
    (cd "$dir" && "$@" control.txt >run.log 2>&1) || {
        tail -n 20 "$dir/run.log"
        echo "$name failed; its log is $dir/run.log" >&2
        exit 1
    }
    echo "$name: $(grep -c '^2000' "$dir/out/temperature.stat") daily steps, log $dir/run.log"
    echo "  interpolated temperature, out/$name/out/temperature.stat:"
    sed 's/^/    /' "$dir/out/temperature.stat"
}
run talvovzo64 "$top/build/talvovzo64"
run talvompi64 mpirun.openmpi --oversubscribe -np 2 "$top/build/talvompi64"
run talvompich64 mpiexec.mpich -np 2 "$top/build/talvompich64"
echo "results: out/<program>/out/ (statistics), out/<program>/*.xml (diagnostics)"
