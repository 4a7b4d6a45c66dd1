#!/usr/bin/python3
"""The shipped variants of the example against the guarantees of the program, in one matrix.

Variants: every control file of examples/basin/ as shipped (control.txt, daily.txt,
snow_energy.txt, canopy_snow.txt, layered_snow.txt, irrigation.txt, surface_routing.txt with
each flow-path method 1 to 5), irrigation from the groundwater (irrigation.txt with origin 1),
the surface routing in daily steps (flow-path methods 1 to 5), and two glacier cases made of
control.txt (with groundwater flow): a glacier that vanishes at the yearly evaluation (the melt
factors of glacier_shrink_check.py raised so far that the smallest glacier melts more than its
ice within the window) and glaciers that form in a sub-basin without any (sub-basin 1 without
its glaciers, every snow pack above 0 mm starting one). Every variant carries three tracers
below 0 (an evaporating, a non-evaporating and a decaying one;
restart_processes_check.below_zero) and surface water interaction 1 (tracers refuse the
link-order re-infiltration of interaction 2), and writes the water's per-cell run sums that
guarantee a reads (matrix_budget.water_outputs). Each runs over a window of its own period that
reaches what it exercises (a month end everywhere, the glaciers' evaluation of 30 September,
snow at the end of January).

Guarantees, each judged from the written files alone:
  a  the water per sub-basin closes within 1e-6 of its precipitation over the same windows as b
     (matrix_budget.water_budgets: per-cell run sums and stores, the routing's water table
     "h2orbudget.sta", the state files);
  b  each tracer's mass per sub-basin closes within 1e-6 of the input over every window between
     the ends of the splits' first halves and the unbroken run's end (matrix_budget.py: the
     check's own arithmetic from the per-cell stores and run sums and the route tables);
  c  a restart split at an odd hour and at a month end (the period's last step of the first
     half) equals the unbroken run in every output of the second half: the dated lines of
     every per-step file from the second half's first step on, every grid and stack at the run
     end and every month's file the same bytes (run sums aside: they start with the run);
  d  the threaded program at 1 and 3 threads, and both MPI programs at forced cuts
     (cuts_check.py's "TALVO_PROCESS_WEIGHTS": OpenMPI at 2 and 3 processes, MPICH at 3 and 4,
     the two 3-process cuts at different rows; the short form gives each variant one OpenMPI
     and one MPICH cut in turn, the long form all four), write every output with the same
     bytes.
A cell that fails because of a fault another open issue mends is marked in EXPECTED with that
issue and a pattern of the faults it explains (failed runs, differing outputs): a cell whose
faults all match fails as expected, a marked cell without faults is reported as "now holds",
and a fault no mark explains fails the check. The results are printed as a table
(docs/guarantees.md holds the last ones).

    matrix_check.py --bindir <build> [--long] [--only <variant> ...] [--guarantee a|b|c|d ...]
                    [--keep <folder>] [--jobs N]

The short form (CI) runs each variant over a window of one and a half to four days; --long runs
each variant over weeks (the shipped periods, widened to reach a month end and the glaciers'
evaluation) and splits it after every hour of one day and at its month end (daily steps: in
the middle of the month and at its end).
"""

import argparse
import concurrent.futures
import os
import re
import shutil
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
TOP = os.path.normpath(os.path.join(HERE, "..", ".."))
BASIN = os.path.join(TOP, "examples", "basin")
sys.path.insert(0, os.path.join(TOP, "examples"))
sys.path.insert(0, HERE)
import make_variants as mv  # noqa: E402  (the restart recipe, the variants' changes)
import restart_processes_check as rpc  # noqa: E402  (below_zero, NOT_STATE)
import glacier_shrink_check as gsc  # noqa: E402  (without_glaciers_in_subbasin_1)
import matrix_budget  # noqa: E402  (guarantee b)
import harness  # noqa: E402  (runs, comparisons, the restart recipe)

# (runner, weights of the processes, process 0 first) of guarantee d.
CUTS = [("ompi", (0.5, 0.5)), ("ompi", (0.3, 0.35, 0.35)), ("mpich", (0.45, 0.2, 0.35)),
        ("mpich", (0.25, 0.25, 0.25, 0.25))]
YEAR = harness.YEAR


class Variant:
    """A shipped control file (file), changed by edit, over start to end ((month, day, hour)),
    split after splits (the last step of the first half); daily: 24-hour steps; processes:
    whether it runs on more than one process."""

    def __init__(self, name, file, start, end, splits, edit=None, daily=False, processes=True,
                 stations="stations", prepare=None, long=None):
        self.name, self.file, self.start, self.end, self.splits = name, file, start, end, splits
        self.edit, self.daily, self.processes = edit, daily, processes
        self.stations, self.prepare, self.long = stations, prepare, long
        self.cuts = None  # the forced cuts of guarantee d (None: every one of CUTS)


def flow_paths(method):
    def edit(text):
        return mv.replace(text, "1       method for the flow paths:",
                          "%d       method for the flow paths:" % method)
    return edit


def from_groundwater(text):
    """The fields irrigated from the groundwater (origin 1) in place of the river."""
    return mv.replace(text, "1 fields 3 2 0.5 0.1", "1 fields 3 1 0.5 0.1")


def daily_flow_paths(method):
    """The surface routing in daily steps (the daily variant's changes), flow-path method
    method."""
    def edit(text):
        # The daily variant's changes start from control.txt's period.
        return flow_paths(method)(mv.daily(period(text, (1, 1, 1), (12, 31, 24))))
    return edit


def vanishing(text):
    """The glaciers melting so fast that the smallest (3, about 11 m of ice) melts more than its
    ice in the window (about 12 m), the others (17 and 18 m) not."""
    for old, new in (("8.0     DDFice", "1500.0  DDFice"), ("6.0     DDFfirn", "1125.0  DDFfirn"),
                     ("4.0     DDFsnow", "750.0   DDFsnow")):
        text = mv.replace(text, old, new)
    return text


def forming(text):
    """Every snow pack above 0 mm starts a glacier at the evaluation (sub-basin 1 has none)."""
    return mv.replace(text, "1000 0.25       snow pack", "0 0.25          snow pack")


# Short windows (CI): the month end of each period, the glaciers' evaluation at the end of 30
# September, the snow of late January; each split at an odd hour and at the month end.
SEP = ((9, 30, 1), (10, 1, 12), [(9, 30, 13), (9, 30, 24)])
# Snow: the 17 mm that fall below 0 degC on 28 January lie through the month end; 11 mm more
# fall on 1 February.
SNOW = ((1, 28, 1), (2, 1, 6), [(1, 28, 17), (1, 31, 24)])
# The surface routing in daily steps: the rain of 20 to 22 April (67 mm on 21 April) carries
# water over the land between the sub-basins; the window reaches the month end.
DAILY_RAIN = ((4, 19, 24), (5, 1, 24), [(4, 20, 24), (4, 30, 24)])
VARIANTS = [
    Variant("control", "control.txt", *SEP),
    Variant("daily", "daily.txt", (3, 30, 24), (4, 2, 24), [(3, 30, 24), (3, 31, 24)], daily=True,
            stations="daily"),
    Variant("snow_energy", "snow_energy.txt", *SNOW),
    Variant("canopy_snow", "canopy_snow.txt", *SNOW),
    Variant("layered_snow", "layered_snow.txt", *SNOW),
    Variant("irrigation", "irrigation.txt", (6, 30, 1), (7, 1, 12), [(6, 30, 11), (6, 30, 24)],
            processes=False),
    Variant("irrigation_groundwater", "irrigation.txt", (6, 30, 1), (7, 1, 12),
            [(6, 30, 11), (6, 30, 24)], edit=from_groundwater, processes=False),
] + [Variant("surface_routing_%d" % m, "surface_routing.txt", *SEP, edit=flow_paths(m))
     for m in range(1, 6)] + [
    Variant("surface_routing_daily_%d" % m, "surface_routing.txt", *DAILY_RAIN,
            edit=daily_flow_paths(m), daily=True, stations="daily")
    for m in range(1, 6)] + [
    Variant("glacier_vanishes", "control.txt", (9, 28, 1), (10, 1, 12),
            [(9, 29, 13), (9, 30, 24)], edit=vanishing),
    Variant("glaciers_form", "control.txt", (9, 28, 1), (10, 1, 12), [(9, 29, 13), (9, 30, 24)],
            edit=forming, prepare=gsc.without_glaciers_in_subbasin_1),
]
# The long form: the shipped periods (the glacier cases from 21 September), split after every
# hour of one day (month, day) and at the end of that day's month, which the period holds.
LONG = {
    "control": ((9, 1, 1), (10, 5, 24), 9, 30),
    "daily": ((3, 1, 24), (4, 10, 24), 3, 15),
    "snow_energy": ((1, 20, 1), (2, 3, 24), 1, 28),
    "canopy_snow": ((1, 20, 1), (2, 3, 24), 1, 28),
    "layered_snow": ((1, 20, 1), (2, 3, 24), 1, 28),
    "irrigation": ((6, 25, 1), (7, 10, 24), 6, 29),
    "irrigation_groundwater": ((6, 25, 1), (7, 10, 24), 6, 29),
    "glacier_vanishes": ((9, 21, 1), (10, 5, 24), 9, 30),
    "glaciers_form": ((9, 21, 1), (10, 5, 24), 9, 30),
}
LONG.update({"surface_routing_%d" % m: ((9, 21, 1), (10, 5, 24), 9, 30) for m in range(1, 6)})
LONG.update({"surface_routing_daily_%d" % m: ((9, 1, 24), (10, 10, 24), 9, 15)
             for m in range(1, 6)})

# The cells that fail because of a fault an open issue mends: (variant, guarantee) -> the list
# of (issue, pattern of the faults it explains). A fault is a failed run ("<setting>: exit
# <code> <FATAL line>") or an output that differs ("<setting>: <file>"); a cell fails as
# expected when every fault of it matches a pattern of its marks.
EXPECTED = {
}
# Marks of the long form alone (its windows reach what the short ones do not).
LONG_EXPECTED = {
}


def long_form(v):
    start, end, month, day = LONG[v.name]
    last = calendar_days(month)
    if v.daily:
        splits = [(month, day, 24), (month, last, 24)]
    else:
        splits = [(month, day, h) for h in range(1, 25)] + [(month, last, 24)]
    v.start, v.end, v.splits = start, end, sorted(set(splits))
    return v


def period(text, start, end):
    try:
        return harness.period(text, start, end)
    except ValueError as e:
        sys.exit(str(e))


def base_text(v):
    with open(os.path.join(BASIN, v.file)) as f:
        text = f.read()
    if v.edit:
        text = v.edit(text)
    # Tracers refuse the link-order re-infiltration of interaction 2.
    text = mv.replace(text, "2       surface water interaction 2",
                      "1       surface water interaction 1")
    return matrix_budget.water_outputs(text)


def texts(v, cut=None):
    """The unbroken run's text, or the (first, second) halves split after cut."""
    base = base_text(v)
    if cut is None:
        return rpc.below_zero(harness.unbroken(period(base, v.start, v.end)), "./")
    first, second = harness.halves(base, v.start, cut, v.end, v.daily)
    return rpc.below_zero(first, "../"), rpc.below_zero(second, "./")


def lay_out(v, d, stations):
    harness.lay_out(d, stations, prepare=v.prepare)


def run(bindir, d, name, text, runner="serial", threads=1, weights=None):
    return harness.run(bindir, d, name, text, harness.Setting(runner, threads, weights))


after = harness.after
calendar_days = harness.calendar_days
same_bytes = harness.same_bytes


def continues(whole, second, first_step, daily):
    return harness.continues(whole, second, first_step, daily)


def variant_cells(bindir, v, work, stations, guarantees="bcd"):
    """{guarantee: (faults, what)} of variant v for the guarantees named: faults lists each
    run that failed ("<setting>: exit ..."), each output that differs ("<setting>: <file>") and
    each tracer budget that does not close ("window <from> to <to>: tracer ...")."""
    top = os.path.join(work, v.name)
    result = {}
    whole = os.path.join(top, "threads1")
    lay_out(v, whole, stations[v.stations])
    failed = run(bindir, whole, "control.txt", texts(v))
    if failed:
        return {g: (["unbroken: " + failed], "the unbroken run fails") for g in guarantees}
    reference = os.path.join(whole, "out")
    # d: threads and forced cuts.
    faults = []
    settings = [("serial", 3, None)] if "d" in guarantees else []
    if v.processes and "d" in guarantees:
        settings += [(r, 1, w) for r, w in (v.cuts or CUTS)]
    for runner, threads, weights in settings:
        label = "%s %s" % (runner, "%d threads" % threads if not weights
                           else "%d processes %s" % (len(weights), ",".join(map(str, weights))))
        d = os.path.join(top, label.replace(" ", "_").replace(",", "-"))
        lay_out(v, d, stations[v.stations])
        failed = run(bindir, d, "control.txt", texts(v), runner, threads, weights)
        if failed:
            faults.append("%s: %s" % (label, failed))
            continue
        names, differ = same_bytes(reference, os.path.join(d, "out"))
        faults += ["%s: %s" % (label, n) for n in differ]
    if "d" in guarantees:
        result["d"] = (faults, "%d settings" % len(settings))
    # c: restart splits; b: the tracers' budgets over the windows between the splits' first
    # halves and the unbroken run's end.
    faults = []
    ends = []
    for cut in v.splits if set("abc") & set(guarantees) else []:
        label = "split after %02d-%02d %02d:00" % cut
        d = os.path.join(top, "split_%02d%02d%02d" % cut)
        lay_out(v, d, stations[v.stations])
        first, second = texts(v, cut)
        failed = run(bindir, d, "first.txt", first) or run(bindir, d, "second.txt", second)
        if failed:
            faults.append("%s: %s" % (label, failed))
            continue
        ends.append((label, matrix_budget.End(d, os.path.join(d, "out"))))
        names, differ = continues(reference, os.path.join(d, "out2"), after(cut, v.daily),
                                  v.daily)
        if len(names) < 10:
            faults.append("%s: only %d outputs" % (label, len(names)))
        faults += ["%s: %s" % (label, n) for n in differ]
    if "c" in guarantees:
        result["c"] = (faults, "%d splits" % len(v.splits))
    if "a" in guarantees or "b" in guarantees:
        if len(ends) < len(v.splits):
            for g in "ab":
                if g in guarantees:
                    result[g] = (faults or ["a split fails"], "a split fails")
        else:
            ends.append(("end", matrix_budget.End(whole, reference)))
            labels = ["window %s to %s" % (a.replace("split after ", ""),
                                             b.replace("split after ", ""))
                      for (a, _), (b, _) in zip(ends, ends[1:])]
        if "b" in guarantees and len(ends) > len(v.splits):
            budgets = matrix_budget.tracer_budgets(texts(v), [e for _, e in ends])
            result["b"] = (matrix_budget.judge_tracers(budgets, labels),
                           "%d windows, worst %.2g of the input"
                           % (len(labels), matrix_budget.worst(budgets)))
        if "a" in guarantees and len(ends) > len(v.splits):
            budgets = matrix_budget.water_budgets(texts(v), [e for _, e in ends])
            result["a"] = (matrix_budget.judge_tracers(budgets, labels),
                           "%d windows, worst %.2g of the input"
                           % (len(labels), matrix_budget.worst(budgets)))
    return result


def judge(name, g, faults):
    """(state, text) of a cell: "holds", "now holds", "expected" or "FAILS"."""
    marks = EXPECTED.get((name, g), [])
    issues = sorted({issue for issue, pattern in marks
                     if any(re.search(pattern, f) for f in faults)})
    unmarked = [f for f in faults if not any(re.search(p, f) for _, p in marks)]
    if not faults:
        return ("now holds", "now holds (marked %s)" % ", ".join(str(i) for i, _ in marks)) \
            if marks \
            else ("holds", "holds")
    if unmarked:
        return "FAILS", "FAILS"
    return "expected", "fails as expected (%s)" % ", ".join(str(i) for i in issues)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--bindir", required=True)
    ap.add_argument("--long", action="store_true")
    ap.add_argument("--only", action="append")
    ap.add_argument("--keep")
    ap.add_argument("--jobs", type=int, default=2)
    ap.add_argument("--guarantee", action="append", choices=("a", "b", "c", "d"),
                    help="check only these guarantees (default: all)")
    a = ap.parse_args()
    variants = [long_form(v) if a.long else v for v in VARIANTS
                if not a.only or v.name in a.only]
    if a.long:
        EXPECTED.update(LONG_EXPECTED)
    if not a.long:
        # The short form gives each variant one OpenMPI and one MPICH cut, in turn, so that every
        # cut of CUTS runs on several variants; the long form runs all four everywhere.
        for i, v in enumerate(VARIANTS):
            v.cuts = [CUTS[i % 2], CUTS[2 + (i // 2) % 2]]
    if a.keep:
        shutil.rmtree(a.keep, ignore_errors=True)
        os.makedirs(a.keep)
    work = a.keep or tempfile.mkdtemp(prefix="matrix_check_")
    results = {}
    try:
        stations = {}
        for kind in ("stations", "daily"):
            stations[kind] = os.path.join(work, "_" + kind)
            subprocess.run(["/usr/bin/python3", os.path.join(TOP, "examples", "make_example.py"),
                            kind, stations[kind]], check=True, stdout=subprocess.DEVNULL)
        with concurrent.futures.ThreadPoolExecutor(a.jobs) as pool:
            jobs = {v.name: pool.submit(variant_cells, a.bindir, v, work, stations,
                                               a.guarantee or "abcd")
                    for v in variants}
            for v in variants:
                results[v.name] = jobs[v.name].result()
                for g in sorted(results[v.name]):
                    faults, what = results[v.name][g]
                    state, text = judge(v.name, g, faults)
                    print("%s %s %s (%s): %s%s" % (
                        "FAIL" if state == "FAILS" else "ok  ", v.name, g, what, text,
                        "".join("\n      " + f for f in faults[:12]) +
                        ("\n      ... %d more" % (len(faults) - 12) if len(faults) > 12 else "")),
                        flush=True)
    finally:
        if not a.keep:
            shutil.rmtree(work, ignore_errors=True)
    unexpected = 0
    print()
    print("| variant | a: water per sub-basin | b: tracer mass per sub-basin | c: restart splits "
          "| d: threads and forced cuts |")
    print("|---|---|---|---|---|")
    for v in variants:
        cells = []
        for g in "abcd":
            if g not in results[v.name]:
                cells.append("-")
                continue
            state, text = judge(v.name, g, results[v.name][g][0])
            unexpected += state == "FAILS"
            cells.append(text)
        print("| %s | %s |" % (v.name, " | ".join(cells)))
    print()
    if unexpected:
        print("%d unmarked cell(s) fail" % unexpected)
        sys.exit(1)
    print("every cell holds or is marked")


if __name__ == "__main__":
    main()
