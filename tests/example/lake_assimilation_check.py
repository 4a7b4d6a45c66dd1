#!/usr/bin/python3
"""A listed lake level assimilated into the example's live lake (reservoir 1 on its 3 x 3 cells of
"lake_codes", rows 18 to 20 of the grid, which the partition splits between processes), in the
three-day September window:
- the data assimilation holds one reservoir rule for lake 1 with the level 858.45 m (about 0.3 m
  below the lake's level then) at 12 h on 29 September;
- special output writes the ponding water ("ponding_storage", mm) of the nine lake cells every
  hour into lake.txt;
- threaded: the lake's row of that hour in reservoir_1.txt holds a level within 1 cm of the
  listed one (an hour's inflow and outflow move the level by some millimetres), the hour before
  it lies over 10 cm above; in every hour the nine cells' ponding water adds up to the row's
  volume (V = sum of ponding / 1000 x 250 m x 250 m);
- at 1 to 3 processes under OpenMPI and MPICH reservoir_1.txt and lake.txt equal the threaded
  run's: the assimilated ponding reached the lake cells of every process (the routing's next
  gather of the lake cells would otherwise bring the owners' old water back); so do the records
  of sb_2.stat, the soil water of the lake's sub-basin;
- so they do at three processes whose speed files fix the cut at 545, 716 and 721 cells
  (process 0 with the 60 river cells as well), which puts a band's first row, 16, under row 15,
  whose column 1 lies outside the basin: the aquifer's cell (16, 1) must see no interface there,
  as in one band (a measured cut fell there in some runs, and sub-basin 1 then drifted from the
  second hour on); and at two processes cut at 116 and 1866 cells, between rows 35 and 36
  through the glacier of sub-basin 1, whose melt the processes sum for its glacier runoff (the
  lake's inflow; plain partial sums moved the last bit, seen in the balance error Err); and at
  two processes cut at 70 and 1912 cells, whose edge runs beside the fully glacierized cells of
  rows 37 and 38: such a cell takes the soil temperature profile of its nearest cell that is not
  all glacier, which may lie on the other process (the soil temperatures, soiltemp, compared
  too).

    lake_assimilation_check.py --bindir <build>
"""

import argparse
import os
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
from example_check import make_run_folder  # noqa: E402
from routing_only_check import FAILURES, check, records, run  # noqa: E402

FIRST, LAST = (28, 9), (30, 9)
LISTED = 858.45
HOUR = (2001, 9, 29, 12)
CELL_AREA = 250.0 * 250.0
# Cuts fixed by the time values of the processes ("MpiSpeedFactor.dat", weight = (1 / t) / sum)
# and the regular cells each process then gets: the example's 2042 cells are 1982 regular and 60
# river cells, which all go to process 0. Three processes at 545 (+ 60), 716 and 721 cells; two
# at 116 (+ 60) and 1866, which cuts the glacier of sub-basin 1 (rows 35 to 40) between rows 35
# and 36.
CUTS = [([2042 / 605, 2042 / 716, 2042 / 721], (545, 716, 721)),
        ([2042 / 176, 2042 / 1866], (116, 1866)),
        ([2042 / 130, 2042 / 1912], (70, 1912))]
# Cell centres of the lake (rows 18..20, columns 22..24 of the 60 x 40 grid at 600000/200000).
XS = [600000 + (c - 0.5) * 250 for c in (22, 23, 24)]
YS = [200000 + (40 - r + 0.5) * 250 for r in (18, 19, 20)]


def folder(d):
    make_run_folder(d, FIRST, LAST)
    path = os.path.join(d, "control.txt")
    with open(path) as f:
        text = f.read()
    xs = " ".join("%g" % x for y in YS for x in XS)
    ys = " ".join("%g" % y for y in YS for x in XS)
    reps = [("[data_assimilation]\n0       switched off\n60      time step in minutes\n",
             "[data_assimilation]\n1       switched on\n60      time step in minutes\n"
             "1       rule\nreservoir {\n  lake-ID = 1; AverageWaterTable = 859; "
             "listfilename = levels.txt;\n}\n"),
            ("numfiles = 1;\n",
             "numfiles = 2;\nfile {\n  filename = lake.txt; header = ponding_of_the_lake_cells;\n"
             "  entity {\n    ID = ponding_storage; Symbol = pond; Xcoords = %s; Ycoords = %s;\n"
             "  }\n}\n" % (xs, ys))]
    for old, new in reps:
        if old not in text:
            sys.exit("examples/basin/control.txt: %r not found" % old)
        text = text.replace(old, new, 1)
    with open(path, "w") as f:
        f.write(text)
    with open(os.path.join(d, "levels.txt"), "w") as f:
        f.write("levels of lake 1\nYY MM DD HH 1000\nYY MM DD HH 605625\nYY MM DD HH 205375\n"
                "YY MM DD HH lake\n%d %02d %02d %02d %.2f\n" % (HOUR + (LISTED,)))


def read(path):
    with open(path) as f:
        return f.read()


def read_bytes(path):
    with open(path, "rb") as f:
        return f.read()


def check_threaded(d):
    rows = records(os.path.join(d, "out", "reservoir_1.txt"))
    lake = dict(records(os.path.join(d, "out", "lake.txt")))
    level = {date: v[0] for date, v in rows}
    check(HOUR in level and abs(level[HOUR] - LISTED) < 0.01,
          "the lake's row at %s holds the listed level %g (got %s)" % (HOUR, LISTED,
                                                                       level.get(HOUR)))
    before = (2001, 9, 29, 11)
    check(before in level and level[before] > LISTED + 0.1,
          "the hour before lies over 10 cm above the listed level (got %s)" % level.get(before))
    worst = 0.0
    for date, v in rows:
        ponding = lake.get(date)
        if ponding is None or len(ponding) != 9:
            check(False, "lake.txt: nine cells at %s" % (date,))
            break
        volume = sum(ponding) / 1000.0 * CELL_AREA
        worst = max(worst, abs(volume - v[2]) / v[2])
    check(worst < 1e-4, "the nine cells' ponding adds up to the lake's volume every hour "
          "(largest relative difference %.2e)" % worst)
    # The cells' bottoms: the flat surface lowered by the bowl (method 2).
    bottoms = [dem - bowl for dem, bowl in zip(lake_cells(d, "dem.asc"),
                                                lake_cells(d, "max_ponding.asc"))]
    ponding = lake.get(HOUR, [])
    hand = [max(0.0, level.get(HOUR, 0) - z) * 1000 for z in bottoms]
    check(len(ponding) == 9 and all(abs(p - h) <= 1.0 for p, h in zip(ponding, hand)),
          "ponding at %s (W - z) 1000 mm at the wet cells, 0 at the dry (got %s, by hand %s)"
          % (HOUR, ponding, hand))
    check(ponding.count(0.0) == 4 and min(ponding) == 0.0,
          "the four corner cells (bottom 859 m) are dry")
    print("checked: level %s at %s, ponding %s" % (level.get(HOUR), HOUR, ponding))


def lake_cells(d, name):
    """The nine lake cells' values of a grid of the run folder, in the order of XS x YS."""
    with open(os.path.join(d, name)) as f:
        rows = [line.split() for line in f.read().split("\n")[6:] if line.strip()]
    return [float(rows[r - 1][c - 1]) for r in (18, 19, 20) for c in (22, 23, 24)]


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--bindir", required=True)
    a = ap.parse_args()
    with tempfile.TemporaryDirectory() as top:
        first = None
        runs = [("serial", 1, None)] + [(r, n, None) for r in ("ompi", "mpich")
                                          for n in (1, 2, 3)]
        runs += [(r, 3, CUTS[0]) for r in ("ompi", "mpich")] + [("mpich", 2, CUTS[1]),
                                                                 ("ompi", 2, CUTS[2])]
        for runner, np, cut in runs:
            d = os.path.join(top, "%s%d%s" % (runner, np, "cut%d" % CUTS.index(cut)
                                                if cut else ""))
            os.mkdir(d)
            folder(d)
            failed = len(FAILURES)
            what, out = run(a.bindir, runner, np, d, [], cut[0] if cut else None)
            if len(FAILURES) > failed:
                continue
            if cut:
                counts = ["MPI num cells: %d for instance: %d" % (n, k)
                          for k, n in enumerate(cut[1])]
                check(all(c in out for c in counts), what + ": the cut at %s cells" % (cut[1],))
            files = [read(os.path.join(d, "out", n)) for n in ("reservoir_1.txt", "lake.txt")]
            files.append(records(os.path.join(d, "out", "sb_2.stat")))
            files.append(read_bytes(os.path.join(d, "out", "soiltemp")))
            if first is None:
                check_threaded(d)
                first = files
            check(files[0] == first[0], what + ": reservoir_1.txt as the threaded run's")
            check(files[1] == first[1], what + ": lake.txt as the threaded run's")
            check(files[2] == first[2], what + ": the records of sb_2.stat as the threaded run's")
            check(files[3] == first[3], what + ": the soil temperatures (soiltemp) as the "
                  "threaded run's")
    print("%d passed, %d failed" % (0 if FAILURES else 1, len(FAILURES)))
    sys.exit(1 if FAILURES else 0)


if __name__ == "__main__":
    main()
