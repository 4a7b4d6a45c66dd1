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
    cp examples/basin/*.asc examples/basin/*.txt "$work"/stations/*.txt "$dir/"
    /usr/bin/python3 - "$dir/control.txt" "$month" <<'PY'
import sys
path, month = sys.argv[1], sys.argv[2]
with open(path) as f:
    text = f.read()
window = ("1       start hour\n1       start day\n1       start month\n2001    start year\n"
          "24      end hour\n31      end day\n12      end month\n")
if window not in text:
    sys.exit("examples/basin/control.txt: its [model_time] lines are not found")
text = text.replace(window, f"1       start hour\n1       start day\n{month}       start month\n"
                    f"2001    start year\n24      end hour\n3       end day\n{month}       end month\n")
with open(path, "w") as f:
    f.write(text)
PY
    if ! (cd "$dir" && OMP_NUM_THREADS=1 "$program" control.txt >run.log 2>&1) ||
        ! grep -q "reached end of simulation sucessfully" "$dir/run.log"; then
        tail -n 20 "$dir/run.log" >&2
        echo "the training run of month $month failed" >&2
        exit 1
    fi
done
