#!/usr/bin/python3
"""Water budgets of example variants where water used to be made or misplaced: each run's
budget (examples/summary.py, from the end of its first step, which runs alone beforehand and
writes the state the budget starts from) closes like the budget of the same window without what
the case checks, within 1e-6 of the precipitation in every sub-basin and over the basin. (The
example's own budgets leave a few 1e-6 of the precipitation in these windows, 2e-5 over 1 to 10
July; a case adds nothing to that.)

  irrigation     irrigation of the arable land pumped from the groundwater (origin 1), 1 to 10
                 July, with the groundwater flow model and without it: the water pumped leaves
                 the saturated soil layers (before, it came from no store: -4 and -5 mm in
                 sub-basin 2); without the groundwater flow model within 1e-4 of the water
                 pumped (PUMPED).
  surface        the surface routing (without the glaciers) by each flow-path method 1 to 5,
                 hourly over 21 to 23 September and daily over 1 to 10 March: the water on the
                 land that crosses from one sub-basin into the other is booked out of the one
                 and into the other (srexchange.stat; methods 1 and 3 give side shares into the
                 other sub-basin), and daily steps discount the linear storages with the day.
  new-glaciers   sub-basin 1 without its glaciers, the precipitation tripled and every snow
                 pack starting a glacier at the evaluation of 30 September, with the groundwater
                 flow model, 21 September to 1 October 01:00: the step of the evaluation closes
                 like the others (before, -0.0049 mm in sub-basin 1: the groundwater rate the
                 aquifer had moved on for the next sub-step came only from the column beside
                 the new ice, and that step's evapotranspiration was booked over the new
                 unglacierized share).

    budget_cases_check.py --bindir <build>
                          --cases irrigation|surface-hourly|surface-daily|new-glaciers
                          [--keep <folder>]
"""

import argparse
import os
import shutil
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
TOP = os.path.normpath(os.path.join(HERE, "..", ".."))
sys.path.insert(0, os.path.join(TOP, "examples"))
sys.path.insert(0, HERE)
import glacier_shrink_check as gsc  # noqa: E402  (without_glaciers_in_subbasin_1, folder, run)
import make_variants  # noqa: E402
import summary  # noqa: E402

mv = make_variants
FAILURES = []
RELATIVE = 1e-6
# Without the groundwater flow model the pumping changes the budget's residual by 2.7e-5 of the
# water pumped (1e-5 of the precipitation in sub-basin 2, where the run without irrigation
# leaves 3e-5 itself); before, the water pumped came from no store (the residual fell by all of
# it).
PUMPED = 1e-4


def check(cond, what):
    print(("ok:   " if cond else "FAIL: ") + what)
    if not cond:
        FAILURES.append(what)


def budget_outputs(text):
    """Grids written as 8-byte binary (no digit lost), the precipitation and the baseflow grids
    summed over the run, which the budget reads."""
    text = mv.replace(text, "WriteAsciiGrids = 1\n", "WriteAsciiGrids = 0\nWriteDoubleGrids = 1\n")
    return gsc.sums_over_run(text)


def hourly(first, last):
    """Hourly steps over the days first to last (first_step: the first hour alone)."""
    return lambda text, first_step: mv.window(text, first, first if first_step else last,
                                              hour=(1, 1 if first_step else 24))


def daily(first, last):
    """Daily steps (examples/basin/daily.txt's changes) over the days first to last
    (first_step: the first day alone)."""
    def change(text, first_step):
        text = mv.daily(text)
        end = first if first_step else last
        return mv.replace(text, "24       start hour\n1        start day\n3        start month\n"
                          "2001    start year\n24       end hour\n31       end day\n"
                          "3        end month\n",
                          "24       start hour\n%-8d start day\n%-8d start month\n"
                          "2001    start year\n24       end hour\n%-8d end day\n"
                          "%-8d end month\n" % (first[0], first[1], end[0], end[1]))
    return change


def to_october(first, last):
    """Hourly from the day first to 1 October 01:00, past the glaciers' evaluation of 30
    September (first_step: the first hour alone)."""
    return lambda text, first_step: mv.window(text, first, first if first_step else last,
                                              hour=(1, 1))


def new_glaciers(text):
    """The precipitation three times the example's (its correction factors tripled) and every
    snow pack starting a glacier at the evaluation, with the groundwater flow model."""
    for old, new in (("1.02    rain: constant b", "3.06    rain: constant b"),
                     ("0.03    rain: slope a", "0.09    rain: slope a"),
                     ("1.10    snow: constant b", "3.30    snow: constant b"),
                     ("0.15    snow: slope a", "0.45    snow: slope a"),
                     ("1000 0.25       snow pack", "0 0.25          snow pack")):
        text = mv.replace(text, old, new)
    return text


def origin_1(text):
    text = mv.irrigation_body(text)
    return mv.replace(text, "1 fields 3 2 0.5 0.1", "1 fields 3 1 0.5 0.1")


def no_groundwater_flow(text):
    return mv.replace(text, "[groundwater_flow]\n1       switched on",
                      "[groundwater_flow]\n0       switched off")


def surface_method(m):
    def change(text):
        text = mv.replace(text, "[SurfaceRoutingModel]\n0       switched off (1: on)\n",
                          "[SurfaceRoutingModel]\n1       switched on\n")
        text = mv.replace(text, "1       method for the flow paths: 1 steepest descent (explicit)",
                          "%d       method for the flow paths" % m)
        return mv.without_glaciers(text)
    return change


def old_snow_packs(text):
    """The precipitation tripled as new_glaciers has it, no snow pack starting a glacier."""
    return mv.replace(new_glaciers(text), "0 0.25          snow pack", "1000 0.25       snow pack")


# name, group, window (text, first_step), changes, the baseline's changes (the same run without
# what the case checks), daily station files, changes of the grids.
NEW_GLACIERS = to_october((21, 9), (1, 10))
JULY = hourly((1, 7), (10, 7))
SEPTEMBER = hourly((21, 9), (23, 9))
MARCH = daily((1, 3), (10, 3))
CASES = [
    ("new glaciers in sub-basin 1 with groundwater flow", "new-glaciers", NEW_GLACIERS,
     [new_glaciers], [old_snow_packs], False, gsc.without_glaciers_in_subbasin_1),
    ("irrigation from groundwater", "irrigation", JULY, [origin_1], [], False, mv.irrigation_grid),
    ("irrigation from groundwater without groundwater flow", "irrigation", JULY,
     [origin_1, no_groundwater_flow], [no_groundwater_flow], False, mv.irrigation_grid),
] + [
    ("surface routing method %d hourly" % m, "surface-hourly", SEPTEMBER, [surface_method(m)],
     [mv.without_glaciers], False, None) for m in range(1, 6)
] + [
    ("surface routing method %d daily" % m, "surface-daily", MARCH, [surface_method(m)],
     [mv.without_glaciers], True, None) for m in range(1, 6)
]


def residuals(name, whole, first):
    """The budget residuals (mm) of the run whole from the end of the run first, per sub-basin
    code and "basin", and the precipitation of each; None when it cannot be drawn."""
    out = os.path.join(whole, "out")
    residual = summary.budget(out, os.path.join(first, "out"))
    check(residual is not None, "%s: the water budget can be drawn" % name)
    if residual is None:
        return None
    b = summary.Budget(out, os.path.join(first, "out"))
    P = {n: v for n, _, v, _ in b.compute()}["precipitation"]
    P["basin"] = sum(P[k] * b.km2[k] for k in b.codes) / sum(b.km2.values())
    return residual, P, b


def compare(name, case, baseline, pumped=None):
    """The case's residual within RELATIVE of the precipitation of the baseline's residual (the
    same window and settings without what the case checks) in every sub-basin and the basin;
    with pumped (mm per sub-basin code and "basin"), within PUMPED of the water pumped where
    that is more."""
    (r, P, b), (r0, _, _) = case, baseline
    for k in b.codes + ["basin"]:
        p = P[k]
        allowed = max(RELATIVE * p, PUMPED * pumped[k] if pumped else 0.0)
        check(p > 0 and abs(r[k] - r0[k]) <= allowed,
              "%s: water budget residual %.7f mm in %s against %.7f mm without it, %.2e of its "
              "%.3f mm of precipitation" % (name, r[k], "the basin" if k == "basin" else
                                            "sub-basin " + k, r0[k], (r[k] - r0[k]) / p, p))


def run_pair(bindir, d, base, window, changes, daily_stations, grids):
    """The first step alone and the whole window, changed by changes, in d_first and d_run;
    returns their folders or None when one fails."""
    runs = []
    for first_step in (True, False):
        text = window(base, first_step)
        for change in changes:
            text = change(text)
        text = budget_outputs(text)
        f = d + ("_first" if first_step else "_run")
        gsc.folder(f, text, "daily" if daily_stations else "stations", grids)
        runs.append(f)
    return runs if all(gsc.run(bindir, f, check) for f in runs) else None


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--bindir", required=True)
    ap.add_argument("--cases", required=True,
                    choices=sorted({group for _, group, *_ in CASES}))
    ap.add_argument("--keep")
    a = ap.parse_args()
    bindir = os.path.abspath(a.bindir)
    work = a.keep or tempfile.mkdtemp(prefix="budget_cases_")
    with open(os.path.join(mv.BASIN, "control.txt")) as f:
        base = f.read()
    baselines = {}
    for k, (name, group, window, changes, plain, daily_stations, grids) in enumerate(CASES):
        if group != a.cases:
            continue
        key = (window, tuple(plain))
        if key not in baselines:
            runs = run_pair(bindir, os.path.join(work, "baseline%d" % len(baselines)), base,
                            window, plain, daily_stations, grids)
            baselines[key] = runs and residuals(name + ", without it", runs[1], runs[0])
        runs = run_pair(bindir, os.path.join(work, "case%d" % k), base, window, changes,
                        daily_stations, grids)
        case = runs and residuals(name, runs[1], runs[0])
        if not case or not baselines[key]:
            continue
        b = case[2]
        pumped = None
        if group == "irrigation":
            pumped = b.flux("irrig_gw.stat")
            check(pumped is not None and pumped.get("2", 0) > 1,
                  "%s: sub-basin 2 pumps (%s mm)" % (name, pumped and pumped.get("2")))
            if pumped is None:
                continue
            pumped["basin"] = sum(pumped[k] * b.km2[k] for k in b.codes) / sum(b.km2.values())
        if group == "new-glaciers":
            # The glaciers that form in sub-basin 1 take its snow and soil water into their ice.
            gained = {n: v for n, _, v, _ in b.compute()}["glaciers"]
            check(gained is not None and gained.get("1", 0) > 1,
                  "%s: the new glaciers of sub-basin 1 hold water (%s mm)" %
                  (name, gained and gained.get("1")))
        compare(name, case, baselines[key], pumped)
        if group.startswith("surface") and name.split()[3] in ("1", "3"):
            moved = b.flux("srexchange.stat")
            check(moved is not None and abs(moved.get("1", 0)) > 1e-4,
                  "%s: water crosses between the sub-basins (%s mm)" % (name, moved))
    if not a.keep:
        shutil.rmtree(work, ignore_errors=True)
    print("%d failed" % len(FAILURES))
    sys.exit(1 if FAILURES else 0)


if __name__ == "__main__":
    main()
