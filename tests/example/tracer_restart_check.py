#!/usr/bin/python3
"""A whole-program restart with one tracer continues the unbroken run.

    tracer_restart_check.py --bindir <build>

The example (examples/basin/control.txt) with its lake, its groundwater flow model and one
amount-held tracer (rain and snow at 3, the soil at 1, the groundwater at 1), the exchange with
the rivers at surface water interaction 1 (exfiltration; the link-order re-infiltration of 2
refuses tracers), threaded (2 threads):

  - unbroken: 24 to 28 February in one run;
  - restart:  24 to 26 February, writing the state at its end, then 27 to 28 February from it.

Both write at their end every state grid and stack of the restart recipe, the groundwater
heads (with the aquifer's own state files beside them) and every tracer's files (grid code 3),
as 8-byte binary grids. Every grid and stack that both write at the end, and every number of
the state file, must agree within 1e-9 relative. Left out are the outputs that sum or bound
from a run's start (a restart starts them afresh, they are no state): sums and means
(".sum", ".mit"), extremes (".min", ".max"), the tracer that crossed the fixed-head cells
("gwhead_<tracer>_boundary"), the tracer the soil exchanged with the aquifer ("<tracer>aqex")
and the other run sums of the tracer's budget ("<tracer>snin", "<tracer>soro", the budget
files and the like). The window holds snow on the ground at the cut (the snow's and
interception's tracers), rain on the lake and its inflow.

The restart recipe is examples/make_variants.py's (its state grids written into the run folder
by the first half, read by the second), with the groundwater flow's heads written there too and
read back ("1 start heads from the head grids").

A second case carries three tracers below 0 through the layered snow pack into the surface
routing: the surface routing variant (examples/basin/surface_routing.txt) with the layered snow
model (examples/make_variants.py's layered body, its stacks as state), the three tracers of
restart_processes_check.below_zero (start -5, rain -3, min_conc -50), every grid as netCDF,
single-threaded, 21 September 01:00 to 08:00 in one run and split after 05:00. Released snow
water that fills the top soil layers leaves a few 1e-17 mm of excess to the direct runoff, which
the surface routing keeps on the land (as it keeps the remnant of a cell its outflow drained):
that water must carry the concentration it came with, so that the state holds it and the second
half reads it (1533 when a concentration lies below min_conc) and continues the unbroken run in
every output to the byte (run sums aside). The evaporating tracer on the land of both states
(at 05:00 and 08:00) lies within the concentrations it comes with, however little water holds it.
"""

import argparse
import os
import re
import shutil
import sys
import tempfile

import numpy

HERE = os.path.dirname(os.path.abspath(__file__))
TOP = os.path.normpath(os.path.join(HERE, "..", ".."))
sys.path.insert(0, os.path.join(TOP, "examples"))
import make_variants as mv  # noqa: E402  (the example's restart recipe)
sys.path.insert(0, HERE)
import harness as h  # noqa: E402  (run folders, runs, the restart recipe)
import restart_processes_check as rpc  # noqa: E402  (below_zero, the comparison of a restart)

START, CUT, END = (24, 2), (26, 2), (28, 2)
AFTER_CUT = (27, 2)
TOLERANCE = 1e-9
TRACER = ("amo non_radioactive non_evaporating min_conc = 0 max_conc = 100 mg/l soilini = 1 "
          "gwini = 1 statcode = 0 gridcode = 3 path = %s statext = sta gridext = asc\n")
# What the restart must carry: the check fails when one of these is not written by both runs.
REQUIRED = ["theta", "hh", "gwstand", "gwtheta", "gwlevel", "pond", "soiltemp", "snow_solid.grd",
            "is.grd", "gwhead", "gwhead_old", "gwhead_storage", "gwhead_tracer_water",
            "amosnow_.asc", "amointer.asc", "amounsat.asc", "amo1grou.asc"]
# Written at the end but summed or bounded from the run's start (not state).
RUN_SUMS = re.compile(
    r"(\.(sum|mit|min|max)$)|(^gwhead_amo_boundary$)"
    r"|(^amo(aqex|snin|inin|snet|inet|soet|soro|sndc|indc|sodc|rbudget|zbudget)\.)")

FAILURES = []


def check(cond, what):
    print("%s %s" % ("ok  " if cond else "FAIL", what))
    if not cond:
        FAILURES.append(what)


def with_tracer(text, path):
    """One tracer, its grids written at the run end into path; its input at 3."""
    text = mv.replace(text, "[substance_transport]\n0   tracers\n",
                      "[substance_transport]\n1   tracers\n" + TRACER % path)
    count = int(re.search(r"\[standard_grids\]\n(\d+)\n", text).group(1))
    return mv.replace(text, "[standard_grids]\n%d\n" % count,
                      "[standard_grids]\n%d\n" % (count + 1) +
                      "$data//conc.asc concflux_tracer_1_input fillcode = 0 readcode = 0 "
                      "defaultValue = 3\n")


def controls():
    """The control files of the unbroken run and of the two halves."""
    with open(os.path.join(mv.BASIN, "control.txt")) as f:
        base = f.read()
    base = mv.replace(base, "2       surface water interaction 2",
                      "1       surface water interaction 1")
    unbroken = with_tracer(mv.state_writes(mv.window(base, START, END)), "./")
    first = mv.state_writes(mv.window(base, START, CUT))
    for name in mv.STATE_NAMES:
        m = re.compile(r"^%s(?=\s)" % re.escape(name), re.M).search(first)
        first = first[:m.start()] + "../" + first[m.start():]
    first = mv.replace(first, "\ngwhead      heads of layer 1", "\n../gwhead      heads of layer 1")
    first = with_tracer(first, "../")
    second = mv.state_writes(mv.window(base, AFTER_CUT, END))
    for old, new in mv.STATE_READS:
        second = mv.replace(second, old, new)
    second = mv.replace(second, "0       start heads from the soil model's groundwater table "
                        "(1: from the head grids)", "1       start heads from the head grids")
    return unbroken, first, with_tracer(second, "./")


def run(bindir, d, text, what):
    """The control text run in d by the threaded program at 2 threads; whether it ran to its
    end."""
    failure = h.run(bindir, d, "control.txt", text, h.Setting("serial", 2), timeout=600)
    if failure:
        print(failure + "\n" + h.printed(d)[-3000:])
    check(failure is None, "%s runs to its end" % what)
    return failure is None


def worst_difference(a, b):
    """The largest difference of two arrays relative to the larger magnitude (0 where equal)."""
    scale = numpy.maximum(numpy.abs(a), numpy.abs(b))
    diff = numpy.abs(a - b)
    rel = numpy.where(diff == 0, 0.0, diff / numpy.where(scale > 0, scale, 1.0))
    return float(rel.max()) if rel.size else 0.0, int((diff != 0).sum())


def compare_grids(whole, pair):
    names = sorted(n for n in os.listdir(whole)
                   if os.path.isfile(os.path.join(pair, n)) and not RUN_SUMS.search(n)
                   and os.path.getsize(os.path.join(whole, n)) % 8 == 0
                   and not n.endswith((".stat", ".txt", ".sta")) and not n.startswith("soil_state"))
    for n in REQUIRED:
        check(n in names, "%s is written at the end of both runs" % n)
    for n in names:
        a = numpy.fromfile(os.path.join(whole, n), "<f8")
        b = numpy.fromfile(os.path.join(pair, n), "<f8")
        if a.shape != b.shape:
            check(False, "%s: %d values unbroken, %d after the restart" % (n, a.size, b.size))
            continue
        worst, count = worst_difference(a, b)
        check(worst <= TOLERANCE, "%-22s %6d values, %4d differ, largest relative difference "
              "%.3g (at most %g)" % (n, a.size, count, worst, TOLERANCE))


def numbers(path):
    with open(path) as f:
        words = f.read().split()
    values = []
    for w in words:
        try:
            values.append(float(w))
        except ValueError:
            pass
    return numpy.array(values)


def compare_state(whole, pair):
    a, b = numbers(os.path.join(whole, "soil_state_0")), numbers(os.path.join(pair, "soil_state_0"))
    if a.shape != b.shape:
        check(False, "the state files hold %d and %d numbers" % (a.size, b.size))
        return
    worst, count = worst_difference(a, b)
    check(worst <= TOLERANCE, "state file soil_state_0: %d numbers, %d differ, largest relative "
          "difference %.3g (at most %g)" % (a.size, count, worst, TOLERANCE))


# The layered snow case: (day, hour) of September 2001 of its start, the first half's last step
# and the end; the layered snow model's stacks that the restart carries.
LAYERED_START, LAYERED_CUT, LAYERED_END = (21, 1), (21, 5), (21, 8)
LAYERED_STATE = ("swes", "swel", "temperSnow", "thetaSnow", "hhydSnow", "hgeoSnow", "quSnow",
                 "thickSnow", "densSnow", "upperIndexSnow")


def layered_controls():
    """The layered snow case's unbroken run and its two halves: the harness's restart recipe with
    the layered snow model's stacks as state, every grid as netCDF."""
    with open(os.path.join(mv.BASIN, "surface_routing.txt")) as f:
        base = mv.layered_snow_body(f.read())
    # Tracers refuse the link-order re-infiltration of interaction 2.
    base = mv.replace(base, "2       surface water interaction 2",
                      "1       surface water interaction 1")
    start, cut, end = ((9,) + LAYERED_START, (9,) + LAYERED_CUT, (9,) + LAYERED_END)
    unbroken = h.unbroken(h.period(base, start, end), LAYERED_STATE)
    first, second = h.halves(base, start, cut, end, False, LAYERED_STATE)
    unbroken, first, second = (mv.replace(t, "WriteDoubleGrids = 1\n", "WriteNetcdfGrids = 1\n")
                               for t in (unbroken, first, second))
    return tuple(rpc.below_zero(t, path) for t, path in ((unbroken, "./"), (first, "../"),
                                                          (second, "./")))


def land_concentrations(path, tracers=3):
    """(row, column, water in mm, [concentrations]) of every cell of the land block of the
    surface routing's section of the state file at path."""
    with open(path) as f:
        text = f.read()
    cells = []
    for line in text[text.index("[SurfaceRoutingModel]"):].splitlines()[1:]:
        if line.startswith("["):
            break
        words = line.split()
        if len(words) != 11 + tracers:
            continue
        v = [float(w) for w in words]
        if v[0] == int(v[0]) and v[1] == int(v[1]):
            cells.append((int(v[0]), int(v[1]), v[2], v[11:]))
    return cells


def land_within_inputs(path, what):
    """The evaporating tracer (the first of below_zero's, neither decaying nor concentrated by
    evaporation) in the water on the land of every cell of the state file at path lies within
    the concentrations it comes with (the soil's -5, the rain's -3), however little water."""
    cells = [c for c in land_concentrations(path) if c[2] > 0]
    out = [c for c in cells if not -5 - 1e-9 <= c[3][0] <= -3 + 1e-9]
    check(len(cells) > 10 and not out, "%s: the evaporating tracer on the land of %d cells with "
          "water lies within [-5, -3] (outside: %s)"
          % (what, len(cells), ["row %d column %d: %.3g at %.3g mm" % (r, c, v[0], w)
                                for r, c, w, v in out[:4]]))


def layered_case(bindir, work):
    """The layered snow case: the second half reads the state and equals the unbroken run."""
    stations = h.station_files(work)
    unbroken, first, second = layered_controls()
    whole, pair = os.path.join(work, "layered_whole"), os.path.join(work, "layered_pair")
    h.lay_out(whole, stations)
    h.lay_out(pair, stations)
    what = "layered snow, surface routing, three tracers below 0, netCDF"
    for d, name, text, half in ((whole, "control.txt", unbroken, "unbroken"),
                                (pair, "first.txt", first, "first half"),
                                (pair, "second.txt", second, "second half")):
        failure = h.run(bindir, d, name, text)
        check(failure is None, "%s, %s: runs to its end (%s)" % (what, half, failure))
        if failure:
            return
    rpc.equals_unbroken_everywhere(os.path.join(whole, "out"), os.path.join(pair, "out2"),
                                   (LAYERED_CUT[0], LAYERED_CUT[1] + 1), what, True)
    for path, state in ((os.path.join(pair, "soil_state_0"), "the state of the first half"),
                        (os.path.join(whole, "out", "soil_state_0"), "the unbroken run's state")):
        land_within_inputs(path, "%s, %s" % (what, state))


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--bindir", required=True)
    ap.add_argument("--keep", help="run in this folder and keep it")
    ap.add_argument("--layered-only", action="store_true", help="the layered snow case alone")
    a = ap.parse_args()
    unbroken, first, second = controls()
    work = a.keep or tempfile.mkdtemp(prefix="tracer_restart_")
    try:
        whole, pair = os.path.join(work, "whole"), os.path.join(work, "pair")
        if not a.layered_only:
            h.lay_out(whole, h.station_files(work))
            h.lay_out(pair, h.station_files(work))
            if (run(a.bindir, whole, unbroken, "the unbroken run")
                    and run(a.bindir, pair, first, "the first half")
                    and run(a.bindir, pair, second, "the second half from the state")):
                compare_grids(os.path.join(whole, "out"), os.path.join(pair, "out2"))
                compare_state(os.path.join(whole, "out"), os.path.join(pair, "out2"))
        layered_case(a.bindir, work)
    finally:
        if not a.keep:
            shutil.rmtree(work, ignore_errors=True)
    failures = FAILURES + rpc.FAILURES
    if failures:
        print("%d check(s) failed" % len(failures))
        return 1
    print("all checks passed")
    return 0


if __name__ == "__main__":
    sys.exit(main())
