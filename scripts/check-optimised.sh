#!/usr/bin/env bash
# Checks that the optimised programs (scripts/build.sh <dir> -DTALVO_PGO=ON -DTALVO_LTO=ON) write
# the same bytes as the plain build's: the example basin over 8-10 January and 8-10 July (outside
# the training windows), talvovzo64 at one and six threads against the plain one at one thread,
# and each MPI program on one and two processes against the plain one on the same number.
#
#   scripts/check-optimised.sh [plain build folder] [optimised build folder]   default: build build-opt
set -euo pipefail
cd "$(dirname "$0")/.."
plain=$(realpath "${1:-build}")
opt=$(realpath "${2:-build-opt}")
work=$(mktemp -d "${TMPDIR:-/tmp}/talvo_optcheck.XXXXXX")
trap 'rm -rf "$work"' EXIT
export OMPI_ALLOW_RUN_AS_ROOT=1 OMPI_ALLOW_RUN_AS_ROOT_CONFIRM=1

/usr/bin/python3 examples/make_example.py stations "$work/stations" >/dev/null
# run <name> <month> <threads> <command...>: runs the window in its own folder.
run() {
    local name=$1 month=$2 threads=$3
    shift 3
    local dir=$work/$month/$name
    mkdir -p "$dir"
    cp -r "$work/$month/template/." "$dir/"
    mkdir -p "$dir/out"
    if ! (cd "$dir" && OMP_NUM_THREADS=$threads "$@" control.txt >run.log 2>&1) ||
        ! grep -q "reached end of simulation sucessfully" "$dir/run.log"; then
        tail -n 20 "$dir/run.log" >&2
        echo "$name (month $month) failed" >&2
        exit 1
    fi
}
# same <month> <reference> <name> [diff options]: the two runs' output folders hold the same
# files and bytes.
failed=0
same() {
    if diff -r -q "${@:4}" "$work/$1/$2/out" "$work/$1/$3/out" >"$work/diff.txt"; then
        echo "month $1: $3 wrote the same $(find "$work/$1/$3/out" -type f | wc -l) files as $2"
    else
        head -n 20 "$work/diff.txt"
        echo "month $1: $3 wrote files that differ from $2's" >&2
        failed=1
    fi
}

for month in 1 7; do
    scripts/example-window.sh "$work/$month/template" "$work/stations" $month 8 10
    run plain $month 1 "$plain/talvovzo64"
    run opt1 $month 1 "$opt/talvovzo64"
    run opt6 $month 6 "$opt/talvovzo64"
    same $month plain opt1
    same $month plain opt6
    for p in talvompi64 talvompich64; do
        [ -x "$opt/$p" ] && [ -x "$plain/$p" ] || continue
        if [ $p = talvompi64 ]; then launch=(mpirun.openmpi --oversubscribe); else launch=(mpiexec.mpich); fi
        for np in 1 2; do
            run "$p-plain-$np" $month 1 "${launch[@]}" -np $np "$plain/$p"
            run "$p-opt-$np" $month 1 "${launch[@]}" -np $np "$opt/$p"
            # Several processes split the rows by speeds they measure at the start, so the
            # files of each process's band (the bands themselves, its soil state and lower
            # boundary temperatures) differ from run to run of the same program.
            same $month "$p-plain-$np" "$p-opt-$np" -x 'MPIRegions_*' -x 'soil_state_*' \
                -x 'T_Lower_Boundary_Condition_*'
        done
    done
done
exit $failed
