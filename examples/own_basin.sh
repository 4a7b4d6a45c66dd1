#!/usr/bin/env bash
# A basin of one's own, step by step as the README's "Your own basin" says, on the example's
# elevation model, gauges and station files alone:
#   1. the station files and the observed discharge (here made by examples/make_example.py);
#   2. sub-basins, channels, flow times, land use and soil derived from the elevation model and
#      the outlet points with GRASS GIS (examples/own_basin/derive.sh, in a temporary location);
#   3. the control-file template examples/own_basin/template.txt filled
#      (examples/own_basin/fill_template.py): sub-basins, coordinates, period, river network;
#   4. talvovzo64 runs May 2001 (hourly) and examples/summary.py prints the summary with its
#      balances.
#
#   examples/own_basin.sh [<folder>]    a new or empty folder (default: out/own_basin, made
#                                       afresh); the programs of build/ or of $TALVO_BINDIR
set -euo pipefail
cd "$(dirname "$0")/.."
top=$PWD
if [ $# -eq 0 ]; then
    dir=out/own_basin
    rm -rf "$dir"
else
    dir=$1
    if [ -e "$dir" ] && [ -n "$(ls -A "$dir")" ]; then
        echo "own_basin.sh: $dir is not empty; give a new or empty folder" >&2
        exit 2
    fi
fi
exe=${TALVO_BINDIR:-$top/build}/talvovzo64
mkdir -p "$dir/out"
dir=$(cd "$dir" && pwd)

echo "1. station files and observed discharge into $dir"
/usr/bin/python3 examples/make_example.py stations "$dir"

echo "2. sub-basins, channels and flow times with GRASS GIS"
cp examples/basin/dem.asc "$dir/"
# A temporary GRASS location without a projection (XY): the grids keep their coordinates.
(cd "$dir" && grass --tmp-location XY --exec bash "$top/examples/own_basin/derive.sh" \
    dem.asc "$top/examples/own_basin/outlets.txt" . >grass.log 2>&1) ||
    { tail -n 20 "$dir/grass.log"; echo "GRASS GIS failed; its log is $dir/grass.log" >&2; exit 1; }
rm -f "$dir"/*.aux.xml
while read -r x y code into area; do
    echo "   outlet of sub-basin $code at $x, $y: $area km2 upstream$([ "$into" != 0 ] &&
        echo ", drains into $into")"
done < "$dir/network.txt"

echo "3. the control file from examples/own_basin/template.txt"
# The basin's centre, 47 N 8 E (the grids' coordinates are not geographic).
/usr/bin/python3 examples/own_basin/fill_template.py examples/own_basin/template.txt \
    "$dir/network.txt" "$dir/control.txt" --lat 47.0 --lon 8.0 --year 2001 \
    --start 1.5 --end 31.5

echo "4. talvovzo64 over May 2001 (log: $dir/run.log)"
status=0
(cd "$dir" && OMP_WAIT_POLICY=passive "$exe" control.txt >run.log 2>&1) || status=$?
if [ "$status" -ne 0 ] || ! grep -q "reached end of simulation sucessfully" "$dir/run.log"; then
    tail -n 20 "$dir/run.log"
    echo "talvovzo64 failed (status $status); its log is $dir/run.log" >&2
    exit 1
fi
/usr/bin/python3 examples/summary.py "$dir/out"
