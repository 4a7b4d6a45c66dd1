#!/usr/bin/python3
"""A basin of one's own unlike the example, taken through the README's recipe: a branched
valley of 72 x 56 cells of 150 m (an upper main valley, sub-basin 1, and a side valley from the
north, sub-basin 2, both draining into sub-basin 3, which leaves by the east edge), its grids
derived by examples/own_basin/derive.sh with options other than the example's (a stream
threshold of 0.5 km2, 0.8 m/s, channels 0.8 m deep and 4 m wide, a bed conductance of 1e-5
1/s), the template filled for daily steps over the two calendar years 2002 and 2003, with the
observed discharge's columns in the order 3, 1, 2, the first day run alone and then the two
years (talvovzo64). Checked:
- derive.sh: three zones, 1 and 2 draining into 3, the areas of network.txt those of the
  zones, the channel values of the options on the stream cells, flow times of half a cell at
  0.8 m/s at the outlets, the cells east of the basin's outlet reported as draining outside
  every catchment (their number that of the elevation cells without a zone);
- the run: 730 daily steps, no WARNING or error in the diagnostics;
- summary.py: each outlet's observed mean is that of its own column of observed.txt, its
  scores are printed, and the water budget from the first day's end closes within 1e-6 of the
  precipitation over the basin and in each sub-basin;
- summary.py on the same outputs without etr.stat and sb_2.stat names both files and the line
  that switches each on; without --start it says how to give the start;
- plot.py: the monthly maps have one panel per month of the run (24), the budget picture one
  panel per sub-basin and the basin.
The pictures are left in the folder given with --keep (to look at).

    branched_basin_check.py --bindir <build> [--keep <folder>]
"""

import argparse
import math
import os
import random
import re
import shutil
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
TOP = os.path.normpath(os.path.join(HERE, "..", ".."))
OWN = os.path.join(TOP, "examples", "own_basin")
sys.path.insert(0, os.path.join(TOP, "examples"))
import plot  # noqa: E402
FAILURES = []

NCOLS, NROWS, CELL = 72, 56, 150.0
XLL, YLL = 430000.0, 5120000.0
YC = YLL + 24.5 * CELL  # the main valley's axis, a row's centre
XJ = XLL + 40.5 * CELL  # where the side valley joins, a column's centre
XMAX = XLL + NCOLS * CELL
# Outlets, upstream first: on the main stem above the junction, on the side valley above it,
# and on the main stem three cells inside the east edge (the cells beyond drain outside).
OUTLETS = [(XJ - 4 * CELL, YC, 1), (XJ, YC + 4 * CELL, 2), (XMAX - 3.5 * CELL, YC, 3)]
# Stations: name, x, y.
STATIONS = [("Mouth", XMAX - 5 * CELL, YC - 2 * CELL), ("Upper", XLL + 10 * CELL, YC + 3 * CELL),
            ("Side", XJ + CELL, YC + 20 * CELL)]
YEARS = (2002, 2003)
OPTIONS = {"--threshold": "0.5", "--velocity": "0.8", "--depth": "0.8", "--width": "4",
           "--kolmation": "1e-5"}


def check(cond, what):
    print(("ok:   " if cond else "FAIL: ") + what)
    if not cond:
        FAILURES.append(what)


def elevation(x, y):
    """m: the main valley falling 3 % to the east with 12 % side slopes, a side valley from the
    north falling 4 % to the junction, and a gentle ripple."""
    main = 600 + 0.03 * (XMAX - x) + 0.12 * abs(y - YC)
    side = 600 + 0.03 * (XMAX - XJ) + 0.04 * (y - YC) + 0.12 * abs(x - XJ) if y >= YC else 1e9
    return min(main, side) + 3 * math.sin(x / 700.0) * math.cos(y / 900.0)


def write_grid(path, value):
    with open(path, "w") as f:
        f.write("ncols %d\nnrows %d\nxllcorner %.1f\nyllcorner %.1f\ncellsize %.1f\n"
                "NODATA_value -9999\n" % (NCOLS, NROWS, XLL, YLL, CELL))
        for r in range(NROWS):
            y = YLL + (NROWS - r - 0.5) * CELL
            f.write(" ".join("%.2f" % value(XLL + (c + 0.5) * CELL, y) for c in range(NCOLS)) +
                    "\n")


def read_grid(path):
    with open(path) as f:
        lines = f.read().splitlines()
    head = {line.split()[0].lower(): float(line.split()[1]) for line in lines[:6]}
    nodata = head["nodata_value"]
    return [[None if float(v) == nodata else float(v) for v in line.split()]
            for line in lines[6:]], head


def days():
    d, out = 0, []
    for year in YEARS:
        for month in range(1, 13):
            for day in range(1, [31, 29 if year % 4 == 0 else 28, 31, 30, 31, 30, 31, 31, 30,
                                 31, 30, 31][month - 1] + 1):
                d += 1
                out.append((year, month, day, d))
    return out


def write_stations(folder):
    """Daily station files (records marked at the end of their day) from a fixed seed: mean
    temperature (degC), precipitation (mm/d), global radiation (Wh/m2 in the day), relative
    humidity and wind speed (m/s). Returns the basin mean precipitation per day."""
    rng = random.Random(20020101)
    alts = [elevation(x, y) for _, x, y in STATIONS]
    rows = {k: [] for k in ("temperature", "precipitation", "global_radiation", "air_humidity",
                            "wind_speed")}
    wet = False
    for year, month, day, n in days():
        season = math.cos(2 * math.pi * (n % 365 - 200) / 365.0)
        wet = rng.random() < (0.6 if wet else 0.3)
        p = rng.gammavariate(0.8, 9.0) if wet else 0.0
        t = 8 + 10 * season + rng.gauss(0, 2.5)
        rad = max(300.0, (3800 + 2800 * season) * (0.45 if wet else 1.0) * rng.uniform(0.8, 1.1))
        rows["temperature"].append([t - 0.0065 * (z - alts[0]) for z in alts])
        rows["precipitation"].append([p * (1 + 0.0004 * (z - alts[0])) for z in alts])
        rows["global_radiation"].append([rad] * len(alts))
        rows["air_humidity"].append([0.9 if wet else 0.7 - 0.1 * season] * len(alts))
        rows["wind_speed"].append([2.0 + 0.001 * (z - alts[0]) for z in alts])
    for name, values in rows.items():
        with open(os.path.join(folder, name + ".txt"), "w") as f:
            f.write("%s, daily, branched test basin\n" % name)
            for what in ([z for z in alts], [x for _, x, _ in STATIONS],
                         [y for _, _, y in STATIONS]):
                f.write("YY MM DD HH " + " ".join("%.0f" % v for v in what) + "\n")
            f.write("YY MM DD HH " + " ".join(n for n, _, _ in STATIONS) + "\n")
            for (year, month, day, _), row in zip(days(), values):
                f.write("%d %02d %02d 24 %s\n" % (year, month, day,
                                                  " ".join("%.3f" % v for v in row)))
    return [sum(r) / len(r) for r in rows["precipitation"]]


def write_observed(path, areas, rain):
    """Discharge (m3/s) at the outlets of sub-basins 3, 1 and 2 (in that column order), each
    scaled by its area (km2) upstream: 55 % of the rain through two linear reservoirs (60 %
    through 2 days, 40 % through 30 days), with a 10 % noise."""
    rng = random.Random(7)
    fast = slow = 0.0
    rows = []
    for (year, month, day, _), p in zip(days(), rain):
        fast += 0.55 * 0.6 * p
        slow += 0.55 * 0.4 * p
        out = fast / 2.0 + slow / 30.0
        fast -= fast / 2.0
        slow -= slow / 30.0
        rows.append((year, month, day, [out * areas[c] / 86.4 * rng.uniform(0.9, 1.1)
                                        for c in ("3", "1", "2")]))
    with open(path, "w") as f:
        f.write("observed discharge in m3/s, branched test basin\nYY MM DD HH outlet_3 outlet_1 "
                "outlet_2\n")
        for year, month, day, q in rows:
            f.write("%d %02d %02d 24 %s\n" % (year, month, day, " ".join("%.4f" % v for v in q)))
    return {c: [r[3][k] for r in rows] for k, c in enumerate(("3", "1", "2"))}


def run(cmd, cwd, log):
    p = subprocess.run(cmd, cwd=cwd, stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                       timeout=900)
    text = p.stdout.decode("utf-8", "replace")
    with open(os.path.join(cwd, log), "w") as f:
        f.write(text)
    return p.returncode, text


def derive(d):
    with open(os.path.join(d, "outlets.txt"), "w") as f:
        f.write("# branched test basin: 1 and 2 drain into 3\n")
        f.write("".join("%.0f %.0f %d\n" % o for o in OUTLETS))
    options = [w for k, v in OPTIONS.items() for w in (k, v)]
    status, text = run(["grass", "--tmp-location", "XY", "--exec", "bash",
                        os.path.join(OWN, "derive.sh")] + options + ["dem.asc", "outlets.txt", "."],
                       d, "grass.log")
    check(status == 0, "derive.sh with options ends with 0 (got %d)" % status)
    if status != 0:
        print(text[-3000:])
        sys.exit(1)
    zones, _ = read_grid(os.path.join(d, "zones.asc"))
    dem, _ = read_grid(os.path.join(d, "dem.asc"))
    with open(os.path.join(d, "network.txt")) as f:
        net = {w[2]: w for w in (line.split() for line in f)}
    count = {c: sum(1 for row in zones for v in row if v == float(c)) for c in "123"}
    check(sorted(net) == ["1", "2", "3"] and [net[c][3] for c in "123"] == ["3", "3", "0"] and
          all(count.values()), "three sub-basins, 1 and 2 draining into 3 (%s; cells %s)"
          % ([net[c][3] for c in sorted(net)], count))
    km2 = CELL * CELL / 1e6
    check(all(abs(float(net[c][4]) - km2 * (count[c] + (count["1"] + count["2"] if c == "3"
                                                       else 0))) < 1e-6 for c in "123"),
          "the areas upstream of the outlets are those of the zones")
    values = {}
    for name, option in (("river_depth", "--depth"), ("river_width", "--width"),
                         ("kolmation", "--kolmation")):
        g, _ = read_grid(os.path.join(d, name + ".asc"))
        values[name] = sorted({v for row in g for v in row if v})
        check(values[name] == [float(OPTIONS[option])], "%s on the stream cells: %s (%s %s)"
              % (name, values[name], option, OPTIONS[option]))
    links, _ = read_grid(os.path.join(d, "river_links.asc"))
    check(sorted({v for row in links for v in row if v}) == [1.0, 2.0, 3.0],
          "every sub-basin has channel cells")
    times, _ = read_grid(os.path.join(d, "flow_times.asc"))
    half = 0.5 * CELL / float(OPTIONS["--velocity"])
    low = min(v for row in times for v in row if v is not None)
    check(abs(low - half) < 1e-6, "outlet cells' flow time half a cell at 0.8 m/s: %g s (%g)"
          % (low, half))
    outside = sum(1 for rd, rz in zip(dem, zones) for a, b in zip(rd, rz)
                  if a is not None and b is None)
    with open(os.path.join(d, "report.txt")) as f:
        report = f.read()
    check(outside > 0 and report.startswith("%d of the %d cells" % (outside, NCOLS * NROWS)),
          "derive.sh reports the %d cells that drain outside every catchment: %r"
          % (outside, report.strip()))
    return {c: float(net[c][4]) for c in "123"}


def fill(d, first_step):
    cmd = ["/usr/bin/python3", os.path.join(OWN, "fill_template.py"),
           os.path.join(OWN, "template.txt"), "network.txt",
           "first.txt" if first_step else "control.txt", "--lat", "46.2", "--lon", "9.1",
           "--start", "%d-01-01" % YEARS[0], "--end", "%d-12-31" % YEARS[-1], "--step", "daily",
           "--columns", "3,1,2"] + (["--first-step"] if first_step else [])
    status, text = run(cmd, d, "fill.log")
    check(status == 0, "fill_template.py%s ends with 0 (%s)"
          % (" --first-step" if first_step else "", text.strip()))


def summary(args):
    p = subprocess.run(["/usr/bin/python3", os.path.join(TOP, "examples", "summary.py")] + args,
                       stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
    return p.returncode, p.stdout.decode("utf-8", "replace")


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--bindir", required=True)
    ap.add_argument("--keep", help="a folder for the pictures")
    a = ap.parse_args()
    exe = os.path.join(os.path.abspath(a.bindir), "talvovzo64")
    with tempfile.TemporaryDirectory() as d:
        write_grid(os.path.join(d, "dem.asc"), elevation)
        rain = write_stations(d)
        areas = derive(d)
        for g in os.listdir(d):
            if g.endswith(".aux.xml"):
                os.remove(os.path.join(d, g))
        observed = write_observed(os.path.join(d, "observed.txt"), areas, rain)
        fill(d, True)
        fill(d, False)
        os.makedirs(os.path.join(d, "out"))
        os.makedirs(os.path.join(d, "first"))
        env = dict(os.environ, OMP_NUM_THREADS="2", OMP_WAIT_POLICY="passive")
        for control in ("first.txt", "control.txt"):
            p = subprocess.run([exe, control], cwd=d, env=env, stdout=subprocess.PIPE,
                               stderr=subprocess.STDOUT, timeout=900)
            text = p.stdout.decode("utf-8", "replace")
            check(p.returncode == 0 and "reached end of simulation sucessfully" in text,
                  "talvovzo64 %s ends with 0 (got %d)" % (control, p.returncode))
            if p.returncode != 0:
                print(text[-3000:])
                sys.exit(1)
        with open(os.path.join(d, "Talvo_Diag.xml")) as f:
            warnings = re.findall(r'level="[012]" description= "([^"]*)"', f.read())
        check(warnings == [], "the two years log no WARNING or error (%s)" % warnings)
        status, text = summary([os.path.join(d, "out"), "--start", os.path.join(d, "first")])
        print(text)
        check(status == 0 and "730 steps of 1 d" in text, "summary.py: 730 daily steps")
        rows = {w[1]: w for w in (line.split() for line in text.splitlines())
                if len(w) == 10 and w[0] == "sub-basin"}
        for c in "123":
            mean = sum(observed[c]) / len(observed[c])
            check(c in rows and abs(float(rows[c][5]) - mean) < 0.0015,
                  "sub-basin %s scored against its own gauge: observed mean %s (%.3f m3/s)"
                  % (c, rows[c][5] if c in rows else None, mean))
        m = re.search(r"^  precipitation +(\S+) +(\S+) +(\S+) +(\S+).*\n(?:.*\n)*?"
                      r"  residual +(\S+) +(\S+) +(\S+) +(\S+)", text, re.M)
        check(m is not None, "summary.py prints the water budget")
        if m:
            for k, name in enumerate(["sub-basin 1", "sub-basin 2", "sub-basin 3", "basin"]):
                p, r = float(m.group(1 + k)), float(m.group(5 + k))
                check(p > 1000 and abs(r) <= 1e-6 * p, "budget of %s: residual %g mm of %g mm"
                      % (name, r, p))
        # The same outputs without two of the statistics the budget reads.
        lacking = os.path.join(d, "lacking")
        shutil.copytree(os.path.join(d, "out"), lacking)
        for name in ("etr.stat", "sb_2.stat"):
            os.remove(os.path.join(lacking, name))
        _, text = summary([lacking, "--control", os.path.join(d, "control.txt"), "--start",
                           os.path.join(d, "first")])
        check("etr.stat (evapotranspiration, not written by the run): [evapotranspiration]: "
              "statistics code 4001 on the line \"etr.stat 0\"" in text and
              "sb_2.stat (soil, not written by the run): [unsatzon_model]: statistics code 2001 "
              "on the line \"sb_2.stat 0\"" in text, "summary.py names the missing etr.stat and "
              "sb_2.stat and how to switch each on")
        _, text = summary([os.path.join(d, "out")])
        check("run its first step alone" in text and "--start" in text and
              "water budget from" not in text, "without --start: how to give the budget's start")
        pictures = a.keep or os.path.join(d, "pictures")
        drawn = plot.main(["plot.py", d, pictures])
        months = {k: sorted(v) for k, v in drawn.items() if k.startswith("maps_") and v}
        check(len(months) == 4 and all(len(v) == 24 and v[0] == (2002, 1) and v[-1] == (2003, 12)
                                       for v in months.values()),
              "plot.py: the monthly maps draw the 24 months of the run (%s)"
              % {k: len(v) for k, v in months.items()})
        panels = len(drawn["budget"].axes) if drawn["budget"] else 0
        check(panels == 4 and len(drawn["budget"].legends) == 1,
              "plot.py: the budget has a panel per sub-basin and the basin (%d) and one legend"
              % panels)
    if FAILURES:
        print("%d failure(s)" % len(FAILURES))
        sys.exit(1)


if __name__ == "__main__":
    main()
