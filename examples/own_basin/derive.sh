#!/usr/bin/env bash
# Derives the grids of a basin from its elevation model and outlet points with GRASS GIS. Runs
# inside a GRASS session (examples/own_basin.sh starts it in a temporary location):
#
#   grass --tmp-location XY --exec bash derive.sh <dem.asc> <outlets.txt> <folder>
#
# outlets.txt: one outlet per line, "<x> <y> <sub-basin code>", upstream outlets before the
# ones they drain into; "#" starts a comment. Writes into <folder> the text grids zones.asc,
# flow_times.asc, river_depth.asc, river_width.asc, kolmation.asc, river_links.asc,
# landuse.asc, soil.asc, outlets_snapped.txt (the outlets moved onto the stream) and
# network.txt ("<x> <y> <code> <code of the outlet it drains into, 0 for none> <area upstream
# of the outlet in km2>" per outlet).
set -euo pipefail
dem=$1 outlets=$2 out=$3
# Cells of drainage area that start a stream (40 cells of 250 m: 2.5 km2), the runoff's flow
# velocity to the outlet (m/s), and the channels' depth (m), width (m) and bed conductance (1/s).
threshold=40 velocity=0.5 depth=1.0 width=5.0 kolmation=0.00005

r.in.gdal -o input="$dem" output=dem --quiet --overwrite
g.region raster=dem
res=$(g.region -g | sed -n 's/^nsres=//p')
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

# Zones: a cell belongs to the first (most upstream) outlet whose catchment holds it.
expr="null()"
while read -r sx sy code; do
    codes+=("$code")
done < "$out/outlets_snapped.txt"
for ((k = ${#codes[@]} - 1; k >= 0; k--)); do
    expr="if(!isnull(catch_${codes[k]}), ${codes[k]}, $expr)"
done
r.mapcalc "zones = $expr" --quiet --overwrite

# Flow times: the cost distance (s) from the zone's outlet within the zone, at the velocity.
patches=()
while read -r sx sy code; do
    r.mapcalc "cost_$code = if(zones == $code, ewres() / $velocity, null())" --quiet --overwrite
    r.cost -k input=cost_$code output=time_$code start_coordinates=$sx,$sy --quiet --overwrite
    patches+=("time_$code")
done < "$out/outlets_snapped.txt"
r.patch input=$(IFS=,; echo "${patches[*]}") output=flow_times --quiet --overwrite

# Channels: the stream cells inside the zones; 0 on the other basin cells.
r.mapcalc "channel = !isnull(streams) && !isnull(zones)" --quiet --overwrite
r.mapcalc "river_depth = if(isnull(zones), null(), if(channel, $depth, 0))" --quiet --overwrite
r.mapcalc "river_width = if(isnull(zones), null(), if(channel, $width, 0))" --quiet --overwrite
r.mapcalc "kolmation = if(isnull(zones), null(), if(channel, $kolmation, 0))" --quiet --overwrite
r.mapcalc "river_links = if(isnull(zones), null(), if(channel, zones, 0))" --quiet --overwrite
# Land use and soil by elevation, as in the example (codes of its tables): meadow (10) below
# 1100 m, forest (20) below 1800 m, alpine grassland (30) above; loam (5) below 1100 m, sandy
# loam (7) above. A basin of your own takes them from a land-cover and a soil map instead.
r.mapcalc "landuse = if(isnull(zones), null(), if(dem < 1100, 10, if(dem < 1800, 20, 30)))" \
    --quiet --overwrite
r.mapcalc "soil = if(isnull(zones), null(), if(dem < 1100, 5, 7))" --quiet --overwrite

for g in zones river_links landuse soil; do
    r.out.gdal -c input=$g output="$out/$g.asc" format=AAIGrid type=Int32 nodata=-9999 \
        --quiet --overwrite
done
for g in flow_times river_depth river_width kolmation; do
    r.out.gdal -c input=$g output="$out/$g.asc" format=AAIGrid type=Float64 nodata=-9999 \
        --quiet --overwrite
done
