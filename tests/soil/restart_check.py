#!/usr/bin/python3
"""Whole runs of the soil model through the programs, on the example basin with only the
meteorological inputs, the evapotranspiration and the soil model switched on (the soil takes the
precipitation as its water input), cut to the 16 x 44 cells of the valley from the ridge to the
outlet, over April and May 2001 in hourly steps. The example's lake lies in that valley: its
cells are ponds of the soil model (lake model on, its terrain lowered by the bowl), and the
restart continues them from their stored ponding, water contents and groundwater.

- restart: April and May in one run equal April, then May from April's state (read mode 1: the
  state grids and stacks, written at the run end as 8-byte binary grids, and the soil model's
  section of the state file). The state is read back bit for bit; the runs then part in the
  last bits of a few values from the first daylight hour on (a month later at most about 1e-13
  relative, which the check prints). So every state grid and stack at the end of May, May's
  sums of direct runoff, interflow and baseflow and the month-end soil water agree within 1e-9
  relative; the soil statistics of May (direct runoff, interflow, baseflow, Qg, soil water,
  recharge) within 1e-5 relative or one unit of their last decimal, and so do the numbers of
  the state files at the end of May. This threaded, and at two processes under OpenMPI and
  under MPICH (each process continues from its own state file). The evapotranspiration is
  Hamon's and the land-use parameters are held constant here; the February check below runs
  with Penman-Monteith's night-time sunshine and the land-use curves, which the restart
  continues too.
- processes: the two-month run at 2 processes and April at 1 and 3 processes under both MPIs
  write the same Qg statistics and the same grids and stacks byte for byte as the threaded runs
  of the same months; the other statistics agree within the example's regression tolerance (1e-3
  absolute). (May adds no exchange that April does not try.)
- february (--february): February in one run against 1-14 then 15-28 from the state, with
  Penman-Monteith, the land-use curves, heat, groundwater flow, ponding and one tracer (see
  february()).

    restart_check.py --bindir <build> [--quick]     (--quick: threads only)
    restart_check.py --bindir <build> --keep <folder>     threads only, the runs kept in <folder>
    restart_check.py --bindir <build> --runner ompi|mpich --against <folder>
                                      one MPI program: its restart and runs at 1 to 3 processes
                                      against the threaded runs kept in <folder> by --keep
    restart_check.py --bindir <build> --february [--keep <folder>]
"""

import argparse
import os
import re
import shutil
import subprocess
import sys
import tempfile

import numpy

HERE = os.path.dirname(os.path.abspath(__file__))
TOP = os.path.normpath(os.path.join(HERE, "..", ".."))
BASIN = os.path.join(TOP, "examples", "basin")
sys.path.insert(0, os.path.join(TOP, "tests", "example"))
import example_check  # noqa: E402  (without_glaciers)
PROGRAMS = {"serial": "talvovzo64", "ompi": "talvompi64", "mpich": "talvompich64"}
RUNNERS = {"ompi": ["mpirun.openmpi", "--oversubscribe", "-np"], "mpich": ["mpiexec.mpich", "-np"]}
# The soil statistics switched on: (file, its line in the control file).
STATISTICS = ["qd.stat", "qi.stat", "qb.stat", "qg.stat", "sb_1.stat", "gwn.stat"]
# The state grids and stacks written at the run end (write code 3) and read by the restart, and
# May's sums and month end.
STATE_GRIDS = ["theta", "hh", "hgeo", "gwstand", "gwtheta", "gwlevel", "deltagw"]
MAY_GRIDS = ["qd_200105.sum", "qi_200105.sum", "deltagw_200105.sum", "sb1_20010531.2400"]
APRIL_GRIDS = ["qd_200104.sum", "qi_200104.sum", "deltagw_200104.sum", "sb1_20010430.2400"]
# The tracer of the February restart: its stacks written at the run end (grid code 3).
TRACER = ("no3 non_radioactive non_evaporating min_conc = 0 max_conc = 100 mg/l soilini = 1 "
          "gwini = 2 statcode = 0 gridcode = 3 path = ./ statext = sta gridext = asc\n")
FAILURES = []


def check(cond, what, output=None):
    if not cond:
        FAILURES.append(what)
        print("FAIL:", what)
        if output:
            print("---- output ----\n" + output[-3000:] + "\n----")


def replace(text, old, new):
    if old not in text:
        sys.exit("examples/basin/control.txt: %r not found" % old)
    return text.replace(old, new, 1)


def soil_only_control(first, last, restart_from=None, steady_surface=True, groundwater=False,
                      tracer=False):
    """The example's control file for the days first to last (day, month) of 2001 with only the
    inputs, the evapotranspiration and the soil model, grids written as 8-byte binary grids, the
    soil statistics on and the state grids written at the run end; restart_from: the folder of
    the state to continue from (read mode 1). steady_surface: Hamon's evapotranspiration and
    the land-use parameters held constant; groundwater: the groundwater flow on (heads written
    at the run end, a restart starts from them); tracer: one tracer (rain 3, soil 1, aquifer 2),
    its stacks written at the run end."""
    with open(os.path.join(BASIN, "control.txt")) as f:
        text = f.read()
    text = replace(text, "1       start day\n1       start month\n",
                   "%-8d start day\n%-8d start month\n" % first)
    text = replace(text, "31      end day\n12      end month\n", "%-8d end day\n%-8d end month\n"
                   % last)
    keys = "WriteAsciiGrids = 0\nWriteDoubleGrids = 1\nDefaultOutputDirectory = out/\n"
    if restart_from:
        keys += "InitialStateDirectory = %s/\n" % restart_from
    text = replace(text, "WriteAsciiGrids = 1\nDefaultOutputDirectory = out/\n", keys)
    for section in ("radiation_correction", "snow_model", "interception_model", "SiltingUpModel",
                    "routing_model", "special_output") + (() if groundwater else
                                                          ("groundwater_flow",)):
        text = re.sub(r"^\[%s\]\n1 +switched on" % section, "[%s]\n0       switched off" % section,
                      text, count=1, flags=re.MULTILINE)
    text = example_check.without_glaciers(text)
    if steady_surface:
        # Hamon's potential evapotranspiration (it warns that it is meant for daily steps; the
        # comparison does not depend on that) and the land-use parameters held at their spring
        # values.
        text = replace(text, "1       method: Penman-Monteith", "2       method: Hamon")
        text = re.sub(r"\b(Albedo|rsc|LAI|Z0|VCF|RootDepth) = ([^;]+);",
                      lambda m: "%s = %s;" % (m.group(1), " ".join([m.group(2).split()[0]] *
                                                                  len(m.group(2).split()))), text)
    if groundwater:
        text = re.sub(r"^(gwhead +\S.*\n)\d+( +write code)", r"\g<1>3\2", text, count=1,
                      flags=re.MULTILINE)
        if restart_from:
            text = replace(text, "0       start heads from the soil model's groundwater table",
                           "1       start heads from the soil model's groundwater table")
    if tracer:
        # Tracers do not run beside the link-order re-infiltration of interaction 2.
        text = replace(text, "2       surface water interaction 2:",
                       "0       surface water interaction 0:")
        text = replace(text, "[substance_transport]\n0   tracers\n",
                       "[substance_transport]\n1   tracers\n" + TRACER)
        count = int(re.search(r"\[standard_grids\]\n(\d+)\n", text).group(1))
        text = replace(text, "[standard_grids]\n%d\n" % count,
                       "[standard_grids]\n%d\n" % (count + 1) +
                       "$data//conc.asc concflux_tracer_1_input fillcode = 0 readcode = 0 "
                       "defaultValue = 3\n")
    for name in STATISTICS:
        text = re.sub(r"^%s 0 " % re.escape(name), "%s 2001 " % name, text, count=1,
                      flags=re.MULTILINE)
    for name in STATE_GRIDS:
        text = re.sub(r"^(%s +\S.*\n)(\d+)( +write code)" % name,
                      lambda m: m.group(1) + ("33" if name == "deltagw" else "3") + m.group(3),
                      text, count=1, flags=re.MULTILINE)
    if restart_from:
        text = replace(text, "0       read mode: cold start", "1       read mode: restart")
    return text


def crop(path, first_row, first_col, rows, cols):
    """Cuts rows x cols cells from row first_row, column first_col (from 0 at the top left) out
    of the text grid at path, its corner moved to match."""
    with open(path) as f:
        lines = f.read().split("\n")
    head = {l.split()[0].lower(): l.split()[1] for l in lines[:6]}
    grid = [l.split() for l in lines[6:] if l.strip()]
    cell = float(head["cellsize"])
    x = float(head["xllcorner"]) + first_col * cell
    y = float(head["yllcorner"]) + (int(head["nrows"]) - first_row - rows) * cell
    with open(path, "w") as f:
        f.write("ncols %d\nnrows %d\nxllcorner %g\nyllcorner %g\ncellsize %g\nNODATA_value %s\n"
                % (cols, rows, x, y, cell, head["nodata_value"]))
        for row in grid[first_row:first_row + rows]:
            f.write(" ".join(row[first_col:first_col + cols]) + "\n")


def make_folder(d, control):
    # The inputs by their full names: the restart completes relative names with the folder of
    # the state it reads.
    control = replace(control, "$set $data = ./\n", "$set $data = %s/\n" % d)
    # The valley from the ridge to the outlet, 16 x 44 of the 40 x 60 cells: a small
    # basin keeps the many runs short.
    for f in os.listdir(BASIN):
        if f.endswith(".asc"):
            shutil.copy(os.path.join(BASIN, f), d)
            crop(os.path.join(d, f), 12, 16, 16, 44)
    with open(os.path.join(d, "control.txt"), "w") as f:
        f.write(control)
    os.mkdir(os.path.join(d, "out"))
    stations = os.path.join(os.path.dirname(d), "stations")
    if not os.path.isdir(stations):
        subprocess.run(["/usr/bin/python3", os.path.join(TOP, "examples", "make_example.py"),
                        "stations", stations], check=True, stdout=subprocess.DEVNULL)
    for f in os.listdir(stations):
        shutil.copy(os.path.join(stations, f), d)


def run(bindir, runner, np, d, what):
    exe = os.path.join(os.path.abspath(bindir), PROGRAMS[runner])
    cmd = [exe, "control.txt"] if runner == "serial" else RUNNERS[runner] + [str(np), exe,
                                                                               "control.txt"]
    env = dict(os.environ, OMPI_ALLOW_RUN_AS_ROOT="1", OMPI_ALLOW_RUN_AS_ROOT_CONFIRM="1",
               OMP_WAIT_POLICY="passive", OMP_NUM_THREADS="2" if runner == "serial" else "1")
    p = subprocess.run(cmd, cwd=d, env=env, stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                       timeout=600)
    out = p.stdout.decode("utf-8", "replace")
    ok = p.returncode == 0 and "FATAL" not in out and "reached end of simulation sucessfully" in out
    check(ok, "%s: exits 0 and ends normally (got %d)" % (what, p.returncode), out)
    return ok


def statistics_lines(path, month=None):
    """The data lines of a statistics file (date and values), of one month when given."""
    with open(path) as f:
        rows = [line.split("\t") for line in f.readlines()[3:] if line.strip()]
    return [([int(v) for v in r[:4]], [float(v) for v in r[4:]]) for r in rows
            if month is None or int(r[1]) == month]


def decimals(path):
    with open(path) as f:
        word = f.readlines()[3].split("\t")[4].strip()
    return len(word.split(".")[1]) if "." in word else 0


def agree(a, b, rel, unit):
    return abs(a - b) <= max(rel * abs(a), unit * 1.000001)


def compare_statistics(a_dir, b_dir, month, rel, what):
    """Every soil statistics line of the month in a_dir against every line of b_dir (the month
    alone): same dates one by one (a missing or an extra date differs), values within rel or one
    unit of the last decimal."""
    for name in STATISTICS:
        pa, pb = os.path.join(a_dir, "out", name), os.path.join(b_dir, "out", name)
        if not (os.path.exists(pa) and os.path.exists(pb)):
            check(False, "%s: %s written by both runs" % (what, name))
            continue
        la, lb = statistics_lines(pa, month), statistics_lines(pb)
        unit = 10.0 ** -decimals(pa)
        bad = [(x[0], x[1], y[1]) for x, y in zip(la, lb)
               if x[0] != y[0] or len(x[1]) != len(y[1]) or
               not all(agree(u, v, rel, unit) for u, v in zip(x[1], y[1]))]
        check(len(la) == len(lb) and len(la) >= 24 * 28 and not bad,
              "%s: %s, %d lines of month %d agree within %g relative or %g (first differences "
              "%s)" % (what, name, len(la), month, rel, unit, bad[:3]))


def same_bytes(a_dir, b_dir, names, what, rel=0.0):
    """The binary grids and stacks (8-byte values, headers included) of both runs: the same
    bytes, or with rel the same values within that relative difference."""
    for name in names:
        pa, pb = os.path.join(a_dir, "out", name), os.path.join(b_dir, "out", name)
        if not (os.path.exists(pa) and os.path.exists(pb)):
            check(False, "%s: out/%s written by both runs" % (what, name))
            continue
        a, b = numpy.fromfile(pa, dtype="<f8"), numpy.fromfile(pb, dtype="<f8")
        if rel == 0 or a.shape != b.shape:
            check(a.shape == b.shape and (a.view("<i8") == b.view("<i8")).all(),
                  "%s: out/%s the same bytes" % (what, name))
            continue
        worst = float((numpy.abs(a - b) / numpy.maximum(numpy.abs(a), 1e-300)).max())
        check(worst <= rel, "%s: out/%s the same values within %g relative (largest %.3g, %d of "
              "%d values differ)" % (what, name, rel, worst, int((a != b).sum()), a.size))
        if worst > 0:
            print("%s: out/%s: %d of %d values differ, at most %.3g relative"
                  % (what, name, int((a != b).sum()), a.size, worst))


def numbers(path):
    """The numbers of a soil state file, without the records of each sub-basin's first
    flow-travel-time zone: the runoff that left in the step the file was written, summed on the
    first process (its own share on the others) and replaced at the next step's start."""
    values, skip = [], 0
    with open(path) as f:
        for line in f:
            if line.startswith("[evapotranspiration_model]"):
                break  # the next section holds per-cell values of the process's rows
            if skip:
                skip -= 1
                continue
            if "and maxzeit)" in line:
                skip = 2
            values += [float(w) for w in
                       re.findall(r"-?\d+(?:\.\d*)?(?:[eE][-+]?\d+)?", line.split("(")[0])]
    return values


def compare_state_files(a_dir, b_dir, np, what):
    """The soil model's sections of the state files at the end of May: every number, summed over
    the processes' files (the zone records of a process depend on the cells it owns, which the
    configuration's partition may give differently to runs of different length; their sums
    over the processes do not), within 1e-5 relative."""
    sums = []
    for d in (a_dir, b_dir):
        total = None
        for rank in range(np):
            path = os.path.join(d, "out", "soil_state_%d" % rank)
            if not os.path.exists(path):
                check(False, "%s: %s written" % (what, path))
                return
            values = numbers(path)
            total = values if total is None or len(total) != len(values) else \
                [x + y for x, y in zip(total, values)]
        sums.append(total)
    check(len(sums[0]) == len(sums[1]) and len(sums[0]) > 20 and
          all(agree(x, y, 1e-5, 1e-12) for x, y in zip(*sums)),
          "%s: the numbers of the soil state files agree within 1e-5 relative" % what)


def restart(bindir, runner, np, work):
    """April and May in one run against April, then May from April's state."""
    what = "%s at %d process(es)" % (PROGRAMS[runner], np)
    dirs = {k: os.path.join(work, "%s%d_%s" % (runner, np, k)) for k in ("both", "april", "may")}
    for d in dirs.values():
        os.mkdir(d)
    make_folder(dirs["both"], soil_only_control((1, 4), (31, 5)))
    make_folder(dirs["april"], soil_only_control((1, 4), (30, 4)))
    make_folder(dirs["may"], soil_only_control((1, 5), (31, 5),
                                               os.path.join(dirs["april"], "out")))
    ok = run(bindir, runner, np, dirs["both"], what + ", April and May")
    ok = run(bindir, runner, np, dirs["april"], what + ", April") and ok
    if not ok or not run(bindir, runner, np, dirs["may"], what + ", May from April's state"):
        return dirs
    restarted = what + ": May from April's state against the unbroken run"
    same_bytes(dirs["both"], dirs["may"], STATE_GRIDS + MAY_GRIDS, restarted, rel=1e-9)
    compare_statistics(dirs["both"], dirs["may"], 5, 1e-5, restarted)
    compare_state_files(dirs["both"], dirs["may"], np, restarted)
    # The restart continues the runoff: its first hours are no cold start (the runoff of the
    # first May hour is that of the unbroken run, above 0).
    first = statistics_lines(os.path.join(dirs["may"], "out", "qg.stat"), 5)
    check(first and min(first[0][1]) > 0, "%s: Qg of the first hour of May above 0 (%s)"
          % (restarted, first[0][1] if first else None))
    print("checked: %s" % restarted)
    return dirs


def binary_outputs(d):
    """The grids and stacks of a run folder's out/ that hold 8-byte values (not the statistics,
    the month sums or means, the state file, nor the temperature extremes over the run)."""
    out = os.path.join(d, "out")
    return sorted(f for f in os.listdir(out)
                  if not re.search(r"\.(stat|sum|mit|txt|sta)$|^soil_state|\.\d{4}$|"
                                   r"^temperature\.(min|max)$", f)
                  and os.path.getsize(os.path.join(out, f)) % 8 == 0)


def february(bindir, work):
    """February in one run against 1-14 then 15-28 from the state, with Penman-Monteith and the
    land-use curves, heat, groundwater flow, ponding and one tracer: every grid and stack of the
    water, the heat, the aquifer and the tracer (soil and aquifer) at the end within 1e-9
    relative (they come out bit for bit). The aquifer's tracer takes the recharge by volume with
    the aquifer's water under the cell, whose storage coefficient the soil model sets at every
    step: the restart reads it back (gwhead_storage) instead of starting from the input grid."""
    what = "talvovzo64, February"
    dirs = {k: os.path.join(work, "feb_" + k) for k in ("both", "first", "second")}
    for d in dirs.values():
        os.mkdir(d)
    options = dict(steady_surface=False, groundwater=True, tracer=True)
    make_folder(dirs["both"], soil_only_control((1, 2), (28, 2), **options))
    make_folder(dirs["first"], soil_only_control((1, 2), (14, 2), **options))
    make_folder(dirs["second"], soil_only_control((15, 2), (28, 2),
                                                  os.path.join(dirs["first"], "out"), **options))
    ok = run(bindir, "serial", 1, dirs["both"], what + " in one run")
    ok = run(bindir, "serial", 1, dirs["first"], what + " 1-14") and ok
    if not ok or not run(bindir, "serial", 1, dirs["second"], what + " 15-28 from the state"):
        return
    # The tracer that crossed the aquifer's fixed-head cells, the one the soil exchanged with
    # the aquifer and the tracer budget's run sums are summed from each run's start, not carried
    # by the state (gwhead_no3_boundary, no3aqex; no3soro, no3soet, no3sodc and the snow's and
    # the interception's no3sn.., no3in..).
    names = [n for n in binary_outputs(dirs["both"])
             if not (n.endswith("_boundary") or n.startswith("no3aqex")
                     or re.match(r"no3(so|sn|in)(in|et|ro|dc)\.", n))]
    for name in ("theta", "soiltemp", "pond", "gwhead", "gwhead_storage", "gwstand", "deltagw"):
        check(name in names, "%s: out/%s written" % (what, name))
    tracers = [n for n in names if n.startswith("no3")]
    check(len(tracers) == 2, "%s: the soil's and the aquifer's tracer stacks written (%s)"
          % (what, names))
    restarted = what + " 15-28 from the state"
    same_bytes(dirs["both"], dirs["second"], names, restarted, rel=1e-9)
    print("checked: %s, %d grids and stacks" % (what, len(names)))


def across_processes(runs):
    """The unbroken runs of every program and process count against the threaded run of the
    same months (runs: what, the threaded run's folder, the run's folder, its month grids)."""
    for what, reference, d, month_grids in runs:
        qg = [open(os.path.join(x, "out", "qg.stat")).read().replace(x, "<dir>")
              for x in (reference, d)]
        check(qg[0] == qg[1], what + ": out/qg.stat the same text as the threaded run's")
        same_bytes(reference, d, STATE_GRIDS + month_grids, what + " against threads")
        for name in STATISTICS:
            p = subprocess.run(["numdiff", "-q", "-a", "1e-3", "-r", "1e-9",
                                os.path.join(reference, "out", name), os.path.join(d, "out", name)],
                               stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
            check(p.returncode == 0, "%s: out/%s equals the threaded run's within -a 1e-3"
                  % (what, name))
    print("checked: %d runs against threads" % len(runs))


def distributed(bindir, runner, threaded, work):
    """The restart at two processes of one MPI program, and its runs of April at one and three
    processes, against the threaded runs (threaded: their folders by name)."""
    runs = [("%s at 2 processes" % PROGRAMS[runner], threaded["both"],
             restart(bindir, runner, 2, work)["both"], MAY_GRIDS)]
    # At one and three processes April alone, against the threaded April.
    for np in (1, 3):
        d = os.path.join(work, "%s%d" % (runner, np))
        os.mkdir(d)
        make_folder(d, soil_only_control((1, 4), (30, 4)))
        what = "%s at %d process(es)" % (PROGRAMS[runner], np)
        if run(bindir, runner, np, d, what + ", April"):
            runs.append((what + ", April", threaded["april"], d, APRIL_GRIDS))
    return runs


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--bindir", required=True)
    ap.add_argument("--quick", action="store_true")
    ap.add_argument("--february", action="store_true")
    ap.add_argument("--keep", help="a folder for the runs, kept afterwards")
    ap.add_argument("--runner", choices=("ompi", "mpich"))
    ap.add_argument("--against", help="the threaded runs kept by --keep")
    a = ap.parse_args()
    if a.february:
        if a.keep:
            os.makedirs(a.keep)
            february(a.bindir, a.keep)
        else:
            with tempfile.TemporaryDirectory() as work:
                february(a.bindir, work)
        print("%d failed" % len(FAILURES))
        sys.exit(1 if FAILURES else 0)
    if a.runner:
        if not a.against:
            sys.exit("--runner needs --against, the threaded runs kept by --keep")
        threaded = {k: os.path.join(os.path.abspath(a.against), "serial1_" + k)
                    for k in ("both", "april")}
        for d in threaded.values():
            check(os.path.isfile(os.path.join(d, "out", "qg.stat")),
                  "%s holds a threaded run (restart_check.py --keep)" % d)
        with tempfile.TemporaryDirectory() as work:
            runs = distributed(a.bindir, a.runner, threaded, work) if not FAILURES else []
            if not FAILURES:
                across_processes(runs)
        print("%d failed" % len(FAILURES))
        sys.exit(1 if FAILURES else 0)
    if a.keep:
        # No runs of an earlier check are left to compare with when this one fails.
        shutil.rmtree(a.keep, ignore_errors=True)
        os.makedirs(a.keep)
    with tempfile.TemporaryDirectory() as tmp:
        work = a.keep or tmp
        threaded = restart(a.bindir, "serial", 1, work)
        runs = []
        if not (a.quick or a.keep):
            for runner in ("ompi", "mpich"):
                runs += distributed(a.bindir, runner, threaded, work)
        if runs and not FAILURES:
            across_processes(runs)
    print("%d failed" % len(FAILURES))
    sys.exit(1 if FAILURES else 0)


if __name__ == "__main__":
    main()
