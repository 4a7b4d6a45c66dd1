#!/usr/bin/python3
"""Routing-only mode on the example basin (examples/), in its three-day September window:
- a full run (threads, lakes off) writes the soil model's total-runoff statistic qg.stat (every
  sub-basin and the total, every step) beside the routed discharge routing.stat;
- "-mode:routing" in a fresh folder that holds only that qg.stat in its output directory routes
  it again: threaded and at 1 to 3 processes under OpenMPI and MPICH, its routing.stat equals the
  full run's within 1e-5 relative once the start transient has passed (the full run's channels
  start from the soil's initial runoff, the routing-only run's from the first record; beyond
  that relative difference the input's rounding is allowed, one unit of its sixth decimal over
  its smallest runoff, and one unit of the last of the five decimals routing.stat prints), and
  its lines are the same at every process count;
- an input cut to 30 records ends the run after its 30th step with the WARNING naming both
  dates (under a time limit: a run that missed its end would hang).

    routing_only_check.py --bindir <build>
"""

import argparse
import os
import re
import shutil
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
from example_check import make_run_folder  # noqa: E402

FIRST, LAST = (28, 9), (30, 9)
STEPS = 72
# Steps of the start transient left out of the comparison.
TRANSIENT = 6
REL_TOLERANCE = 1e-5
# One unit of the last decimal of qg.stat (mm per step).
INPUT_DIGIT = 1e-6
# One unit of the last decimal of routing.stat (m3/s).
LAST_DIGIT = 1e-5
PROGRAMS = {"serial": "talvovzo64", "ompi": "talvompi64", "mpich": "talvompich64"}
RUNNERS = {"ompi": ["mpirun.openmpi", "--oversubscribe", "-np"], "mpich": ["mpiexec.mpich", "-np"]}
# The option that gives one process of a multi-program launch its working folder.
WDIR = {"ompi": "--wdir", "mpich": "-wdir"}
# One short run takes seconds on a quiet machine; OpenMPI at three processes on a crowded one
# took over 120 s.
RUN_TIMEOUT = 600
QG_LINE = re.compile(r"^qg\.stat +\d+ .*$", re.M)
QG_ON = "qg.stat 2001  Qg statistics of every sub-basin and the total, every step\n"
FAILURES = []


def check(cond, what):
    if not cond:
        FAILURES.append(what)
        print("FAIL:", what)


def folder(d):
    make_run_folder(d, FIRST, LAST)
    path = os.path.join(d, "control.txt")
    with open(path) as f:
        text = f.read()
    if len(QG_LINE.findall(text)) != 1:
        sys.exit("examples/basin/control.txt: no single Qg statistics line (qg.stat)")
    # The aquifer's exfiltration reaches the channels through the river records, not through
    # Qg: a routing-only run cannot see it, so the full run does without groundwater flow.
    text = re.sub(r"^\[groundwater_flow\]\n1 +switched on", "[groundwater_flow]\n0       switched off",
                  text, count=1, flags=re.MULTILINE)
    # Routing-only runs have no lakes (the lake's rain, evaporation and groundwater come from the
    # other sub-models): the full run's lake switch is off too, "lake_codes" stays.
    text = re.sub(r"^\[lake_model\]\n1 +switched on", "[lake_model]\n0       switched off", text,
                  count=1, flags=re.MULTILINE)
    with open(path, "w") as f:
        f.write(QG_LINE.sub(QG_ON.rstrip("\n"), text))


def run(bindir, runner, np, d, extra, speeds=None):
    """Runs the program in d. speeds (an MPI runner only): one time value per process, which fixes
    where the partition cuts the rows (else each process measures its speed): process k then
    runs in d/p<k>, which holds its own "MpiSpeedFactor.dat" and links to the entries of d (the
    control file goes by its full name: the first process writes its copy beside it)."""
    exe = os.path.join(os.path.abspath(bindir), PROGRAMS[runner])
    cmd = [exe, "control.txt"] + extra
    if runner != "serial" and speeds:
        control = [exe, os.path.join(os.path.abspath(d), "control.txt")] + extra
        cmd = RUNNERS[runner][:-1]
        for k, time in enumerate(speeds):
            cmd += ([":"] if k else []) + ["-np", "1", WDIR[runner], process_folder(d, k, time)]
            cmd += control
    elif runner != "serial":
        cmd = RUNNERS[runner] + [str(np)] + cmd
    env = dict(os.environ, OMPI_ALLOW_RUN_AS_ROOT="1", OMPI_ALLOW_RUN_AS_ROOT_CONFIRM="1",
               OMP_WAIT_POLICY="passive", OMP_NUM_THREADS="2")
    what = "%s %s at %d process(es)" % (PROGRAMS[runner], " ".join(extra), np)
    if speeds:
        what += " with the time values %s" % " ".join("%.6g" % s for s in speeds)
    try:
        p = subprocess.run(cmd, cwd=d, env=env, stdout=subprocess.PIPE,
                           stderr=subprocess.STDOUT, timeout=RUN_TIMEOUT)
    except subprocess.TimeoutExpired:
        check(False, what + ": ends within %d s" % RUN_TIMEOUT)
        return what, ""
    out = p.stdout.decode("utf-8", "replace")
    check(p.returncode == 0, "%s exits 0 (got %d)" % (what, p.returncode))
    check("FATAL" not in out and "reached end of simulation sucessfully" in out,
          what + ": ends normally")
    if p.returncode != 0:
        print(out[-3000:])
    return what, out


def process_folder(d, k, time):
    """d/p<k>: links to the entries of d and the speed file of process k."""
    own = os.path.join(os.path.abspath(d), "p%d" % k)
    os.mkdir(own)
    for name in os.listdir(d):
        if not re.fullmatch(r"p\d+", name):
            os.symlink(os.path.join(os.path.abspath(d), name), os.path.join(own, name))
    with open(os.path.join(own, "MpiSpeedFactor.dat"), "w") as f:
        f.write("%.17g\n" % time)
    return own


def records(path):
    """The data lines of a statistic: (date, values)."""
    rows = []
    with open(path) as f:
        for line in f:
            words = line.split()
            if not words or not words[0].isdigit():
                if rows:  # the efficiency blocks that follow the records
                    break
                continue
            rows.append((tuple(int(w) for w in words[:4]), [float(w) for w in words[4:]]))
    return rows


def routing_only_folder(d, qg_rows=None):
    folder(d)
    source = os.path.join(d, "..", "full", "out", "qg.stat")
    target = os.path.join(d, "out", "qg.stat")
    if qg_rows is None:
        shutil.copy(source, target)
        return
    with open(source) as f:
        lines = f.readlines()
    with open(target, "w") as f:
        f.writelines(lines[:3 + qg_rows])


def compare_routed(full, only, what, input_rel):
    check(len(only) == STEPS, "%s: %d routed lines (got %d)" % (what, STEPS, len(only)))
    check([r[0] for r in only] == [r[0] for r in full], what + ": the dates of the full run")
    worst, beyond = 0.0, 0
    for (_, a), (_, b) in list(zip(full, only))[TRANSIENT:]:
        for x, y in zip(a, b):
            worst = max(worst, abs(x - y) / max(abs(x), 1e-12))
            if abs(x - y) > (REL_TOLERANCE + input_rel) * abs(x) + LAST_DIGIT * (1 + 1e-9):
                beyond += 1
    check(beyond == 0, "%s: routed discharge after %d steps within %g relative (and the last "
          "digit) of the full run's (%d values beyond, largest relative difference %.2e)"
          % (what, TRANSIENT, REL_TOLERANCE + input_rel, beyond, worst))
    print("checked: %s, largest relative difference %.2e" % (what, worst))


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--bindir", required=True)
    a = ap.parse_args()
    with tempfile.TemporaryDirectory() as top:
        full_dir = os.path.join(top, "full")
        os.mkdir(full_dir)
        folder(full_dir)
        run(a.bindir, "serial", 1, full_dir, [])
        if FAILURES:
            sys.exit(1)
        qg = records(os.path.join(full_dir, "out", "qg.stat"))
        check(len(qg) == STEPS and all(len(v) == 3 for _, v in qg),
              "the full run writes qg.stat: %d records of two sub-basins and the total" % STEPS)
        full = records(os.path.join(full_dir, "out", "routing.stat"))
        input_rel = INPUT_DIGIT / max(min(min(v) for _, v in qg), INPUT_DIGIT)
        first_lines = None
        runs = [("serial", 1)] + [(r, n) for r in ("ompi", "mpich") for n in (1, 2, 3)]
        for runner, np in runs:
            d = os.path.join(top, "%s%d" % (runner, np))
            os.mkdir(d)
            routing_only_folder(d)
            failed = len(FAILURES)
            what, out = run(a.bindir, runner, np, d, ["-mode:routing"])
            if len(FAILURES) > failed:
                continue
            days = re.findall(r"routing only for day (\d{4}-\d\d-\d\d)", out)
            check(sorted(set(days)) == ["2001-09-28", "2001-09-29", "2001-09-30"],
                  what + ": a progress text for each day")
            with open(os.path.join(d, "out", "routing.stat")) as f:
                lines = f.read()
            compare_routed(full, records(os.path.join(d, "out", "routing.stat")), what, input_rel)
            if first_lines is None:
                first_lines = lines
            check(lines == first_lines, what + ": routing.stat as the threaded run's")
        d = os.path.join(top, "short")
        os.mkdir(d)
        routing_only_folder(d, 30)
        what, out = run(a.bindir, "serial", 1, d, ["-mode:routing"])
        check("out/qg.stat ends with the record of 2001-09-29 06:00, before the end "
              "date 2001-09-30 24:00 of the run" in out, what + ": WARNING of the input's end")
        routed = records(os.path.join(d, "out", "routing.stat"))
        check(len(routed) == 30 and routed[-1][0] == (2001, 9, 29, 6),
              "%s: 30 steps, the last at the input's last record (got %d)" % (what, len(routed)))
    print("%d passed, %d failed" % (0 if FAILURES else 1, len(FAILURES)))
    sys.exit(1 if FAILURES else 0)


if __name__ == "__main__":
    main()
