#!/usr/bin/python3
"""The example basin run unbroken against the same period cut in two: the first half writes its
state, the second continues from it (the restart pair of examples/make_variants.py, cut
elsewhere). Every file the second half writes must equal the unbroken run's, its statistics and
other dated lines (discharge, reservoir, points) line for line from the first step after the
cut on, the daily sums of etp.stat (24 steps a line) too after a cut at any hour, its grids at
the run end byte for byte (grids summed, averaged or extreme over a month or the run cover only
the second half there and are left out). The cuts:

  - 15 September 24:00 within 1 to 30 September, the glaciers' runoff storages full (a state
    section that loses digits shows);
  - 30 September 24:00 within 29 September to 2 October: the glaciers' yearly evaluation closes
    the first half, so their new shares and codes (and the soil water their change of area
    moves) must reach the second;
  - 20 February 12:00 within 19 to 21 February, a snowy day: the albedo the snow model leaves on
    the snow cells feeds the next hour's evapotranspiration, and the day's sums of etp.stat
    go on across the cut;
  - 20 February 16:00 again with every grid written as text, the state grids too: they must
    keep every digit;
  - 30 September 24:00 again with three tracers (evaporating, not, decaying), the groundwater
    flow starting the second half from the first's heads and aquifer tracers: the tracer of a
    column the glacier covers whole is held under the ice and the snow cover's follows the change
    of area. The tracers' run sums (not state: a restart starts them at 0) are left out;
  - 17 February 05:00 within 17 to 18 February, started cold at 01:00: the first half ends
    before its first day's end, so the land-use parameters it held are those of its start day
    (which its state records), not those of the day before;
  - 20 February 12:00 again with the three tracers at values below 0 (their table's min_conc
    -50), which the state keeps and the restart takes;
  - 25 February 10:00 within 24 to 26 February with the canopy snow model: its load, age and
    albedo written and read, and the air temperatures of the day before the cut, whose mean
    sets the canopy's temperature, carried in the state file;
  - 20 February 24:00 with every grid and stack written as netCDF ("<name>.nc"), read by the
    restart under the recipe's plain names;
  - every variant at once within 24 to 25 February, started cold at 24 February 01:00: the
    canopy snow model (its load, age and albedo written and read, and the day's air
    temperatures in the state file), the three tracers at values below 0 (their table's
    min_conc -50), every grid and stack written as netCDF ("<name>.nc", read by the recipe's
    plain names); cut at 05:00 and 19:00 of the start day (the first day after a cold start)
    and at 13:00 and 24:00 of the next.

The cuts of 30 September (both), 20 February 12:00 and the variants' 24 February 05:00 and 25
February 13:00 also run at two processes for the first half and one for the second (talvompi64
under mpirun.openmpi), against the same unbroken threaded run. Every hour of both days of the
variants' window (--every-hour; about 20 minutes) is the manual probe of the same.

    glacier_restart_check.py --bindir <build> [--keep <folder>] [--no-mpi] [--every-hour]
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
import make_variants  # noqa: E402
sys.path.insert(0, HERE)
import harness as h  # noqa: E402  (run folders, runs, the restart comparison)
import tracer_check  # noqa: E402  (with_tracers)

FAILURES = []


def check(cond, what):
    print(("ok:   " if cond else "FAIL: ") + what)
    if not cond:
        FAILURES.append(what)


def run(bindir, d, name, text, processes=0):
    """The control text text written into d/name and run by the threaded program, or by
    talvompi64 at processes processes under mpirun.openmpi; whether it ran to its end."""
    failure = h.run(bindir, d, name, text, h.Setting("ompi", processes) if processes else h.SERIAL)
    check(failure is None, "%s in %s runs to its end" % (name, os.path.basename(d)))
    if failure:
        print(failure + "\n" + h.printed(d)[-3000:])
    return failure is None


# (label, first day of the unbroken run, the cut (day, month, hour of the first half's last
# step), last day, with the two-process first half, the variant's options). Days as (day, month)
# of 2001. Options: "text", every run writes its grids as text ("WriteAsciiGrids = 1", which
# wins over "WriteDoubleGrids = 1", as in a control file made from the own-basin template), so
# the state grids too; "netcdf", as netCDF; "tracers", those of tracer_check.KINDS; "negative",
# at values below 0; "canopy", the canopy snow model.
VARIANTS = ("canopy", "tracers", "negative", "netcdf")
CASES = [
    ("15 September", (1, 9), (15, 9, 24), (30, 9), False, ()),
    ("30 September", (29, 9), (30, 9, 24), (2, 10), True, ()),
    ("20 February 12:00", (19, 2), (20, 2, 12), (21, 2), True, ()),
    ("20 February 16:00, text grids", (19, 2), (20, 2, 16), (21, 2), False, ("text",)),
    ("30 September, tracers", (29, 9), (30, 9, 24), (2, 10), True, ("tracers",)),
    ("first day after a cold start, 17 February 05:00", (17, 2), (17, 2, 5), (18, 2), False, ()),
    ("tracers below 0, 20 February 12:00", (19, 2), (20, 2, 12), (21, 2), False,
     ("tracers", "negative")),
    ("canopy snow, 25 February 10:00", (24, 2), (25, 2, 10), (26, 2), False, ("canopy",)),
    ("netCDF grids, 20 February 24:00", (19, 2), (20, 2, 24), (21, 2), False, ("netcdf",)),
    ("variants, 24 February 05:00", (24, 2), (24, 2, 5), (25, 2), True, VARIANTS),
    ("variants, 24 February 19:00", (24, 2), (24, 2, 19), (25, 2), False, VARIANTS),
    ("variants, 25 February 13:00", (24, 2), (25, 2, 13), (25, 2), True, VARIANTS),
    ("variants, 25 February 24:00", (24, 2), (25, 2, 24), (26, 2), False, VARIANTS),
]
# --every-hour: the variants cut at every hour of 24 and 25 February (24 to 26 February).
EVERY_HOUR = [("variants, %d February %02d:00" % (d, h), (24, 2), (d, 2, h), (26, 2), True,
               VARIANTS) for d in (24, 25) for h in range(1, 25)]
BINARY = "WriteAsciiGrids = 0\nWriteDoubleGrids = 1\n"
TEXT = "WriteAsciiGrids = 1\nWriteDoubleGrids = 1\n"
NETCDF = "WriteAsciiGrids = 0\nWriteNetcdfGrids = 1\n"


def after(day, month, hour):
    """The first step after a cut at hour of day.month: (month, day, hour)."""
    return h.after((month, day, hour), False)


def controls(start, cut, end, options=()):
    """The unbroken run and the two halves, made as make_variants.py makes its restart pair; with
    tracers, those of tracer_check.KINDS (their state written into the run folder by the first
    half, as the other state), river infiltration without link order (which refuses tracers) and
    the second half's groundwater flow starting from the first's heads and aquifer tracers; with
    the canopy snow model, its load, age and albedo written at the run end and read."""
    with open(os.path.join(make_variants.BASIN, "control.txt")) as f:
        text = f.read()
    mv = make_variants
    r = mv.replace
    if "canopy" in options:
        text = mv.canopy_snow_body(text)
    month, day, hour = after(*cut)
    whole = mv.state_writes(mv.window(text, start, end))
    first = mv.first_half(mv.window(text, start, cut[:2], hour=(1, cut[2])))
    second = mv.second_half(mv.window(text, (day, month), end, hour=(hour, 24)))
    # The halves write and read the variant's own state (the canopy's grids); the unbroken run
    # writes it too, so that its grids at the end compare.
    whole = mv.variant_state(whole)
    if "text" in options:
        whole, first, second = (r(t, BINARY, TEXT) for t in (whole, first, second))
    if "netcdf" in options:
        whole, first, second = (r(t, BINARY, NETCDF) for t in (whole, first, second))
    if "tracers" in options:
        whole, first, second = (r(t, "2       surface water interaction 2:",
                                  "1       surface water interaction 1:")
                                for t in (whole, first, second))
        # Below 0: starting at -5 in the soil, the aquifer and the lake, coming at -3 with the
        # precipitation, as an isotope's delta would.
        values = dict(ini=-5.0, rain=-3.0, min_conc=-50) if "negative" in options else {}
        whole, first, second = (tracer_check.with_tracers(whole, **values),
                                tracer_check.with_tracers(first, path="../", **values),
                                tracer_check.with_tracers(second, **values))
    return whole, first, second


def compare(whole_out, second_out, since, what):
    """The second half's outputs against the unbroken run's by h.continues: its statistics and
    other dated lines from its first step since on, its grids at the run end byte for byte, an
    output either run writes alone a difference; the sums over the run, which a restart starts
    at 0 (the tracers' sums and budgets, the routing's water budget), aside."""
    names, differ = h.continues(whole_out, second_out, since)
    check(len(names) > 20, "the second half wrote %d files" % len(names))
    check(not differ, "%s: every file of the second half equals the unbroken run's (statistics "
          "and dated lines from its first step on, grids at the run end)%s"
          % (what, "" if not differ else ": differ " + "; ".join(differ[:20])))


def split_case(bindir, work, case, mpi, wholes):
    """The case's unbroken run (once for every case of the same period and options: wholes maps
    them to its folder) and its pairs."""
    label, start, cut, end, with_mpi, options = case
    whole, first, second = controls(start, cut, end, options)
    since = after(*cut)
    tag = re.sub(r"\W+", "_", label)
    key = (start, end, options)
    if key not in wholes:
        wd = os.path.join(work, tag + "_whole")
        shutil.rmtree(wd, ignore_errors=True)
        h.lay_out(wd, h.station_files(work))
        wholes[key] = wd if run(bindir, wd, "control.txt", whole) else None
    wd = wholes[key]
    if not wd:
        return
    # (folder suffix, processes of the first half, of the second: 0 threads)
    splits = [("threads", 0, 0)] + ([("2to1", 2, 1)] if with_mpi and mpi else [])
    for suffix, n1, n2 in splits:
        sd = os.path.join(work, tag + "_" + suffix)
        shutil.rmtree(sd, ignore_errors=True)
        h.lay_out(sd, h.station_files(work))
        if run(bindir, sd, "first.txt", first, n1) and run(bindir, sd, "second.txt", second, n2):
            compare(os.path.join(wd, "out"), os.path.join(sd, "out2"), since,
                    "cut at %s (%s)" % (label, suffix))


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--bindir", required=True)
    ap.add_argument("--keep")
    ap.add_argument("--no-mpi", action="store_true", help="only the threaded halves")
    ap.add_argument("--case", action="append", help="only the cases whose label holds this")
    ap.add_argument("--every-hour", action="store_true",
                    help="the variants cut at every hour of two days instead of the cases")
    a = ap.parse_args()
    a.bindir = os.path.abspath(a.bindir)
    work = a.keep or tempfile.mkdtemp(prefix="glacier_restart_")
    mpi = not a.no_mpi and os.path.exists(os.path.join(a.bindir, "talvompi64")) and \
        shutil.which("mpirun.openmpi") is not None
    wholes = {}
    for case in EVERY_HOUR if a.every_hour else CASES:
        if a.case and not any(c in case[0] for c in a.case):
            continue
        split_case(a.bindir, work, case, mpi, wholes)
    if not a.keep:
        shutil.rmtree(work, ignore_errors=True)
    sys.exit(1 if FAILURES else 0)


if __name__ == "__main__":
    main()
