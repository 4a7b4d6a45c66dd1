#!/usr/bin/python3
"""A basin of one's own, built as a new user builds it, gives the same bytes at every process
count and cut. The basin: the synthetic alpine elevation model of alpine_basin.py (35 x 42 cells
of 200 m, 900 to 2900 m), five sub-basins derived by examples/own_basin/derive.sh (GRASS GIS),
one glacier drawn by examples/own_basin/lake_glaciers.py, the control file filled from
examples/own_basin/template.txt (hourly, with --glaciers), then, as a user would add them from
the example's variants: snow melt by the energy balance, groundwater flow (surface water
interaction 1), two tracers (an evaporating one and a decaying one), and a low snow pack
(GLACIER_START mm) that starts a glacier at the yearly evaluation of 30 September, so that many
cells turn glacier in rows on both sides of every cut.

The run from a cold start on 15 September to the end of 28 September runs once (the threaded
program), writing its state; from that state each setting continues over the evaluation into
October: the threaded program at 1 thread (the reference) and 3 threads, OpenMPI and MPICH at 1
process and at 2, 3 and 4 processes, each at two different forced cuts ("TALVO_PROCESS_WEIGHTS", cuts_check.py),
every cut lying beside new glacier cells. Every output file of the second half (its output
folder, the tracers' grids and statistics among them) must be the same bytes as the reference's.

    own_basin_cuts_check.py --bindir <build> [--long] [--runner ompi|mpich ...] [--keep <folder>]

The short form continues to 1 October 12:00 (the outputs of the faulty cut parted from 1 October
02:00 on); --long continues to the end of 31 October.
"""

import argparse
import numpy
import os
import re
import shutil
import subprocess
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
TOP = os.path.normpath(os.path.join(HERE, "..", ".."))
sys.path.insert(0, HERE)
sys.path.insert(0, os.path.join(TOP, "examples"))
import cuts_check  # noqa: E402  (run, owners, new_glaciers_at_cuts, check, work_folder)
import harness as h  # noqa: E402  (settings, comparisons, the state a variant writes)
import make_variants as mv  # noqa: E402  (the restart recipe, energy-balance snow)
import tracer_check  # noqa: E402  (with_tracers, KINDS)

OWN = os.path.join(TOP, "examples", "own_basin")
# A snow pack above this (mm) at the evaluation starts a glacier (the template's 1000 mm is more
# than half a month of snow gives).
GLACIER_START = 10
# The glacier drawn: half a cell from GLACIER_FROM m, whole cells from GLACIER_FULL m.
GLACIER_FROM, GLACIER_FULL = 2800, 2900
# The forced cuts, as weights (process 0 first; the scan gives the first rows to the highest
# process, so process 0 takes the last cells; 1406 cells): two a process count, uneven. The
# evaluation starts glaciers in rows 1 to 17 and 23 to 42 (none on the main valley's floor); the
# cuts lie in rows 16 and 28 (2 processes), 16 and 28, 11 and 30 (3), 9, 17 and 28, 3, 15 and 31
# (4), and every run checks that each of its cuts lies beside new glacier cells. One process
# runs too.
CUTS = {1: [(1,)],
        2: [(900, 570), (500, 970)],
        3: [(500, 420, 550), (430, 640, 400)],
        4: [(520, 350, 300, 300), (420, 530, 420, 100)]}
FIRST_END = (9, 28)
SHORT_END, LONG_END = ((10, 1), 12), ((10, 31), 24)


def set_line(text, pattern, value):
    """The value at the start of the one line that pattern (the rest of the line) ends."""
    text, n = re.subn(r"^\S+(\s+%s)" % pattern, lambda m: value + m.group(1), text, count=1,
                      flags=re.M)
    if n != 1:
        sys.exit("own_basin_cuts_check.py: no line %r in the control file" % pattern)
    return text


def period(text, start, end):
    """start and end: ((month, day), hour)."""
    for what, ((month, day), hour) in (("start", start), ("end", end)):
        text = set_line(text, "%s hour" % what, str(hour))
        text = set_line(text, "%s day" % what, str(day))
        text = set_line(text, "%s month" % what, str(month))
    return text


def user_changes(text):
    """What the user adds to the filled template from the example's variants."""
    text = mv.snow_energy_body(text)
    text = mv.replace(text, "[groundwater_flow]\n0       switched off",
                      "[groundwater_flow]\n1       switched on")
    text = mv.replace(text, "0       no surface water interaction",
                      "1       surface water interaction 1")
    text = mv.replace(text, "1000 0.25       snow pack",
                      "%-4d 0.25       snow pack" % GLACIER_START)
    return text


def halves(text, end):
    """The first half (cold start to FIRST_END, writing its state, the tracers' grids among it,
    into the run folder) and the second (from that state to end, writing into out2/)."""
    kinds = (tracer_check.KINDS[0], tracer_check.KINDS[2])
    first = h.writes(period(text, ((9, 15), 1), (FIRST_END, 24)))
    # The template's snow storage line words its write code otherwise than the example's.
    first = mv.replace(first, "70                  write code: monthly means "
                       "(out/snow_storage_YYYYMM.mit)",
                       "73                  write code: monthly means and at the run end")
    for name in mv.STATE_NAMES + ["gwhead"]:
        m = re.compile(r"^%s(?=\s)" % re.escape(name), re.M).search(first)
        if m:
            first = first[:m.start()] + "../" + first[m.start():]
    second = period(first.replace("../", ""), ((FIRST_END[0], FIRST_END[1] + 1), 1), end)
    for old, new in mv.STATE_READS:
        second = second.replace(old, new, 1)
    for line, written, read in mv.GRID_STATE:
        if line in text:
            first = mv.replace(first, written, written.replace("outname = ", "outname = ../"))
            second = mv.replace(second, written, read)
    second = mv.replace(second, "0       start heads from the soil model's groundwater table",
                        "1       start heads from the head grids")
    first = h.variant_state(first, h.VARIANT_STATE, "../")
    second = h.variant_state(second, h.VARIANT_STATE)
    return (tracer_check.with_tracers(first, kinds, path="../"),
            tracer_check.with_tracers(second, kinds, path="./"))


def derive(d, lake=()):
    """The basin in the new folder d as a new user makes it: the elevation model, the station
    files, the sub-basins and channels of derive.sh (GRASS GIS), the glacier and, with lake (its
    arguments of lake_glaciers.py --lake), a lake; returns the control file filled from the
    template ("filled.txt"), the lake's code given to the template as its first argument."""
    os.makedirs(d)
    subprocess.run(["/usr/bin/python3", os.path.join(HERE, "alpine_basin.py"), d], check=True)
    subprocess.run(["/usr/bin/python3", os.path.join(TOP, "examples", "make_example.py"),
                    "stations", d], check=True, stdout=subprocess.DEVNULL)
    p = subprocess.run(["grass", "--tmp-location", "XY", "--exec", "bash",
                        os.path.join(OWN, "derive.sh"), "--threshold", "1.0", "dem.asc",
                        "outlets.txt", "."], cwd=d, stdout=subprocess.PIPE,
                       stderr=subprocess.STDOUT)
    if p.returncode != 0:
        print(p.stdout.decode("utf-8", "replace")[-3000:])
        sys.exit("derive.sh failed")
    subprocess.run(["/usr/bin/python3", os.path.join(OWN, "lake_glaciers.py"), d, "--glaciers",
                    str(GLACIER_FROM), str(GLACIER_FULL)]
                   + (["--lake"] + [str(v) for v in lake] if lake else []),
                   check=True, stdout=subprocess.DEVNULL)
    control = os.path.join(d, "filled.txt")
    # The observed discharge's two columns measure the outlets of sub-basins 3 and 5.
    subprocess.run(["/usr/bin/python3", os.path.join(OWN, "fill_template.py"),
                    os.path.join(OWN, "template.txt"), os.path.join(d, "network.txt"), control,
                    "--lat", "47.0", "--lon", "8.0", "--start", "2001-09-15", "--end",
                    "2001-10-31", "--glaciers"]
                   + (["--lake", str(lake[0])] if lake else []) + ["--columns", "3,5"],
                   check=True)
    return control


def build(d, end):
    """The basin's run folder d with its grids, station files and the two halves' control
    files (first.txt, second.txt)."""
    control = derive(d)
    with open(control) as f:
        text = user_changes(f.read())
    for name, t in zip(("first.txt", "second.txt"), halves(text, end)):
        with open(os.path.join(d, name), "w") as f:
            f.write(t)
    os.mkdir(os.path.join(d, "out"))


def run(bindir, d, name, setting=h.SERIAL):
    """Runs the control file name in d under setting, as the run folder's control.txt; None, or
    the failure and the end of what the run printed."""
    shutil.copy(os.path.join(d, name), os.path.join(d, "control.txt"))
    return cuts_check.run(bindir, d, setting)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--bindir", required=True)
    ap.add_argument("--long", action="store_true")
    ap.add_argument("--runner", action="append", choices=("ompi", "mpich"))
    ap.add_argument("--keep", help="run in this folder (made afresh) and keep it")
    a = ap.parse_args()
    runners = a.runner or ["ompi", "mpich"]
    check = cuts_check.check
    work = cuts_check.work_folder(a.keep, "own_basin_cuts_")
    try:
        base = os.path.join(work, "basin")
        build(base, LONG_END if a.long else SHORT_END)
        failure = run(a.bindir, base, "first.txt", h.Setting("serial", 2))
        check(not failure, "talvovzo64 runs the first half (15 to 28 September)")
        if failure:
            print(failure)
            sys.exit(1)
        shutil.rmtree(os.path.join(base, "out"))

        def setting(name, s=h.SERIAL):
            d = os.path.join(work, name)
            shutil.copytree(base, d)
            os.mkdir(os.path.join(d, "out2"))
            return d, run(a.bindir, d, "second.txt", s)

        reference, failure = setting("threads_1")
        check(not failure, "talvovzo64 at 1 thread continues over the evaluation")
        if failure:
            print(failure)
            sys.exit(1)
        # Cells without glacier at the restart that the evaluation made glacier cells.
        before, after = (numpy.nan_to_num(cuts_check.any_grid(os.path.join(reference, f)))
                         for f in ("glacier_shares.grd", "out2/glacier_shares.grd"))
        new = (before <= 0) & (after > 0)
        rows = sorted(set(numpy.nonzero(new)[0] + 1))
        check(new.sum() >= 100, "the evaluation starts glaciers in %d cells (rows %s)"
              % (new.sum(), " ".join(map(str, rows))))
        settings = [("threads_3", h.Setting("serial", 3))] + [
            ("%s_%s" % (r, "_".join(map(str, w))), h.Setting(r, weights=w))
            for r in runners for n in (1, 2, 3, 4) for w in CUTS[n]]
        for name, s in settings:
            weights = s.weights
            what = ("talvovzo64 at %d threads" % s.count if s.program == "serial" else
                    "%s at %d process%s, weights %s" % (
                        h.PROGRAMS[s.program], len(weights),
                        "es" if len(weights) > 1 else "", ",".join(map(str, weights))))
            d, failure = setting(name, s)
            check(not failure, what + ": runs to its end")
            if failure:
                print(failure)
                continue
            if len(weights or ()) > 1:
                own = cuts_check.owners(d, "out2")
                if own is None:
                    check(False, what + ": writes its partition (MPIRegions_0 in out2/)")
                    continue
                # Each cut: the new glacier cells beside a cell on its other side.
                cuts = [cuts_check.new_glaciers_at_cuts(numpy.where(own < 0, -1, own > k), new)
                        for k in range(len(weights) - 1)]
                check(own.max() == len(weights) - 1 and min(cuts) > 0,
                      "%s: bands %s; new glacier cells beside a cell across each cut: %s"
                      % (what, " ".join(h.bands(own)), " ".join(map(str, cuts))))
            names, differ = h.same_bytes(os.path.join(reference, "out2"), os.path.join(d, "out2"))
            check(len(names) > 100 and not differ,
                  "%s: all %d outputs the same bytes as at 1 thread (%d differ: %s)"
                  % (what, len(names), len(differ), " ".join(differ[:8])))
    finally:
        if not a.keep:
            shutil.rmtree(work, ignore_errors=True)
    if cuts_check.FAILURES:
        print("%d failure(s)" % len(cuts_check.FAILURES))
        sys.exit(1)
    print("all checks passed")


if __name__ == "__main__":
    main()
