#!/usr/bin/env bash
# A basin of one's own, step by step as the README's "Your own basin" says, on the example's
# elevation model, gauges and station files alone:
#   1. the station files and the observed discharge (here made by examples/make_example.py);
#   2. sub-basins, channels, flow times, land use and soil derived from the elevation model and
#      the outlet points with GRASS GIS (examples/own_basin/derive.sh, in a temporary location);
#   3. the control-file template examples/own_basin/template.txt filled
#      (examples/own_basin/fill_template.py): sub-basins, coordinates, period, river network;
#      and a second control file for the first hour alone (first.txt, into first/);
#   4. talvovzo64 runs the first hour alone, then May 2001 (hourly), and examples/summary.py
#      prints the summary with its balances and the water budget from the first hour's end.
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
mkdir -p "$dir/out" "$dir/first"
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
while read -r x y code into area length slope; do
    echo "   outlet of sub-basin $code at $x, $y: $area km2 upstream$([ "$into" != 0 ] &&
        echo ", drains into $into along $length m of stream at a slope of $slope")"
done < "$dir/network.txt"
echo "   $(cat "$dir/report.txt")"

echo "3. the control file from examples/own_basin/template.txt"
# The basin's centre, 47 N 8 E (the grids' coordinates are not geographic).
for first in "" --first-step; do
    /usr/bin/python3 examples/own_basin/fill_template.py examples/own_basin/template.txt \
        "$dir/network.txt" "$dir/$([ -n "$first" ] && echo first || echo control).txt" \
        --lat 47.0 --lon 8.0 --start 2001-05-01 --end 2001-05-31 $first
done

# A cold start writes its starting soil water nowhere: the water budget starts from the end of
# the first hour, run alone from the same cold start (first.txt, into first/).
run() {
    local status=0
    (cd "$dir" && OMP_WAIT_POLICY=passive "$exe" "$1" >"$2" 2>&1) || status=$?
    if [ "$status" -ne 0 ] || ! grep -q "reached end of simulation sucessfully" "$dir/$2"; then
        tail -n 20 "$dir/$2"
        echo "talvovzo64 failed (status $status); its log is $dir/$2" >&2
        exit 1
    fi
}
echo "4. talvovzo64: the first hour alone (log: $dir/first.log), then May 2001 (log: $dir/run.log)"
run first.txt first.log
run control.txt run.log
/usr/bin/python3 examples/summary.py "$dir/out" --start "$dir/first"
