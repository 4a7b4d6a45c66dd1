#!/usr/bin/python3
"""The example basin with glaciers that melt two and a half times as fast (DDFice/DDFfirn/DDFsnow
20/15/10 in "[ice_firn]") from 1 January to 1 October 01:00, so that the yearly evaluation of 30
September shrinks them: cells that were all glacier become partly glacierized, and their soil
columns join the books with the water the ice pays for them. The smallest glacier (3) melts more
ice in the year than it holds: at the evaluation it vanishes (its cells given up, volume and area
0, a WARNING naming it), and what it gave beyond its ice is booked in gmb_beyond_ice.stat. The
run's water budget (examples/summary.py, from the end of its first hour, which runs alone
beforehand and writes the state the budget starts from) must close to 1e-6 of the precipitation
over the basin and in every sub-basin; the state it writes holds no negative volume and no area
without ice, and a run of the next day from it runs. Then sub-basin 1 without its glaciers over
21 September to 1 October, every snow pack starting a glacier at the evaluation: the budget of
sub-basin 1, where the first glaciers form, closes like the others (new_glaciers).

    glacier_shrink_check.py --bindir <build> [--keep <folder>] [--ddf ICE FIRN SNOW]
"""

import argparse
import os
import re
import shutil
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
TOP = os.path.normpath(os.path.join(HERE, "..", ".."))
sys.path.insert(0, os.path.join(TOP, "examples"))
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


def control(first_step, start=(1, 1), change=faster):
    """The example's control file over 1 January (or start) 01:00 to 1 October 01:00
    (first_step: its first hour alone), changed by change (the degree-day factors of DDF), the
    grids the budget sums (precipitation, baseflow) summed over the run, as the run ends inside a
    month, and the state grids written at the run end (the glacier shares as glaciers_end.grd,
    which the budget reads)."""
    mv = make_variants
    with open(os.path.join(mv.BASIN, "control.txt")) as f:
        text = f.read()
    text = mv.state_writes(text)
    text = mv.replace(text, "outname = glacier_shares.grd", "outname = glaciers_end.grd")
    text = mv.window(text, start, start if first_step else (1, 10), hour=(1, 1))
    text = change(text)
    for line in ("precipitation.grd", "deltagw"):
        m = re.search(r"^(%s\b.*\n)\d+ " % re.escape(line), text, re.MULTILINE)
        if not m:
            sys.exit("examples/basin/control.txt: no write code after %r" % line)
        text = text[:m.start()] + m.group(1) + "13 " + text[m.end():]
    return text


def folder(d, text):
    shutil.rmtree(d, ignore_errors=True)
    os.makedirs(os.path.join(d, "out"))
    for f in os.listdir(make_variants.BASIN):
        if f.endswith(".asc"):
            shutil.copy(os.path.join(make_variants.BASIN, f), d)
    subprocess.run(["/usr/bin/python3", os.path.join(TOP, "examples", "make_example.py"),
                    "stations", d], check=True)
    with open(os.path.join(d, "control.txt"), "w") as f:
        f.write(text)


def run(bindir, d):
    env = dict(os.environ, OMP_NUM_THREADS="2", OMP_WAIT_POLICY="passive")
    p = subprocess.run([os.path.join(bindir, "talvovzo64"), "control.txt"], cwd=d, env=env,
                       stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
    ok = p.returncode == 0 and "reached end of simulation sucessfully" in p.stdout
    check(ok, "%s runs to its end" % d)
    if not ok:
        print(p.stdout[-3000:])
    return ok


def state_glaciers(path):
    """(code, volume, area) of every glacier of the snow model's section of a state file."""
    with open(path) as f:
        return [(int(m.group(1)), float(m.group(2)), float(m.group(3))) for m in
                re.finditer(r"^(-?\d+)\t(\S+)\t(\S+)\(glacier code, volume and area\)$",
                            f.read(), re.MULTILINE)]


def restart(bindir, whole, d):
    """The day after the run whole (1 October 02:00 to 2 October 24:00) from its state: its state
    grids and file copied into the run folder, where the second half of a restart reads them."""
    mv = make_variants
    with open(os.path.join(mv.BASIN, "control.txt")) as f:
        text = f.read()
    folder(d, mv.second_half(faster(mv.window(text, (1, 10), (2, 10), hour=(2, 24)))))
    os.makedirs(os.path.join(d, "out2"))
    out = os.path.join(whole, "out")
    # Every grid, stack and the state file written at the run end (not the statistics and the
    # grids of a period).
    for name in os.listdir(out):
        if os.path.isfile(os.path.join(out, name)) and \
                not name.endswith((".stat", ".sum", ".mit", ".max", ".min", ".txt")):
            shutil.copy(os.path.join(out, name), d)
    shutil.copy(os.path.join(out, "glaciers_end.grd"), os.path.join(d, "glacier_shares.grd"))
    return run(bindir, d)


def budget(whole, first):
    """The water budget of the run whole from the end of the run first: its residual within
    RELATIVE of the precipitation in every sub-basin and over the basin. Returns the Budget, or
    None when it cannot be drawn."""
    out = os.path.join(whole, "out")
    residual = summary.budget(out, os.path.join(first, "out"), quiet=True)
    check(residual is not None, "the water budget of %s can be drawn" % whole)
    if residual is None:
        return None
    b = summary.Budget(out, os.path.join(first, "out"))
    rain = {name: value for name, _, value, _ in b.compute() if name == "precipitation"}
    total = sum(b.km2.values())
    P = rain["precipitation"]
    basin = sum(P[k] * b.km2[k] for k in b.codes) / total
    for k in b.codes + ["basin"]:
        p = basin if k == "basin" else P[k]
        check(abs(residual[k]) <= RELATIVE * p,
              "water budget residual %.7f mm in %s, %.2e of its %.1f mm of precipitation (at "
              "most %g)" % (residual[k], "the basin" if k == "basin" else "sub-basin " + k,
                            residual[k] / p, p, RELATIVE))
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
    folder(whole, control(False))
    if run(bindir, first) and run(bindir, whole):
        start = grid(os.path.join(make_variants.BASIN, "glaciers.asc"))
        # The glacier grid the run wrote at its end, under its own output name.
        end = summary.read_any_grid(os.path.join(whole, "out", "glaciers_end.grd"), len(start))
        freed = [(s, e) for s, e in zip(start, end) if s >= 1 and 0 <= e < 1]
        check(len(freed) > 0, "cells that were all glacier are partly glacierized after the "
              "evaluation (%s)" % ", ".join("%.4f" % e for _, e in freed))
        out = os.path.join(whole, "out")
        b = budget(whole, first)
        # The state at the run's end: no negative ice, no area without ice, the smallest
        # glacier gone with its warning and its water beyond the ice booked.
        glaciers = state_glaciers(os.path.join(out, "soil_state_0"))
        check(len(glaciers) == 3, "the state holds the three glaciers (%s)" % glaciers)
        check(all(v >= 0 and (a <= 0 or v > 0) for _, v, a in glaciers),
              "every glacier volume of the state >= 0, none with area and no ice")
        check(any(code == 3 and v == 0 and a == 0 for code, v, a in glaciers),
              "glacier 3 vanished (volume and area 0)")
        check(any(v > 0 and a > 0 for _, v, a in glaciers), "the other glaciers keep their ice")
        with open(os.path.join(whole, "Talvo_Diag.xml")) as f:
            diagnostics = f.read()
        # Level 2: a warning.
        check('level="2" description= "glacier 3 (sub-basin 2) ran out of ice' in diagnostics,
              "a warning names glacier 3")
        beyond = b.flux("gmb_beyond_ice.stat") if b else None
        check(beyond is not None and beyond.get("2", 0) > 0 and beyond.get("1", 0) == 0,
              "the water glacier 3 gave beyond its ice is booked in its sub-basin (%s mm)"
              % (beyond and beyond.get("2")))
        if restart(bindir, whole, os.path.join(work, "restart")):
            after = state_glaciers(os.path.join(work, "restart", "out2", "soil_state_0"))
            check(all(v >= 0 for _, v, _ in after), "the restart's state holds no negative ice")
    new_glaciers(bindir, work)
    if not a.keep:
        shutil.rmtree(work, ignore_errors=True)
    sys.exit(1 if FAILURES else 0)


if __name__ == "__main__":
    main()
