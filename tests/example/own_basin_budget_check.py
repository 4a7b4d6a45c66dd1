#!/usr/bin/python3
"""Guarantees a and b of the matrix (matrix_budget.py) on a basin of one's own: the water and
each tracer's mass per sub-basin close within 1e-6 of the input, by the check's arithmetic from
the basin's own files. The basin is own_basin_cuts_check.py's (alpine_basin.py's elevation
model, five sub-basins derived by examples/own_basin/derive.sh with GRASS GIS, sub-basin 1
draining into 3 and the others into 5: a network unlike the example's; glaciers drawn by
examples/own_basin/lake_glaciers.py; the control file filled from examples/own_basin/template.txt
with the user's changes of own_basin_cuts_check.py: energy-balance snow, groundwater flow), with
what a user adds beside it:

  - a lake (reservoir 1) at the outlet of sub-basin LAKE[0], not the first sub-basin;
  - soil layers of their own: the slopes' sandy loam in SLOPE_LAYERS (thinner layers than the
    loam of the valley floor, so that the basin's cells hold columns of two depths);
  - the water's run sums (matrix_budget.water_outputs).

Three settings run: the matrix's three tracers below 0 (restart_processes_check.below_zero) with
surface water interaction 1 (a and b), the water alone with interaction 2, under which the soil
takes river water from the channels of the network (a), and the tracers again over a shorter
window with two soil and groundwater sub-steps (a and b). In each the split's first half (a cold
start on 21 September to its split, writing its state) and the unbroken run to its end make the
window between them (SETTINGS); every sub-basin's water and every tracer's mass must close in it.

With two sub-steps the rates the columns give the aquifer change within a step; the baseflow
grid's run sum "deltagw.sum" books every sub-step's. Before it took the step-end rate alone, and
the water of sub-basin 4 left 5.3e-5 of its input in that setting (now 7.4e-10).

    own_basin_budget_check.py --bindir <build> [--keep <folder>]
"""

import argparse
import os
import shutil
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
TOP = os.path.normpath(os.path.join(HERE, "..", ".."))
sys.path.insert(0, HERE)
sys.path.insert(0, os.path.join(TOP, "examples"))
import cuts_check  # noqa: E402  (check, run, work_folder)
import harness as h  # noqa: E402  (writes, variant_state: what a run writes at its end)
import make_variants as mv  # noqa: E402  (replace)
import matrix_budget  # noqa: E402  (guarantees a and b)
import own_basin_cuts_check as obc  # noqa: E402  (the basin, period, user_changes)
import restart_processes_check as rpc  # noqa: E402  (below_zero)

# The lake: sub-basin, radius around its outlet (m), depth of its bowl at the outlet (m).
LAKE = (4, 450, 3.0)
# The sandy loam's (soil code 7) layers: 2, 3 and 4 layers (the program takes one layer count
# for every soil type) of 0.1, 0.15 and 0.25 m (1.65 m; the loam keeps 2 m).
SLOPE_LAYERS = "layers = 2 3 4; thickness = 0.1 0.15 0.25;"
# Cold start, and per setting the split's last step and the run's end: ((month, day), hour), and
# the soil and groundwater sub-steps per step. The rain of 21 September falls from 05:00 to
# 08:00, on both sides of the tracers' split; from 25 September 07:00 on the soil of a river cell
# of sub-basin 4 takes water from the river under interaction 2 (the groundwater has fallen below
# the river's bed).
START = ((9, 21), 1)
SETTINGS = (("tracers", True, ((9, 21), 6), ((9, 22), 12), 1),
            ("interaction_2", False, ((9, 25), 6), ((9, 26), 12), 1),
            ("substeps_2", True, ((9, 21), 6), ((9, 21), 18), 2))


def build(d):
    """The basin's grids, station files and filled control file in folder d; the control text
    with the user's changes."""
    control = obc.derive(d, LAKE)
    with open(control) as f:
        text = obc.user_changes(f.read())
    text = mv.replace(text, "7 sandy_loam method = MultipleHorizons; { layers = 2 3 4; "
                      "thickness = 0.1 0.2 0.3;",
                      "7 sandy_loam method = MultipleHorizons; { " + SLOPE_LAYERS)
    # The lake's initial concentrations, one per tracer slot as the tracers' recipe sets them.
    text = mv.replace(text, " C0 = 0 dTmin", " C0 = 0 0 0 0 0 0 0 0 0 dTmin")
    return matrix_budget.water_outputs(text)


def run_text(text, end, tracers, substeps):
    """The control text of a run from the cold start to end with substeps soil and groundwater
    sub-steps that writes at its end every store the budgets read (the restart recipe's state,
    as the matrix's unbroken run); with tracers the matrix's three below 0 and surface water
    interaction 1, else interaction 2."""
    t = h.writes(obc.period(text, START, end))
    t = mv.replace(t, "[soil_surface_groundwater_substeps]\n1\n",
                   "[soil_surface_groundwater_substeps]\n%d\n" % substeps)
    t = mv.replace(t, "70                  write code: monthly means "
                   "(out/snow_storage_YYYYMM.mit)",
                   "73                  write code: monthly means and at the run end")
    t = h.variant_state(t, h.VARIANT_STATE)
    if tracers:
        return rpc.below_zero(t, "./")
    return mv.replace(t, "1       surface water interaction 1",
                      "2       surface water interaction 2")


def budget_setting(bindir, work, base, text, setting, tracers, split, end, substeps):
    """The runs of one setting and its budgets over the window from split to end."""
    check = cuts_check.check
    ends = []
    for name, last in (("split", split), ("unbroken", end)):
        d = os.path.join(work, "%s_%s" % (setting, name))
        shutil.copytree(base, d)
        os.mkdir(os.path.join(d, "out"))
        with open(os.path.join(d, "control.txt"), "w") as f:
            f.write(run_text(text, last, tracers, substeps))
        failure = cuts_check.run(bindir, d)
        check(failure is None, "%s: talvovzo64 runs from the cold start to %02d-%02d %02d:00 (%s)"
              % (setting, last[0][0], last[0][1], last[1], name))
        if failure:
            print(failure)
            return
        ends.append(matrix_budget.End(d, os.path.join(d, "out")))
    whole = run_text(text, end, tracers, substeps)
    basin = matrix_budget.basin_of(whole, ends)
    depths = basin.dz.sum(axis=1)[basin.zones >= 0]
    check(basin.codes == [1, 2, 3, 4, 5] and len(set(basin.downstream.values())) > 1
          and basin.lakes and sorted({round(v, 6) for v in depths}) == [1.65, 2.0]
          and basin.substeps == substeps,
          "%s: the budget reads the basin: sub-basins %s, network %s, lakes %s, soil columns "
          "of %s m, %d sub-step(s), groundwater switch %d with %d layer(s)"
          % (setting, basin.codes,
             " ".join("%d->%d" % kv for kv in sorted(basin.downstream.items())),
             {code: "sub-basin %d" % e for code, (e, _, _) in basin.lakes.items()},
             sorted({round(v, 6) for v in depths}), basin.substeps, basin.gw_switch,
             basin.gw_layers))
    label = "window %02d-%02d %02d:00 to %02d-%02d %02d:00" % (
        split[0][0], split[0][1], split[1], end[0][0], end[0][1], end[1])
    guarantees = [("a: the water", matrix_budget.water_budgets(whole, ends))]
    if tracers:
        guarantees.append(("b: each tracer's mass", matrix_budget.tracer_budgets(whole, ends)))
    for g, budgets in guarantees:
        for (k, what, c), (residual, inflow, terms) in sorted(budgets.items()):
            print("      %s %-5s sub-basin %d: input %12.6g, residual %10.3g%s"
                  % (label, what, c, inflow, residual,
                     ", river to soil %.6g" % terms["river to soil"]
                     if terms.get("river to soil") else ""))
        faults = matrix_budget.judge_tracers(budgets, [label])
        check(len(budgets) >= 5 and not faults,
              "%s: %s per sub-basin closes in %d budgets (worst %.2g of the input)%s"
              % (setting, g, len(budgets), matrix_budget.worst(budgets),
                 "".join("\n      " + f for f in faults)))


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--bindir", required=True)
    ap.add_argument("--keep", help="run in this folder (made afresh) and keep it")
    a = ap.parse_args()
    work = cuts_check.work_folder(a.keep, "own_basin_budget_")
    try:
        base = os.path.join(work, "basin")
        text = build(base)
        for setting in SETTINGS:
            budget_setting(a.bindir, work, base, text, *setting)
    finally:
        if not a.keep:
            shutil.rmtree(work, ignore_errors=True)
    if cuts_check.FAILURES:
        print("%d failure(s)" % len(cuts_check.FAILURES))
        sys.exit(1)
    print("all checks passed")


if __name__ == "__main__":
    main()
