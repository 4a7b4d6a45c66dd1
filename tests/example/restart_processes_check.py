#!/usr/bin/python3
"""The example's restart pair (examples/basin/restart_1.txt, then restart_2.txt from its state)
over a short window: the first half 5 September, the second half 6 September.

- Another process count: the second half from the state of N processes run at M processes,
  (N, M) = (1, 2), (2, 1), (2, 3), (3, 2) under OpenMPI and under MPICH (1 is the threaded
  program), writes every output of the second half at (1, 1) with the same text and the same
  bytes; and the second half at (1, 1) equals the unbroken run of 5 and 6 September in every
  statistics line of 6 September (numdiff within the example's tolerance, -a 1e-3 -r 1e-9).
- A stale file: the threaded second half beside a "soil_state_1" of another run of two
  processes (3 and 4 September) writes the same outputs as in a clean folder, and says that it
  does not read that file.
- Files that do not belong together: the state "soil_state_0" of two processes beside a
  "soil_state_1" of another run of two processes ends the second half with 1531, naming both
  files; a "nan" in a line of the soil model's section ends it with 1533, naming the file and
  the line.
- The surface routing variant (examples/basin/surface_routing.txt, 21 to 24 September) with the
  canopy snow model, every grid and stack written as netCDF and three tracers below 0, split
  after 22 September 24:00, 23 September 03:00 (in the rain, water on the land and in transit)
  and 13:00 (in daylight: the albedo the snow model left feeds the next step's evaporation),
  threaded, and after 03:00 at 2 processes, once at the same cut in both halves and once cut
  at other rows in each (TALVO_PROCESS_WEIGHTS 20,1 then 1,20, as a run cut by the
  "MpiRowWork.dat" its first half left): the second half equals the unbroken run in every
  output, the daily sums of etp.stat included (run sums aside). --every-hour splits it after
  every hour of 23 September instead (the first at 2 processes too).

    restart_processes_check.py --bindir <build> [--runner ompi|mpich ...]
                               [--surface-routing-only] [--every-hour]
"""

import argparse
import os
import re
import shutil
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import harness as h  # noqa: E402  (run folders, runs, comparisons, the restart recipe)
import make_variants as mv  # noqa: E402  (the restart recipe)
import tracer_check  # noqa: E402  (the three tracers)

BASIN, TOP, PROGRAMS = h.BASIN, h.TOP, h.PROGRAMS
FAILURES = []


def check(cond, what, output=None):
    print(("ok:   " if cond else "FAIL: ") + what, flush=True)
    if not cond:
        FAILURES.append(what)
        if output:
            print("---- output ----\n" + output[-3000:] + "\n----")


def lay_out(d, stations):
    """A run folder as the README describes it, with equal speed weights: the same cell
    partition at every run."""
    h.lay_out(d, stations, speed_file=True)


def run(bindir, program, np, d, name, text):
    """The control text written into d/name and run there by program ("serial": the threaded
    program; "ompi", "mpich": at np processes); (exit code, what it printed)."""
    return h.outcome(bindir, d, name, text, h.Setting(program, np))


def runs_through(bindir, program, np, d, name, text, what):
    """run, checked to end at the simulation's end with exit 0; whether it did."""
    failure = h.run(bindir, d, name, text, h.Setting(program, np))
    check(failure is None, "%s: exits 0 (got %s)" % (what, failure), failure and h.printed(d))
    return failure is None


def status(code):
    """The exit status the shell sees for an error code."""
    return code & 255 or (255 if code else 0)


def control(name, first, last):
    """The text of examples/basin/<name> for the September days first to last."""
    with open(os.path.join(BASIN, name)) as f:
        text = f.read()
    return h.period(text, (9, first, 1), (9, last, 24))


def records(out, m):
    """Whether the state files in out are those of m processes, each recording so."""
    files = sorted(f for f in os.listdir(out) if re.match(r"soil_state_\d+$", f))
    if files != ["soil_state_%d" % p for p in range(m)]:
        return False
    for p in range(m):
        with open(os.path.join(out, "soil_state_%d" % p)) as f:
            text = f.read()
        if "[state_file]\n%d (processes" % m not in text or "\n%d (process that" % p not in text:
            return False
    return True


def same_outputs(reference, d, what):
    """The outputs of any process count (the notes, each process's partition, the band of the
    soil's lower boundary and the state files, whose zone records hold each process's own cells,
    aside): the same files as the second half at (1, 1) writes, with the same bytes."""
    a, b = os.path.join(reference, "out2"), os.path.join(d, "out2")
    names, differ = h.same_bytes(a, b)
    theirs = h.outputs(b)
    check(names == theirs, "%s: the same output files (%s against %s)" % (what, theirs, names))
    differ = [n for n in differ if n in theirs]
    check(len(names) > 20 and not differ, "%s: all %d outputs the same as the second half at "
          "(1, 1) (differ: %s)" % (what, len(names), differ[:10]))


state_files = h.state_files


def statistics_of_day(path, day):
    with open(path) as f:
        return [line for line in f if line.startswith("2001\t 9\t%2d\t" % day)]


def dates(lines):
    """The date columns (year, month, day, hour) of statistics lines."""
    return [tuple(line.split("\t")[:4]) for line in lines]


def equals_unbroken(unbroken, second):
    """Every statistics line of 6 September of the second half against the unbroken run's; the
    second half's dated lines must be those of 6 September, the unbroken run's dates of that day
    one by one (a missing, an extra or a misdated line is a difference)."""
    names = [n for n in h.outputs(os.path.join(second, "out2")) if n.endswith(".stat")]
    bad = []
    with tempfile.TemporaryDirectory() as t:
        for n in names:
            paths, days = [], []
            for k, d in enumerate((unbroken, second)):
                days.append(statistics_of_day(os.path.join(d, "out" if k == 0 else "out2", n), 6))
                paths.append(os.path.join(t, "%d_%s" % (k, n)))
                with open(paths[-1], "w") as f:
                    f.writelines(days[-1])
            if len(h.dated(os.path.join(second, "out2", n))) != len(days[1]) or \
                    dates(days[1]) != dates(days[0]):
                bad.append(n + " (dates)")
                continue
            p = subprocess.run(["numdiff", "-q", "-a", "1e-3", "-r", "1e-9"] + paths,
                               stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
            if p.returncode != 0 or os.path.getsize(paths[0]) == 0:
                bad.append(n)
    check(len(names) > 10 and not bad, "the second half at (1, 1): the %d statistics of 6 "
          "September equal the unbroken run's within -a 1e-3 -r 1e-9 (differ: %s)"
          % (len(names), bad))


# --- The surface routing variant: a split at any hour continues the unbroken run ----------------

# The last step of the first half ((day, hour) of September 2001) of each split: in the rain of
# the 23rd, with water on the land and in transit, in daylight that day (the evaporation reads
# the albedo the snow model left), and at midnight before it; and the end. The daily sums
# (etp.stat, etp_Layer_*.stat) continue their window across the splits off midnight.
SURFACE_SPLITS = ((23, 3), (23, 13), (22, 24))
# --every-hour: every hour of 23 September (about five minutes), the manual probe of the same.
EVERY_HOUR = tuple((23, h) for h in range(1, 25))
SURFACE_START, SURFACE_END = (21, 1), (24, 24)
# Written at the end but summed or bounded from the run's start (no state: h.RUN_SUMS, a month's
# or a year's sums among them), the notes and each process's partition and lower boundary.
NOT_STATE = re.compile(r"(%s)|(^(modell_\d+\.log|MPIRegions_\d+|T_Lower_Boundary_Condition_\d+)"
                       r"(\.nc)?$)" % h.RUN_SUMS.pattern)
# The canopy snow model's grids: state of the surface routing variant beside the recipe's.
CANOPY_STATE = ("canopy_load.grd", "canopy_age.grd", "canopy_albedo.grd")


def surface_halves(start, cut, end):
    """The surface routing variant with the canopy snow model, every grid written as netCDF,
    three tracers below 0 (below_zero) and surface water interaction 1 (exfiltration):
    the unbroken run from start to
    end, the first half to cut writing its state into the run folder (the restart recipe of
    examples/make_variants.py, the glaciers' lines aside, with the groundwater heads) and the
    second half from the step after cut, reading it and writing into out2/."""
    with open(os.path.join(BASIN, "surface_routing.txt")) as f:
        base = mv.canopy_snow_body(f.read())
    # Tracers refuse the link-order re-infiltration of interaction 2.
    base = mv.replace(base, "2       surface water interaction 2",
                      "1       surface water interaction 1")
    start, cut, end = ((9,) + t for t in (start, cut, end))
    # The canopy snow model's grids are state too (CANOPY_STATE).
    unbroken = h.unbroken(h.period(base, start, end), CANOPY_STATE)
    first, second = h.halves(base, start, cut, end, False, CANOPY_STATE)
    # Every grid and stack is written as netCDF ("<name>.nc"), which the second half reads under
    # the plain names.
    unbroken, first, second = (mv.replace(t, "WriteDoubleGrids = 1\n", "WriteNetcdfGrids = 1\n")
                               for t in (unbroken, first, second))
    return tuple(below_zero(t, path) for t, path in ((unbroken, "./"), (first, "../"),
                                                      (second, "./")))


def below_zero(text, path):
    """text with the three tracers of tracer_check (evaporating, not, decaying) below 0, as an
    isotope's delta: their table's min_conc -50, starting at -5 in the soil, the aquifer and the
    lake and coming at -3 with the precipitation (the state the program writes of them must be
    read back); their grids written at the run end under path."""
    return tracer_check.with_tracers(text, ini=-5.0, rain=-3.0, min_conc=-50, path=path)


def equals_unbroken_everywhere(whole, second, first, what, states):
    """Every output of the second half (out2) against the unbroken run's (out) by h.continues
    (the per-step lines from the second half's first step first, (day, hour) of September 2001,
    on; every other file the same bytes; the run sums aside; an output either run writes alone
    differs) and, with states set, the state file too (without, the state files hold each
    process's own cells)."""
    names, differ = (h.continues_state if states else h.continues)(whole, second, (9,) + first)
    check(len(names) > 40 and not differ,
          "%s: all %d outputs of the second half equal the unbroken run's (differ: %s)"
          % (what, len(names), differ))


def surface_routing_splits(bindir, work, stations, runner, splits=SURFACE_SPLITS):
    """The surface routing variant with three tracers, split after splits, threaded, and
    after the first of them at 2 processes of runner (the surface routing's state continues at
    the same count): the second half equals the threaded unbroken run in every output
    (equals_unbroken_everywhere)."""
    whole = os.path.join(work, "surface_unbroken")
    lay_out(whole, stations)
    unbroken, _, _ = surface_halves(SURFACE_START, splits[0], SURFACE_END)
    if not runs_through(bindir, "serial", 1, whole, "control.txt", unbroken,
                        "the surface routing variant unbroken"):
        return
    for cut, program, np in [(c, "serial", 1) for c in splits] + [(splits[0], runner, 2)]:
        _, first, second = surface_halves(SURFACE_START, cut, SURFACE_END)
        what = "the surface routing variant split after 2001-09-%02d %02d:00 (%s, %d)" % (
            cut + (PROGRAMS[program], np))
        d = os.path.join(work, "surface_split_%d_%d_%s" % (cut + (program,)))
        lay_out(d, stations)
        if runs_through(bindir, program, np, d, "first.txt", first, what + ", first half") and \
                runs_through(bindir, program, np, d, "second.txt", second, what + ", second half"):
            equals_unbroken_everywhere(os.path.join(whole, "out"), os.path.join(d, "out2"),
                                       h.after((9,) + cut, False)[1:], what, np == 1)
    # The same count cut at other rows in each half (a run by "MpiRowWork.dat" after one that
    # left it): each process takes its cells' water on the land from whichever file holds them.
    # The water lies in rows 30 to 40 at the split: the second half's process 0 holds only the
    # last of them, the rest lie in its file of the first half.
    cut = splits[0]
    _, first, second = surface_halves(SURFACE_START, cut, SURFACE_END)
    what = ("the surface routing variant split after 2001-09-%02d %02d:00 (%s, 2 processes cut "
            "by weights 20,1 then 1,20)" % (cut + (PROGRAMS[runner],)))
    d = os.path.join(work, "surface_split_%d_%d_%s_recut" % (cut + (runner,)))
    lay_out(d, stations)
    halves = ((first, "first.txt", (20, 1), ", first half"),
              (second, "second.txt", (1, 20), ", second half"))
    for text, name, weights, part in halves:
        failure = h.run(bindir, d, name, text, h.Setting(runner, weights=weights))
        check(failure is None, "%s: exits 0 (got %s)" % (what + part, failure),
              failure and h.printed(d))
        if failure:
            break
    else:
        equals_unbroken_everywhere(os.path.join(whole, "out"), os.path.join(d, "out2"),
                                   h.after((9,) + cut, False)[1:], what, False)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--bindir", required=True)
    ap.add_argument("--runner", action="append", choices=("ompi", "mpich"))
    ap.add_argument("--every-hour", action="store_true",
                    help="the surface routing variant split after every hour of 23 September")
    ap.add_argument("--surface-routing-only", action="store_true",
                    help="the surface routing variant's splits alone")
    ap.add_argument("--keep", help="run in this (new) folder and keep it")
    a = ap.parse_args()
    runners = a.runner or ["ompi", "mpich"]
    first = control("restart_1.txt", 5, 5)
    second = control("restart_2.txt", 6, 6)
    with tempfile.TemporaryDirectory() as tmp:
        work = a.keep or tmp
        if a.keep:
            os.makedirs(work)
        stations = h.station_files(work)
        folder = lambda name: os.path.join(work, name)  # noqa: E731

        surface_routing_splits(a.bindir, work, stations, runners[0],
                               EVERY_HOUR if a.every_hour else SURFACE_SPLITS)
        if a.surface_routing_only:
            print("%d failed" % len(FAILURES))
            sys.exit(1 if FAILURES else 0)

        # The unbroken run and the threaded pair.
        lay_out(folder("unbroken"), stations)
        runs_through(a.bindir, "serial", 1, folder("unbroken"), "restart_1.txt",
                     control("restart_1.txt", 5, 6), "the unbroken run of 5 and 6 September")
        firsts = {("serial", 1): folder("first_serial1")}
        lay_out(firsts[("serial", 1)], stations)
        if not runs_through(a.bindir, "serial", 1, firsts[("serial", 1)], "restart_1.txt",
                            first, "the first half, threaded"):
            sys.exit(1)
        reference = folder("second_1_1")
        lay_out(reference, stations)
        state_files(firsts[("serial", 1)], reference)
        if not runs_through(a.bindir, "serial", 1, reference, "restart_2.txt", second,
                            "the second half at (1, 1)"):
            sys.exit(1)
        equals_unbroken(folder("unbroken"), reference)

        # A stale file of another run of two processes (3 and 4 September).
        other = folder("other_ompi2")
        lay_out(other, stations)
        runner = runners[0]
        runs_through(a.bindir, runner, 2, other, "restart_1.txt", control("restart_1.txt", 3, 4),
                     "another first half (3 and 4 September) at 2 processes")
        stale = folder("second_stale")
        lay_out(stale, stations)
        state_files(firsts[("serial", 1)], stale)
        shutil.copy(os.path.join(other, "soil_state_1"), stale)
        code, out = run(a.bindir, "serial", 1, stale, "restart_2.txt", second)
        check(code == 0, "beside a stale soil_state_1: exits 0 (got %s)" % code, out)
        check("soil_state_1 is not read: it is no file of the state of 1 process(es)" in out,
              "beside a stale soil_state_1: says that it does not read it", out)
        same_outputs(reference, stale, "beside a stale soil_state_1")

        # The first halves at two and three processes, the second halves across the counts.
        for runner in runners:
            for np in (2, 3):
                d = folder("first_%s%d" % (runner, np))
                lay_out(d, stations)
                if runs_through(a.bindir, runner, np, d, "restart_1.txt", first,
                                "the first half at %d processes (%s)" % (np, runner)):
                    firsts[(runner, np)] = d
            for n, m in ((1, 2), (2, 1), (2, 3), (3, 2)):
                source = firsts.get(("serial", 1) if n == 1 else (runner, n))
                if not source:
                    continue
                what = "(N, M) = (%d, %d), %s" % (n, m, PROGRAMS[runner])
                d = folder("second_%s_%d_%d" % (runner, n, m))
                lay_out(d, stations)
                state_files(source, d)
                if runs_through(a.bindir, "serial" if m == 1 else runner, m, d, "restart_2.txt",
                                second, what):
                    same_outputs(reference, d, what)
                    check(records(os.path.join(d, "out2"), m),
                          "%s: writes the state files of %d processes, each recording so" % (what, m))

        # The state of two processes beside a soil_state_1 of another run; a "nan".
        two = firsts.get((runners[0], 2))
        if two:
            d = folder("mixed")
            lay_out(d, stations)
            state_files(two, d)
            shutil.copy(os.path.join(other, "soil_state_1"), d)
            code, out = run(a.bindir, runners[0], 2, d, "restart_2.txt", second)
            check(code == status(1531) and "soil_state_1 is no file of the state of 2 process(es)"
                  in out and "(soil_state_0)" in out,
                  "soil_state_1 of another run beside soil_state_0: exit 1531 naming both files "
                  "(got %s)" % code, out)
        d = folder("nan")
        lay_out(d, stations)
        state_files(firsts[("serial", 1)], d)
        path = os.path.join(d, "soil_state_0")
        with open(path) as f:
            lines = f.read().split("\n")
        at = next(i for i, line in enumerate(lines) if "(QDd[0][2])" in line)
        lines[at] = "nan (QDd[0][2])"
        with open(path, "w") as f:
            f.write("\n".join(lines))
        code, out = run(a.bindir, "serial", 1, d, "restart_2.txt", second)
        check(code == status(1533) and "is not a finite number in line %d of the storage content "
              "file soil_state_0" % (at + 1) in out,
              "a nan in line %d of soil_state_0: exit 1533 naming the file and the line (got %s)"
              % (at + 1, code), out)
    print("%d failed" % len(FAILURES))
    sys.exit(1 if FAILURES else 0)


if __name__ == "__main__":
    main()
