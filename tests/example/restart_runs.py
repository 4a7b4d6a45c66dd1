"""The runs of the restart checks (restart_continues_check.py, restart_processes_check.py): the
programs and their launchers, a run folder laid out from the example basin, a run of a control
text, the failures counted, and the comparison of a second half's outputs with the unbroken
run's."""

import filecmp
import os
import re
import shutil
import subprocess

HERE = os.path.dirname(os.path.abspath(__file__))
TOP = os.path.normpath(os.path.join(HERE, "..", ".."))
BASIN = os.path.join(TOP, "examples", "basin")
PROGRAMS = {"serial": "talvovzo64", "ompi": "talvompi64", "mpich": "talvompich64"}
RUNNERS = {"ompi": ["mpirun.openmpi", "--oversubscribe", "-np"], "mpich": ["mpiexec.mpich", "-np"]}

FAILURES = []


def check(cond, what, output=None):
    print(("ok:   " if cond else "FAIL: ") + what, flush=True)
    if not cond:
        FAILURES.append(what)
        if output:
            print("---- output ----\n" + output[-3000:] + "\n----")


def lay_out(d, stations):
    """A run folder as the README describes it, with the station files made once."""
    os.makedirs(d)
    for f in os.listdir(BASIN):
        if f.endswith(".asc"):
            shutil.copy(os.path.join(BASIN, f), d)
    for f in os.listdir(stations):
        shutil.copy(os.path.join(stations, f), d)
    for out in ("out", "out2"):
        os.mkdir(os.path.join(d, out))
    # Equal speed weights: the same cell partition at every run.
    with open(os.path.join(d, "MpiSpeedFactor.dat"), "w") as f:
        f.write("1\n")


def run(bindir, program, np, d, name, text, timeout=900):
    """The control text written into d/name and run there by program ("serial": the threaded
    program; "ompi", "mpich": at np processes); (exit code, what it printed)."""
    with open(os.path.join(d, name), "w") as f:
        f.write(text)
    exe = os.path.join(os.path.abspath(bindir), PROGRAMS[program])
    cmd = [exe, name] if program == "serial" else RUNNERS[program] + [str(np), exe, name]
    env = dict(os.environ, OMPI_ALLOW_RUN_AS_ROOT="1", OMPI_ALLOW_RUN_AS_ROOT_CONFIRM="1",
               OMP_WAIT_POLICY="passive", OMP_NUM_THREADS="1")
    p = subprocess.run(cmd, cwd=d, env=env, stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                       timeout=timeout)
    return p.returncode, p.stdout.decode("utf-8", "replace")


def runs_through(bindir, program, np, d, name, text, what, timeout=900):
    """run, checked to exit 0 at the simulation's end; whether it did."""
    code, out = run(bindir, program, np, d, name, text, timeout)
    ok = code == 0 and "reached end of simulation sucessfully" in out
    check(ok, "%s: exits 0 (got %d)" % (what, code), out)
    return ok


# Outputs that belong to each run: sums, means and extremes over the run (and over a month or a
# year, "_200109.sum", "_0100.sum"), the tracers' run budgets and sums ("<name>aqex.asc" ...), the
# notes and each process's partition and lower boundary (as netCDF with ".nc" behind).
RUN_OUTPUTS = re.compile(r"(\.(sum|mit|min|max)(\.nc)?$)|(^gwhead_[a-z_0-9]{3}_boundary(\.nc)?$)"
                         r"|(^[a-z_0-9]{3}(aqex|snin|inin|snet|inet|soet|soro|sndc|indc|sodc|aqdc"
                         r"|rbudget|zbudget|srbudget)\.)|(^modell_\d+\.log$)"
                         r"|(^(MPIRegions_\d+|T_Lower_Boundary_Condition_\d+)(\.nc)?$)")


def dated_lines(path):
    """The lines of a per-step text file that begin with a date (2001 ...)."""
    with open(path, "rb") as f:
        return [line for line in f.read().split(b"\n") if line.startswith(b"2001")]


def unlike_unbroken(whole, second, names, first_step):
    """Of the outputs names of a second half (in the folder second), those that differ from the
    unbroken run's (in whole) and those the unbroken run did not write: a per-step text file by
    its dated lines, which must be the unbroken run's lines from the second half's first step
    first_step ((month, day, hour) of 2001) on (a missing or an extra date differs); every other
    file (grids and stacks at the run end, the state files) by its bytes."""
    differ, missing = [], []
    for n in names:
        a, b = os.path.join(whole, n), os.path.join(second, n)
        if not os.path.exists(a):
            missing.append(n)
            continue
        lines = [] if re.match(r"soil_state_\d+$", n) else dated_lines(b)
        if lines:
            same = [x for x in dated_lines(a) if tuple(int(w) for w in x.split()[1:4])
                    >= first_step] == lines
        else:
            same = filecmp.cmp(a, b, shallow=False)
        if not same:
            differ.append(n)
    return differ, missing
