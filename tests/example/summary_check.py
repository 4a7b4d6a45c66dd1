#!/usr/bin/python3
"""examples/summary.py on every kind of run of the example.

Without the model: its --help; statistics files with a minute column (15-minute steps) and daily
lines read and counted right; KGE and percent bias against numpy's statistics of the same
series; a folder with the temperature statistics alone summarised without the lines of the
statistics it lacks.

With the model (a day of the snowy window, 24 February 2001, and its first hour alone, from
which the water budget starts), a table of variants of the example's control file: the example
itself, interception before the snow cover (method 12), the layered snow model, the surface
routing without the glaciers, and the example without the channel routing (the runoff leaves as
made); and the example without the lake model on the rainy 21 September, whose lake cells then
pond apart from the reservoir (both storages booked: the residual within 0.001 mm in every
sub-basin). For each, summary.py must end normally and print the water budget
with its residual; with interception first, the snow cover's and interception's balance errors
may only pass the glaciers' share between them (their sum within 0.01 mm); with the layered
snow model the melt that leaves the cover into the snow layers is booked (the snow cover's error
within 0.05 mm) and the day's budget residual is that of the example within 0.001 mm.

Runs of their own, whose every figure the check computes itself from the outputs (or finds
marked "-" with its reason): hourly from 30 July to 3 August, ending within a month whose
precipitation grid is never written, with records left out of the observed file and none after
the run; daily from 1 September to 15 October with the glaciers and the lake, past the glaciers'
yearly evaluation. The budget's precipitation equals the statistic's sums after the start and
its residual stays within 0.01 mm; each balance error within 0.01 mm or "-"; each outlet's pairs
and NSE in the summary and routing.stat's NSE equal numpy's over the same steps. The station
figures: per calendar year, with the days a station lacks.

    summary_check.py --bindir <build>
"""

import argparse
import contextlib
import io
import math
import os
import re
import shutil
import subprocess
import sys
import tempfile

import numpy

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
import example_check  # noqa: E402  (make_run_folder, run, the variants' control edits)

summary = example_check.summary
SUMMARY = os.path.join(example_check.TOP, "examples", "summary.py")
DAY = (24, 2)
# The day of the lake model's variant: the month's heaviest rain fills the ponds of the lake's
# cells, which on the February day stay as they were.
WET_DAY = (21, 9)

FAILURES = example_check.FAILURES
check = example_check.check


def interception_first(text):
    old = "2       method: bucket, evaporation from the potential interception evaporation\n"
    if old not in text:
        sys.exit("examples/basin/control.txt: the interception method line is not found")
    return text.replace(old, "12      method: bucket before the snow cover\n", 1)


def without_routing(text):
    old = "[routing_model]\n1       switched on\n"
    if old not in text:
        sys.exit("examples/basin/control.txt: the routing switch line is not found")
    return text.replace(old, "[routing_model]\n0       switched off\n", 1)


def without_lake(text):
    old = "[lake_model]\n1       switched on"
    if old not in text:
        sys.exit("examples/basin/control.txt: the lake switch line is not found")
    return text.replace(old, "[lake_model]\n0       switched off", 1)


# Variant name, the control-file edit, and what its snow and interception balance lines must
# show: "first" (interception before the snow cover: the two errors only pass the glaciers'
# share between them, their sum within 0.01 mm), "layered" (the melt leaves into the snow
# layers: the snow cover's error within 0.05 mm, against the day's 5 to 10 mm of melt).
VARIANTS = [
    ("example", lambda t: t, None),
    ("interception first", interception_first, "first"),
    ("layered snow", example_check.layered_snow_control, "layered"),
    ("surface routing without glaciers", example_check.surface_routing_control, None),
    ("without channel routing", lambda t: without_routing(t), None),
    ("without the lake model", lambda t: without_lake(t), "no lake"),
]


def write_statistic(path, dates, columns, minute):
    """A statistics file of two zones and the total in the writers' layout."""
    with open(path, "w") as f:
        f.write("YY\tMM\tDD\tHH" + ("\tmm" if minute else "") + '\t"1"\t"2"\ttot_average\n')
        f.write("quantity_submodel:test\n")
        f.write("--\t--\t--\t--" + ("\t--" if minute else "") + "\t0.4\t0.6\t1.0000\n")
        for date, values in zip(dates, zip(*columns)):
            words = ["%2d" % v for v in (date if minute else date[:4])]
            f.write("\t".join(words + ["%.6f" % v for v in values]) + "\n")


def fixtures():
    with tempfile.TemporaryDirectory() as d:
        quarter = [(2001, 3, 1, 0, 15), (2001, 3, 1, 0, 30), (2001, 3, 1, 0, 45), (2001, 3, 1, 1, 0)]
        write_statistic(os.path.join(d, "q.stat"), quarter, [[1, 2, 3, 4], [5, 6, 7, 8],
                                                             [9, 9, 9, 9]], True)
        names, shares, dates, columns = summary.read_dated_statistics(os.path.join(d, "q.stat"))
        check(names == ["1", "2", "tot_average"] and shares == [0.4, 0.6, 1.0] and
              dates == quarter and list(columns[1]) == [5, 6, 7, 8],
              "a statistics file with a minute column: names, shares, dates and values")
        check(summary.describe_steps(dates) == "4 steps of 15 min (0.0 days)",
              "15-minute steps counted (got %r)" % summary.describe_steps(dates))
        days = [(2001, 3, k, 24, 0) for k in range(1, 8)]
        write_statistic(os.path.join(d, "d.stat"), days, [[1] * 7, [2] * 7, [3] * 7], False)
        dates = summary.read_dated_statistics(os.path.join(d, "d.stat"))[2]
        check(summary.describe_steps(dates) == "7 steps of 1 d (7.0 days)",
              "daily steps counted (got %r)" % summary.describe_steps(dates))
        # A run folder with the temperature statistics alone.
        out = os.path.join(d, "out")
        os.mkdir(out)
        write_statistic(os.path.join(out, "temperature.stat"), days, [[1] * 7, [2] * 7, [3] * 7],
                        False)
        p = subprocess.run(["/usr/bin/python3", SUMMARY, out], stdout=subprocess.PIPE,
                           stderr=subprocess.STDOUT)
        text = p.stdout.decode()
        check(p.returncode == 0 and "7 steps of 1 d" in text and "snow" not in text and
              "water budget" not in text,
              "temperature statistics alone: summarised without the other lines (%d, %r)"
              % (p.returncode, text[-300:]))
    # The station figures under their headings; a missing value (-9999) left out. Daily
    # records across a year's end: the precipitation per calendar year and the days each
    # station lacks, a value of -9999 and a line absent from the file alike.
    with tempfile.TemporaryDirectory() as d:
        records = {  # day: (temperature Low, High), (precipitation Low, High); None: no line
            (2001, 12, 30): ((1.0, 4.0), (0.5, 2.0)),
            (2001, 12, 31): ((3.0, -9999), (1.5, -9999)),
            (2002, 1, 1): ((2.0, 5.0), (4.0, 0.0)),
            (2002, 1, 2): None,
            (2002, 1, 3): ((0.0, 3.0), (-9999, 7.25)),
        }
        for k, name in enumerate(("temperature", "precipitation")):
            with open(os.path.join(d, name + ".txt"), "w") as f:
                f.write("%s\nYY MM DD HH 500 900\nYY MM DD HH 1 2\nYY MM DD HH 3 4\n"
                        "YY MM DD HH Low High\n" % name)
                for (y, m, day), row in records.items():
                    if row:
                        f.write("%d %02d %02d 24 %g %g\n" % ((y, m, day) + row[k]))
        p = subprocess.run(["/usr/bin/python3", SUMMARY, "--stations", d],
                           stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
        lines = [line.split() for line in p.stdout.decode().splitlines()]
        # By hand: Low 2001 0.5 + 1.5 over two full days, 2002 4.0 with 3 January's value and
        # 2 January's line missing; High 2001 2.0 with 31 December missing, 2002 0.0 + 7.25
        # with 2 January missing. Both years covered in part: 2 and 3 days, the days outside
        # the file not counted as missing.
        expect = [["station", "mean", "temp", "degC", "precipitation", "mm"],
                  ["Low", "1.50", "6.0"], ["High", "4.00", "9.2"],
                  ["station", "2001", "2002"],
                  ["Low", "2.0", "(0)", "2", "d", "4.0", "(2)", "3", "d"],
                  ["High", "2.0", "(1)", "2", "d", "7.2", "(1)", "3", "d"]]
        got = [w for w in lines if not w[:1] == ["precipitation"]]
        check(p.returncode == 0 and got == expect,
              "summary.py --stations: each station's means and precipitation, then its "
              "precipitation per year and the days it lacks (got %s)" % lines)
    p = subprocess.run(["/usr/bin/python3", SUMMARY, "--help"], stdout=subprocess.PIPE,
                       stderr=subprocess.STDOUT)
    check(p.returncode == 0 and "--start" in p.stdout.decode(), "summary.py --help")
    # Scores against numpy: Kling-Gupta efficiency with numpy's correlation and population
    # standard deviations, percent bias of the sums.
    rng = numpy.random.default_rng(7)
    o = rng.gamma(2.0, 1.5, 500)
    q = 0.8 * o + rng.normal(0, 0.4, 500) + 0.3
    r = numpy.corrcoef(q, o)[0, 1]
    expect = 1 - math.sqrt((r - 1) ** 2 + (q.std() / o.std() - 1) ** 2 +
                           (q.mean() / o.mean() - 1) ** 2)
    got = summary.kge(list(q), list(o))
    check(abs(got - expect) < 1e-12, "KGE %.15f against numpy's %.15f" % (got, expect))
    bias = 100 * (q.sum() - o.sum()) / o.sum()
    got = summary.percent_bias(list(q), list(o))
    check(abs(got - bias) < 1e-10, "percent bias %.12f against %.12f" % (got, bias))
    print("checked: reading, step counts, --help and scores")


def write_grid(path, values):
    """A text grid of one row of cells."""
    with open(path, "w") as f:
        f.write("ncols %d\nnrows 1\nxllcorner 0\nyllcorner 0\ncellsize 100\n"
                "NODATA_value -9999\n%s\n" % (len(values), " ".join("%.10g" % v for v in values)))


def month_ends(first, last):
    """(year, month, last day) of every month from first to last, (year, month) each."""
    import calendar
    (y, m), ends = first, []
    while (y, m) <= last:
        ends.append((y, m, calendar.monthrange(y, m)[1]))
        y, m = (y + 1, 1) if m == 12 else (y, m + 1)
    return ends


def soil_periods():
    """The soil-water table of summary.py over periods whose month ends fall in different
    years: an output folder of month-end soil water grids (sb1_YYYYMMDD.2400) and monthly sums
    (tf_, etr_Layer_1_, evar_, qd_, qi_, deltagw_YYYYMM.sum) made so that every month closes
    exactly; the table must name the first and last month end and show an error of 0.00 in
    every sub-basin. A run shorter than a month (one month end, or none) prints no table. Where
    a glacier's share of a cell changed within the run (glaciers.asc against the end's
    glaciers_end.grd) the error is "-" with its reason: no monthly grid books what the change
    of area moves between the columns and the ice."""
    cases = [  # name, first and last month end, the glacier shares at the start and the end
        ("hourly October-March across the year's end", (2019, 10), (2020, 3), None),
        ("three years of daily steps", (2019, 1), (2021, 12), None),
        ("a restart's second half from July", (2020, 7), (2021, 6), None),
        ("one month end", (2020, 1), (2020, 1), None),
        ("no month end", None, None, None),
        ("a glacier's share changed in sub-basin 2", (2019, 8), (2019, 11),
         ([0, 0.5, 0, 0.3, 0], [0, 0.5, 0, 0.1, 0])),
    ]
    zones = [1, 1, 2, 2, 2]
    for name, first, last, glaciers in cases:
        with tempfile.TemporaryDirectory() as d:
            out = os.path.join(d, "out")
            os.mkdir(out)
            write_grid(os.path.join(d, "zones.asc"), zones)
            if glaciers:
                write_grid(os.path.join(d, "glaciers.asc"), glaciers[0])
                write_grid(os.path.join(out, "glaciers_end.grd"), glaciers[1])
            ends = month_ends(first, last) if first else []
            storage = [300.0 + 10 * k for k in range(len(zones))]
            for n, (y, m, day) in enumerate(ends):
                if n:
                    # The month's fluxes per cell (mm), and the storage they leave.
                    flux = {"tf_": [80 + 7 * n + k for k in range(len(zones))],
                            "etr_Layer_1_": [20 + n] * len(zones), "evar_": [3.0] * len(zones),
                            "qd_": [5 + k for k in range(len(zones))], "qi_": [8.0] * len(zones),
                            "deltagw_": [4 + (n % 3)] * len(zones)}
                    for prefix, values in flux.items():
                        write_grid(os.path.join(out, "%s%d%02d.sum" % (prefix, y, m)), values)
                    storage = [s + flux["tf_"][k] - flux["etr_Layer_1_"][k] - flux["evar_"][k]
                               - flux["qd_"][k] - flux["qi_"][k] - flux["deltagw_"][k]
                               for k, s in enumerate(storage)]
                write_grid(os.path.join(out, "sb1_%d%02d%02d.2400" % (y, m, day)), storage)
            text = io.StringIO()
            try:
                with contextlib.redirect_stdout(text):
                    summary.soil_balance(out, ["1", "2", "tot_average"], 1.0)
                failed = None
            except Exception as e:  # the fault itself is what the check reports
                failed = "%s: %s" % (type(e).__name__, e)
            text = text.getvalue()
            if len(ends) < 2:
                check(failed is None and text == "", "soil-water table, %s: none printed (%s%r)"
                      % (name, failed or "", text))
                continue
            rows = [line.split() for line in text.splitlines()[2:]]
            errors = {" ".join(w[:2]): w[9] for w in rows if len(w) == 11}
            head = "from the month end %02d/%d to the month end %02d/%d" % (
                first[1], first[0], last[1], last[0])
            want = {"sub-basin 1": "0.00", "sub-basin 2": "0.00", "whole basin": "0.00"}
            if glaciers:
                want.update({"sub-basin 2": "-", "whole basin": "-"})
            check(failed is None and head in text and errors == want and
                  (not glaciers or "soil-water error not computable" in text),
                  "soil-water table, %s: %s, errors %s (%s%s)"
                  % (name, head, want, failed or "", errors))


def balance_errors(text):
    """Per sub-basin the snow and interception balance errors printed by summary.py (None where
    it prints "-", a figure it cannot compute)."""
    rows = {}
    lines = text.split("\n")
    for k, line in enumerate(lines):
        if "balance error: snow mm" in line:
            for row in lines[k + 1:]:
                m = re.match(r"\s+(sub-basin \d+|whole basin)\s+(-?[\d.]+|-)\s+(-?[\d.]+|-)$",
                             row)
                if not m:
                    break
                rows[m.group(1)] = tuple(None if v == "-" else float(v)
                                         for v in m.group(2, 3))
    return rows


def variants(a):
    residuals = {}
    for name, edit, kind in VARIANTS:
        with tempfile.TemporaryDirectory() as d, tempfile.TemporaryDirectory() as s:
            day = WET_DAY if kind == "no lake" else DAY
            for folder, one in ((d, False), (s, True)):
                example_check.make_run_folder(folder, day, day, first_step=one)
                path = os.path.join(folder, "control.txt")
                with open(path) as f:
                    text = f.read()
                with open(path, "w") as f:
                    f.write(edit(text))
                example_check.run(a.bindir, "serial", 1, folder,
                                  [] if one else example_check.window_days(day, day))
            if FAILURES:
                return
            p = subprocess.run(["/usr/bin/python3", SUMMARY, os.path.join(d, "out"), "--start",
                                os.path.join(s, "out")], stdout=subprocess.PIPE,
                               stderr=subprocess.STDOUT)
            text = p.stdout.decode()
            budget = re.search(r"^  residual(\s+-?[\d.]+)+$", text, re.M)
            check(p.returncode == 0 and "24 steps of 1 h" in text and budget is not None,
                  "%s: summary.py ends normally with the water budget (%d: %s)"
                  % (name, p.returncode, text[-600:]))
            if budget:
                print("%s: water budget residual (sub-basins, basin) mm:%s" % (
                    name, budget.group(0)[len("  residual"):]))
                residuals[name] = [float(v) for v in budget.group(0).split()[1:]]
            if kind == "layered" and "example" in residuals and name in residuals:
                # The layered snow model moves the day's water through the snow levels of the
                # columns instead of the snow cover's outflow: it may add nothing to the budget's
                # residual (the canopy's water reached the soil as well before: -0.43 mm).
                worst = max(abs(x - y) for x, y in zip(residuals[name], residuals["example"]))
                check(worst <= 0.001, "%s: the water budget's residual as without layered snow "
                      "within 0.001 mm (%s against %s)" % (name, residuals[name],
                                                           residuals["example"]))
            if kind == "no lake" and name in residuals:
                # The lake's cells pond like any other cell and the reservoir keeps its own
                # water: both storages are booked (the example's residuals are a few 1e-4 mm).
                worst = max(abs(x) for x in residuals[name])
                check(worst <= 0.001, "%s: the water budget's residual within 0.001 mm (%s)"
                      % (name, residuals[name]))
            errors = balance_errors(text)
            if kind == "first":
                worst = max((abs(a_ + b_) for a_, b_ in errors.values()), default=float("nan"))
                check(errors and worst <= 0.01,
                      "%s: snow and interception balance errors sum to at most 0.01 mm (%s)"
                      % (name, errors))
            if kind == "layered":
                worst = max((abs(a_) for a_, _ in errors.values()), default=float("nan"))
                check(errors and worst <= 0.05,
                      "%s: the snow cover's balance error at most 0.05 mm (%s)" % (name, errors))


# ---- figures against independent computations -------------------------------------------------

def dated_rows(path):
    """{(year, month, day, hour): values} of a statistics file's dated lines (read here on its
    own: the first four words a date, the rest values)."""
    rows = {}
    with open(path) as f:
        for line in f:
            words = line.split()
            if len(words) > 4 and words[0].isdigit() and len(words[0]) == 4:
                rows[tuple(int(v) for v in words[:4])] = [float(v) for v in words[4:]]
    return rows


def observed_records(path):
    """{(year, month, day, hour): values} of an observed-discharge file."""
    with open(path) as f:
        return {tuple(int(v) for v in w[:4]): [float(v) for v in w[4:]]
                for w in (line.split() for line in f) if w and w[0].isdigit()}


def set_line(text, after, value):
    """The line after the first line that starts with after, its first word made value."""
    i = text.index("\n" + after) + 1
    j = text.index("\n", i) + 1
    k = text.index("\n", j)
    words = text[j:k].split(None, 1)
    return text[:j] + value + ("  " + words[1] if len(words) > 1 else "") + text[k:]


def check_figures(name, d, start, text, warmup):
    """Every figure summary.py printed for the run in d against a computation made here from
    the outputs, or marked "-" with its reason: the budget's precipitation (the statistic's sums
    after the start) and residual; the snow and interception balance errors; each outlet's
    pairs and NSE (numpy's over the steps after the warm-up that have an observation, matched by
    date: an absent record is missing) and routing.stat's NSE (LIN. R-SQUARE at shift 0)."""
    out = os.path.join(d, "out")
    after = max(dated_rows(os.path.join(start, "precipitation.stat")))
    rows = dated_rows(os.path.join(out, "precipitation.stat"))
    steps = sorted(k for k in rows if k > after)
    want = [sum(rows[k][c] for k in steps) for c in range(len(rows[steps[0]]) - 1)]
    # The basin: the sub-basins' sums weighted by the area shares of the file's third line.
    with open(os.path.join(out, "precipitation.stat")) as f:
        shares = [float(v) for v in f.readlines()[2].split()[4:-1]]
    want.append(sum(w * v for w, v in zip(shares, want)))
    m = re.search(r"^  precipitation((?:\s+-?[\d.]+)+)\s+corrected", text, re.M)
    got = [float(v) for v in m.group(1).split()] if m else []
    check(len(got) == len(want) and all(abs(a - b) < 5e-4 for a, b in zip(got, want)),
          "%s: the budget's precipitation %s equals the statistic's sums after the start %s"
          % (name, got, ["%.4f" % v for v in want]))
    m = re.search(r"^  residual((?:\s+-?[\d.]+)+)$", text, re.M)
    residual = [float(v) for v in m.group(1).split()] if m else []
    check(residual and max(abs(v) for v in residual) <= 0.01,
          "%s: the water budget's residual within 0.01 mm (%s)" % (name, residual or "none"))
    errors = balance_errors(text)
    unknown = [k for k, pair in errors.items() if None in pair]
    check(errors and all(abs(v) <= 0.01 for pair in errors.values() for v in pair
                         if v is not None) and (not unknown or "(not computable" in text),
          "%s: each snow and interception balance error within 0.01 mm, or \"-\" with its "
          "reason (%s)" % (name, errors))
    routed = dated_rows(os.path.join(out, "routing.stat"))
    observed = observed_records(os.path.join(d, "observed.txt"))
    dates = sorted(routed)
    with open(os.path.join(out, "routing.stat")) as f:
        stat = f.read()
    shift0 = re.search(r"^LIN\. R-SQUARE\t0((?:\t-?[\d.]+)+)$", stat, re.M)
    table = dict((m.group(1), m.group(2).split()) for m in re.finditer(
        r"^  (sub-basin \d+)((?:\s+-?[\d.]+)+)$", text[text.find("routed against observed"):],
        re.M) if len(m.group(2).split()) == 9)
    for k in range(len(routed[dates[0]])):
        pairs = [(routed[t][k], observed[t][k]) for t in dates[warmup:]
                 if t in observed and observed[t][k] > 0]
        q, o = numpy.array(pairs).T
        nse = 1 - ((q - o) ** 2).sum() / ((o - o.mean()) ** 2).sum()
        row = table.get("sub-basin %d" % (k + 1))
        check(row is not None and int(row[-1]) == len(pairs) and
              abs(float(row[4]) - nse) < 6e-4,
              "%s, outlet %d: the summary's pairs and NSE (%s) are numpy's (%d, %.4f)"
              % (name, k + 1, row and (row[-1], row[4]), len(pairs), nse))
        lin = float(shift0.group(1).split()[k]) if shift0 else float("nan")
        # Four decimals of routing.stat, from routed values of five decimals.
        check(abs(lin - nse) < 6e-5 + 1e-6 * abs(nse), "%s, outlet %d: routing.stat's NSE %.4f is numpy's %.4f "
              "over the same pairs" % (name, k + 1, lin, nse))


def runs_of_their_own(a):
    """Runs the variants above do not cover, each with its first step alone for the budget's
    start. Hourly from 30 July to 3 August (rain on both sides of the month's end): the precipitation summed in monthly grids, of
    which the run's end month has none; the observed file with records left out and ending with
    the run's last step. Daily from 1 September to 15 October with the glaciers and the lake
    (examples/basin/daily.txt): past the glaciers' yearly evaluation on 30 September and ending
    within a month."""
    for name, daily in (("hourly 30 July to 3 August", False),
                        ("daily 1 September to 15 October", True)):
        with tempfile.TemporaryDirectory() as d, tempfile.TemporaryDirectory() as s:
            for folder, one in ((d, False), (s, True)):
                if daily:
                    for f in os.listdir(example_check.BASIN):
                        if f.endswith(".asc"):
                            shutil.copy(os.path.join(example_check.BASIN, f), folder)
                    subprocess.run(["/usr/bin/python3", os.path.join(example_check.TOP,
                                    "examples", "make_example.py"), "daily", folder], check=True)
                    with open(os.path.join(example_check.BASIN, "daily.txt")) as f:
                        text = f.read()
                    text = text.replace("1        start day\n3        start month",
                                        "1        start day\n9        start month")
                    text = text.replace("31       end day\n3        end month",
                                        "%-8d end day\n%-8d end month" % ((1, 9) if one else
                                                                          (15, 10)))
                    # The groundwater the columns give the aquifer summed over the run; the
                    # first step's precipitation too, as fill_template.py writes it.
                    text = set_line(text, "deltagw ", "13")
                    if one:
                        text = set_line(text, "precipitation.grd ", "13")
                    warmup = 5
                else:
                    example_check.make_run_folder(folder, (30, 7), (3, 8), first_step=one)
                    with open(os.path.join(folder, "control.txt")) as f:
                        text = f.read()
                    if not one:
                        text = set_line(text, "precipitation.grd ", "30")
                    warmup = 24
                    text = text.replace("744     steps before the efficiency sums start",
                                        "%-7d steps before the efficiency sums start" % warmup)
                os.makedirs(os.path.join(folder, "out"), exist_ok=True)
                with open(os.path.join(folder, "control.txt"), "w") as f:
                    f.write(text)
            if not daily:
                # Records left out of the observed file, and none after the run's last step.
                path = os.path.join(d, "observed.txt")
                with open(path) as f:
                    lines = f.readlines()
                def left_out(words):
                    date = tuple(int(v) for v in words[:4])
                    return (date[:3] == (2001, 7, 31) and 5 <= date[3] <= 12 or
                            date[:3] == (2001, 8, 1) and 15 <= date[3] <= 19 or
                            date > (2001, 8, 3, 24))
                keep = [line for line in lines if not (line[:1].isdigit() and
                                                       left_out(line.split()))]
                with open(path, "w") as f:
                    f.writelines(keep)
            env = dict(os.environ, OMP_NUM_THREADS="2", OMP_WAIT_POLICY="passive")
            for folder in (s, d):
                p = subprocess.run([os.path.join(os.path.abspath(a.bindir), "talvovzo64"),
                                    "control.txt"], cwd=folder, env=env, stdout=subprocess.PIPE,
                                   stderr=subprocess.STDOUT)
                check(p.returncode == 0, "%s: the run ends with 0 (%d)" % (name, p.returncode))
                if p.returncode:
                    print(p.stdout.decode()[-2000:])
                    return
            p = subprocess.run(["/usr/bin/python3", SUMMARY, os.path.join(d, "out"), "--start",
                                os.path.join(s, "out")], stdout=subprocess.PIPE,
                               stderr=subprocess.STDOUT)
            text = p.stdout.decode()
            check(p.returncode == 0, "%s: summary.py ends normally (%d: %s)"
                  % (name, p.returncode, text[-500:]))
            print(text)
            check_figures(name, d, os.path.join(s, "out"), text, warmup)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--bindir", required=True)
    a = ap.parse_args()
    fixtures()
    soil_periods()
    variants(a)
    runs_of_their_own(a)
    print("%d passed, %d failed" % (0 if FAILURES else 1, len(FAILURES)))
    return 1 if FAILURES else 0


if __name__ == "__main__":
    sys.exit(main())
