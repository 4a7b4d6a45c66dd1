#!/usr/bin/env bash
# The training run of the profile-guided build (scripts/build.sh -DTALVO_PGO=ON): runs the given
# instrumented talvovzo64 on two short windows of the example basin, 1-3 January (snow, frozen
# soil) and 1-3 July (evapotranspiration, a thawed column), at one thread. The program adds its
# counts to the profile files beside its objects when it ends.
#
#   scripts/pgo-train.sh <instrumented talvovzo64>
set -euo pipefail
cd "$(dirname "$0")/.."
program=$(realpath "$1")
work=$(mktemp -d "${TMPDIR:-/tmp}/talvo_pgo.XXXXXX")
trap 'rm -rf "$work"' EXIT

/usr/bin/python3 examples/make_example.py stations "$work/stations" >/dev/null
for month in 1 7; do
    dir=$work/run$month
    mkdir -p "$dir/out"
    scripts/example-window.sh "$dir" "$work/stations" $month 1 3
    if ! (cd "$dir" && OMP_NUM_THREADS=1 "$program" control.txt >run.log 2>&1) ||
        ! grep -q "reached end of simulation sucessfully" "$dir/run.log"; then
        tail -n 20 "$dir/run.log" >&2
        echo "the training run of month $month failed" >&2
        exit 1
    fi
done
