#!/usr/bin/python3
"""netCDF grids the same from every program and across a restart.

The example (examples/basin/control.txt) with three tracers below 0
(restart_processes_check.below_zero), surface water interaction 1, every grid and stack written
as netCDF ("WriteNetcdfGrids = 1") and the state of the restart recipe of
examples/make_variants.py, over 30 September 01:00 to 1 October 03:00 (the month's end, when
the month grids are written, inside):

- the threaded program and each MPI program at two processes write every output with the same
  bytes;
- in the period grids of each (sums, means, minima and maxima over the run and the month:
  "<name>.sum.nc", "<name>_200109.sum.nc", "<name>.max.nc", ...) every cell outside the basin
  (nodata in zones.asc) holds the variable's "missing_value", which netCDF4 masks, and the
  grid's nodata value -9999; ncdump reads every netCDF file;
- the run split after 30 September 24:00, its state written and read as netCDF, continues the
  unbroken run: every output of the second half the same bytes (its dated lines from its first
  step on; the run's sums, means and extremes aside, which start with the run). The snow of
  that day leaves the non-evaporating tracer's snow store at -0 in a few cells (a concentration
  below 0 times no water), which the state must give back with its sign;
- the same split of a run started cold at 30 September 21:00 (LATE_START), whose tracers'
  flow-time-zone sums at the cut are totals a double does not hold: the state must give back
  their exact parts.

    netcdf_programs_check.py --bindir <build> [--runner ompi|mpich ...] [--keep <folder>]
"""

import argparse
import concurrent.futures
import os
import re
import shutil
import subprocess
import sys
import tempfile

import netCDF4
import numpy

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
import harness as h  # noqa: E402  (run folders, runs, comparisons)
from harness import BASIN, PROGRAMS, mv  # noqa: E402
import restart_processes_check as rpc  # noqa: E402  (below_zero, check)
from restart_processes_check import FAILURES, check  # noqa: E402

# (day, month, hour) of 2001: the unbroken run's first and last step, the first half's last and
# the second half's first.
START, CUT, AFTER, END = (30, 9, 1), (30, 9, 24), (1, 10, 1), (1, 10, 3)
LATE_START = (30, 9, 21)
# Sums, means, minima and maxima over a period, as netCDF.
PERIOD = re.compile(r"\.(sum|mit|min|max)\.nc$")

def controls(start=START):
    """The unbroken run from start and the two halves of the restart recipe
    (make_variants.first_half and second_half), split after CUT, with the tracers below 0, their
    state and the groundwater heads carried, and every grid and stack written as netCDF."""
    with open(os.path.join(BASIN, "control.txt")) as f:
        text = f.read()
    # Tracers refuse the link-order re-infiltration of interaction 2.
    text = mv.replace(text, "2       surface water interaction 2:",
                      "1       surface water interaction 1:")
    whole = mv.state_writes(mv.window(text, start[:2], END[:2], hour=(start[2], END[2])))
    first = mv.first_half(mv.window(text, start[:2], CUT[:2], hour=(start[2], CUT[2])))
    second = mv.second_half(mv.window(text, AFTER[:2], END[:2], hour=(AFTER[2], END[2])))
    whole, first, second = (mv.replace(t, "WriteDoubleGrids = 1\n", "WriteNetcdfGrids = 1\n")
                            for t in (whole, first, second))
    return (rpc.below_zero(whole, "./"), rpc.below_zero(first, "../"),
            rpc.below_zero(second, "./"))


def outside_basin():
    """The cells outside the basin (zones.asc nodata) as a mask over (x, y), the layout of the
    grids the programs write."""
    with open(os.path.join(BASIN, "zones.asc")) as f:
        words = f.read().split()
    head = dict(zip((w.lower() for w in words[0:12:2]), words[1:12:2]))
    zones = numpy.array([float(v) for v in words[12:]]).reshape(int(head["nrows"]),
                                                                 int(head["ncols"]))
    return (zones == float(head["nodata_value"])).T


def nodata_outside(out, outside, what):
    """Every period grid in out: nodata (the variable's missing_value, -9999) in every cell
    outside the basin, masked by netCDF4; ncdump reads every netCDF file."""
    names = sorted(n for n in os.listdir(out) if n.endswith(".nc"))
    unread = [n for n in names if subprocess.run(["ncdump", "-h", os.path.join(out, n)],
                                                 stdout=subprocess.DEVNULL,
                                                 stderr=subprocess.DEVNULL).returncode != 0]
    check(len(names) > 40 and not unread, "%s: ncdump reads all %d netCDF files (not: %s)"
          % (what, len(names), unread[:5]))
    periods = [n for n in names if PERIOD.search(n)]
    bad = []
    for n in periods:
        with netCDF4.Dataset(os.path.join(out, n)) as d:
            for var in d.variables.values():
                if var.dimensions != ("t", "x", "y"):
                    continue
                masked = var[:]
                var.set_auto_mask(False)
                raw = var[:]
                cells = raw[:, outside]
                if var.getncattr("missing_value") != -9999 or \
                        not numpy.all(cells == -9999) or \
                        not numpy.all(numpy.ma.getmaskarray(masked)[:, outside]):
                    bad.append("%s (%s: %d of %d cells outside the basin hold %s)" % (
                        n, var.name, numpy.count_nonzero(cells != -9999), cells.size,
                        sorted(set(cells[cells != -9999].tolist()))[:3]))
    kinds = {k for n in periods for k in ("_2001", ".sum", ".max", ".min") if k in n}
    check(len(kinds) == 4 and not bad, "%s: the %d period grids (month and run sums, minima, "
          "maxima) hold the missing value -9999 in the %d cells outside the basin (not: %s)"
          % (what, len(periods), numpy.count_nonzero(outside), bad[:5]))


def same_bytes(a, b, what):
    names, differ = h.same_bytes(a, b)
    check(len(names) > 40 and not differ, "%s: all %d outputs the same bytes as the threaded "
          "program's (differ: %s)" % (what, len(names), differ[:10]))


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--bindir", required=True)
    ap.add_argument("--runner", action="append", choices=("ompi", "mpich"))
    ap.add_argument("--keep", help="run in this (new) folder and keep it")
    a = ap.parse_args()
    runners = a.runner or []
    whole, first, second = controls()
    late = controls(LATE_START)
    work = a.keep or tempfile.mkdtemp(prefix="netcdf_programs_")
    try:
        if a.keep:
            os.makedirs(work)
        stations = h.station_files(work)
        folder = lambda name: os.path.join(work, name)  # noqa: E731

        def unbroken(program, label=None, text=whole):
            label = label or program
            h.lay_out(folder(label), stations, speed_file=True)
            return h.outcome(a.bindir, folder(label), "control.txt", text,
                             h.Setting(program, 1 if program == "serial" else 2))

        def split(label="split", texts=(first, second)):
            h.lay_out(folder(label), stations, speed_file=True)
            code, out = h.outcome(a.bindir, folder(label), "first.txt", texts[0])
            return (code, out) if code else h.outcome(a.bindir, folder(label), "second.txt",
                                                      texts[1])

        with concurrent.futures.ThreadPoolExecutor(2) as pool:
            jobs = {p: pool.submit(unbroken, p) for p in ["serial"] + runners}
            jobs["split"] = pool.submit(split)
            jobs["late"] = pool.submit(unbroken, "serial", "late", late[0])
            jobs["late_split"] = pool.submit(split, "late_split", late[1:])
            ran = {}
            what = dict(PROGRAMS, split="the split", late="the run from 21:00",
                        late_split="the split of the run from 21:00")
            for label, job in jobs.items():
                code, out = job.result()
                ran[label] = code == 0 and "reached end of simulation sucessfully" in out
                check(ran[label], "%s: exits 0 (got %s)" % (what[label], code),
                    None if ran[label] else out)
        outside = outside_basin()
        reference = os.path.join(folder("serial"), "out")
        if ran["serial"]:
            nodata_outside(reference, outside, PROGRAMS["serial"])
        for runner in runners:
            if ran["serial"] and ran[runner]:
                out = os.path.join(folder(runner), "out")
                nodata_outside(out, outside, PROGRAMS[runner] + " at 2 processes")
                same_bytes(reference, out, PROGRAMS[runner] + " at 2 processes")
        if ran["serial"] and ran["split"]:
            names, differ = h.continues_state(reference, os.path.join(folder("split"), "out2"),
                                              (AFTER[1], AFTER[0], AFTER[2]))
            check(len(names) > 40 and not differ,
                  "split after 30 September 24:00 (netCDF state): all %d outputs of the second "
                  "half equal the unbroken run's (differ: %s)" % (len(names), differ[:10]))
        if ran["late"] and ran["late_split"]:
            names, differ = h.continues_state(os.path.join(folder("late"), "out"),
                                              os.path.join(folder("late_split"), "out2"),
                                              (AFTER[1], AFTER[0], AFTER[2]))
            check(len(names) > 40 and not differ,
                  "the run from 30 September 21:00 split after 24:00 (netCDF state): all %d "
                  "outputs of the second half equal the unbroken run's (differ: %s)"
                  % (len(names), differ[:10]))
    finally:
        if not a.keep:
            shutil.rmtree(work, ignore_errors=True)
    print("%d failed" % len(FAILURES))
    sys.exit(1 if FAILURES else 0)


if __name__ == "__main__":
    main()
