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

    summary_check.py --bindir <build>
"""

import argparse
import contextlib
import io
import math
import os
import re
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
    # The station figures under their headings; a missing value (-9999) left out.
    with tempfile.TemporaryDirectory() as d:
        for name, rows in (("temperature", [(1.0, 4.0), (3.0, -9999)]),
                           ("precipitation", [(0.5, 2.0), (1.5, 0.0)])):
            with open(os.path.join(d, name + ".txt"), "w") as f:
                f.write("%s\nYY MM DD HH 500 900\nYY MM DD HH 1 2\nYY MM DD HH 3 4\n"
                        "YY MM DD HH Low High\n" % name)
                for h, row in enumerate(rows):
                    f.write("2001 01 01 %02d %g %g\n" % ((h + 1,) + row))
        p = subprocess.run(["/usr/bin/python3", SUMMARY, "--stations", d],
                           stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
        lines = [line.split() for line in p.stdout.decode().splitlines()]
        check(p.returncode == 0 and lines == [["station", "mean", "temp", "degC",
                                               "precipitation", "mm"],
                                              ["Low", "2.00", "2.0"], ["High", "4.00", "2.0"]],
              "summary.py --stations: headings, then each station's mean temperature and "
              "precipitation (got %s)" % lines)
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
    every sub-basin. A run shorter than a month (one month end, or none) prints no table."""
    cases = [  # name, first and last month end
        ("hourly October-March across the year's end", (2019, 10), (2020, 3)),
        ("three years of daily steps", (2019, 1), (2021, 12)),
        ("a restart's second half from July", (2020, 7), (2021, 6)),
        ("one month end", (2020, 1), (2020, 1)),
        ("no month end", None, None),
    ]
    zones = [1, 1, 2, 2, 2]
    for name, first, last in cases:
        with tempfile.TemporaryDirectory() as d:
            out = os.path.join(d, "out")
            os.mkdir(out)
            write_grid(os.path.join(d, "zones.asc"), zones)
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
            check(failed is None and head in text and
                  errors == {"sub-basin 1": "0.00", "sub-basin 2": "0.00",
                             "whole basin": "0.00"},
                  "soil-water table, %s: %s, every error 0.00 (%s%s)"
                  % (name, head, failed or "", errors))


def balance_errors(text):
    """Per sub-basin the snow and interception balance errors printed by summary.py."""
    rows = {}
    lines = text.split("\n")
    for k, line in enumerate(lines):
        if "balance error: snow mm" in line:
            for row in lines[k + 1:]:
                m = re.match(r"\s+(sub-basin \d+|whole basin)\s+(-?[\d.]+)\s+(-?[\d.]+)", row)
                if not m:
                    break
                rows[m.group(1)] = (float(m.group(2)), float(m.group(3)))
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


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--bindir", required=True)
    a = ap.parse_args()
    fixtures()
    soil_periods()
    variants(a)
    print("%d passed, %d failed" % (0 if FAILURES else 1, len(FAILURES)))
    return 1 if FAILURES else 0


if __name__ == "__main__":
    sys.exit(main())
