#!/usr/bin/python3
"""Every statistics file the same bytes whether a basin of many sub-basins runs threaded or
split across processes: the branched valley of branched_basin_check.py (72 x 56 cells of 150 m)
cut by derive.sh into 13 sub-basins (outlets along the main stem above and below the junction
and along the side valley), so that most sub-basins are shared by the processes' row bands. The
template is filled for the daily steps of 2003; the year runs on one thread (talvovzo64) and at
2 and 4 processes of OpenMPI (talvompi64) and MPICH (talvompich64), each with one thread, and
every *.stat of each run must equal the threaded run's to the byte.

    zone_stats_processes_check.py --bindir <build>
"""

import argparse
import filecmp
import os
import shutil
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
import branched_basin_check as basin  # noqa: E402
import harness as h  # noqa: E402  (runs)

CELL, XJ, YC, XMAX = basin.CELL, basin.XJ, basin.YC, basin.XMAX
# Outlets, upstream first: four on the main stem above the junction, three on the side valley,
# then five on the main stem below the junction, the last three cells inside the east edge.
OUTLETS = ([(basin.XLL + (c + 0.5) * CELL, YC) for c in (12, 20, 28, 36)] +
           [(XJ, YC + k * CELL) for k in (16, 10, 4)] +
           [(basin.XLL + (c + 0.5) * CELL, YC) for c in (45, 50, 55, 60, 64)] +
           [(XMAX - 3.5 * CELL, YC)])
RUNS = [h.Setting(program, n) for program in ("ompi", "mpich") for n in (2, 4)]
FAILURES = []


def check(cond, what):
    print(("ok:   " if cond else "FAIL: ") + what)
    if not cond:
        FAILURES.append(what)


def derive(cmd, cwd, env):
    """GRASS's derive.sh, its output kept in grass.log."""
    p = subprocess.run(cmd, cwd=cwd, env=env, stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                       timeout=900)
    text = p.stdout.decode("utf-8", "replace")
    with open(os.path.join(cwd, "grass.log"), "w") as f:
        f.write(text)
    check(p.returncode == 0, "%s ends with 0 (got %d)" % (" ".join(cmd[:4]), p.returncode))
    if p.returncode != 0:
        print(text[-3000:])
    return p.returncode == 0


def run(bindir, d, setting):
    """The control file of d run under setting (one thread a process), its output kept in
    <setting.folder>.log; whether it ran to its end."""
    start = time.time()
    with open(os.path.join(d, "control.txt")) as f:
        failure = h.run(bindir, d, "control.txt", f.read(), setting, timeout=900)
    shutil.copy(os.path.join(d, "run.log"), os.path.join(d, setting.folder + ".log"))
    check(failure is None, "%s ends normally (%s) in %.0f s" % (setting.label, failure or "exit 0",
                                                                time.time() - start))
    if failure:
        print(h.printed(d)[-3000:])
    return failure is None


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--bindir", required=True)
    a = ap.parse_args()
    bindir = os.path.abspath(a.bindir)
    basin.STEP = "daily"
    basin.PERIODS["daily"] = ((2003, 1, 1), (2003, 12, 31))
    with tempfile.TemporaryDirectory() as d:
        basin.write_grid(os.path.join(d, "dem.asc"), basin.elevation)
        rain = basin.write_stations(d)
        with open(os.path.join(d, "outlets.txt"), "w") as f:
            f.write("".join("%.0f %.0f %d\n" % (x, y, k + 1) for k, (x, y) in enumerate(OUTLETS)))
        options = [w for k, v in basin.OPTIONS.items() for w in (k, v)]
        env = dict(os.environ, OMP_NUM_THREADS="1", OMP_WAIT_POLICY="passive")
        if not derive(["grass", "--tmp-location", "XY", "--exec", "bash",
                       os.path.join(basin.OWN, "derive.sh")] + options +
                      ["dem.asc", "outlets.txt", "."], d, env):
            sys.exit(1)
        with open(os.path.join(d, "network.txt")) as f:
            net = {w[2]: w for w in (line.split() for line in f)}
        zones, _ = basin.read_grid(os.path.join(d, "zones.asc"))
        cells = {c: sum(1 for row in zones for v in row if v == float(c)) for c in net}
        check(len(net) == len(OUTLETS) and all(cells.values()),
              "%d sub-basins, each with cells (%s)" % (len(net), cells))
        basin.write_observed(os.path.join(d, "observed.txt"),
                             {c: float(net[c][4]) for c in net}, rain)
        basin.fill(d, False)
        if basin.FAILURES:
            sys.exit(1)
        names = {}
        for setting in [h.SERIAL] + RUNS:
            out = os.path.join(d, "out")
            shutil.rmtree(out, ignore_errors=True)  # a failed run's
            os.makedirs(out)
            if not run(bindir, d, setting):
                continue
            stats = sorted(f for f in os.listdir(out) if f.endswith(".stat"))
            kept = os.path.join(d, setting.folder)
            os.rename(out, kept)
            names[(setting.program, setting.count)] = (kept, stats)
        if ("serial", 1) not in names:
            sys.exit(1)
        ref, stats = names.pop(("serial", 1))
        check(len(stats) >= 10, "the threaded run writes %d statistics files" % len(stats))
        for (flavour, n), (kept, theirs) in sorted(names.items()):
            differ = [s for s in stats if s not in theirs or
                      not filecmp.cmp(os.path.join(ref, s), os.path.join(kept, s), shallow=False)]
            check(theirs == stats and differ == [],
                  "%s at %d processes: every statistics file as the threaded run's (differ: %s)"
                  % (flavour, n, differ))


if __name__ == "__main__":
    main()
    if FAILURES:
        print("%d failure(s)" % len(FAILURES))
        sys.exit(1)
