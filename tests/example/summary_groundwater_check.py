#!/usr/bin/python3
"""examples/summary.py's groundwater term weights every baseflow rate with the glacier shares of
the step that computed it.

The soil columns give a step's rate (the baseflow grid "deltagw", m/s) in the next step, over
the unglacierized share 1 - g of the step that computed it; the yearly evaluation changes the
shares at the end of its step (30 September 24:00), after that step computed its rate. Three
cells of one sub-basin whose shares change at the evaluation (0.5 to 0: a glacier gone, 1 to
0.5, 0.25 to 1: a glacier grows) and one that keeps none, hourly from 30 September 22:00:
  unbroken   one run to the end of October with monthly sums of the grid: the rates of 22:00
             to 24:00 (applied 23:00 to 1 October 01:00) go with the shares before, the later
             ones with the shares after;
  restart    a run over 1 October 01:00 to 03:00 from the state of a run that ended on the
             evaluation's step: that run's last rate goes with the shares before the
             evaluation (those it began with), the restart's own with the shares it read (the
             earlier run's end grid under another name);
  run sum    the unbroken run with its sum over the run alone: the rates cannot be told apart,
             so all go with the shares before and the term says it is not exact.
Each expected term is worked here step by step.

    summary_groundwater_check.py
"""

import os
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "..", "examples"))
import summary  # noqa: E402

FAILURES = []
CELL = 100.0
BEFORE = [0.5, 1.0, 0.25, 0.0]
AFTER = [0.0, 0.5, 1.0, 0.0]
DATES = [(2001, 9, 30, h, 0) for h in (22, 23, 24)] + \
    [(2001, 10, d, h, 0) for d in range(1, 32) for h in range(1, 25)]


def check(cond, what):
    print(("ok:   " if cond else "FAIL: ") + what)
    if not cond:
        FAILURES.append(what)


def rate(k):
    """The rates (m/s) step k (0 for the first of DATES) computed, per cell."""
    return [(k + 1) * 1e-9 * (c + 1) * (1 if c % 2 else -1) for c in range(4)]


def grid(path, values):
    with open(path, "w") as f:
        f.write("ncols 2\nnrows 2\nxllcorner 0\nyllcorner 0\ncellsize %g\nNODATA_value -9999\n"
                % CELL)
        f.write("%r %r\n%r %r\n" % tuple(values))


def run_folder(d, dates, shares, read="$data//glaciers.asc", sums="monthly"):
    """A run over dates that read the shares from read (written there) and wrote its end grid
    glaciers_end.grd; its baseflow grids: the rate of every step summed by month (sums
    "monthly") or over the run ("run"), and the last one."""
    out = os.path.join(d, "out")
    os.makedirs(out)
    grid(os.path.join(d, "zones.asc"), [1, 1, 1, 1])
    grid(os.path.join(d, read.replace("$data//", "")), shares)
    with open(os.path.join(d, "control.txt"), "w") as f:
        f.write("$set $data = ./\n[standard_grids]\n%s GlacierizedCells fillcode = 0 readcode = 1 "
                "writecode = 3 outname = glaciers_end.grd\n[ice_firn]\n11      method\n"
                "30 9            day and month of the yearly evaluation\n[groundwater_flow]\n"
                "1       switched on\n[end]\n" % read)
    with open(os.path.join(out, "precipitation.stat"), "w") as f:
        f.write('YY\tMM\tDD\tHH\t"1"\ttot_average\nprecipitation\n--\t--\t--\t--\t1.0\t1.0\n')
        for date in dates:
            f.write("%d\t%d\t%d\t%d\t0.0\t0.0\n" % date[:4])
    steps = [DATES.index(date) for date in dates]
    months = {}
    for k, date in zip(steps, dates):
        months.setdefault("%d%02d" % date[:2], []).append(rate(k))
    if sums == "run":
        months = {"": sum(months.values(), [])}
    for month, rates in months.items():
        name = "deltagw_%s.sum" % month if month else "deltagw.sum"
        grid(os.path.join(out, name), [sum(v) for v in zip(*rates)])
    grid(os.path.join(out, "deltagw"), rate(steps[-1]))
    evaluated = any(date[1:4] == (9, 30, 24) for date in dates)
    grid(os.path.join(out, "glaciers_end.grd"), AFTER if evaluated else shares)
    return out


def term(out, start):
    """The groundwater term (mm over the sub-basin) and whether it is exact."""
    b = summary.Budget(out, start)
    b.hours = 1.0
    value = b.groundwater_flow()
    return value["1"], getattr(b, "groundwater_exact", None)


def expected(steps):
    """The water the columns gave over the steps (0 for the first of DATES): each applies the
    rate of the step before it over the unglacierized share of that step."""
    total = 0.0
    for k in steps:
        shares = BEFORE if DATES[k - 1][1:4] <= (9, 30, 24) else AFTER
        total += sum((1 - g) * v for g, v in zip(shares, rate(k - 1))) * 3600 * 1000
    return total / 4


def main():
    with tempfile.TemporaryDirectory() as tmp:
        cases = []
        # Unbroken: the first step alone from the same cold start, then all the steps.
        first = run_folder(os.path.join(tmp, "u_first"), DATES[:1], BEFORE)
        whole = run_folder(os.path.join(tmp, "u_run"), DATES, BEFORE)
        steps = range(1, len(DATES))
        cases.append(("unbroken", whole, first, steps, True))
        # Restart: a run that ended on the evaluation, its state read by the next.
        ended = run_folder(os.path.join(tmp, "r_first"), DATES[:3], BEFORE)
        restart = run_folder(os.path.join(tmp, "r_run"), DATES[3:6], AFTER,
                             read="glacier_shares.grd", sums="run")
        # The restart's run folder also holds the grid the first run began with.
        grid(os.path.join(tmp, "r_run", "glaciers.asc"), BEFORE)
        cases.append(("restart", restart, ended, range(3, 6), True))
        # The unbroken run with its sum over the run alone.
        whole = run_folder(os.path.join(tmp, "s_run"), DATES, BEFORE, sums="run")
        cases.append(("run sum", whole, first, steps, False))
        for name, out, start, steps, exact in cases:
            got, told = term(out, start)
            want = expected(steps)
            if not exact:
                # Every rate with the shares before the evaluation.
                want = sum((1 - g) * v for k in steps for g, v in zip(BEFORE, rate(k - 1))) \
                    * 3600 * 1000 / 4
            check(abs(got - want) <= 1e-12 * max(1.0, abs(want)) and told == exact,
                  "%s: the columns gave %.9f mm (worked here: %.9f mm), %s" %
                  (name, got, want, "exact" if told else "the rates after the evaluation with "
                   "the shares before it"))
    print("%d failed" % len(FAILURES))
    sys.exit(1 if FAILURES else 0)


if __name__ == "__main__":
    main()
