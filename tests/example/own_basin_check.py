#!/usr/bin/python3
"""examples/own_basin.sh, the README's "your own basin" walk-through: from the example's
elevation model, outlet points and station files it derives the grids with GRASS GIS, fills
the control-file template, runs talvovzo64 for May 2001 and prints the summary. Checked: the
script ends with 0; the sub-basins GRASS traces from the elevation model match the example's
zone grid (drawn by closed formulas in examples/make_example.py) on at least 98 % of the basin
cells, each with its own code; the flow times are half a cell's (250 s) at the outlet cells
and grow to at most the longest path at the example's 0.5 m/s; the river network drains
sub-basin 1 into 2 with the areas of the zones, along a stream longer than the straight line
between the outlets; the run covers 744 hourly steps and logs no WARNING (no unread section,
no flow time of 0 s); the summary's snow and interception balance errors per sub-basin stay
below 0.01 mm, and its water budget, from the first hour run alone, closes over the basin
within 1e-6 of the precipitation; the month in two halves, the second (17-31 May) from the
state the first wrote, gives every statistics line of the unbroken run's last days. Step 6,
a lake and glaciers by docs/own-basin.md section 9 (lake_and_glaciers below), daily. Step 7,
a study with irrigation, groundwater flow, the lake and a tracer by the guide's options
(study below), daily; and derive.sh with a land-use grid of the user's (own_landuse below).

    own_basin_check.py --bindir <build>
"""

import argparse
import os
import re
import shutil
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
TOP = os.path.normpath(os.path.join(HERE, "..", ".."))
FAILURES = []


def check(cond, what):
    print(("ok:   " if cond else "FAIL: ") + what)
    if not cond:
        FAILURES.append(what)


def grid(path):
    with open(path) as f:
        lines = f.read().splitlines()
    nodata = float(lines[5].split()[1])
    return [[None if float(v) == nodata else float(v) for v in line.split()] for line in lines[6:]]


def lake_and_glaciers(d, out):
    """Step 6 of own_basin.sh, by docs/own-basin.md section 9: the drawn lake lies in sub-basin 1 on a
    flat elevation model, the filled control file holds its SP line after TG 1 and the values
    per step converted to days; the daily run covers 1 August to 15 October without a WARNING;
    the lake's level at every step is the rim plus the volume above the bowl over the lake's
    area (the bowl from max_ponding.asc, worked out here); the water budget closes within 1e-5
    of the precipitation; each balance line is within 0.01 mm or "-" with its reason."""
    lg = os.path.join(d, "lake_glacier")
    text = out[out.find("6. a lake and glaciers"):out.find("7. a study")]
    zones, lake = grid(os.path.join(lg, "zones.asc")), grid(os.path.join(lg, "lake_codes.asc"))
    dem, bowl = grid(os.path.join(lg, "dem.asc")), grid(os.path.join(lg, "max_ponding.asc"))
    cells = [(r, c) for r, row in enumerate(lake) for c, v in enumerate(row) if v == 1]
    tops = {dem[r][c] for r, c in cells}
    check(cells and all(zones[r][c] == 1 for r, c in cells) and len(tops) == 1,
          "the lake's %d cells lie in sub-basin 1 on a flat elevation model (%s)"
          % (len(cells), sorted(tops)))
    glaciers = grid(os.path.join(lg, "glaciers.asc"))
    check(any(v and v > 0 for row in glaciers for v in row), "glaciers are drawn")
    with open(os.path.join(lg, "control.txt")) as f:
        control = f.read()
    check(re.search(r"^TG 1 = .*\nSP 1 file = reservoir_1\.txt V0 = ", control, re.M) and
          "\n[lake_model]\n1 " in control and "\n[ice_firn]\n11 " in control and
          re.search(r"^OL 1 = 0\.0208333 = 0\.0833333 = ", control, re.M) and
          re.search(r"^1\.92 1\.92 maximum baseflow", control, re.M),
          "the daily control file: SP 1 after TG 1, the lake model and the glaciers on, the "
          "channels' storage constants and the maximum baseflow per day")
    check("76 steps of 1 d" in text, "the lake and glacier run covers 1 August to 15 October "
          "daily")
    with open(os.path.join(lg, "Talvo_Diag.xml")) as f:
        warnings = re.findall(r'level="[012]" description= "([^"]*)"', f.read())
    check(warnings == [], "the lake and glacier run logs no WARNING or error (%s)" % warnings)
    size = 250.0
    area = len(cells) * size * size
    full = sum(bowl[r][c] for r, c in cells) * size * size
    rim = tops.pop() if len(tops) == 1 else float("nan")
    with open(os.path.join(lg, "out", "reservoir_1.txt")) as f:
        lines = [line.rstrip("\n").split("\t") for line in f]
    head = lines[0]
    rows = [[float(v) for v in line] for line in lines[3:] if len(line) == len(head)]
    w, v = head.index("W[m]"), head.index("V[m3]")
    worst = max((abs(row[w] - (rim + (row[v] - full) / area)) for row in rows
                 if row[v] >= full), default=float("nan"))
    check(len(rows) == 76 and worst < 2e-3,
          "the lake's level is the rim %.2f m plus the volume above the bowl (%.0f m3) over its "
          "area at each of %d steps above the rim (worst %.2g m)" % (rim, full, len(rows), worst))
    m = re.search(r"^  precipitation +\S+ +\S+ +(\S+).*\n(?:.*\n)*?  residual +\S+ +\S+ +(\S+)",
                  text, re.M)
    check(m is not None and abs(float(m.group(2))) < 1e-5 * float(m.group(1)),
          "the lake and glacier run's water budget closes within 1e-5 of the precipitation (%s)"
          % (" of ".join(reversed(m.groups())) if m else "no budget printed"))
    m = re.search(r"balance error: snow mm +interception mm\n((?:  .*\n){3})", text)
    lines = m.group(1).splitlines() if m else []
    ok = bool(lines)
    for line in lines:
        for value in line.split()[-2:]:
            ok = ok and (value == "-" and "(not computable" in text or
                         value != "-" and abs(float(value)) < 0.01)
    check(ok, "the lake and glacier run's snow and interception balances within 0.01 mm or "
          "marked not computable (%s)" % lines)


def study(d, out):
    """Step 7 of own_basin.sh, the study of a basin with arable land, irrigation, groundwater
    flow, a lake and a tracer by the guide's options alone: derive.sh --arable-below 700 classes
    exactly the basin cells below 700 m arable and writes the head fixed 2 m below the surface
    at the basin's outlet cell alone; fill_template.py switches irrigation, groundwater flow and
    the tracer on, and the lake starts at the rain's 1 mg/l; the daily run over July irrigates
    from the river, its water budget closes within 1e-6 of the precipitation, the lake's books
    close, and the tracer at outlet 1 (through the lake) comes out above 0.9 mg/l."""
    st = os.path.join(d, "study")
    text = out[out.find("7. a study"):]
    zones, dem = grid(os.path.join(st, "zones.asc")), grid(os.path.join(st, "dem_before_lake.asc"))
    landuse = grid(os.path.join(st, "landuse.asc"))
    low = [(r, c) for r, row in enumerate(zones) for c, z in enumerate(row)
           if z is not None and dem[r][c] < 700]
    arable = [(r, c) for r, row in enumerate(landuse) for c, v in enumerate(row) if v == 40]
    check(low and arable == low, "derive.sh --arable-below 700: %d arable cells, the %d basin "
          "cells below 700 m" % (len(arable), len(low)))
    heads = [(r, c, v) for r, row in enumerate(grid(os.path.join(st, "gw_fixed_heads.asc")))
             for c, v in enumerate(row) if v is not None]
    with open(os.path.join(st, "network.txt")) as f:
        outlet = [line.split() for line in f if line.split()[3] == "0"][0]
    with open(os.path.join(st, "zones.asc")) as f:
        head = dict(line.split()[:2] for line in f.read().splitlines()[:6])
    size = float(head["cellsize"])
    r0 = int(float(head["nrows"])) - 1 - int((float(outlet[1]) - float(head["yllcorner"])) // size)
    c0 = int((float(outlet[0]) - float(head["xllcorner"])) // size)
    check(len(heads) == 1 and heads[0][:2] == (r0, c0) and
          abs(heads[0][2] - (dem[r0][c0] - 2.0)) < 1e-6,
          "derive.sh's fixed head: one cell, the basin's outlet (row %d, column %d), 2 m below "
          "its surface (%s)" % (r0 + 1, c0 + 1, heads))
    with open(os.path.join(st, "control.txt")) as f:
        control = f.read()
    check("\n[irrigation]\n1 " in control and "\n[groundwater_flow]\n1 " in control and
          "gw_fixed_heads.asc gw_boundary_fix_h_1" in control and
          re.search(r"^SP 1 file = reservoir_1\.txt V0 = \S+ C0 = 1 ", control, re.M) and
          re.search(r"^\[substance_transport\]\n1 .*\nchl ", control, re.M),
          "the filled control file: irrigation, groundwater flow with the fixed heads, the "
          "tracer chl, the lake starting at the rain's 1 mg/l")
    check("31 steps of 1 d" in text, "the study covers July 2001 daily")
    with open(os.path.join(st, "Talvo_Diag.xml")) as f:
        warnings = re.findall(r'level="[012]" description= "([^"]*)"', f.read())
    check(warnings == [], "the study logs no WARNING or error (%s)" % warnings)
    with open(os.path.join(st, "out", "irrig_sw.stat")) as f:
        rows = [line.split("\t") for line in f.read().splitlines()[3:]]
    taken = sum(float(row[-1]) for row in rows if row[0].strip().isdigit())
    check(taken > 0.1, "irrigation takes water from the river (%.3f mm over the basin)" % taken)
    m = re.search(r"^  precipitation +\S+ +\S+ +(\S+).*\n(?:.*\n)*?  residual +\S+ +\S+ +(\S+)",
                  text, re.M)
    check(m is not None and abs(float(m.group(2))) < 1e-6 * float(m.group(1)),
          "the study's water budget closes within 1e-6 of the precipitation (%s)"
          % (" of ".join(reversed(m.groups())) if m else "no budget printed"))
    m = re.search(r"lake 1: .* inflow (\S+) m3, .* Err (\S+) m3", text)
    check(m is not None and abs(float(m.group(2))) < 1e-6 * float(m.group(1)),
          "the lake's books close (%s)" % (m.group(0) if m else "no lake line"))
    with open(os.path.join(st, "out", "reservoir_1.txt")) as f:
        lines = [line.split("\t") for line in f.read().splitlines()]
    names = lines[0]
    first = [row for row in lines[1:] if row[0].strip().isdigit()][0]
    chl = float(first[names.index("chl")])
    check(0.9 < chl < 1.2, "the lake's chloride after its first day: %.4g mg/l (it starts at "
          "the rain's 1 mg/l)" % chl)
    m = re.search(r"chl \(tracer 1\)\n.*\n  sub-basin 1 +(?:\S+ +){8}(\S+)", text)
    check(m is not None and 0.9 < float(m.group(1)) < 1.2,
          "chloride at outlet 1, through the lake: %s mg/l over the run (1 in the rain)"
          % (m.group(1) if m else "not printed"))


def own_landuse(d):
    """derive.sh --landuse: the land use of the user's grid (the example's landuse.asc, with its
    arable land) on every basin cell, instead of the classes by height."""
    folder = os.path.join(d, "own_landuse")
    os.makedirs(folder)
    given = os.path.join(TOP, "examples", "basin", "landuse.asc")
    shutil.copy(os.path.join(TOP, "examples", "basin", "dem.asc"), folder)
    p = subprocess.run(["grass", "--tmp-location", "XY", "--exec", "bash",
                        os.path.join(TOP, "examples", "own_basin", "derive.sh"), "--landuse",
                        given, "dem.asc", os.path.join(TOP, "examples", "own_basin", "outlets.txt"),
                        "."], cwd=folder, stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
    if p.returncode != 0:
        check(False, "derive.sh --landuse ends with 0 (got %d): %s"
              % (p.returncode, p.stdout.decode("utf-8", "replace")[-800:]))
        return
    zones, mine = grid(os.path.join(folder, "zones.asc")), grid(os.path.join(folder, "landuse.asc"))
    theirs = grid(given)
    cells = [(r, c) for r, row in enumerate(zones) for c, z in enumerate(row) if z is not None]
    same = sum(1 for r, c in cells if mine[r][c] == theirs[r][c])
    codes = sorted({mine[r][c] for r, c in cells})
    check(same == len(cells) and 40.0 in codes,
          "derive.sh --landuse takes the user's land use on all %d basin cells (%d agree; codes "
          "%s)" % (len(cells), same, codes))


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--bindir", required=True)
    a = ap.parse_args()
    with tempfile.TemporaryDirectory() as t:
        d = os.path.join(t, "own")
        env = dict(os.environ, TALVO_BINDIR=os.path.abspath(a.bindir), OMP_NUM_THREADS="1")
        p = subprocess.run([os.path.join(TOP, "examples", "own_basin.sh"), d], env=env,
                           stdout=subprocess.PIPE, stderr=subprocess.STDOUT, timeout=1200)
        out = p.stdout.decode("utf-8", "replace")
        print(out)
        check(p.returncode == 0, "examples/own_basin.sh ends with 0 (got %d)" % p.returncode)
        if p.returncode != 0:
            sys.exit(1)
        mine = grid(os.path.join(d, "zones.asc"))
        example = grid(os.path.join(TOP, "examples", "basin", "zones.asc"))
        cells = [(m, e) for rm, re_ in zip(mine, example) for m, e in zip(rm, re_)
                 if m is not None or e is not None]
        same = sum(1 for m, e in cells if m == e)
        check(same >= 0.98 * len(cells), "GRASS's sub-basins match the example's on %d of %d "
              "cells" % (same, len(cells)))
        check(sorted({m for m, _ in cells if m is not None}) == [1.0, 2.0],
              "two sub-basins, codes 1 and 2")
        times = grid(os.path.join(d, "flow_times.asc"))
        values = [v for row in times for v in row if v is not None]
        # Half a cell (125 m at 0.5 m/s) at the outlet cells; the longest path within the
        # 10 x 15 km valley at 0.5 m/s, with detours: under 20 km.
        check(min(values) == 250 and max(values) < 20000 / 0.5 * 1.1,
              "flow times from %.0f s (250 s) to %.0f s" % (min(values), max(values)))
        with open(os.path.join(d, "network.txt")) as f:
            net = [line.split() for line in f]
        n1 = sum(1 for row in mine for v in row if v == 1.0)
        check([r[2:4] for r in net] == [["1", "2"], ["2", "0"]],
              "sub-basin 1 drains into 2, which is the basin's outlet")
        check(abs(float(net[0][4]) - n1 * 0.0625) < 1e-6 and
              abs(float(net[1][4]) - len([1 for row in mine for v in row if v]) * 0.0625) < 1e-6,
              "the areas upstream of the outlets are those of the zones (km2)")
        straight = ((float(net[0][0]) - float(net[1][0])) ** 2 +
                    (float(net[0][1]) - float(net[1][1])) ** 2) ** 0.5
        length, slope = (float(v) for v in net[0][5:7]) if len(net[0]) == 7 else (0, 0)
        check(straight <= length < 3 * straight and 0 < slope < 0.2,
              "the channel from outlet 1 to 2: %.0f m (straight: %.0f m), slope %g"
              % (length, straight, slope))
        check("744 steps of 1 h" in out, "the run covers May 2001 hourly")
        with open(os.path.join(d, "Talvo_Diag.xml")) as f:
            warnings = re.findall(r'level="[012]" description= "([^"]*)"', f.read())
        check(warnings == [], "the run logs no WARNING or error (%s)" % warnings)
        m = re.search(r"^  precipitation +\S+ +\S+ +(\S+).*\n(?:.*\n)*?  residual +\S+ +\S+ +(\S+)",
                      out, re.M)
        check(m is not None and abs(float(m.group(2))) < 1e-6 * float(m.group(1)),
              "the water budget over the basin closes within 1e-6 of the precipitation (%s)"
              % (" of ".join(reversed(m.groups())) if m else "no budget printed"))
        m = re.search(r"17-31 May restarted equals the unbroken run: (\d+) statistics files, "
                      r"(\d+) lines, every digit", out)
        check(m is not None and int(m.group(1)) >= 20 and int(m.group(2)) >= 20 * 360,
              "the restart's second half (17-31 May from the state of 1-16 May) equals the "
              "unbroken run's statistics (%s)" % (m.group(0) if m else "not said"))
        for half in ("half_1", "half_2"):
            with open(os.path.join(d, half + ".log")) as f:
                log = f.read()
            check("reached end of simulation sucessfully" in log, "%s.txt runs to its end" % half)
        with open(os.path.join(d, "half_2.txt")) as f:
            second = f.read()
        check(re.search(r"^\$set \$data = /\S+/$", second, re.M) is not None and
              "InitialStateDirectory = half_1/" in second,
              "the second half reads its inputs by an absolute $data with a trailing /")
        m = re.search(r"balance error: snow mm +interception mm\n((?:  .*\n){3})", out)
        check(m is not None, "the summary prints the snow and interception balances")
        if m:
            for line in m.group(1).splitlines():
                snow, icp = (float(v) for v in line.split()[-2:])
                check(abs(snow) < 0.01 and abs(icp) < 0.01,
                      "balance of %s within 0.01 mm" % line.split("  ")[1].strip())
        lake_and_glaciers(d, out)
        study(d, out)
        own_landuse(d)
    if FAILURES:
        print("%d failure(s)" % len(FAILURES))
        sys.exit(1)


if __name__ == "__main__":
    main()
