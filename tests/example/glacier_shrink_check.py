#!/usr/bin/python3
"""The example basin with glaciers that melt two and a half times as fast (DDFice/DDFfirn/DDFsnow
20/15/10 in "[ice_firn]") from 1 January to the end of 30 September, the step of the yearly
evaluation, so that the evaluation shrinks them: cells that were all glacier become partly
glacierized, and their soil columns join the books with the water the ice pays for them. The
smallest glacier (3) runs out of ice within the summer: its melt stops there (it keeps back the
water of the ground under it), and at the evaluation it vanishes (its cells given up, volume and
area 0, a WARNING naming it and the water of the ground it left, which its last ice and its
sub-basin's glacier runoff storages pay). No water comes from beyond the ice: gmb_beyond_ice.stat
holds 0. The run's water budget (examples/summary.py, from the end of its first hour, which runs
alone beforehand and writes the state the budget starts from) must close to 1e-6 of the
precipitation over the basin and in every sub-basin; the state it writes holds no negative
volume and no area without ice. The run ends on the evaluation's step: a restart from its state
over 1 and 2 October books the vanished glacier's balance in its first step and closes its
budget from that state the same way, to 1e-6 of the water that left (no rain fell): the
aquifer's rate of the evaluation's step goes with the shares before it, the restart's own with
the shares it read (before, the budget weighted them all with the shares of 1 January: +0.072
and +0.054 mm). Then sub-basin 1 without its glaciers over 21 September to
1 October, every snow pack starting a glacier at the evaluation: the budget of sub-basin 1,
where the first glaciers form, closes like the others (new_glaciers).

    glacier_shrink_check.py --bindir <build> [--keep <folder>] [--ddf ICE FIRN SNOW]
"""

import argparse
import os
import re
import shutil
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
TOP = os.path.normpath(os.path.join(HERE, "..", ".."))
sys.path.insert(0, os.path.join(TOP, "examples"))
sys.path.insert(0, HERE)
import example_check  # noqa: E402  (run_sums)
import harness as h  # noqa: E402  (run folders, runs)
import make_variants  # noqa: E402
import summary  # noqa: E402

FAILURES = []
RELATIVE = 1e-6
# DDFice, DDFfirn, DDFsnow (mm/(d K)).
DDF = ["20.0", "15.0", "10.0"]


def check(cond, what):
    print(("ok:   " if cond else "FAIL: ") + what)
    if not cond:
        FAILURES.append(what)


def faster(text):
    """The degree-day factors of the ice, firn and glacier snow of DDF."""
    mv = make_variants
    text = mv.replace(text, "8.0     DDFice", "%s    DDFice" % DDF[0])
    text = mv.replace(text, "6.0     DDFfirn", "%s    DDFfirn" % DDF[1])
    return mv.replace(text, "4.0     DDFsnow", "%s     DDFsnow" % DDF[2])


def control(first_step, start=(1, 1), change=faster, end=((1, 10), 1)):
    """The example's control file over 1 January (or start) 01:00 to end ((day, month), hour;
    1 October 01:00), first_step: its first hour alone, changed by change (the degree-day
    factors of DDF), the grids the budget sums summed over the run, and the state grids written
    at the run end (the glacier shares as glaciers_end.grd, which the budget reads)."""
    mv = make_variants
    with open(os.path.join(mv.BASIN, "control.txt")) as f:
        text = f.read()
    text = mv.state_writes(text)
    text = mv.replace(text, "outname = glacier_shares.grd", "outname = glaciers_end.grd")
    text = mv.window(text, start, start if first_step else end[0],
                     hour=(1, 1 if first_step else end[1]))
    text = change(text)
    return sums_over_run(text)


# The grids the budget sums (precipitation, baseflow) summed over the run, as the run ends inside
# a month.
sums_over_run = example_check.run_sums


def folder(d, text, kind="stations", grids=None):
    """The run folder d afresh (h.lay_out: the example's grids, the station files of kind, then
    grids(d) changes what it needs) with the control text text as control.txt."""
    shutil.rmtree(d, ignore_errors=True)
    h.lay_out(d, h.station_files(os.path.dirname(d), kind), prepare=grids)
    with open(os.path.join(d, "control.txt"), "w") as f:
        f.write(text)


def run(bindir, d, check=check):
    """The control.txt of the run folder d run by the threaded program at 2 threads, checked (by
    check) to run to its end; whether it did."""
    with open(os.path.join(d, "control.txt")) as f:
        failure = h.run(bindir, d, "control.txt", f.read(), h.Setting("serial", 2))
    check(failure is None, "%s runs to its end" % d)
    if failure:
        print(failure + "\n" + h.printed(d)[-3000:])
    return failure is None


def state_glaciers(path):
    """(code, volume, area) of every glacier of the snow model's section of a state file."""
    with open(path) as f:
        return [(int(m.group(1)), float(m.group(2)), float(m.group(3))) for m in
                re.finditer(r"^(-?\d+)\t(\S+)\t(\S+)\(glacier code, volume and area\)$",
                            f.read(), re.MULTILINE)]


def restart(bindir, whole, d):
    """1 and 2 October after the run whole, which ends on the evaluation's step, from its state:
    its state grids and file copied into the run folder, where the second half of a restart reads
    them; the glacier shares it reads written at its end as glaciers_end.grd for the budget."""
    mv = make_variants
    with open(os.path.join(mv.BASIN, "control.txt")) as f:
        text = f.read()
    text = mv.second_half(faster(mv.window(text, (1, 10), (2, 10), hour=(1, 24))))
    read = "glacier_shares.grd GlacierizedCells fillcode = 0 readcode = 1 writecode = 3\n"
    text = mv.replace(text, read, read[:-1] + " outname = glaciers_end.grd\n")
    folder(d, sums_over_run(text))
    out = os.path.join(whole, "out")
    # Every grid, stack and the state file written at the run end (not the statistics and the
    # grids of a period).
    for name in os.listdir(out):
        if os.path.isfile(os.path.join(out, name)) and \
                not name.endswith((".stat", ".sum", ".mit", ".max", ".min", ".txt")):
            shutil.copy(os.path.join(out, name), d)
    shutil.copy(os.path.join(out, "glaciers_end.grd"), os.path.join(d, "glacier_shares.grd"))
    return run(bindir, d)


def budget(whole, first, out="out"):
    """The water budget of the run whole (its output folder out) from the end of the run first:
    its residual within RELATIVE of the precipitation in every sub-basin and over the basin
    (of the water that left through evaporation, the outlets and the abstractions where no
    precipitation fell). Returns the Budget, or None when it cannot be drawn."""
    out = os.path.join(whole, out)
    residual = summary.budget(out, os.path.join(first, "out"), quiet=True)
    check(residual is not None, "the water budget of %s can be drawn" % whole)
    if residual is None:
        return None
    b = summary.Budget(out, os.path.join(first, "out"))
    terms = {name: value for name, _, value, _ in b.compute()}
    total = sum(b.km2.values())
    left = ("evapotranspiration", "glacier snow evaporation", "outlet discharge", "abstractions")
    for k in b.codes + ["basin"]:
        def value(name):
            v = terms.get(name) or {}
            if k == "basin":
                return sum(v.get(c, 0.0) * b.km2[c] for c in b.codes) / total
            return v.get(k, 0.0)
        p, what = value("precipitation"), "precipitation"
        if p <= 0:
            p, what = sum(value(name) for name in left), "water that left it"
        check(p > 0 and abs(residual[k]) <= RELATIVE * p,
              "water budget residual %.7f mm in %s, %.2e of its %.1f mm of %s (at most %g)"
              % (residual[k], "the basin" if k == "basin" else "sub-basin " + k,
                 residual[k] / p if p else float("nan"), p, what, RELATIVE))
    return b


def without_glaciers_in_subbasin_1(d):
    """The run folder d's glacier grids without the glaciers of sub-basin 1 (zone code 1)."""
    with open(os.path.join(d, "zones.asc")) as f:
        zones = f.read().split("\n")
    for name, value in (("glaciers.asc", "0"), ("glacier_codes.asc", "-9999")):
        path = os.path.join(d, name)
        with open(path) as f:
            lines = f.read().split("\n")
        for r in range(6, min(len(lines), len(zones))):
            z = zones[r].split()
            lines[r] = " ".join(value if k < len(z) and z[k] == "1" else w
                                for k, w in enumerate(lines[r].split()))
        with open(path, "w") as f:
            f.write("\n".join(lines))


def new_glaciers(bindir, work):
    """Sub-basin 1 without its glaciers, 21 September to 1 October 01:00, every snow pack above 0
    mm starting a glacier at the yearly evaluation: sub-basin 1 gets its first glaciers, and its
    budget over the window, the evaluation's step among it, closes within RELATIVE of its
    precipitation like the others (before, the soil added its runoff of that step to the
    runoff of the step before in the sub-basin's Qg: -0.40 mm)."""
    def change(text):
        return make_variants.replace(text, "1000 0.25       snow pack", "0 0.25          snow pack")
    first, whole = os.path.join(work, "new_first"), os.path.join(work, "new_run")
    for d, step in ((first, True), (whole, False)):
        folder(d, control(step, (21, 9), change))
        without_glaciers_in_subbasin_1(d)
    if not (run(bindir, first) and run(bindir, whole)):
        return
    with open(os.path.join(first, "out", "soil_state_0")) as f:
        before = f.read()
    with open(os.path.join(whole, "out", "soil_state_0")) as f:
        after = f.read()
    cells = r"^1\t(\S+)\(TG code and glacierized cells\)$"
    check(float(re.search(cells, before, re.MULTILINE).group(1)) == 0 and
          float(re.search(cells, after, re.MULTILINE).group(1)) > 0,
          "sub-basin 1 had no glacier and has one after the evaluation")
    budget(whole, first)


def vanished_ice(whole):
    """The WARNING of glacier 3 at the evaluation: the water of the ground it left is paid by its
    last ice, at least 0 (its melt took no ice it did not have), and by the glacier runoff
    storages, a small rest (the ground under its partly covered cells took in water after its
    melt stopped); the sums the step after the evaluation books are in the state."""
    with open(os.path.join(whole, "Talvo_Diag.xml")) as f:
        diagnostics = f.read()
    # Level 2: a warning.
    m = re.search(r'level="2" description= "glacier 3 \(sub-basin 2\) ran out of ice and '
                  r'vanishes at the yearly evaluation: its cells are given up; the ground it left '
                  r'takes (\S+) m3 of water, its last ice pays (\S+) m3, and the meltwater of the '
                  r"sub-basin&apos;s glacier runoff storages the rest \((\S+) m3\)", diagnostics)
    check(m is not None, "a warning names glacier 3 and the water of the ground it left")
    if m:
        ground, ice, rest = (float(v) for v in m.groups())
        check(ice >= 0 and abs(ground - ice - rest) <= 1e-5 * ground and
              abs(rest) <= 0.05 * ground,
              "its last ice (%g m3, not below 0) and the storages (%g m3) pay the ground (%g m3)"
              % (ice, rest, ground))
    with open(os.path.join(whole, "out", "soil_state_0")) as f:
        lines = re.findall(r"^2\t(\S+)\t(\S+)\(TG code, balance of the vanished glaciers",
                           f.read(), re.MULTILINE)
    check(len(lines) == 1 and float(lines[0][0]) < 0,
          "the state holds the balance glacier 3 took along for the step after (%s)" % lines)
    return [float(v) for v in lines[0]] if len(lines) == 1 else None


def first_line(restarted, state):
    """The restart books in its first step (1 October 01:00) what the state holds for sub-basin
    2 (state: its two sums over the sub-basin's cells), as the unbroken run does in that step,
    and nothing in sub-basin 1 or later; the water beyond the ice the runoff storages paid, 0."""
    with open(os.path.join(restarted, "zones.asc")) as f:
        zones = [w for line in f.read().split("\n")[6:] for w in line.split()]
    cells = zones.count("2")
    for name, k in (("gmb_vanished.stat", 0), ("gmb_beyond_ice.stat", 1)):
        with open(os.path.join(restarted, "out2", name)) as f:
            rows = [line.split() for line in f if re.match(r"2001\s", line)]
        want = state[k] / cells if state and k == 0 else 0.0
        got = [(r[:4], float(r[4]), float(r[5])) for r in rows]
        check(len(got) > 1 and got[0][0] == ["2001", "10", "1", "1"] and got[0][1] == 0 and
              abs(got[0][2] - want) <= 1e-5 * max(1.0, abs(want)) and
              all(a == 0 and b == 0 for _, a, b in got[1:]),
              "the restart's %s books %.5f mm in sub-basin 2 in its first step only (%s)"
              % (name, want, got[:2]))


def grid(path):
    with open(path) as f:
        return [float(v) for line in f.read().split("\n")[6:] for v in line.split()]


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--bindir", required=True)
    ap.add_argument("--keep")
    ap.add_argument("--ddf", nargs=3)
    a = ap.parse_args()
    if a.ddf:
        DDF[:] = a.ddf
    bindir = os.path.abspath(a.bindir)
    work = a.keep or tempfile.mkdtemp(prefix="glacier_shrink_")
    first, whole = os.path.join(work, "first"), os.path.join(work, "run")
    folder(first, control(True))
    folder(whole, control(False, end=((30, 9), 24)))
    if run(bindir, first) and run(bindir, whole):
        start = grid(os.path.join(make_variants.BASIN, "glaciers.asc"))
        # The glacier grid the run wrote at its end, under its own output name.
        end = summary.read_any_grid(os.path.join(whole, "out", "glaciers_end.grd"), len(start))
        freed = [(s, e) for s, e in zip(start, end) if s >= 1 and 0 <= e < 1]
        check(len(freed) > 0, "cells that were all glacier are partly glacierized after the "
              "evaluation (%s)" % ", ".join("%.4f" % e for _, e in freed))
        out = os.path.join(whole, "out")
        budget(whole, first)
        # The state at the run's end: no negative ice, no area without ice, the smallest
        # glacier gone with its warning.
        glaciers = state_glaciers(os.path.join(out, "soil_state_0"))
        check(len(glaciers) == 3, "the state holds the three glaciers (%s)" % glaciers)
        check(all(v >= 0 and (a <= 0 or v > 0) for _, v, a in glaciers),
              "every glacier volume of the state >= 0, none with area and no ice")
        check(any(code == 3 and v == 0 and a == 0 for code, v, a in glaciers),
              "glacier 3 vanished (volume and area 0)")
        check(any(v > 0 and a > 0 for _, v, a in glaciers), "the other glaciers keep their ice")
        state = vanished_ice(whole)
        restarted = os.path.join(work, "restart")
        if restart(bindir, whole, restarted):
            after = state_glaciers(os.path.join(restarted, "out2", "soil_state_0"))
            check(all(v >= 0 for _, v, _ in after), "the restart's state holds no negative ice")
            first_line(restarted, state)
            # Its budget from the state of the run that ended on the evaluation: the rate the
            # aquifer computed in that step goes with the shares before the evaluation, the
            # restart's own with the shares it read.
            budget(restarted, whole, "out2")
    new_glaciers(bindir, work)
    if not a.keep:
        shutil.rmtree(work, ignore_errors=True)
    sys.exit(1 if FAILURES else 0)


if __name__ == "__main__":
    main()
