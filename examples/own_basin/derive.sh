#!/usr/bin/env bash
# Derives the grids of a basin from its elevation model and outlet points with GRASS GIS. Runs
# inside a GRASS session (examples/own_basin.sh starts it in a temporary location):
#
#   grass --tmp-location XY --exec bash derive.sh [options] <dem.asc> <outlets.txt> <folder>
#
# Options (the example's values by default):
#   --threshold KM2    drainage area that starts a stream, km2 (2.5: 40 cells of 250 m)
#   --velocity M_S     the runoff's flow velocity to the outlet, m/s (0.5)
#   --depth M          depth of the channels, m (1.0)
#   --width M          width of the channels, m (5.0)
#   --kolmation 1_S    conductance of the channels' bed, 1/s (0.00005)
#   --head-depth M     depth of the groundwater head held fixed at the basin's outlets below
#                      the surface, m (2.0)
#   --arable-below M, --meadow-below M, --forest-below M
#                      land use by elevation, from the lowest: arable land (40) below the
#                      first height, meadow (10) below the second, forest (20) below the third,
#                      alpine grassland (30) above (0, 1100, 1800 m: no arable land)
#   --loam-below M     soil by elevation: loam (5) below, sandy loam (7) above (1100 m)
#   --landuse GRID     the land-use codes of a grid of your own (a text grid on the elevation
#                      model's cells, the codes of the template's table) instead of by height
#
# outlets.txt: one outlet per line, "<x> <y> <sub-basin code>", upstream outlets before the
# ones they drain into; "#" starts a comment. Writes into <folder> the text grids zones.asc,
# flow_times.asc, river_depth.asc, river_width.asc, kolmation.asc, river_links.asc,
# landuse.asc, soil.asc, gw_fixed_heads.asc (the groundwater head held fixed at the outlet cells
# of the outlets that drain into none: the surface less --head-depth, nodata elsewhere),
# outlets_snapped.txt (the outlets moved onto the stream),
# network.txt ("<x> <y> <code> <code of the outlet it drains into, 0 for none> <area upstream
# of the outlet in km2> <length m> <slope>" per outlet: the length and mean slope of the stream
# from the outlet down to the outlet it drains into, 0 0 for none) and report.txt (the cells of
# the elevation model that drain outside every catchment and are left out of the zones).
set -euo pipefail
threshold_km2=2.5 velocity=0.5 depth=1.0 width=5.0 kolmation=0.00005 head_depth=2.0
arable_below=0 meadow_below=1100 forest_below=1800 loam_below=1100 landuse_grid=
usage="usage: derive.sh [--threshold KM2] [--velocity M_S] [--depth M] [--width M] \
[--kolmation 1_S] [--head-depth M] [--arable-below M] [--meadow-below M] [--forest-below M] \
[--loam-below M] [--landuse GRID] <dem.asc> <outlets.txt> <folder>"
while [ $# -gt 0 ]; do
    case $1 in
    --threshold | --velocity | --depth | --width | --kolmation)
        [ $# -ge 2 ] && awk -v v="$2" 'BEGIN { exit !(v + 0 > 0 && v ~ /^[0-9.eE+-]+$/) }' ||
            { echo "derive.sh: $1 needs a number above 0" >&2; exit 2; }
        # In decimals: r.mapcalc reads no exponent ("1e-5").
        value=$(awk -v v="$2" 'BEGIN { s = sprintf("%.12f", v); sub(/0+$/, "", s);
            sub(/\.$/, "", s); print s }')
        case $1 in
        --threshold) threshold_km2=$value ;;
        --velocity) velocity=$value ;;
        --depth) depth=$value ;;
        --width) width=$value ;;
        --kolmation) kolmation=$value ;;
        esac
        shift 2
        ;;
    --head-depth | --arable-below | --meadow-below | --forest-below | --loam-below)
        [ $# -ge 2 ] && awk -v v="$2" 'BEGIN { exit !(v ~ /^[0-9.]+$/ && v + 0 >= 0) }' ||
            { echo "derive.sh: $1 needs a number of 0 or more" >&2; exit 2; }
        case $1 in
        --head-depth) head_depth=$2 ;;
        --arable-below) arable_below=$2 ;;
        --meadow-below) meadow_below=$2 ;;
        --forest-below) forest_below=$2 ;;
        --loam-below) loam_below=$2 ;;
        esac
        shift 2
        ;;
    --landuse)
        [ $# -ge 2 ] && [ -f "$2" ] ||
            { echo "derive.sh: --landuse needs a grid file" >&2; exit 2; }
        landuse_grid=$(cd "$(dirname "$2")" && pwd)/$(basename "$2")
        shift 2
        ;;
    -h | --help) echo "$usage"; exit 0 ;;
    -*) echo "derive.sh: unknown option $1" >&2; echo "$usage" >&2; exit 2 ;;
    *) break ;;
    esac
done
[ $# -eq 3 ] || { echo "$usage" >&2; exit 2; }
dem=$1 outlets=$2 out=$3
# A side file of the elevation model that was there before is left alone.
dem_side_file=$([ -e "$dem.aux.xml" ] && echo kept || echo made)

r.in.gdal -o input="$dem" output=dem --quiet --overwrite
g.region raster=dem
res=$(g.region -g | sed -n 's/^nsres=//p')
# The stream threshold in cells of the grid (at least 2).
threshold=$(awk -v a="$threshold_km2" -v r="$res" 'BEGIN { n = int(a * 1e6 / (r * r) + 0.5);
    print n < 2 ? 2 : n }')
# Flow accumulation and single flow directions (-s); depressions are routed through (A* search).
r.watershed -s elevation=dem accumulation=acc drainage=dir threshold=$threshold --quiet --overwrite
r.stream.extract elevation=dem accumulation=acc threshold=$threshold stream_raster=streams \
    --quiet --overwrite
r.mapcalc "absacc = abs(acc)" --quiet --overwrite

# Each outlet is moved to the cell of largest drainage area among it and its eight neighbours
# (a point given beside the stream comes onto it), then its
# catchment is traced upstream.
: > "$out/outlets_snapped.txt"
codes=()
grep -v '^ *#' "$outlets" | while read -r x y code; do
    [ -n "${code:-}" ] || continue
    read -r n s e w < <(awk -v x="$x" -v y="$y" -v r="$res" \
        'BEGIN { print y + 1.5 * r, y - 1.5 * r, x + 1.5 * r, x - 1.5 * r }')
    g.region n="$n" s="$s" e="$e" w="$w" align=dem
    top=$(r.univar -g absacc | sed -n 's/^max=//p')
    r.mapcalc "pick = if(absacc == $top, 1, null())" --quiet --overwrite
    read -r sx sy _ < <(r.stats -g -n pick | head -n 1)
    g.region raster=dem
    r.water.outlet input=dir output=catch_$code coordinates=$sx,$sy --quiet --overwrite
    echo "$sx $sy $code" >> "$out/outlets_snapped.txt"
done
# Two gauges moved onto one cell would share one catchment, and the later one's zone would be
# empty: say which, and where.
same=$(awk '{ cell = $1 " " $2; if (cell in code) { print "gauges of sub-basins " code[cell] \
    " and " $3 " were both moved onto the cell at x = " $1 ", y = " $2 \
    " (the cell of largest drainage area within a cell of each)"; exit } code[cell] = $3 }' \
    "$out/outlets_snapped.txt")
if [ -n "$same" ]; then
    echo "derive.sh: $same; give each gauge at least two cells from the others along the" \
        "stream, or leave one out" >&2
    exit 1
fi

# The network: each outlet drains into the first later outlet whose catchment holds it (0: the
# basin's outlet); its area upstream (km2) is the number of cells of its catchment.
mapfile -t lines < "$out/outlets_snapped.txt"
: > "$out/network.txt"
for ((k = 0; k < ${#lines[@]}; k++)); do
    read -r sx sy code <<< "${lines[k]}"
    receiver=0
    for ((j = k + 1; j < ${#lines[@]}; j++)); do
        read -r _ _ other <<< "${lines[j]}"
        if [ "$(r.what map=catch_$other coordinates=$sx,$sy | cut -d'|' -f4)" = 1 ]; then
            receiver=$other
            break
        fi
    done
    cells=$(r.univar -g catch_$code | sed -n 's/^n=//p')
    area=$(awk -v n="$cells" -v r="$res" 'BEGIN { printf "%.4f", n * r * r / 1e6 }')
    echo "$sx $sy $code $receiver $area" >> "$out/network.txt"
done

# The channel from each outlet to the one it drains into: its length (m) along the single flow
# directions (a diagonal step counts sqrt(2) cells) and its mean slope, the fall of the
# elevation model between the two outlet cells over that length (at least 0.0001).
r.out.gdal -c input=dir output="$out/.directions.asc" format=AAIGrid type=Int32 nodata=-9999 \
    --quiet --overwrite
/usr/bin/python3 - "$out/.directions.asc" "$dem" "$out/network.txt" <<'PY'
import math
import sys


def grid(path):
    with open(path) as f:
        head = {}
        for _ in range(6):
            key, value = f.readline().split()
            head[key.lower()] = float(value)
        return head, [[float(v) for v in line.split()] for line in f if line.strip()]


head, directions = grid(sys.argv[1])
_, dem = grid(sys.argv[2])
x0, top, res = head["xllcorner"], head["yllcorner"] + head["nrows"] * head["cellsize"], \
    head["cellsize"]


def cell(x, y):
    return int((top - float(y)) // res), int((float(x) - x0) // res)


with open(sys.argv[3]) as f:
    rows = [line.split() for line in f if line.strip()]
at = {r[2]: cell(r[0], r[1]) for r in rows}
with open(sys.argv[3], "w") as f:
    for x, y, code, receiver, area in rows:
        length, slope = 0.0, 0.0
        if receiver != "0":
            (i, j), goal = at[code], at[receiver]
            for _ in range(len(dem) * len(dem[0])):
                if (i, j) == goal:
                    break
                d = int(directions[i][j])
                if d <= 0:
                    sys.exit("derive.sh: the flow path from outlet %s leaves the grid before "
                             "outlet %s" % (code, receiver))
                a = math.radians(45 * d)
                di, dj = -round(math.sin(a)), round(math.cos(a))
                length += res * math.hypot(di, dj)
                i, j = i + di, j + dj
            if (i, j) != goal or length == 0:
                sys.exit("derive.sh: the flow path from outlet %s misses outlet %s"
                         % (code, receiver))
            (i, j), (k, m) = at[code], goal
            slope = max((dem[i][j] - dem[k][m]) / length, 1e-4)
        f.write("%s %s %s %s %s %.0f %.5f\n" % (x, y, code, receiver, area, length, slope))
PY
rm -f "$out/.directions.asc" "$out/.directions.asc.aux.xml" "$out/.directions.prj"

# Zones: a cell belongs to the first (most upstream) outlet whose catchment holds it.
expr="null()"
while read -r sx sy code; do
    codes+=("$code")
done < "$out/outlets_snapped.txt"
for ((k = ${#codes[@]} - 1; k >= 0; k--)); do
    expr="if(!isnull(catch_${codes[k]}), ${codes[k]}, $expr)"
done
r.mapcalc "zones = $expr" --quiet --overwrite

# The cells of the elevation model that drain outside every catchment (off the rim, or to
# a point downstream of the last outlet): left out of the zones, reported.
total=$(r.univar -g dem | sed -n 's/^n=//p')
inside=$(r.univar -g zones | sed -n 's/^n=//p')
awk -v t="$total" -v i="$inside" -v r="$res" 'BEGIN { printf "%d of the %d cells of the elevation \
model (%.4f km2) drain outside every catchment and are left out of the zones\n", t - i, t,
    (t - i) * r * r / 1e6 }' | tee "$out/report.txt"

# Flow times: the cost distance (s) from the zone's outlet within the zone, at the velocity,
# and half a cell more: from the cell's centre to the outlet cell's downstream edge (an outlet
# cell's runoff takes half a cell to leave it, not 0 s).
patches=()
while read -r sx sy code; do
    r.mapcalc "cost_$code = if(zones == $code, ewres() / $velocity, null())" --quiet --overwrite
    r.cost -k input=cost_$code output=time_$code start_coordinates=$sx,$sy --quiet --overwrite
    patches+=("time_$code")
done < "$out/outlets_snapped.txt"
r.patch input=$(IFS=,; echo "${patches[*]}") output=centre_times --quiet --overwrite
r.mapcalc "flow_times = centre_times + 0.5 * ewres() / $velocity" --quiet --overwrite

# Channels: the stream cells inside the zones; 0 on the other basin cells.
r.mapcalc "channel = !isnull(streams) && !isnull(zones)" --quiet --overwrite
r.mapcalc "river_depth = if(isnull(zones), null(), if(channel, $depth, 0))" --quiet --overwrite
r.mapcalc "river_width = if(isnull(zones), null(), if(channel, $width, 0))" --quiet --overwrite
r.mapcalc "kolmation = if(isnull(zones), null(), if(channel, $kolmation, 0))" --quiet --overwrite
r.mapcalc "river_links = if(isnull(zones), null(), if(channel, zones, 0))" --quiet --overwrite
# Land use and soil by elevation, as in the example (codes of its tables), at the heights of the
# options: arable land (40) below --arable-below, meadow (10) below --meadow-below, forest (20)
# below --forest-below, alpine grassland (30) above; loam (5) below --loam-below, sandy loam (7)
# above. Or the land use of the user's grid (--landuse), which must give every basin cell a code.
if [ -n "$landuse_grid" ]; then
    r.in.gdal -o input="$landuse_grid" output=landuse_in --quiet --overwrite
    rm -f "$landuse_grid.aux.xml"
    r.mapcalc "landuse = if(isnull(zones), null(), round(landuse_in))" --quiet --overwrite
    r.mapcalc "landuse_gap = if(!isnull(zones) && isnull(landuse), 1, null())" --quiet --overwrite
    gaps=$(r.stats -c -n landuse_gap | awk '{ n += $2 } END { print n + 0 }')
    if [ "$gaps" -gt 0 ]; then
        echo "derive.sh: --landuse: $gaps cells of the basin have no land use in $landuse_grid" >&2
        exit 2
    fi
else
    r.mapcalc "landuse = if(isnull(zones), null(), if(dem < $arable_below, 40, \
        if(dem < $meadow_below, 10, if(dem < $forest_below, 20, 30))))" --quiet --overwrite
fi
r.mapcalc "soil = if(isnull(zones), null(), if(dem < $loam_below, 5, 7))" --quiet --overwrite
# The groundwater head held fixed at the cells of the basin's outlets (those that drain into no
# other): the surface less --head-depth; nodata elsewhere (the head moves freely).
r.mapcalc "gw_fixed_heads = null()" --quiet --overwrite
while read -r x y code into _; do
    [ "$into" = 0 ] || continue
    r.mapcalc "gw_fixed_heads = if(!isnull(zones) && abs(x() - $x) < 0.5 * ewres() && \
        abs(y() - $y) < 0.5 * nsres(), dem - $head_depth, gw_fixed_heads)" --quiet --overwrite
done < "$out/network.txt"

# GDAL keeps a side file <grid>.aux.xml of metadata beside a grid it reads or writes; the model
# reads none of them, so those this script made go again.
for g in zones river_links landuse soil; do
    r.out.gdal -c input=$g output="$out/$g.asc" format=AAIGrid type=Int32 nodata=-9999 \
        --quiet --overwrite
    rm -f "$out/$g.asc.aux.xml"
done
for g in flow_times river_depth river_width kolmation gw_fixed_heads; do
    r.out.gdal -c input=$g output="$out/$g.asc" format=AAIGrid type=Float64 nodata=-9999 \
        --quiet --overwrite
    rm -f "$out/$g.asc.aux.xml"
done
[ "$dem_side_file" = kept ] || rm -f "$dem.aux.xml"
