#!/usr/bin/python3
"""What a failure notice leaves to the MPI library (notice_probe.cpp, which watches the library
calls through the MPI profiling interface): process 0 fails at once, right after posting its
notice, while every other process waits in an exchange with it (messages, a broadcast, a
minimum). Under each MPI, at 2 and 3 processes and a few times over: every process stops with
the failure's code, no send is cancelled, no send or non-blocking collective works on the
caller's memory, and the launcher returns the code; the abort ends no process before it has
written what it holds.

    notice_check.py --bindir <build>
"""

import argparse
import os
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
# OpenMPI with a session folder of its own (launches of the suite start together).
RUNNERS = {"ompi": [os.path.join(HERE, "..", "support", "ompi_session.sh"), "mpirun.openmpi",
                    "--oversubscribe", "-np"],
           "mpich": ["mpiexec.mpich", "-np"]}
ENV = dict(os.environ, OMPI_ALLOW_RUN_AS_ROOT="1", OMPI_ALLOW_RUN_AS_ROOT_CONFIRM="1",
           OMP_NUM_THREADS="1")
CODE = 41
REPEATS = 2
FAILURES = []


def check(cond, what, output=None):
    print(("ok:   " if cond else "FAIL: ") + what)
    if not cond:
        FAILURES.append(what)
        if output:
            print("---- output ----\n" + output[-3000:] + "\n----")


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--bindir", required=True)
    a = ap.parse_args()
    for transport, runner in RUNNERS.items():
        exe = os.path.join(os.path.abspath(a.bindir), "tests", "notice_probe_" + transport)
        for np in (2, 3):
            for scenario in ("messages", "broadcast", "minimum"):
                for k in range(REPEATS):
                    what = "%s, %d processes, %s, run %d" % (transport, np, scenario, k + 1)
                    with tempfile.TemporaryDirectory() as d:
                        p = subprocess.run(runner + [str(np), exe, scenario, str(CODE)], cwd=d,
                                           env=ENV, stdout=subprocess.PIPE,
                                           stderr=subprocess.STDOUT, timeout=120)
                        out = p.stdout.decode("utf-8", "replace")
                        said = {}
                        for r in range(1, np):
                            path = os.path.join(d, "process_%d" % r)
                            said[r] = open(path).read() if os.path.exists(path) else "nothing"
                    check(p.returncode == CODE, "%s: the launcher returns %d (got %d)"
                          % (what, CODE, p.returncode), out)
                    expected = "%d 0 0\n" % CODE
                    check(all(s == expected for s in said.values()),
                          "%s: every stopped process writes before the abort, stops with %d, "
                          "cancels no send and leaves no call on the caller's memory (wrote %s)"
                          % (what, CODE, said), out)
    print("%d failed" % len(FAILURES))
    sys.exit(1 if FAILURES else 0)


if __name__ == "__main__":
    main()
