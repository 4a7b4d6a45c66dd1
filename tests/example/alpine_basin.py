#!/usr/bin/python3
"""A synthetic alpine elevation model for a basin of one's own, and its gauges: 35 x 42 cells of
200 m (x 603000-610000, y 200800-209200, within reach of the example's stations), a main valley
that falls from 1750 m in the west to 900 m at the east edge, three side valleys (two from the
north, one from the south), ridges up to about 2770 m around them and one peak of 3120 m south
of the main valley, whose western flank drains off the grid (64 cells outside every catchment).

    alpine_basin.py <folder>

Writes <folder>/dem.asc and <folder>/outlets.txt, the five gauges for
examples/own_basin/derive.sh ("<x> <y> <code>", upstream first): 1 on the western side valley
from the north, 2 on the side valley from the south, 4 on the eastern side valley from the
north, 3 on the main valley below the first side valley (it holds 1), 5 at the main valley's
outlet on the east edge (it holds them all).
"""

import math
import os
import sys

NCOLS, NROWS, CELL = 35, 42, 200.0
XLL, YLL = 603000.0, 200800.0
MAIN_ROW = 21
# The side valleys: column, rows from the main valley to their head, their floor's rise per cell.
SIDE = ((9, range(0, MAIN_ROW), 75.0), (22, range(MAIN_ROW, NROWS), 70.0),
        (27, range(0, MAIN_ROW), 60.0))
SLOPE = 95.0  # rise of the valley sides per cell of distance from the channel, m
PEAK = (26, 4, 1100.0)  # row, column and height above the ridge, m


def main_floor(c):
    return 900.0 + (NCOLS - 1 - c) * 25.0


def channels():
    """(row, column, floor m) of every channel cell."""
    cells = [(MAIN_ROW, c, main_floor(c)) for c in range(NCOLS)]
    for col, rows, rise in SIDE:
        for r in rows:
            cells.append((r, col, main_floor(col) + abs(r - MAIN_ROW) * rise))
    return cells


def elevation(r, c, cells):
    """The lowest of the valley sides rising from every channel cell, with a gentle wave so
    that the slopes are not planes, flattened above 2750 m, and the peak."""
    z = min(f + SLOPE * math.hypot(r - i, c - j) ** 0.9 for i, j, f in cells)
    z += 25.0 * math.sin(c / 2.3) * math.cos(r / 3.1)
    if z > 2750.0:
        z = 2750.0 + 0.05 * (z - 2750.0)
    return z + PEAK[2] * math.exp(-((r - PEAK[0]) ** 2 + (c - PEAK[1]) ** 2) / 10.0)


def centre(r, c):
    return XLL + (c + 0.5) * CELL, YLL + (NROWS - r - 0.5) * CELL


def main():
    if len(sys.argv) != 2:
        sys.exit(__doc__)
    folder = sys.argv[1]
    cells = channels()
    with open(os.path.join(folder, "dem.asc"), "w") as f:
        f.write("ncols %d\nnrows %d\nxllcorner %d\nyllcorner %d\ncellsize %d\n"
                "NODATA_value -9999\n" % (NCOLS, NROWS, XLL, YLL, CELL))
        for r in range(NROWS):
            f.write(" ".join("%.1f" % elevation(r, c, cells) for c in range(NCOLS)) + "\n")
    gauges = ((MAIN_ROW - 2, 9, 1), (MAIN_ROW + 2, 22, 2), (MAIN_ROW - 2, 27, 4),
              (MAIN_ROW, 13, 3), (MAIN_ROW, NCOLS - 1, 5))
    with open(os.path.join(folder, "outlets.txt"), "w") as f:
        for r, c, code in gauges:
            f.write("%.0f %.0f %d\n" % (centre(r, c) + (code,)))


if __name__ == "__main__":
    main()
