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
import harness as h  # noqa: E402  (run folders, runs)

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


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--bindir", required=True)
    ap.add_argument("--keep", help="run in this folder and keep it")
    a = ap.parse_args()
    unbroken, first, second = controls()
    work = a.keep or tempfile.mkdtemp(prefix="tracer_restart_")
    try:
        whole, pair = os.path.join(work, "whole"), os.path.join(work, "pair")
        h.lay_out(whole, h.station_files(work))
        h.lay_out(pair, h.station_files(work))
        if (run(a.bindir, whole, unbroken, "the unbroken run")
                and run(a.bindir, pair, first, "the first half")
                and run(a.bindir, pair, second, "the second half from the state")):
            compare_grids(os.path.join(whole, "out"), os.path.join(pair, "out2"))
            compare_state(os.path.join(whole, "out"), os.path.join(pair, "out2"))
    finally:
        if not a.keep:
            shutil.rmtree(work, ignore_errors=True)
    if FAILURES:
        print("%d check(s) failed" % len(FAILURES))
        return 1
    print("all checks passed")
    return 0


if __name__ == "__main__":
    sys.exit(main())
