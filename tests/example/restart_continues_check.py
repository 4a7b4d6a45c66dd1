#!/usr/bin/python3
"""Restarts of the example's variants (examples/basin/*.txt) continue the unbroken run: a run cut
after a step into a first half, which writes its whole state at its end, and a second half from
the step after it, which reads that state, write in the second half every output as the unbroken
run writes it (the per-step lines from the second half's first step on, the state file when
the second half runs as one process as the unbroken run does, every grid and stack at the run
end, and the grids summed or averaged over a day, a month or a year, byte for byte; the sums
over the run belong to each run and are left aside). The cases, one per fault mended:

- daily: daily.txt cut after 14 March 24:00, threaded and from 3 OpenMPI processes to 2 MPICH
  ones (the sunshine memory of daily steps grows above 1 and is read back);
- layered_tracer: layered_snow.txt with three tracers below 0, cut after 26 February 07:00, the
  second half in another folder that reads the state through "InitialStateDirectory" (the pack's
  tracer stacks are read from there);
- uniform_start: canopy_snow.txt cut after 26 February 07:00, whose 08:00 record of global
  radiation is the same at every station: the second half's start record is interpolated as the
  unbroken run's (the February sums of the evapotranspiration and of the direct runoff);
- irrigation: irrigation.txt cut after 2 July 15:00 (the rivers' offers to irrigation and the
  root zone's water carried);
- snow_energy: snow_energy.txt cut after 28 February 24:00 (the snow and surface temperatures,
  also on the glaciers, with nodata where there is no snow);
- month_end: control.txt over 29 September to 1 October cut after 30 September 23:00, threaded
  and from 2 MPICH processes to 3 OpenMPI ones (the month's sums and means carried into the
  step that ends the month).

--all runs every shipped variant instead, cut at an odd hour (day 3 of its window, 07:00; daily
steps: day 14) and, over a window across its first month's end, at that end and an hour (a day)
before it, threaded and with a process change: the probe behind the restart's documentation
(--case <variant file> there runs that variant alone).

    restart_continues_check.py --bindir <build> [--case name ...] [--all] [--keep folder]
"""

import argparse
import os
import re
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import harness as h  # noqa: E402  (run folders, runs, comparisons, periods)
import make_variants as mv  # noqa: E402  (the restart recipe)
from restart_processes_check import (BASIN, FAILURES, PROGRAMS, check, lay_out,  # noqa: E402
                                     runs_through)
import tracer_check  # noqa: E402  (the three tracers)


# --- the control texts -------------------------------------------------------------------------

def tolerant(text, old, new):
    return text.replace(old, new, 1)


def swap(step):
    """(day, month, hour) as (month, day, hour) and back."""
    return (step[1], step[0], step[2])


def period(text, start, end):
    """text with its period from start to end, each (day, month, hour) of 2001."""
    return h.period(text, swap(start), swap(end))


def after(cut, daily):
    """The step after cut ((day, month, hour) of 2001)."""
    return swap(h.after(swap(cut), daily))


# State beside the example's (make_variants' STATE_WRITES and STATE_NAMES): the grids and stacks
# of the sub-models a variant switches on, by their name lines, written at the run end (sb05:
# the root zone's water, which irrigation's next step reads).
EXTRA_STATE = ["snowtemp.grd", "surftemp.grd", "glacier_surftemp.grd", "glacier_snowtemp.grd",
               "canopy_load.grd", "canopy_age.grd", "canopy_albedo.grd", "swes", "swel",
               "temperSnow", "thetaSnow", "hhydSnow", "hgeoSnow", "thickSnow", "densSnow",
               "upperIndexSnow", "gwhead", "sb05"]


def at_run_end(text, name):
    """The grid or stack of the name line name also written at the run end (digit 1 = 3)."""
    m = re.compile(r"^(%s(?:\s[^\n]*)?\n)(\d+)" % re.escape(name), re.M).search(text)
    if not m:
        return text
    code = int(m.group(2))
    return text[:m.start(2)] + str(code - code % 10 + 3) + text[m.end(2):]


def halves(text, start, cut, end, daily=False, tracers=False):
    """(unbroken, first half, second half) of the variant text: the first half writes its state
    into the run folder ("../" before the names, from out/), the second reads it and writes into
    out2/. tracers: three tracers below 0 (tracer_check), their grids at the run end."""
    for old, new in mv.STATE_WRITES:
        text = tolerant(text, old, new)
    for name in EXTRA_STATE:
        text = at_run_end(text, name)
    unbroken = period(text, start, end)
    first = period(text, start, cut)
    for name in mv.STATE_NAMES + EXTRA_STATE:
        m = re.compile(r"^%s(?=\s)" % re.escape(name), re.M).search(first)
        if m:
            first = first[:m.start()] + "../" + first[m.start():]
    second = period(text, after(cut, daily), end)
    for old, new in mv.STATE_READS:
        second = tolerant(second, old, new)
    for line, written, read in mv.GRID_STATE:
        first = tolerant(first, written, written.replace("outname = ", "outname = ../"))
        second = tolerant(second, written, read)
    second = tolerant(second, "0       start heads from the soil model's groundwater table "
                      "(1: from the head grids)", "1       start heads from the head grids")
    if tracers:
        # Tracers refuse the link-order re-infiltration of interaction 2.
        unbroken, first, second = (re.sub(r"^2( +surface water interaction) 2", r"1\1 1", t,
                                          count=1, flags=re.M)
                                   for t in (unbroken, first, second))
        unbroken, first, second = (
            tracer_check.with_tracers(t, ini=-5.0, rain=-3.0, min_conc=-50, path=p)
            for t, p in ((unbroken, "./"), (first, "../"), (second, "./")))
    return unbroken, first, second


# --- the runs -----------------------------------------------------------------------------------

def equals_unbroken(whole, second, first_step, states, what):
    """Every output of the second half (folder second) against the unbroken run's (whole) by
    h.continues: the sums and means over a month or a year ("_200109.sum", "_0100.sum") are
    carried across the restart and compared, the sums over the run are not; with states the
    state file too."""
    names, differ = (h.continues_state if states else h.continues)(whole, second,
                                                                   swap(first_step))
    check(len(names) > 20 and not differ, "%s: all %d outputs of the second half equal the "
          "unbroken run's (differ: %s)" % (what, len(names), differ[:12]))
    return names


def split(bindir, work, stations, name, text, start, cut, end, programs, daily=False,
          tracers=False, state_folder=False, expect=(), states=True):
    """The variant text cut after cut: the unbroken run, then per (first, second) of programs
    ((program, processes) each) the halves; the second half equals the unbroken run. With
    state_folder the second half runs in a folder of its own and reads the first half's state
    through "InitialStateDirectory". expect: outputs the comparison must include; states: the
    state file too (at the same process count)."""
    unbroken, first, second = halves(text, start, cut, end, daily, tracers)
    whole = os.path.join(work, name + "_unbroken")
    lay_out(whole, stations)
    if not runs_through(bindir, "serial", 1, whole, "control.txt", unbroken, name + " unbroken"):
        return
    for (p1, n1), (p2, n2) in programs:
        what = "%s cut after 2001-%02d-%02d %02d:00 (%s %d, then %s %d)" % (
            name, cut[1], cut[0], cut[2], PROGRAMS[p1], n1, PROGRAMS[p2], n2)
        d = os.path.join(work, "%s_%s%d_%s%d" % (name, p1, n1, p2, n2))
        lay_out(d, stations)
        if not runs_through(bindir, p1, n1, d, "first.txt", first, what + ", first half"):
            continue
        there = d
        second_text = second
        if state_folder:
            there = d + "_second"
            lay_out(there, stations)
            second_text = tolerant(second, "DefaultOutputDirectory = out2/\n",
                                   "DefaultOutputDirectory = out2/\nInitialStateDirectory = %s/\n"
                                   % d)
        if not runs_through(bindir, p2, n2, there, "second.txt", second_text,
                            what + ", second half"):
            continue
        names = equals_unbroken(os.path.join(whole, "out"), os.path.join(there, "out2"),
                                after(cut, daily), states and n2 == 1, what)
        for e in expect:
            check(any(re.search(e, n) for n in names), "%s: the comparison holds %s" % (what, e))


def variant(name):
    with open(os.path.join(BASIN, name)) as f:
        return f.read()


THREADED = ((("serial", 1), ("serial", 1)),)


def cases(bindir, work, stations, daily_stations, only):
    want = lambda c: not only or c in only  # noqa: E731
    if want("daily"):
        split(bindir, work, daily_stations, "daily", variant("daily.txt"), (1, 3, 24),
              (14, 3, 24), (20, 3, 24), THREADED + ((("ompi", 3), ("mpich", 2)),), daily=True)
    if want("layered_tracer"):
        split(bindir, work, stations, "layered_tracer", variant("layered_snow.txt"),
              (24, 2, 1), (26, 2, 7), (27, 2, 24), THREADED, tracers=True, state_folder=True,
              expect=(r"lsnow",))
    if want("uniform_start"):
        split(bindir, work, stations, "uniform_start", variant("canopy_snow.txt"), (24, 2, 1),
              (26, 2, 7), (1, 3, 24), THREADED,
              expect=(r"^etp_200102\.sum$", r"^etr_200102\.sum$", r"^qd_200102\.sum$"))
    if want("irrigation"):
        split(bindir, work, stations, "irrigation", variant("irrigation.txt"), (1, 7, 1),
              (2, 7, 15), (3, 7, 24), THREADED, expect=(r"^irrig_sw\.stat$",))
    if want("snow_energy"):
        split(bindir, work, stations, "snow_energy", variant("snow_energy.txt"), (24, 2, 1),
              (28, 2, 24), (1, 3, 24), THREADED,
              expect=(r"^snowtemp\.stat$", r"^glacier_snowtemp\.grd$"))
    if want("month_end"):
        split(bindir, work, stations, "month_end", variant("control.txt"), (29, 9, 1),
              (30, 9, 23), (1, 10, 24), THREADED + ((("mpich", 2), ("ompi", 3)),),
              expect=(r"^precipitation_200109\.sum$", r"_200109\.mit$"))


def every_variant(bindir, work, stations, daily_stations, only=None):
    """Every shipped variant, cut at an odd hour in its own window (day 3, 07:00; daily steps:
    day 14), and in a window across the end of its first month at the month's end and an hour
    (daily steps: a day) before it; threaded and with a process change."""
    days = [0, 31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31]
    files = ["control.txt"] + [n for n, _, _ in mv.VARIANTS if n != "restart_2.txt"]
    for file in [f for f in files if not only or f in only]:
        text = variant(file)
        name = file.replace(".txt", "")
        start = tuple(int(re.search(r"^(\d+) +start %s$" % k, text, re.M).group(1))
                      for k in ("day", "month", "hour"))
        end = tuple(int(re.search(r"^(\d+) +end %s$" % k, text, re.M).group(1))
                    for k in ("day", "month", "hour"))
        daily = file == "daily.txt"
        if file == "control.txt":  # the whole year: its first week
            end = (7, 1, 24)
        if file == "restart_1.txt":  # a first half itself: control.txt over its window
            text = variant("control.txt")
        # Irrigation runs on one process; the surface routing's state continues at the same
        # process count.
        change = {"irrigation.txt": ((("ompi", 1), ("mpich", 1)),),
                  "surface_routing.txt": ((("ompi", 2), ("mpich", 2)),)}.get(
                      file, ((("ompi", 2), ("mpich", 3)),))
        programs = THREADED + change
        folder = stations if not daily else daily_stations
        odd = (14, start[1], 24) if daily else (start[0] + 2, start[1], 7)
        split(bindir, work, folder, name + "_odd", text, start, odd, end, programs, daily)
        m = start[1]
        last = days[m]
        first = (last - 2, m, 24 if daily else 1)
        final = (2, m + 1, 24)
        for cut in ((last, m, 24), (last - 1, m, 24) if daily else (last, m, 23)):
            split(bindir, work, folder, "%s_%02d%02d%02d" % ((name,) + cut), text, first, cut,
                  final, programs, daily)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--bindir", required=True)
    ap.add_argument("--case", action="append")
    ap.add_argument("--all", action="store_true", help="every shipped variant instead")
    ap.add_argument("--keep", help="run in this (new) folder and keep it")
    a = ap.parse_args()
    with tempfile.TemporaryDirectory() as tmp:
        work = a.keep or tmp
        os.makedirs(work, exist_ok=True)
        stations, daily_stations = h.station_files(work), h.station_files(work, "daily")
        if a.all:
            every_variant(a.bindir, work, stations, daily_stations, a.case)
        else:
            cases(a.bindir, work, stations, daily_stations, a.case)
    print("%d failed" % len(FAILURES))
    sys.exit(1 if FAILURES else 0)


if __name__ == "__main__":
    main()
