#!/usr/bin/python3
"""A basin of one's own unlike the example, taken through the README's recipe: a branched
valley of 72 x 56 cells of 150 m (an upper main valley, sub-basin 1, and a side valley from the
north, sub-basin 2, both draining into sub-basin 3, which leaves by the east edge), its grids
derived by examples/own_basin/derive.sh with options other than the example's (a stream
threshold of 0.5 km2, 0.8 m/s, channels 0.8 m deep and 4 m wide, a bed conductance of 1e-5
1/s), the template filled for daily steps over the two calendar years 2002 and 2003 (or, with
--hourly, hourly steps from 1 October 2002 to 31 March 2003, across the year's end, with gaps of
-9999 in the gauge of sub-basin 1), with the observed discharge's columns in the order 3, 1, 2,
the first step run alone and then the period (talvovzo64). Checked:
- derive.sh: three zones, 1 and 2 draining into 3, the areas of network.txt those of the
  zones, the channel values of the options on the stream cells, flow times of half a cell at
  0.8 m/s at the outlets, the cells east of the basin's outlet reported as draining outside
  every catchment (their number that of the elevation cells without a zone), no GDAL side
  files *.aux.xml left;
- fill_template.py: the filled control file's header stays a comment;
- the run: every step, no WARNING or error in the diagnostics;
- summary.py: each outlet's observed mean is that of its own column of observed.txt (gaps left
  out), its scores are printed, the water budget from the first step's end closes within 1e-6
  of the precipitation over the basin and in each sub-basin, and the soil water from the first
  to the last month end closes within 0.05 mm in every sub-basin;
- plot.py: the monthly maps have one panel per month of the run, the budget picture one panel
  per sub-basin and the basin; the hydrograph's y-axes hold the simulated and observed peaks,
  its titles and legends do not overlap, the legends lie outside the data, its x-axis shows
  months and years;
- daily: summary.py on the same outputs without etr.stat and sb_2.stat names both files and
  the line that switches each on; without --start it says how to give the start;
- hourly: each outlet's NSE, KGE and percent bias worked out with numpy over the steps after
  the 48 warm-up steps, gaps left out, equal the summary's (with the number of pairs), the
  hydrograph legend's and routing.stat's NSE (LIN. R-SQUARE at shift 0) to their printed
  digits.
The pictures are left in the folder given with --keep (to look at).

    branched_basin_check.py --bindir <build> [--hourly] [--keep <folder>]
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
# The periods of the two runs: the daily steps of the calendar years 2002 and 2003, and the
# hourly steps of 1 October 2002 to 31 March 2003, across the year's end (--hourly).
PERIODS = {"daily": ((2002, 1, 1), (2003, 12, 31)), "hourly": ((2002, 10, 1), (2003, 3, 31))}
STEP = "daily"
# Hourly run: the gauge of sub-basin 1 misses these records (the file's -9999): a gap of five
# days and single hours (step numbers from 0).
GAPS = set(range(600, 720)) | {1500, 2222, 3001, 3002, 4000}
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
    """(year, month, day, day of the year) of every day of the period."""
    import datetime
    first, last = (datetime.date(*d) for d in PERIODS[STEP])
    return [((first + datetime.timedelta(k)).year, (first + datetime.timedelta(k)).month,
             (first + datetime.timedelta(k)).day,
             (first + datetime.timedelta(k)).timetuple().tm_yday)
            for k in range((last - first).days + 1)]


def hours_of_day():
    """The records of a day: its end (24) for daily steps, the hours 1 to 24 for hourly."""
    return [24] if STEP == "daily" else list(range(1, 25))


def daylight(hour):
    """The share of a day's global radiation in the hour ending at hour (06:00 to 18:00)."""
    return max(0.0, math.sin(math.pi * (hour - 6.5) / 12.0)) / 7.59575411272515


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
        for hour in hours_of_day():
            # Hourly: a daily cycle of 6 K, the rain in the twelve hours from 06:00.
            th = t if STEP == "daily" else t + 3 * math.sin(math.pi * (hour - 9) / 12.0)
            ph = p if STEP == "daily" else (p / 12 if 6 < hour <= 18 else 0.0)
            rh = rad if STEP == "daily" else rad * daylight(hour)
            rows["temperature"].append([th - 0.0065 * (z - alts[0]) for z in alts])
            rows["precipitation"].append([ph * (1 + 0.0004 * (z - alts[0])) for z in alts])
            rows["global_radiation"].append([rh] * len(alts))
            rows["air_humidity"].append([0.9 if wet else 0.7 - 0.1 * season] * len(alts))
            rows["wind_speed"].append([2.0 + 0.001 * (z - alts[0]) for z in alts])
    for name, values in rows.items():
        with open(os.path.join(folder, name + ".txt"), "w") as f:
            f.write("%s, %s, branched test basin\n" % (name, STEP))
            for what in ([z for z in alts], [x for _, x, _ in STATIONS],
                         [y for _, _, y in STATIONS]):
                f.write("YY MM DD HH " + " ".join("%.0f" % v for v in what) + "\n")
            f.write("YY MM DD HH " + " ".join(n for n, _, _ in STATIONS) + "\n")
            for (year, month, day, hour), row in zip(records(), values):
                f.write("%d %02d %02d %02d %s\n" % (year, month, day, hour,
                                                    " ".join("%.3f" % v for v in row)))
    return [sum(r) / len(r) for r in rows["precipitation"]]


def records():
    """(year, month, day, hour) of every record of the period."""
    return [(y, m, d, h) for y, m, d, _ in days() for h in hours_of_day()]


def write_observed(path, areas, rain):
    """Discharge (m3/s) at the outlets of sub-basins 3, 1 and 2 (in that column order), each
    scaled by its area (km2) upstream: 55 % of the rain through two linear reservoirs (60 %
    through 2 days, 40 % through 30 days), with a 10 % noise; hourly, the gauge of sub-basin 1
    misses the records GAPS (-9999). Returns {code: [values as written]}."""
    rng = random.Random(7)
    fast = slow = 0.0
    rows = []
    per_day = len(hours_of_day())
    # The gauges' records run on for twelve days (dry) past the run's end, as a gauge's file
    # usually does: the program's efficiency sums read ten records ahead of the step and, when
    # the file ends with the run, leave its last two steps out.
    import datetime
    last = datetime.date(*PERIODS[STEP][1])
    after = [(d.year, d.month, d.day, h) for d in (last + datetime.timedelta(k)
                                                   for k in range(1, 13))
             for h in hours_of_day()]
    for n, (date, p) in enumerate(zip(records() + after, rain + [0.0] * len(after))):
        fast += 0.55 * 0.6 * p
        slow += 0.55 * 0.4 * p
        out = fast / (2.0 * per_day) + slow / (30.0 * per_day)
        fast -= fast / (2.0 * per_day)
        slow -= slow / (30.0 * per_day)
        q = [out * per_day * areas[c] / 86.4 * rng.uniform(0.9, 1.1) for c in ("3", "1", "2")]
        if STEP == "hourly" and n in GAPS:
            q[1] = -9999
        rows.append((date, q))
    with open(path, "w") as f:
        f.write("observed discharge in m3/s, branched test basin\nYY MM DD HH outlet_3 outlet_1 "
                "outlet_2\n")
        for date, q in rows:
            f.write("%d %02d %02d %02d %s\n" % (date + (" ".join("%.4f" % v for v in q),)))
    steps = len(records())
    return {c: [float("%.4f" % r[1][k]) for r in rows[:steps]]
            for k, c in enumerate(("3", "1", "2"))}


def run(cmd, cwd, log):
    p = subprocess.run(cmd, cwd=cwd, stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                       timeout=900)
    text = p.stdout.decode("utf-8", "replace")
    with open(os.path.join(cwd, log), "w") as f:
        f.write(text)
    return p.returncode, text


def gauges_on_one_cell():
    """derive.sh with two gauges given at one point, which both move onto the same stream cell: it ends with 1 and names both gauges and the cell (their catchments would be one, and
    the later gauge's zone empty)."""
    with tempfile.TemporaryDirectory() as d:
        write_grid(os.path.join(d, "dem.asc"), elevation)
        x, y, _ = OUTLETS[0]
        with open(os.path.join(d, "outlets.txt"), "w") as f:
            f.write("%.0f %.0f 1\n%.0f %.0f 2\n%.0f %.0f 3\n"
                    % (x, y, x, y, OUTLETS[2][0], OUTLETS[2][1]))
        status, text = run(["grass", "--tmp-location", "XY", "--exec", "bash",
                            os.path.join(OWN, "derive.sh"), "--threshold", OPTIONS["--threshold"],
                            "dem.asc", "outlets.txt", "."], d, "grass.log")
        check(status != 0 and "gauges of sub-basins 1 and 2 were both moved onto the cell" in text,
              "derive.sh: two gauges moved onto one cell end it with their names and the cell "
              "(status %d: %s)" % (status, [line for line in text.splitlines()
                                            if "derive.sh" in line][-1:]))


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
           "--start", "%d-%02d-%02d" % PERIODS[STEP][0], "--end", "%d-%02d-%02d" % PERIODS[STEP][1],
           "--step", STEP,
           "--columns", "3,1,2"] + (["--first-step"] if first_step else [])
    status, text = run(cmd, d, "fill.log")
    check(status == 0, "fill_template.py%s ends with 0 (%s)"
          % (" --first-step" if first_step else "", text.strip()))


def summary(args):
    p = subprocess.run(["/usr/bin/python3", os.path.join(TOP, "examples", "summary.py")] + args,
                       stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
    return p.returncode, p.stdout.decode("utf-8", "replace")


def routed_columns(path):
    """routing.stat: the zone codes, the dated values per zone and the shift-0 line of the
    linear R-square block (the Nash-Sutcliffe efficiency) as written, per zone."""
    with open(path) as f:
        lines = f.read().splitlines()
    zones = [z.strip('"') for z in lines[0].split("\t")[4:]]
    cols = {z: [] for z in zones}
    efficiency = {}
    for line in lines[3:]:
        parts = line.split("\t")
        if parts[0] == "LIN. R-SQUARE" and parts[1] == "0":
            efficiency = dict(zip(zones, parts[2:]))
        elif len(parts) == 4 + len(zones) and parts[0].strip().isdigit():
            for z, v in zip(zones, parts[4:]):
                cols[z].append(float(v))
    return cols, efficiency


def numpy_scores(q, o, warmup):
    """NSE, KGE (Gupta et al. 2009, eq. 9), percent bias and the number of pairs over the
    steps after warmup where an observation is given (above 0), worked out with numpy."""
    import numpy as np
    q, o = np.array(q[warmup:]), np.array(o[warmup:len(q)])
    keep = o > 0
    q, o = q[keep], o[keep]
    nse = 1 - np.sum((q - o) ** 2) / np.sum((o - o.mean()) ** 2)
    r = np.corrcoef(q, o)[0, 1]
    kge = 1 - np.sqrt((r - 1) ** 2 + (q.std() / o.std() - 1) ** 2 + (q.mean() / o.mean() - 1) ** 2)
    return nse, kge, 100 * (q.sum() - o.sum()) / o.sum(), int(keep.sum())


def same_digits(printed, value):
    """Whether value rounds to the printed decimal number (to its last printed digit)."""
    digits = len(printed.split(".")[1]) if "." in printed else 0
    return abs(float(printed) - value) <= 0.5 * 10 ** -digits * (1 + 1e-9) + 1e-12


def scores_everywhere(d, text, observed, fig):
    """Hourly run: each outlet's NSE, KGE and bias over the steps after the 48 warm-up steps
    (gaps left out), worked out with numpy from routing.stat and observed.txt, equal the summary's
    (to its digits, with the pairs counted), the hydrograph legend's and routing.stat's own NSE
    (its "LIN. R-SQUARE" at shift 0) to their printed digits."""
    warmup = 48
    cols, efficiency = routed_columns(os.path.join(d, "out", "routing.stat"))
    rows = {w[1]: w for w in (line.split() for line in text.splitlines())
            if len(w) == 11 and w[0] == "sub-basin"}
    check("the scores over the steps after the 48 warm-up steps" in text,
          "summary.py names the scores' window")
    legends = {}
    for ax in fig.axes:
        title = panel_title(ax)
        m = re.search(r"sub-basin (\S+)", title.get_text()) if title else None
        if m and ax.get_legend():
            legends[m.group(1)] = " ".join(t.get_text() for t in ax.get_legend().get_texts())
    for c in "123":
        nse, kge, bias, pairs = numpy_scores(cols[c], observed[c], warmup)
        row = rows.get(c)
        check(row is not None and same_digits(row[6], nse) and same_digits(row[8], kge) and
              same_digits(row[9], bias) and int(row[10]) == pairs,
              "sub-basin %s: the summary's NSE, KGE, bias and pairs are numpy's %.3f %.3f %.1f "
              "%d (got %s)" % (c, nse, kge, bias, pairs, row and row[6:]))
        check(c in efficiency and same_digits(efficiency[c], nse),
              "sub-basin %s: routing.stat's NSE (LIN. R-SQUARE at shift 0) %s is numpy's %.6f"
              % (c, efficiency.get(c), nse))
        legend = legends.get(c, "")
        m = re.search(r"NSE (\S+)  KGE (\S+)  bias (\S+) %", legend)
        window = "steps after the 48 warm-up steps, %d pairs" % pairs
        check(m is not None and same_digits(m.group(1), nse) and same_digits(m.group(2), kge)
              and same_digits(m.group(3), bias) and window in legend,
              "sub-basin %s: the legend's scores are numpy's over the %s (got %r)"
              % (c, window, legend))
    pairs = int(rows["1"][10]) if "1" in rows else 0
    check(0 < pairs <= len(cols["1"]) - warmup - len(GAPS),
          "sub-basin 1: the %d gaps left out of its %d pairs" % (len(GAPS), pairs))


def figure_layout(fig, observed):
    """The hydrograph: every simulated and observed value within each panel's y-axis; no two
    of the titles (the figure's, the panels') and legends overlap; the legends lie outside the
    panels' data areas; the x-axis shows dates."""
    renderer = fig.canvas.get_renderer()
    boxes = [("the figure's title", fig._suptitle.get_window_extent(renderer))]
    panels = []
    for ax in fig.axes:
        title = panel_title(ax)
        m = re.search(r"sub-basin (\S+)", title.get_text()) if title else None
        if not m:
            continue
        c = m.group(1)
        panels.append(c)
        values = [v for line in ax.get_lines() for v in line.get_ydata() if v == v]
        bottom, top = ax.get_ylim()
        high = max(max(values), max(v for v in observed[c] if v > 0))
        check(bottom <= min(values) and top >= high, "sub-basin %s: the y-axis %g to %g holds "
              "the simulated and observed peaks (%g)" % (c, bottom, top, high))
        boxes.append(("the title of sub-basin %s" % c, title.get_window_extent(renderer)))
        legend = ax.get_legend().get_window_extent(renderer)
        boxes.append(("the legend of sub-basin %s" % c, legend))
        check(not legend.overlaps(ax.get_window_extent(renderer)),
              "sub-basin %s: the legend hides no data" % c)
        labels = " ".join(t.get_text() for t in ax.get_xticklabels())
        check(re.search(r"\b20\d\d\b", labels) is not None and
              re.search(r"\b(Jan|Feb|Mar|Apr|May|Jun|Jul|Aug|Sep|Oct|Nov|Dec)\b", labels)
              is not None, "sub-basin %s: months and years on the x-axis (%s)" % (c, labels))
    check(sorted(panels) == ["1", "2", "3"], "the hydrograph: a panel per outlet (%s)" % panels)
    for i, (one, a_) in enumerate(boxes):
        for two, b_ in boxes[i + 1:]:
            check(not a_.overlaps(b_), "the hydrograph: %s and %s apart" % (one, two))


def panel_title(ax):
    """The text artist of a panel's title, wherever it stands (left, centre, right); None."""
    for loc in ("left", "center", "right"):
        if ax.get_title(loc=loc):
            return {"left": ax._left_title, "center": ax.title, "right": ax._right_title}[loc]
    return None


def main():
    global STEP
    ap = argparse.ArgumentParser()
    ap.add_argument("--bindir", required=True)
    ap.add_argument("--keep", help="a folder for the pictures")
    ap.add_argument("--hourly", action="store_true",
                    help="hourly steps, 1 October 2002 to 31 March 2003, with gauge gaps")
    a = ap.parse_args()
    STEP = "hourly" if a.hourly else "daily"
    exe = os.path.join(os.path.abspath(a.bindir), "talvovzo64")
    with tempfile.TemporaryDirectory() as d:
        write_grid(os.path.join(d, "dem.asc"), elevation)
        rain = write_stations(d)
        areas = derive(d)
        if not a.hourly:
            gauges_on_one_cell()
        side = sorted(g for g in os.listdir(d) if g.endswith(".aux.xml"))
        check(side == [], "derive.sh leaves no GDAL side files *.aux.xml (%s)" % side)
        observed = write_observed(os.path.join(d, "observed.txt"), areas, rain)
        fill(d, True)
        fill(d, False)
        with open(os.path.join(d, "control.txt")) as f:
            head = f.read().split("\n[", 1)[0]
        check(all(line.startswith("#") or line.startswith("$set") or not line.strip()
                  for line in head.splitlines()) and "@ZONE_LINES@" in head,
              "the filled control file's header stays a comment, its fill words unfilled")
        os.makedirs(os.path.join(d, "out"))
        os.makedirs(os.path.join(d, "first"))
        env = dict(os.environ, OMP_NUM_THREADS="2", OMP_WAIT_POLICY="passive")
        for control in ("first.txt", "control.txt"):
            p = subprocess.run([exe, control], cwd=d, env=env, stdout=subprocess.PIPE,
                               stderr=subprocess.STDOUT, timeout=1800)
            text = p.stdout.decode("utf-8", "replace")
            check(p.returncode == 0 and "reached end of simulation sucessfully" in text,
                  "talvovzo64 %s ends with 0 (got %d)" % (control, p.returncode))
            if p.returncode != 0:
                print(text[-3000:])
                sys.exit(1)
        with open(os.path.join(d, "Talvo_Diag.xml")) as f:
            warnings = re.findall(r'level="[012]" description= "([^"]*)"', f.read())
        check(warnings == [], "the run logs no WARNING or error (%s)" % warnings)
        status, text = summary([os.path.join(d, "out"), "--start", os.path.join(d, "first")])
        print(text)
        steps = len(records())
        check(status == 0 and "%d steps of 1 %s" % (steps, "d" if STEP == "daily" else "h")
              in text, "summary.py: %d %s steps" % (steps, STEP))
        rows = {w[1]: w for w in (line.split() for line in text.splitlines())
                if len(w) == 11 and w[0] == "sub-basin"}
        for c in "123":
            given = [v for v in observed[c] if v > 0]
            mean = sum(given) / len(given)
            check(c in rows and abs(float(rows[c][5]) - mean) < 0.0015,
                  "sub-basin %s scored against its own gauge: observed mean %s (%.3f m3/s)"
                  % (c, rows[c][5] if c in rows else None, mean))
        m = re.search(r"^  precipitation +(\S+) +(\S+) +(\S+) +(\S+).*\n(?:.*\n)*?"
                      r"  residual +(\S+) +(\S+) +(\S+) +(\S+)", text, re.M)
        check(m is not None, "summary.py prints the water budget")
        # The residual is the rounding of the statistics' six decimals, summed over their lines:
        # 4368 hourly lines hold about 1e-6 of the half year's precipitation (730 daily: 3e-7).
        within = 1e-6 if STEP == "daily" else 2e-6
        if m:
            for k, name in enumerate(["sub-basin 1", "sub-basin 2", "sub-basin 3", "basin"]):
                p, r = float(m.group(1 + k)), float(m.group(5 + k))
                check(p > (1000 if STEP == "daily" else 300) and abs(r) <= within * p,
                      "budget of %s: residual %g mm of %g mm" % (name, r, p))
        # The soil water from the first to the last month end, across the year's end.
        first, last = ("01/2002", "12/2003") if STEP == "daily" else ("10/2002", "03/2003")
        soil = re.search(r"soil water from the month end %s to the month end %s.*\n.*\n"
                         r"((?:  (?:sub-basin|whole).*\n){4})" % (first, last), text)
        errors = [float(line.split()[9]) for line in soil.group(1).splitlines()] if soil else []
        check(len(errors) == 4 and max(abs(e) for e in errors) <= 0.05,
              "the soil water from %s to %s closes within 0.05 mm (%s)" % (first, last, errors))
        pictures = a.keep or os.path.join(d, "pictures")
        drawn = plot.main(["plot.py", d, pictures])
        months = {k: sorted(v) for k, v in drawn.items() if k.startswith("maps_") and v}
        want = [(2002, 1), (2003, 12), 24] if STEP == "daily" else [(2002, 10), (2003, 3), 6]
        check(len(months) == 4 and all(len(v) == want[2] and v[0] == want[0] and v[-1] == want[1]
                                       for v in months.values()),
              "plot.py: the monthly maps draw the %d months of the run (%s)"
              % (want[2], {k: len(v) for k, v in months.items()}))
        panels = len(drawn["budget"].axes) if drawn["budget"] else 0
        check(panels == 4 and len(drawn["budget"].legends) == 1,
              "plot.py: the budget has a panel per sub-basin and the basin (%d) and one legend"
              % panels)
        fig = drawn["hydrograph"]
        figure_layout(fig, observed)
        if STEP == "hourly":
            scores_everywhere(d, text, observed, fig)
            return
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


if __name__ == "__main__":
    main()
    if FAILURES:
        print("%d failure(s)" % len(FAILURES))
        sys.exit(1)
