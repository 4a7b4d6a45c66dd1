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
  earlier state or the new one, never a mix;
- killed after its first rename, or a rename that fails (exit 64, the journal kept): the next
  start completes the journal before it reads any grid, and the second half (6 September) then
  writes every output as the second half from the unstopped state does;
- the state file in a sub-folder of the run folder and under an absolute name, killed while
  renaming (threaded): the same;
- signals at fixed points (the fault switch TALVO_FAULT_SIGNAL, threaded, and MPICH at 2
  processes in the last step): SIGINT in the set-up (while a grid is read) and while a grid of
  the end state is written, SIGTERM in the last step, while the end state is written and after a
  spin-up repetition: the run ends with 99 and writes a whole state;
- a full disk at the run end's flush of a per-step file (threaded): exit 18, the file ends at a
  complete line and the log names the step, the earlier state stays whole;
- a full disk at the run end's flush of a statistics file, a point file of the control cell
  (held by the second of two processes) and the special output, threaded and at 2 processes of
  both MPIs (the groundwater's control-point file threaded): the documented code on every
  launcher, the file a prefix of the unbroken run's ending at a complete line, the log names the
  step its lines end before, every other per-step file whole, and no end state.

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
import harness as h  # noqa: E402  (the launchers, the outputs of any process count)
import restart_processes_check as rp  # noqa: E402  (the restart pair cut to days)

# The restart check's record of passed and failed checks, shared.
FAILURES = rp.FAILURES
check = rp.check
RUNNERS = [("serial", 1), ("ompi", 2), ("mpich", 3)]
# Files a run writes into the run folder that are no state.
# The rows' soil work "MpiRowWork.dat" is no state either: each run below starts without it, so
# that every run of a process count cuts its bands alike and writes the same per-process files.
NOT_STATE = re.compile(r"(\.(xml|log|intern|out|txt)$)|^(W_V_Table_01\.dat|wq_table\.\d+|"
                       r"MpiRowWork\.dat)$")
ROW_WORK = "MpiRowWork.dat"
LEFT_OVER = re.compile(r"(\.partial|\.staged|\.journal)$")


def env(**switches):
    e = dict(os.environ, OMPI_ALLOW_RUN_AS_ROOT="1", OMPI_ALLOW_RUN_AS_ROOT_CONFIRM="1",
             OMP_WAIT_POLICY="passive", OMP_NUM_THREADS="2")
    for k in ("TALVO_FAULT_STOP_IN_STATE", "TALVO_FAULT_STOP_IN_STATE_RENAME",
              "TALVO_FAULT_PAUSE_IN_STATE", "TALVO_FAULT_FAIL_STATE_RENAME", "TALVO_FAULT_SIGNAL",
              "TALVO_FAULT_DISK_FULL"):
        e.pop(k, None)
    e.update(switches)
    return e


def command(bindir, runner, np, name):
    exe = os.path.join(os.path.abspath(bindir), rp.PROGRAMS[runner])
    return [exe, name] if runner == "serial" else h.RUNNERS[runner] + [str(np), exe, name]


def uncut(d):
    """Removes the rows' soil work an earlier run left in d: the next run cuts by cells."""
    if os.path.exists(os.path.join(d, ROW_WORK)):
        os.remove(os.path.join(d, ROW_WORK))


def run(bindir, runner, np, d, name, first, last, edit=None, **switches):
    text = rp.control(name, first, last)
    if edit:
        text = edit(text)
    with open(os.path.join(d, name), "w") as f:
        f.write(text)
    uncut(d)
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


def state_name(name):
    """A control-file edit: the state file name of the soil model."""
    def edit(text):
        out, n = re.subn(r"^\S+(  state file name)$", lambda m: name + m.group(1), text,
                         count=1, flags=re.M)
        assert n == 1
        return out
    return edit


def second_outputs(d):
    """The second half's outputs in d/out2 that any run of the same process count writes
    alike (its notes and partition aside), with their bytes."""
    out = os.path.join(d, "out2")
    return {n: open(os.path.join(out, n), "rb").read() for n in h.outputs(out)
            if os.path.isfile(os.path.join(out, n))}


def continues_as_unbroken(what, d, reference):
    """The second half in d wrote every output as the one from the unstopped state."""
    mine = second_outputs(d)
    differ = sorted(n for n in reference if mine.get(n) != reference[n])
    check(len(reference) > 20 and not differ and sorted(mine) == sorted(reference),
          "%s: the second half writes all %d outputs as the one from the unstopped state "
          "(differ: %s)" % (what, len(reference), differ[:8]))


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
    # The second half (6 September) from the unstopped state: the outputs every continuation
    # must write.
    code, out = run(bindir, runner, np, new, "restart_2.txt", 6, 6)
    check(code == 0, "%s: the second half from the unstopped state exits 0 (got %d)"
          % (what, code), out)
    reference = second_outputs(new)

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

    # Killed after its first rename (the glaciers' shares and codes, which the configuration
    # reads first, still the earlier ones), and a rename that fails: the journal stays, the next
    # start completes it before it reads a grid and continues as from the unstopped state.
    for switch, value, expect in (("TALVO_FAULT_STOP_IN_STATE_RENAME", "1", "killed"),
                                  ("TALVO_FAULT_FAIL_STATE_RENAME", "2", "exit 64")):
        shutil.rmtree(os.path.join(d, "out2"))
        os.mkdir(os.path.join(d, "out2"))
        for n, data in old_state.items():
            open(os.path.join(d, n), "wb").write(data)
        code, out = run(bindir, runner, np, d, "restart_1.txt", 5, 5, **{switch: value})
        case = "%s, %s in its renames" % (what, expect)
        failed = code == rp.status(64) and "cannot be renamed onto" in out \
            if expect == "exit 64" else code != 0
        check(failed and os.path.exists(os.path.join(d, "end_state.journal")),
              "%s: the journal left (exit %d)" % (case, code), out)
        code, out = run(bindir, runner, np, d, "restart_2.txt", 6, 6)
        done, first_read = out.find("files are renamed into place now"), out.find("reading ")
        check(code == 0 and 0 <= done < first_read,
              "%s: the next start completes the renames before it reads a grid, and continues "
              "(exit %d)" % (case, code), out)
        check(not differing(new_state, state(d, names)) and not left_over(d),
              "%s: then the folder holds the new state (differ: %s, left over: %s)"
              % (case, differing(new_state, state(d, names)), left_over(d)))
        continues_as_unbroken(case, d, reference)
    return names, old_state, new_state, reference


def state_elsewhere(bindir, work, stations, reference):
    """The state file in a sub-folder of the run folder, and under an absolute name: killed
    while renaming, the next start completes the journal before it reads anything."""
    for case, first, second in (("a sub-folder", "../states/soil_state", "states/soil_state"),
                                ("an absolute name", None, None)):
        d = os.path.join(work, "elsewhere_%d" % len(case))
        rp.lay_out(d, stations)
        os.mkdir(os.path.join(d, "states"))
        os.mkdir(os.path.join(d, "out2", "states"))
        if first is None:
            first = second = os.path.join(d, "states", "soil_state")
        what = "talvovzo64, the state file under %s" % case
        code, out = run(bindir, "serial", 1, d, "restart_1.txt", 4, 4, edit=state_name(first))
        check(code == 0, "%s: the first half of 4 September exits 0 (got %d)" % (what, code), out)
        code, out = run(bindir, "serial", 1, d, "restart_1.txt", 5, 5, edit=state_name(first),
                        TALVO_FAULT_STOP_IN_STATE_RENAME="2")
        check(code != 0 and os.path.exists(os.path.join(d, "states", "end_state.journal")),
              "%s: killed while renaming, the journal beside the state file (exit %d)"
              % (what, code), out)
        code, out = run(bindir, "serial", 1, d, "restart_2.txt", 6, 6, edit=state_name(second))
        done, first_read = out.find("files are renamed into place now"), out.find("reading ")
        check(code == 0 and 0 <= done < first_read and not left_over(d),
              "%s: the next start completes the renames before it reads (exit %d, left over: "
              "%s)" % (what, code, left_over(d)), out)
        continues_as_unbroken(what, d, reference)


def spin_up(text):
    """A control-file edit: spin-up on, three repetitions."""
    out, n = re.subn(r"^0( +)spin-up off\n0 1( +).*\n0( +)class grids$",
                     r"1\1spin-up on\n0 3\2three repetitions\n2\3class grids\n"
                     r"soil_types 1 lin\nelevation_model 100 sqrt", text, count=1, flags=re.M)
    assert n == 1
    return out


def signals(bindir, work, stations, new_state, names):
    """Signals at fixed points: every one ends the run with 99 and a whole state."""
    cases = [
        ("serial", 1, "SIGINT in the set-up (while a grid is read)", "INT@grid-read", None),
        ("serial", 1, "SIGINT while a grid of the end state is written", "INT@grid-write@2", None),
        ("serial", 1, "SIGTERM in the last step", "TERM@step@24", None),
        ("serial", 1, "SIGTERM while the end state is written", "TERM@end-state@3", None),
        ("serial", 1, "SIGTERM after the first of three spin-up repetitions", "TERM@spin-up",
         spin_up),
        ("mpich", 2, "SIGTERM in the last step", "TERM@step@24", None),
    ]
    for k, (runner, np, what, setting, edit) in enumerate(cases):
        what = "%s at %d process(es), %s" % (rp.PROGRAMS[runner], np, what)
        d = os.path.join(work, "signal_%d" % k)
        rp.lay_out(d, stations)
        code, out = run(bindir, runner, np, d, "restart_1.txt", 5, 5, edit=edit,
                        TALVO_FAULT_SIGNAL=setting)
        check(code == 99 and "exitcode 99" in out and not left_over(d),
              "%s: exit 99 (got %d), the end state written whole" % (what, code), out)
        if edit:
            check("repetition 1 of 3" not in out and "repetition 2 of 3" not in out,
                  "%s: no further repetition" % what, out)
        elif runner == "serial" and setting.startswith(("TERM@step", "TERM@end")):
            # The run had reached its end, or was in it: its state is that of the unbroken run.
            now = state(d, names)
            check(not differing(new_state, now), "%s: the state is the unstopped run's "
                  "(differ: %s)" % (what, differing(new_state, now)))
        elif setting.startswith("INT"):
            check("SIGINT and no one to answer the menu" in out,
                  "%s: the run says it ends after this step" % what, out)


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


def full_disk(bindir, work, stations, old_state, new_state, names):
    """A full disk while the run end flushes the per-step files (the fault switch lets the
    reservoir file's flush write 40 bytes): exit 18, the file ends at a complete line and the log
    names the step, the earlier state stays whole, and the run again from it writes the new."""
    what = "talvovzo64, a full disk at the reservoir file's last flush"
    d = os.path.join(work, "full_disk")
    rp.lay_out(d, stations)
    for n, data in old_state.items():
        open(os.path.join(d, n), "wb").write(data)
    code, out = run(bindir, "serial", 1, d, "restart_1.txt", 5, 5,
                    TALVO_FAULT_DISK_FULL="reservoir_1.txt@40")
    path = os.path.join(d, "out", "reservoir_1.txt")
    text = open(path).read() if os.path.exists(path) else ""
    check(code == 18 and text.endswith("\n") and
          "it ends with its complete lines before the step of 2001-09-05 01:00" in out,
          "%s: exit 18 (got %d), the file at a complete line (%d bytes), the step named"
          % (what, code, len(text)), out)
    # The run sums (".sum" and the like) are outputs the flush wrote before it failed.
    kept = [n for n in names if not rp.NOT_STATE.search(n)]
    earlier = {n: old_state[n] for n in kept}
    check(len(kept) > 20 and not differing(earlier, state(d, kept)) and not left_over(d),
          "%s: the earlier state stays whole (differ: %s, left over: %s)"
          % (what, differing(earlier, state(d, kept)), left_over(d)))
    code, out = run(bindir, "serial", 1, d, "restart_1.txt", 5, 5)
    check(code == 0 and not differing(new_state, state(d, names)),
          "%s: the run again writes the state of the unstopped run (exit %d)" % (what, code), out)


def control_points(text):
    """A control-file edit: the soil model's and the groundwater flow's control point on a cell
    of sub-basin 2 in the rows of the second of two processes."""
    out, n = re.subn(r"^0 0( +)no control point$", r"10 30\1control point", text, flags=re.M)
    assert n == 2
    return out


# The per-step files a full disk is tried on, with the documented code.
PER_STEP_FAULTS = [("temperature.stat", 16), ("qbottom.txt", 65), ("points.txt", 65)]
PER_STEP = re.compile(r"\.(stat|txt)$")


def per_step_files(d):
    """The statistics and per-step files of d/out with their lines (the efficiency blocks that
    the run end appends to routing.stat left out)."""
    out = os.path.join(d, "out")
    return {n: open(os.path.join(out, n)).read().split("-" * 22 + "\n")[0]
            for n in os.listdir(out) if PER_STEP.search(n)}


def full_disk_per_step(bindir, work, stations):
    """A full disk at the run end's flush of one per-step file (the fault switch lets the flush
    write 40 bytes): the documented code, the file at the last complete line of the flush before
    (here its header) as a prefix of the unbroken run's, the log names the step of the first line
    not written, and every other per-step file holds all its lines."""
    d = os.path.join(work, "per_step_reference")
    rp.lay_out(d, stations)
    code, out = run(bindir, "serial", 1, d, "restart_1.txt", 5, 5, edit=control_points)
    check(code == 0, "the unbroken run with control points exits 0 (got %d)" % code, out)
    reference = per_step_files(d)
    check(all(n in reference for n, _ in PER_STEP_FAULTS) and "gwcontrol.txt" in reference,
          "the unbroken run writes the files the faults are tried on")
    cases = [(r, np, f, c) for r, np in (("serial", 1), ("ompi", 2), ("mpich", 2))
             for f, c in PER_STEP_FAULTS] + [("serial", 1, "gwcontrol.txt", 65)]
    for runner, np, name, expect in cases:
        what = "%s at %d process(es), a full disk at the last flush of %s" % (
            rp.PROGRAMS[runner], np, name)
        d = os.path.join(work, "per_step_%s%d_%s" % (runner, np, name))
        rp.lay_out(d, stations)
        code, out = run(bindir, runner, np, d, "restart_1.txt", 5, 5, edit=control_points,
                        TALVO_FAULT_DISK_FULL=name + "@40")
        mine, whole = per_step_files(d), reference.get(name, "")
        text = mine.get(name, "")
        cut = text.endswith("\n") and len(text) < len(whole) and whole.startswith(text)
        step = whole[len(text):].split("\n", 1)[0].split("\t")[:4] if cut else ["0"] * 4
        named = "%s cannot be written (No space left on device): it ends with its complete " \
            "lines before the step of %s-%02d-%02d %02d:00" % ((name,) + tuple(map(int, step)))
        check(code == expect and cut and named in out,
              "%s: exit %d (got %d), the file a prefix of the unbroken run's at a complete line "
              "(%d of %d bytes), the step named" % (what, expect, code, len(text), len(whole)),
              out)
        others = sorted(n for n in reference if n != name and mine.get(n) != reference[n])
        check(not others, "%s: every other per-step file holds all its lines (differ: %s)"
              % (what, others[:6]), out)
        check(not os.path.exists(os.path.join(d, "soil_state_0")) and not left_over(d),
              "%s: no end state is written, nothing left over (%s)" % (what, left_over(d)))


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--bindir", required=True)
    a = ap.parse_args()
    with tempfile.TemporaryDirectory() as work:
        stations = os.path.join(work, "stations")
        subprocess.run(["/usr/bin/python3", os.path.join(TOP, "examples", "make_example.py"),
                        "stations", stations], check=True, stdout=subprocess.DEVNULL)
        for runner, np in RUNNERS:
            names, old_state, new_state, reference = stops(a.bindir, runner, np, work, stations)
            if runner == "serial":
                state_elsewhere(a.bindir, work, stations, reference)
                signals(a.bindir, work, stations, new_state, names)
                full_disk(a.bindir, work, stations, old_state, new_state, names)
                full_disk_per_step(a.bindir, work, stations)
            else:
                launcher_terminated(a.bindir, runner, np, work, stations, names, old_state,
                                    new_state)
    print("%d failed" % len(FAILURES))
    sys.exit(1 if FAILURES else 0)


if __name__ == "__main__":
    main()
