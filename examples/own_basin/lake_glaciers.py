#!/usr/bin/python3
"""Draws the grids of glaciers and of a lake for a basin whose grids examples/own_basin/derive.sh
made (docs/own-basin.md, section 9), from its elevation model, sub-basins and outlets:

    lake_glaciers.py <folder> [--glaciers <from m> <full m>] [--lake <code> <radius m> <depth m>]

--glaciers: cells at or above <from m> are glacierized to half, those at or above <full m>
wholly ("GlacierizedCells", glaciers.asc: the share of each cell, 0 to 1); every patch of such
cells connected through their sides within one sub-basin is one glacier with its own code
("GlacierCodes", glacier_codes.asc: 1, 2, ... in the row order of the patches' first cells,
nodata off the glaciers).

--lake: a lake of reservoir code 1 on the cells of sub-basin <code> whose centres lie within
<radius m> of its outlet (network.txt): lake_codes.asc (1 on the lake, nodata elsewhere) and
max_ponding.asc (the bowl's depth in m: <depth m> at the outlet cell, falling to 40 % of it at
the radius; 0 off the lake). The lake is drawn for the lake model's initialization method 2,
which lowers each lake cell's terrain by its bowl: dem.asc is made flat over the lake at the
elevation of its outlet cell, the lake's surface (the cells' tops must agree within 0.01 m, or
the set-up ends with code 213). The elevation model as it was is kept as dem_before_lake.asc.

Each grid is written into <folder> beside zones.asc and dem.asc, with their header.
"""

import argparse
import math
import os
import shutil
import sys


def read_grid(path):
    with open(path) as f:
        lines = f.read().splitlines()
    head = [line for line in lines[:6]]
    keys = {line.split()[0].lower(): float(line.split()[1]) for line in head}
    rows = [[float(v) for v in line.split()] for line in lines[6:] if line.strip()]
    return head, keys, rows


def write_grid(path, head, rows, form):
    with open(path, "w") as f:
        f.write("\n".join(head) + "\n")
        for row in rows:
            f.write(" ".join(form(v) for v in row) + "\n")


def glaciers(zones, dem, nodata, low, high):
    """Shares and codes: half from low, whole from high; codes by side-connected patches of one
    sub-basin, numbered in row order of their first cells."""
    nr, nc = len(zones), len(zones[0])
    share = [[0.0 if zones[r][c] != nodata else nodata for c in range(nc)] for r in range(nr)]
    for r in range(nr):
        for c in range(nc):
            if zones[r][c] != nodata and dem[r][c] >= low:
                share[r][c] = 1.0 if dem[r][c] >= high else 0.5
    codes = [[nodata] * nc for _ in range(nr)]
    count = 0
    for r in range(nr):
        for c in range(nc):
            if zones[r][c] == nodata or share[r][c] <= 0 or codes[r][c] != nodata:
                continue
            count += 1
            stack = [(r, c)]
            codes[r][c] = count
            while stack:
                i, j = stack.pop()
                for a, b in ((i - 1, j), (i + 1, j), (i, j - 1), (i, j + 1)):
                    if 0 <= a < nr and 0 <= b < nc and codes[a][b] == nodata and \
                            zones[a][b] == zones[i][j] and share[a][b] > 0:
                        codes[a][b] = count
                        stack.append((a, b))
    return share, codes, count


def outlet_of(folder, code):
    with open(os.path.join(folder, "network.txt")) as f:
        for line in f:
            words = line.split()
            if len(words) >= 3 and int(words[2]) == code:
                return float(words[0]), float(words[1])
    sys.exit("lake_glaciers.py: no outlet of sub-basin %d in network.txt" % code)


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    ap.add_argument("folder")
    ap.add_argument("--glaciers", nargs=2, type=float, metavar=("FROM_M", "FULL_M"))
    ap.add_argument("--lake", nargs=3, type=float, metavar=("CODE", "RADIUS_M", "DEPTH_M"))
    a = ap.parse_args()
    if not a.glaciers and not a.lake:
        sys.exit("lake_glaciers.py: give --glaciers, --lake or both")
    head, keys, zones = read_grid(os.path.join(a.folder, "zones.asc"))
    _, _, dem = read_grid(os.path.join(a.folder, "dem.asc"))
    nodata, size = keys["nodata_value"], keys["cellsize"]
    x0, y0, nrows = keys["xllcorner"], keys["yllcorner"], int(keys["nrows"])
    if a.glaciers:
        share, codes, count = glaciers(zones, dem, nodata, *a.glaciers)
        write_grid(os.path.join(a.folder, "glaciers.asc"), head, share,
                   lambda v: "%d" % v if v == nodata else "%.1f" % v)
        write_grid(os.path.join(a.folder, "glacier_codes.asc"), head, codes, lambda v: "%d" % v)
        cells = sum(1 for row in share for v in row if v > 0)
        print("lake_glaciers.py: %d glaciers on %d cells" % (count, cells))
    if a.lake:
        code, radius, depth = int(a.lake[0]), a.lake[1], a.lake[2]
        x, y = outlet_of(a.folder, code)
        r0, c0 = int((y0 + nrows * size - y) // size), int((x - x0) // size)
        lake = [[nodata] * len(row) for row in zones]
        bowl = [[0.0 if v != nodata else nodata for v in row] for row in zones]
        surface = dem[r0][c0]
        cells = 0
        for r, row in enumerate(zones):
            for c, z in enumerate(row):
                d = math.hypot((c - c0) * size, (r - r0) * size)
                if z == code and d <= radius:
                    lake[r][c] = 1
                    bowl[r][c] = depth * (1 - 0.6 * d / radius) if radius > 0 else depth
                    cells += 1
        if zones[r0][c0] != code:
            sys.exit("lake_glaciers.py: the outlet of sub-basin %d lies outside it" % code)
        before = os.path.join(a.folder, "dem_before_lake.asc")
        if not os.path.exists(before):
            shutil.copy(os.path.join(a.folder, "dem.asc"), before)
        flat = [[surface if lake[r][c] == 1 else v for c, v in enumerate(row)]
                for r, row in enumerate(dem)]
        write_grid(os.path.join(a.folder, "dem.asc"), head, flat,
                   lambda v: "%d" % v if v == nodata else "%.2f" % v)
        write_grid(os.path.join(a.folder, "lake_codes.asc"), head, lake, lambda v: "%d" % v)
        write_grid(os.path.join(a.folder, "max_ponding.asc"), head, bowl,
                   lambda v: "%d" % v if v == nodata else "%.3f" % v)
        volume = sum(v for row in bowl for v in row if v != nodata) * size * size
        print("lake_glaciers.py: a lake of %d cells at %.2f m, its bowl %.0f m3" %
              (cells, surface, volume))


if __name__ == "__main__":
    main()
