#!/usr/bin/python3
"""examples/summary.py's water budget against the matrix's own arithmetic
(matrix_budget.water_budgets), on every body of the shipped variants (examples/basin/*.txt:
control.txt, snow_energy, canopy_snow, layered_snow, irrigation, surface_routing), hourly and
daily, over a short window. Each case runs the summary's recipe (docs/water-budget.md): the
first step alone from the cold start, then the run from the same cold start; both write the
matrix's run sums and the restart state at their end, so the matrix closes the same window from
full-precision grids (within 1e-6 of the precipitation). The summary reads statistics of five
decimals and the snow cover's of three, so per sub-basin its residual must lie within DIGITS of
the matrix's; a term it books wrongly on one step length or body (a linear storage discounted
with another step, a store read as a mean) shows as a residual beyond that.

With two soil sub-steps (the example hourly) the summary's soil line must say that its change is
approximate.

    summary_budget_check.py --bindir <build> [--keep <folder>] [--only <body>|substeps ...]
"""

import argparse
import concurrent.futures
import os
import shutil
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
TOP = os.path.normpath(os.path.join(HERE, "..", ".."))
sys.path.insert(0, HERE)
sys.path.insert(0, os.path.join(TOP, "examples"))
import cuts_check  # noqa: E402  (check, work_folder)
import example_check  # noqa: E402  (run_sums)
import harness as h  # noqa: E402  (station files, runs, period, the state at the run end)
import make_variants as mv  # noqa: E402  (the variants' bodies, daily steps)
import matrix_budget  # noqa: E402  (the matrix's water budget)
import summary  # noqa: E402

# Two ends of three decimals (the snow cover, 0.0005 mm each) and the other stores' five.
DIGITS = 0.0012
# (body, hourly window, daily window): windows (month, day, hour) from the cold start's first
# step to the run's end; the snow models in late January, irrigation in July, the surface
# routing in late September (as their variants run).
BODIES = (
    ("control", ((1, 31, 1), (2, 1, 12)), ((1, 31, 24), (2, 2, 24))),
    ("snow_energy", ((1, 31, 1), (2, 1, 12)), ((1, 31, 24), (2, 2, 24))),
    ("canopy_snow", ((1, 31, 1), (2, 1, 12)), ((1, 31, 24), (2, 2, 24))),
    ("layered_snow", ((1, 31, 1), (2, 1, 12)), ((1, 31, 24), (2, 2, 24))),
    ("irrigation", ((7, 1, 1), (7, 2, 12)), ((7, 1, 24), (7, 3, 24))),
    ("surface_routing", ((9, 21, 1), (9, 22, 12)), ((9, 21, 24), (9, 23, 24))),
)
# Beside them the example with two soil sub-steps: sb_2.stat then holds the mean of a step's
# sub-steps, not the water at its end, so the summary cannot book the soil's change exactly; its
# soil line must say so.
SUBSTEPS = ("control, 2 soil sub-steps", ((9, 21, 1), (9, 22, 12)))


def body_text(body, daily):
    with open(os.path.join(h.BASIN, "control.txt")) as f:
        text = f.read()
    if body == "surface_routing":
        text = mv.replace(text, "[SurfaceRoutingModel]\n0       switched off (1: on)\n",
                          "[SurfaceRoutingModel]\n1       switched on\n")
        text = mv.without_glaciers(text)
    elif body != "control":
        text = getattr(mv, body + "_body")(text)
    # Daily steps after the body, so that its sections' steps turn daily too.
    return mv.daily(text) if daily else text


def case(bindir, work, body, daily, window, substeps=1):
    """Runs the case; (label, faults, lines to print)."""
    label = "%s %s" % (body, "daily" if daily else "hourly")
    text = body_text(body.split(",")[0], daily)
    if substeps > 1:
        text = mv.replace(text, "[soil_surface_groundwater_substeps]\n1",
                          "[soil_surface_groundwater_substeps]\n%d" % substeps)
    stations = h.station_files(work, "daily" if daily else "stations")
    # The summary's recipe sums the precipitation and the baseflow over the run (write code 13),
    # the matrix over the year, read from the state's open sums: one grid line holds one write
    # code, so each end is run twice, once for each.
    ends, texts, shown_ends = [], [], []
    for name, last in (("first", window[0]), ("run", window[1])):
        period = h.unbroken(h.period(text, window[0], last))
        for kind, t in (("summary", example_check.run_sums(period)),
                        ("matrix", matrix_budget.water_outputs(period))):
            d = os.path.join(work, label.replace(" ", "_"), name + "_" + kind)
            h.lay_out(d, stations)
            if body == "irrigation":
                mv.irrigation_grid(d)
            failed = h.run(bindir, d, "control.txt", t, h.Setting("serial", 2))
            if failed:
                return label, ["%s (%s): %s" % (name, kind, failed)], []
            end = matrix_budget.End(d, os.path.join(d, "out"))
            if kind == "matrix":
                ends.append(end)
                texts.append(t)
            else:
                shown_ends.append(end)
    matrix = matrix_budget.water_budgets(texts[1], ends)
    shown = summary.budget(shown_ends[1].out, shown_ends[0].out, quiet=True)
    faults, lines = [], []
    if shown is None:
        return label, ["the summary prints no budget"], []
    if substeps > 1:
        shown_budget = summary.Budget(shown_ends[1].out, shown_ends[0].out)
        soil = [what for name, _, _, what in shown_budget.compute() if name == "soil"]
        said = bool(soil) and "approximate" in soil[0]
        return label, [] if said else ["the soil line does not say it is approximate: %s"
                                       % soil], ["      %s: the soil line: %s" % (label, soil)]
    for (_, _, c), (residual, rain, _) in sorted(matrix.items()):
        mine = shown.get(str(c))
        lines.append("      %-22s sub-basin %d: precipitation %8.4f mm, summary %10.6f, "
                     "matrix %10.2g" % (label, c, rain, mine if mine is not None else
                                        float("nan"), residual))
        if mine is None or abs(mine - residual) > DIGITS or \
                abs(residual) > matrix_budget.TOLERANCE * max(rain, 1.0):
            faults.append("%s sub-basin %d: summary %s mm against the matrix's %.2g"
                          % (label, c, mine, residual))
    return label, faults, lines


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--bindir", required=True)
    ap.add_argument("--keep", help="run in this folder (made afresh) and keep it")
    ap.add_argument("--only", nargs="*", help="cases by body name")
    a = ap.parse_args()
    work = cuts_check.work_folder(a.keep, "summary_budget_")
    cases = [(body, daily, windows[daily]) for body, *windows in BODIES
             for daily in (False, True) if not a.only or body in a.only]
    if not a.only or "substeps" in a.only:
        cases.append((SUBSTEPS[0], False, SUBSTEPS[1], 2))
    h.station_files(work, "stations")
    h.station_files(work, "daily")
    try:
        with concurrent.futures.ThreadPoolExecutor(2) as pool:
            results = list(pool.map(lambda c: case(a.bindir, work, *c), cases))
        for label, faults, lines in results:
            print("\n".join(lines))
            what = ("its soil line says the change is approximate" if "sub-steps" in label
                    else "the summary's budget lies within %g mm of the matrix's in every "
                    "sub-basin" % DIGITS)
            cuts_check.check(not faults, "%s: %s%s" % (label, what, "".join(
                "\n      " + f for f in faults)))
    finally:
        if not a.keep:
            shutil.rmtree(work, ignore_errors=True)
    if cuts_check.FAILURES:
        print("%d failure(s)" % len(cuts_check.FAILURES))
        sys.exit(1)
    print("all checks passed")


if __name__ == "__main__":
    main()
