#!/usr/bin/python3
"""One run per state folder, and a full disk at the run's end (binary and netCDF grids).

The example's first half of 5 September writes its state into the run folder ("../" names from
out/). Nothing here waits for time: a run is held in its end state by the pause switch, and the
next one is started while it is held.
- Two runs on one state folder, threaded and at 1 to 3 processes of both MPIs: the first held in
  its end state, a second with another output folder and the same state names ends at once with
  67 on every process, naming the folder and the first run (its process id and control file);
  released, the first ends with 0 and its state is that of the same run alone, nothing left over.
- A run that reads its state from that folder (the second half, writing into out2/) while the
  first is held there leaves the first one's temporary files alone (threaded).
- A lock left by a run killed in its end state is taken over by the next run, with a WARNING
  naming the killed run (threaded).
- A full disk (a small tmpfs) at the run's end with binary grids, and with netCDF grids at several
  sizes: exit 18 or 27 with the system's reason, never a signal, and every statistics and per-step
  file holds all its lines (the end state's temporary files are removed before they are written).
  Skipped, and said so, where no tmpfs can be mounted.

    state_folder_check.py --bindir <build>
"""

import argparse
import contextlib
import os
import re
import shutil
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
import end_state_check as es  # noqa: E402  (runs, state files, what is left over)

rp, check = es.rp, es.check
IN_USE = 67
LOCK = "end_state.lock"


def write_control(d, name, first, last, edit=None, source="restart_1.txt"):
    """The example's source (its first half, or "restart_2.txt") for the September days first to
    last, edited, as d/name."""
    text = rp.control(source, first, last)
    text = edit(text) if edit else text
    with open(os.path.join(d, name), "w") as f:
        f.write(text)


def other_output(text):
    """A control-file edit: the output into out3/ (the state names stay "../": the run folder)."""
    out, n = re.subn(r"^DefaultOutputDirectory = out/$", "DefaultOutputDirectory = out3/", text,
                     flags=re.M)
    assert n == 1
    return out


def start(bindir, runner, np, d, name, **switches):
    es.uncut(d)
    return subprocess.Popen(es.command(bindir, runner, np, name), cwd=d, env=es.env(**switches),
                            stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                            start_new_session=True)


def finish(p, timeout=300):
    try:
        out, _ = p.communicate(timeout=timeout)
    except subprocess.TimeoutExpired:
        os.killpg(p.pid, 9)
        out, _ = p.communicate()
        return None, out.decode("utf-8", "replace") + "\n(timed out)"
    return p.returncode, out.decode("utf-8", "replace")


@contextlib.contextmanager
def held(bindir, runner, np, d, name):
    """The run of name in d, held in its end state until the block ends; yields the process and
    whether it was reached."""
    release = os.path.join(d, "release")
    p = start(bindir, runner, np, d, name, TALVO_FAULT_PAUSE_IN_STATE=release)
    while not os.path.exists(release + ".waiting") and p.poll() is None:
        time.sleep(0.1)
    try:
        yield p, os.path.exists(release + ".waiting")
    finally:
        open(release, "w").close()


def state_and_staged(d):
    """The state files, the staged files and their lists in the run folder d, with their bytes."""
    return {f: open(os.path.join(d, f), "rb").read() for f in os.listdir(d)
            if os.path.isfile(os.path.join(d, f)) and not es.NOT_STATE.search(f) and
            not f.startswith("release")}


def new_files(d, before):
    return sorted(f for f in set(os.listdir(d)) - before if not es.NOT_STATE.search(f) and
                  not f.startswith("release") and f != LOCK)


def two_runs(bindir, runner, np, work, stations):
    what = "%s at %d process(es)" % (rp.PROGRAMS[runner], np)
    alone = os.path.join(work, "alone_%s%d" % (runner, np))
    rp.lay_out(alone, stations)
    inputs = set(os.listdir(alone))
    write_control(alone, "first.txt", 5, 5)
    code, out = finish(start(bindir, runner, np, alone, "first.txt"))
    names = new_files(alone, inputs)
    check(code == 0 and "soil_state_0" in names, "%s: the run alone exits 0 (got %s)"
          % (what, code), out)
    reference = es.state(alone, names)

    d = os.path.join(work, "two_%s%d" % (runner, np))
    rp.lay_out(d, stations)
    os.mkdir(os.path.join(d, "out3"))
    write_control(d, "first.txt", 5, 5)
    write_control(d, "second.txt", 5, 5, other_output)
    with held(bindir, runner, np, d, "first.txt") as (first, reached):
        check(reached, "%s: the first run reached its end state" % what)
        staged = state_and_staged(d)
        code, out = finish(start(bindir, runner, np, d, "second.txt"), timeout=120)
        folder = os.path.realpath(d)
        named = re.search(r"the folder %s of this run's end state is in use by another run that "
                          r"is still running \(process (\d+) on \S+, started [^,]+, control file "
                          r"(\S+);" % re.escape(folder), out)
        check(code == IN_USE and named is not None and
              named.group(2) == os.path.join(folder, "first.txt") and
              out.count("Exception %d caught at top level" % IN_USE) >= 1,
              "%s: the second run ends with %d (got %s), naming the folder and the first run"
              % (what, IN_USE, code), out)
        check(state_and_staged(d) == staged,
              "%s: the second run touched no state file or staged file in the folder" % what)
    code, out = finish(first)
    now = es.state(d, names)
    check(code == 0 and not es.differing(reference, now) and not es.left_over(d) and
          not os.path.exists(os.path.join(d, LOCK)),
          "%s: the first run exits 0 (got %s) with the state of the run alone (differ: %s), "
          "nothing left over (%s)" % (what, code, es.differing(reference, now), es.left_over(d)),
          out)
    return reference, names


def reader_leaves_staging(bindir, work, stations, reference, names):
    """The second half reads its state from the run folder while the first half of the next day
    is held there in its end state: the first's temporary files stay, and it ends whole."""
    what = "talvovzo64, a run reading its state where another is held in its end state"
    d = os.path.join(work, "reader")
    rp.lay_out(d, stations)
    write_control(d, "first.txt", 4, 4)
    code, out = finish(start(bindir, "serial", 1, d, "first.txt"))
    check(code == 0, "%s: the first half of 4 September exits 0 (got %s)" % (what, code), out)
    write_control(d, "first.txt", 5, 5)
    write_control(d, "second.txt", 5, 5, source="restart_2.txt")
    with held(bindir, "serial", 1, d, "first.txt") as (first, reached):
        staged = sorted(f for f in os.listdir(d) if f.endswith((".partial", ".staged")))
        code, out = finish(start(bindir, "serial", 1, d, "second.txt"))
        check(reached and code == 0 and "its staged files there are its own" in out and
              staged and all(os.path.exists(os.path.join(d, f)) for f in staged),
              "%s: it exits 0 (got %s), the held run's %d staged files stay" % (what, code,
                                                                                len(staged)), out)
    code, out = finish(first)
    check(code == 0 and not es.differing(reference, es.state(d, names)) and not es.left_over(d),
          "%s: the held run then exits 0 (got %s) with its whole state" % (what, code), out)


def killed_lock(bindir, work, stations):
    what = "talvovzo64, the lock of a run killed in its end state"
    d = os.path.join(work, "killed")
    rp.lay_out(d, stations)
    write_control(d, "first.txt", 5, 5)
    killed = start(bindir, "serial", 1, d, "first.txt", TALVO_FAULT_STOP_IN_STATE="2")
    code, out = finish(killed)
    check(code != 0 and os.path.exists(os.path.join(d, LOCK)),
          "%s: killed (exit %s), its lock left" % (what, code), out)
    code, out = finish(start(bindir, "serial", 1, d, "first.txt"))
    check(code == 0 and re.search(r"the lock \S+ was left by a run that ended without "
                                  r"releasing it \(process %d on " % killed.pid, out) is not None
          and not os.path.exists(os.path.join(d, LOCK)),
          "%s: the next run takes it over with a WARNING naming it (exit %s)" % (what, code), out)


@contextlib.contextmanager
def tmpfs(path, kb):
    os.makedirs(path, exist_ok=True)
    mounted = subprocess.run(["mount", "-t", "tmpfs", "-o", "size=%dk" % kb, "tmpfs", path],
                             stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL).returncode == 0
    try:
        yield mounted
    finally:
        if mounted:
            subprocess.run(["umount", path], check=True)


def used(path):
    s = os.statvfs(path)
    return (s.f_blocks - s.f_bfree) * s.f_frsize


def netcdf(text):
    out, n = re.subn(r"^WriteDoubleGrids = 1$", "WriteDoubleGrids = 0\nWriteNetcdfGrids = 1",
                     text, flags=re.M)
    assert n == 1
    return out


def complete_steps(text, whole):
    """Whether text holds every line of the unbroken run's file whole but those of its last step
    (the step that failed: the run is one day, 24 steps)."""
    if text is None or not whole.startswith(text):
        return False
    return all(line.split("\t")[:4] == ["2001", " 9", " 1", "24"] or
               line.split("\t")[:4] == ["2001", "9", "1", "24"]
               for line in whole[len(text):].splitlines())


def full_disks(bindir, work, stations):
    """The run on a tmpfs of the room before it plus a share of what the run alone writes: a
    grid of its end state fails in the last step; then every per-step line fits."""
    mount = os.path.join(work, "disk")
    with tmpfs(mount, 65536) as mounted:
        if not mounted:
            print("skipped: the full-disk cases (no tmpfs can be mounted here)")
            return
        d = os.path.join(mount, "r")
        rp.lay_out(d, stations)
        write_control(d, "first.txt", 1, 1)
        before = used(mount)
        code, out = finish(start(bindir, "serial", 1, d, "first.txt"))
        written = used(mount) - before
        reference = es.per_step_files(d)
        check(code == 0 and len(reference) > 30, "the run alone on a tmpfs exits 0 (got %s)"
              % code, out)
    for grids, share in (("binary", 0.5), ("netCDF", 0.25), ("netCDF", 0.35), ("netCDF", 0.5)):
        what = "talvovzo64, %s grids on a full disk (%d%% of the run's bytes)" % (grids,
                                                                                 share * 100)
        with tmpfs(mount, (before + int(share * written)) // 1024) as mounted:
            d = os.path.join(mount, "r")
            rp.lay_out(d, stations)
            write_control(d, "first.txt", 1, 1, netcdf if grids == "netCDF" else None)
            code, out = finish(start(bindir, "serial", 1, d, "first.txt"))
            reason = grids == "binary" or "(No space left on device)" in out
            check(code in (18, 27) and reason, "%s: exit 18 or 27 (got %s)%s" % (
                what, code, "" if grids == "binary" else " with the system's reason"), out)
            mine = es.per_step_files(d)
            differ = sorted(n for n in reference if not complete_steps(mine.get(n), reference[n]))
            check(not differ and not es.left_over(d) and
                  not os.path.exists(os.path.join(d, "soil_state_0")),
                  "%s: every per-step file holds all the lines of the complete steps (differ: "
                  "%s), no end state, nothing left over" % (what, differ[:6]), out)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--bindir", required=True)
    a = ap.parse_args()
    with tempfile.TemporaryDirectory() as work:
        stations = os.path.join(work, "stations")
        subprocess.run(["/usr/bin/python3", os.path.join(es.TOP, "examples", "make_example.py"),
                        "stations", stations], check=True, stdout=subprocess.DEVNULL)
        full_disks(a.bindir, work, stations)
        reference, names = two_runs(a.bindir, "serial", 1, work, stations)
        reader_leaves_staging(a.bindir, work, stations, reference, names)
        killed_lock(a.bindir, work, stations)
        for runner in ("ompi", "mpich"):
            for np in (1, 2, 3):
                two_runs(a.bindir, runner, np, work, stations)
        shutil.rmtree(os.path.join(work, "disk"), ignore_errors=True)
    print("%d failed" % len(es.FAILURES))
    sys.exit(1 if es.FAILURES else 0)


if __name__ == "__main__":
    main()
