#!/usr/bin/env bash
# A basin of one's own, step by step as the README's "Your own basin" and docs/own-basin.md say, on the example's
# elevation model, gauges and station files alone:
#   1. the station files and the observed discharge (here made by examples/make_example.py);
#   2. sub-basins, channels, flow times, land use and soil derived from the elevation model and
#      the outlet points with GRASS GIS (examples/own_basin/derive.sh, in a temporary location);
#   3. the control-file template examples/own_basin/template.txt filled
#      (examples/own_basin/fill_template.py): sub-basins, coordinates, period, river network;
#      and a second control file for the first hour alone (first.txt, into first/);
#   4. talvovzo64 runs the first hour alone, then May 2001 (hourly), and examples/summary.py
#      prints the summary with its balances and the water budget from the first hour's end;
#   5. a restart: the same month in two halves (1-16 May, then 17-31 May from the state the
#      first half wrote), whose second half must equal the unbroken run's last days;
#   6. a lake and glaciers (docs/own-basin.md, section 9): their grids drawn by
#      examples/own_basin/lake_glaciers.py, the template filled with daily steps, --glaciers and
#      --lake, run from 1 August to 15 October 2001 (past the glaciers' yearly evaluation) in a
#      run folder of its own, and its summary;
#   7. a study (docs/own-basin.md, section 11): land use by the user's heights with arable land,
#      the groundwater head fixed at the outlet (derive.sh's options), the lake, irrigation of
#      the arable land from the river, chloride at 1 mg/l in the rain (fill_template.py
#      --groundwater --irrigation river --tracer chl 1 --lake 1), daily over July 2001, and its
#      summary with the water and tracer budgets.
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

echo "5. a restart: 1-16 May into half_1/, writing the state at its end, then 17-31 May from that"
echo "   state into half_2/ (logs: $dir/half_1.log, $dir/half_2.log)"
# The filled control file with the lines a restart changes (docs/own-basin.md, section 8): the first half
# ends at midnight of 16 May and writes its state grids at its end (write code digit 1 = 3) as
# binary grids, so that no digit is lost; the second half starts on 17 May, reads the state
# (the soil model's read mode 1, the snow and interception read lines 1) from
# InitialStateDirectory, and so takes the inputs from the run folder's absolute path.
/usr/bin/python3 - "$dir" <<'PY'
import os
import re
import sys

run = sys.argv[1]
with open(os.path.join(run, "control.txt")) as f:
    text = f.read()


def line(text, pattern, new):
    """The one line that matches pattern (a regular expression of the whole line) made new."""
    text, n = re.subn(r"^%s$" % pattern, new, text, count=1, flags=re.M)
    if n != 1:
        sys.exit("own_basin.sh: no line %r in control.txt" % pattern)
    return text


def code_after(text, name, code):
    """The write code on the line after the grid name (the first word of its line) set."""
    return line(text, r"(%s\s.*\n)\S+(.*)" % re.escape(name), r"\g<1>%s\g<2>" % code)


first = line(text, r"DefaultOutputDirectory = out/", "DefaultOutputDirectory = half_1/")
first = line(first, r"WriteAsciiGrids = 1", "WriteAsciiGrids = 0\nWriteDoubleGrids = 1")
first = line(first, r"\d+(\s+end day)", r"16\1")
for name, code in (("snow_days.grd", 3), ("snow_age.grd", 3), ("snow_solid.grd", 3),
                   ("snow_liquid.grd", 3), ("snow_storage.grd", 73), ("is.grd", 3),
                   ("theta", 3), ("hh", 3), ("hgeo", 3), ("gwstand", 73), ("gwtheta", 3),
                   ("gwlevel", 3), ("deltagw", 33), ("pond", 3)):
    first = code_after(first, name, code)
second = line(first, r"DefaultOutputDirectory = half_1/",
              "DefaultOutputDirectory = half_2/\nInitialStateDirectory = half_1/")
# Grid names are completed with InitialStateDirectory unless absolute: the inputs' folder as an
# absolute path, with the "/" that "$data//zones.asc" joins to.
second = line(second, r"\$set \$data = \./", "$set $data = %s/" % os.path.abspath(run))
second = line(second, r"\d+(\s+start day.*)", r"17\1")
second = line(second, r"16(\s+end day)", r"31\1")
second = line(second, r"0(\s+storages start at 0.*)", r"1\1")
second = line(second, r"0(\s+start with empty buckets)", r"1\1")
second = line(second, r"0(\s+read mode: cold start.*)", r"1\1")
for name, content in (("half_1.txt", first), ("half_2.txt", second)):
    with open(os.path.join(run, name), "w") as f:
        f.write(content)
PY
mkdir -p "$dir/half_1" "$dir/half_2"
run half_1.txt half_1.log
run half_2.txt half_2.log
# The second half's statistics against the unbroken run's lines of the same dates.
/usr/bin/python3 - "$dir" <<'PY'
import os
import sys

run = sys.argv[1]


def dated(path):
    """{date words: line} of a statistics file's dated lines."""
    with open(path) as f:
        rows = [line.rstrip("\n").split("\t") for line in f]
    return {tuple(r[:4]): r[4:] for r in rows[3:] if r[0].strip().isdigit()}


names = sorted(n for n in os.listdir(os.path.join(run, "half_2")) if n.endswith(".stat"))
differ, lines = [], 0
for name in names:
    second = dated(os.path.join(run, "half_2", name))
    whole = dated(os.path.join(run, "out", name))
    lines += len(second)
    if not second or any(whole.get(d) != v for d, v in second.items()):
        differ.append(name)
if differ:
    print("   the second half differs from the unbroken run in %s" % ", ".join(differ))
else:
    print("   17-31 May restarted equals the unbroken run: %d statistics files, %d lines, "
          "every digit" % (len(names), lines))
PY

echo "6. a lake and glaciers (docs/own-basin.md, section 9), daily from 1 August to 15 October 2001 into"
echo "   lake_glacier/ (logs: $dir/lake_glacier/first.log, $dir/lake_glacier/run.log)"
# A run folder of its own: the derived grids, daily station files, glaciers where the terrain
# reaches 2000 m (half) and 2150 m (whole), and a lake of 750 m around the outlet of sub-basin 1,
# 2.5 m deep there; the template filled with daily steps, --glaciers and --lake 1.
lg=$dir/lake_glacier
mkdir -p "$lg/out" "$lg/first"
(cd "$dir" && cp zones.asc dem.asc flow_times.asc river_depth.asc river_width.asc kolmation.asc \
    river_links.asc landuse.asc soil.asc network.txt "$lg/")
/usr/bin/python3 examples/make_example.py daily "$lg"
/usr/bin/python3 examples/own_basin/lake_glaciers.py "$lg" --glaciers 2000 2150 --lake 1 750 2.5 |
    sed 's/^/   /'
for first in "" --first-step; do
    /usr/bin/python3 examples/own_basin/fill_template.py examples/own_basin/template.txt \
        "$lg/network.txt" "$lg/$([ -n "$first" ] && echo first || echo control).txt" \
        --lat 47.0 --lon 8.0 --start 2001-08-01 --end 2001-10-15 --step daily --glaciers \
        --lake 1 $first
done
# The run folder's inputs are named from the folder the program starts in ("$data = ./").
for name in first control; do
    log=$([ $name = first ] && echo first || echo run).log
    status=0
    (cd "$lg" && OMP_WAIT_POLICY=passive "$exe" $name.txt >$log 2>&1) || status=$?
    if [ "$status" -ne 0 ] || ! grep -q "reached end of simulation sucessfully" "$lg/$log"; then
        tail -n 20 "$lg/$log"
        echo "talvovzo64 failed (status $status); its log is $lg/$log" >&2
        exit 1
    fi
done
/usr/bin/python3 examples/summary.py "$lg/out" --start "$lg/first"

echo "7. a study: arable land on the valley floor irrigated from the river, groundwater flow with"
echo "   the head fixed at the outlet, a lake, chloride at 1 mg/l in the rain; daily, July 2001,"
echo "   into study/ (logs: $dir/study/first.log, $dir/study/run.log)"
# The grids derived again with land use by the user's heights (arable land below 700 m) and the
# fixed head 2 m below the surface at the basin's outlet (gw_fixed_heads.asc); the lake of step 6;
# the template filled with --groundwater, --irrigation river (one process only) and --tracer, the
# lake starting at the rain's concentration. The run ends at a month end, where the budget's
# groundwater term is drawn from the monthly sums.
st=$dir/study
mkdir -p "$st/out" "$st/first"
cp examples/basin/dem.asc "$st/"
(cd "$st" && grass --tmp-location XY --exec bash "$top/examples/own_basin/derive.sh" \
    --arable-below 700 --head-depth 2 dem.asc "$top/examples/own_basin/outlets.txt" . \
    >grass.log 2>&1) ||
    { tail -n 20 "$st/grass.log"; echo "GRASS GIS failed; its log is $st/grass.log" >&2; exit 1; }
/usr/bin/python3 examples/make_example.py daily "$st"
/usr/bin/python3 examples/own_basin/lake_glaciers.py "$st" --lake 1 750 2.5 | sed 's/^/   /'
/usr/bin/python3 examples/own_basin/fill_template.py examples/own_basin/template.txt \
    "$st/network.txt" "$st/control.txt" --lat 47.0 --lon 8.0 --start 2001-07-01 \
    --end 2001-07-31 --step daily --first-step --groundwater --irrigation river \
    --tracer chl 1 --lake 1
for name in first control; do
    log=$([ $name = first ] && echo first || echo run).log
    status=0
    (cd "$st" && OMP_WAIT_POLICY=passive "$exe" $name.txt >$log 2>&1) || status=$?
    if [ "$status" -ne 0 ] || ! grep -q "reached end of simulation sucessfully" "$st/$log"; then
        tail -n 20 "$st/$log"
        echo "talvovzo64 failed (status $status); its log is $st/$log" >&2
        exit 1
    fi
done
/usr/bin/python3 examples/summary.py "$st/out" --start "$st/first"
