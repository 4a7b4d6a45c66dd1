#!/usr/bin/python3
"""A run's end state (state grids, stacks and state files) appears whole or not at all.

The example's restart pair over single days: the first half of 4 September writes the earlier
state into the run folder; the first half of 5 September is then stopped in its end state by
the fault switches of the program (the process kills itself with SIGKILL after n files of the
end state, or after n of the renames that put it in place), threaded and under both MPIs:
- killed while writing: every state file keeps the earlier run's bytes, and the second half
  continues from that state (its log says the temporary files are removed);
- killed while renaming: the next start completes the renames (and says so), and the folder
  then holds the state of the unstopped first half of 5 September, byte for byte;
- the launcher (mpirun.openmpi, mpiexec.mpich) sent SIGTERM while its processes write the end
  state (held there by the pause switch until the launcher has ended): the folder holds the
  earlier state or the new one, never a mix.

    end_state_check.py --bindir <build>
"""

import argparse
import os
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
TOP = os.path.normpath(os.path.join(HERE, "..", ".."))
sys.path.insert(0, os.path.join(TOP, "tests", "example"))
import restart_processes_check as rp  # noqa: E402  (the restart pair cut to days)

# The restart check's record of passed and failed checks, shared.
FAILURES = rp.FAILURES
check = rp.check
RUNNERS = [("serial", 1), ("ompi", 2), ("mpich", 3)]
# Files a run writes into the run folder that are no state.
NOT_STATE = re.compile(r"(\.(xml|log|intern|out|txt)$)|^(W_V_Table_01\.dat|wq_table\.\d+)$")
LEFT_OVER = re.compile(r"(\.partial|\.staged|\.journal)$")


def env(**switches):
    e = dict(os.environ, OMPI_ALLOW_RUN_AS_ROOT="1", OMPI_ALLOW_RUN_AS_ROOT_CONFIRM="1",
             OMP_WAIT_POLICY="passive", OMP_NUM_THREADS="2")
    for k in ("TALVO_FAULT_STOP_IN_STATE", "TALVO_FAULT_STOP_IN_STATE_RENAME",
              "TALVO_FAULT_PAUSE_IN_STATE"):
        e.pop(k, None)
    e.update(switches)
    return e


def command(bindir, runner, np, name):
    exe = os.path.join(os.path.abspath(bindir), rp.PROGRAMS[runner])
    return [exe, name] if runner == "serial" else rp.RUNNERS[runner] + [str(np), exe, name]


def run(bindir, runner, np, d, name, first, last, **switches):
    with open(os.path.join(d, name), "w") as f:
        f.write(rp.control(name, first, last))
    p = subprocess.run(command(bindir, runner, np, name), cwd=d, env=env(**switches),
                       stdout=subprocess.PIPE, stderr=subprocess.STDOUT, timeout=300)
    return p.returncode, p.stdout.decode("utf-8", "replace")


def state(d, names):
    """The bytes of the state files names in the run folder d (None where missing)."""
    out = {}
    for n in names:
        path = os.path.join(d, n)
        out[n] = open(path, "rb").read() if os.path.exists(path) else None
    return out


def differing(a, b):
    return sorted(n for n in a if a[n] != b.get(n))


def left_over(d):
    return sorted(f for f in os.listdir(d) if LEFT_OVER.search(f))


def stops(bindir, runner, np, work, stations):
    what = "%s at %d process(es)" % (rp.PROGRAMS[runner], np)
    # The unstopped first half of 5 September: the new state.
    new = os.path.join(work, "new_%s%d" % (runner, np))
    rp.lay_out(new, stations)
    inputs = set(os.listdir(new))
    code, out = run(bindir, runner, np, new, "restart_1.txt", 5, 5)
    check(code == 0, "%s: the first half of 5 September exits 0 (got %d)" % (what, code), out)
    names = sorted(f for f in set(os.listdir(new)) - inputs if not NOT_STATE.search(f))
    check(len(names) > 20 and "soil_state_0" in names and "theta" in names and
          not left_over(new), "%s: the end state written (%d files), nothing left over (%s)"
          % (what, len(names), left_over(new)))
    new_state = state(new, names)

    d = os.path.join(work, "stopped_%s%d" % (runner, np))
    rp.lay_out(d, stations)
    code, out = run(bindir, runner, np, d, "restart_1.txt", 4, 4)
    check(code == 0, "%s: the first half of 4 September exits 0 (got %d)" % (what, code), out)
    old_state = state(d, names)
    check(all(v is not None for v in old_state.values()) and differing(old_state, new_state),
          "%s: 4 and 5 September leave other states, both whole" % what)

    code, out = run(bindir, runner, np, d, "restart_1.txt", 5, 5, TALVO_FAULT_STOP_IN_STATE="2")
    check(code != 0 and "exitcode" not in out, "%s: killed in its end state (exit %d)"
          % (what, code), out)
    check(not differing(old_state, state(d, names)), "%s, killed while writing: every state file "
          "keeps the earlier bytes (differ: %s)" % (what, differing(old_state, state(d, names))))
    code, out = run(bindir, runner, np, d, "restart_2.txt", 5, 5)
    check(code == 0 and re.search(r"temporary file\(s\) .* are removed; the state in the folders "
                                  r"is the earlier one, untouched", out) is not None,
          "%s: the second half continues from the earlier state, the temporary files removed "
          "(exit %d)" % (what, code), out)

    code, out = run(bindir, runner, np, d, "restart_1.txt", 5, 5,
                    TALVO_FAULT_STOP_IN_STATE_RENAME="3")
    check(code != 0 and os.path.exists(os.path.join(d, "end_state.journal")),
          "%s: killed while putting its end state in place, the journal left (exit %d)"
          % (what, code), out)
    code, out = run(bindir, runner, np, d, "restart_2.txt", 6, 6)
    check(code == 0 and "files are renamed into place now" in out,
          "%s: the next start completes the renames and continues (exit %d)" % (what, code), out)
    check(not differing(new_state, state(d, names)) and not left_over(d),
          "%s: then the folder holds the new state (differ: %s, left over: %s)"
          % (what, differing(new_state, state(d, names)), left_over(d)))
    return names, old_state, new_state


def launcher_terminated(bindir, runner, np, work, stations, names, old_state, new_state):
    """SIGTERM to the launcher of runner while the processes write the end state."""
    what = "%s sent SIGTERM in the end state" % {"ompi": "mpirun.openmpi",
                                                 "mpich": "mpiexec.mpich"}[runner]
    d = os.path.join(work, "terminated_" + runner)
    rp.lay_out(d, stations)
    for n, data in old_state.items():
        if data is not None:
            open(os.path.join(d, n), "wb").write(data)
    release = os.path.join(d, "release")
    with open(os.path.join(d, "restart_1.txt"), "w") as f:
        f.write(rp.control("restart_1.txt", 5, 5))
    p = subprocess.Popen(command(bindir, runner, np, "restart_1.txt"), cwd=d,
                         env=env(TALVO_FAULT_PAUSE_IN_STATE=release), stdout=subprocess.PIPE,
                         stderr=subprocess.STDOUT, start_new_session=True)
    # Waits for a state file, not for time: the processes are held in their end state.
    waited = 0
    while not os.path.exists(release + ".waiting") and p.poll() is None and waited < 3000:
        time.sleep(0.1)
        waited += 1
    check(os.path.exists(release + ".waiting"), what + ": a process reached its end state")
    p.send_signal(signal.SIGTERM)
    try:
        p.wait(120)
    except subprocess.TimeoutExpired:
        pass
    # Whatever the launcher did, the processes may go on now; then nothing may be left running.
    open(release, "w").close()
    try:
        p.wait(120)
    except subprocess.TimeoutExpired:
        os.killpg(p.pid, signal.SIGKILL)
        p.wait()
    out = p.stdout.read().decode("utf-8", "replace")
    now = state(d, names)
    whole = "the earlier" if not differing(old_state, now) else \
        "the new" if not differing(new_state, now) else None
    check(whole is not None, "%s: the folder holds %s state (differ from the earlier: %s)"
          % (what, whole or "a mixed", differing(old_state, now)), out)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--bindir", required=True)
    a = ap.parse_args()
    with tempfile.TemporaryDirectory() as work:
        stations = os.path.join(work, "stations")
        subprocess.run(["/usr/bin/python3", os.path.join(TOP, "examples", "make_example.py"),
                        "stations", stations], check=True, stdout=subprocess.DEVNULL)
        for runner, np in RUNNERS:
            names, old_state, new_state = stops(a.bindir, runner, np, work, stations)
            if runner != "serial":
                launcher_terminated(a.bindir, runner, np, work, stations, names, old_state,
                                    new_state)
    print("%d failed" % len(FAILURES))
    sys.exit(1 if FAILURES else 0)


if __name__ == "__main__":
    main()
