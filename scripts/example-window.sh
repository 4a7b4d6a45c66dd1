#!/usr/bin/env bash
# Lays out the example basin in <folder> over the days <first>-<last> of <month> 2001, hours 1 to
# 24: the grids and files of examples/basin, the station files of <stations folder> (written by
# examples/make_example.py stations) and the control file with its period cut.
#
#   scripts/example-window.sh <folder> <stations folder> <month> <first day> <last day>
set -euo pipefail
if [ $# -ne 5 ]; then
    sed -n 6p "$0" >&2
    exit 2
fi
top=$(cd "$(dirname "$0")/.." && pwd)
mkdir -p "$1"
cp "$top"/examples/basin/*.asc "$top"/examples/basin/*.txt "$2"/*.txt "$1/"
/usr/bin/python3 - "$1/control.txt" "$3" "$4" "$5" "$top/examples" <<'PY'
import sys
path, month, first, last, examples = sys.argv[1], int(sys.argv[2]), int(sys.argv[3]), int(sys.argv[4]), sys.argv[5]
sys.path.insert(0, examples)
from make_variants import window
with open(path) as f:
    text = f.read()
with open(path, "w") as f:
    f.write(window(text, (first, month), (last, month)))
PY
