#!/usr/bin/python3
"""September of the example basin, with its glaciers melting into their runoff storages, in one
run (1 to 30 September) against 1 to 15 September and then 16 to 30 September from the state the
first half wrote (the restart pair of examples/make_variants.py, cut at the 15th): every file
the second half writes must equal the unbroken run's, its statistics and other dated lines
(discharge, reservoir, points) line for line from 16 September 01:00 on, its grids at the run
end byte for byte (grids summed, averaged or extreme over a month or the run cover only the
second half there and are left out). The glacier runoff storages are full in September, so a
state section that loses digits shows.

    glacier_restart_check.py --bindir <build> [--keep <folder>]
"""

import argparse
import os
import re
import shutil
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
TOP = os.path.normpath(os.path.join(HERE, "..", ".."))
sys.path.insert(0, os.path.join(TOP, "examples"))
import make_variants  # noqa: E402

FAILURES = []


def check(cond, what):
    print(("ok:   " if cond else "FAIL: ") + what)
    if not cond:
        FAILURES.append(what)


def folder(d, control, name):
    for f in os.listdir(make_variants.BASIN):
        if f.endswith(".asc"):
            shutil.copy(os.path.join(make_variants.BASIN, f), d)
    subprocess.run(["/usr/bin/python3", os.path.join(TOP, "examples", "make_example.py"),
                    "stations", d], check=True)
    with open(os.path.join(d, name), "w") as f:
        f.write(control)


def run(bindir, d, name):
    p = subprocess.run([os.path.join(bindir, "talvovzo64"), name], cwd=d,
                       stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
    ok = p.returncode == 0 and "reached end of simulation sucessfully" in p.stdout
    check(ok, "%s runs to its end" % name)
    if not ok:
        print(p.stdout[-3000:])
    return ok


def controls():
    """The unbroken month and the two halves, made as make_variants.py makes its restart pair."""
    with open(os.path.join(make_variants.BASIN, "control.txt")) as f:
        text = f.read()
    mv = make_variants
    whole = mv.state_writes(mv.window(text, (1, 9), (30, 9)))
    first = mv.state_writes(mv.window(text, (1, 9), (15, 9)))
    for name in mv.STATE_NAMES:
        m = re.compile(r"^%s(?=\s)" % re.escape(name), re.M).search(first)
        first = first[:m.start()] + "../" + first[m.start():]
    second = mv.state_writes(mv.window(text, (16, 9), (30, 9)))
    for old, new in mv.STATE_READS:
        second = mv.replace(second, old, new)
    return whole, first, second


def dated(lines):
    """The lines of a statistics file from 16 September 01:00 on (date columns first)."""
    kept = []
    for line in lines:
        words = line.split()
        if len(words) > 4 and all(w.isdigit() for w in words[:4]):
            if (int(words[1]), int(words[2]), int(words[3])) >= (9, 16, 1):
                kept.append(line)
    return kept


# Grids summed, averaged or extreme over a period that the second half covers only in part.
PERIOD = (".sum", ".mit", ".max", ".min")


def compare(whole_out, second_out):
    names = sorted(os.listdir(second_out))
    check(len(names) > 20, "the second half wrote %d files" % len(names))
    differ = []
    for name in names:
        a, b = os.path.join(whole_out, name), os.path.join(second_out, name)
        if not os.path.isfile(b) or not os.path.exists(a) or name.endswith(PERIOD):
            continue
        with open(a, "rb") as fa, open(b, "rb") as fb:
            ta, tb = fa.read(), fb.read()
        if ta == tb:
            continue
        la = dated(ta.decode(errors="replace").splitlines())
        lb = dated(tb.decode(errors="replace").splitlines())
        if la and la == lb:
            continue
        first = next((i for i, (x, y) in enumerate(zip(la, lb)) if x != y), min(len(la), len(lb)))
        differ.append("%s from %s" % (name, (lb[first] if first < len(lb) else "its end")[:16]))
    check(not differ, "every file of the second half equals the unbroken run's (statistics and "
          "dated lines from 16 September 01:00, grids at the run end)%s"
          % ("" if not differ else ": differ " + "; ".join(differ[:20])))


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--bindir", required=True)
    ap.add_argument("--keep")
    a = ap.parse_args()
    a.bindir = os.path.abspath(a.bindir)
    work = a.keep or tempfile.mkdtemp(prefix="glacier_restart_")
    whole, first, second = controls()
    wd, sd = os.path.join(work, "whole"), os.path.join(work, "split")
    for d in (wd, sd):
        shutil.rmtree(d, ignore_errors=True)
        os.makedirs(os.path.join(d, "out"))
    os.makedirs(os.path.join(sd, "out2"))
    folder(wd, whole, "control.txt")
    folder(sd, first, "first.txt")
    with open(os.path.join(sd, "second.txt"), "w") as f:
        f.write(second)
    if run(a.bindir, wd, "control.txt") and run(a.bindir, sd, "first.txt") and \
            run(a.bindir, sd, "second.txt"):
        compare(os.path.join(wd, "out"), os.path.join(sd, "out2"))
    if not a.keep:
        shutil.rmtree(work, ignore_errors=True)
    sys.exit(1 if FAILURES else 0)


if __name__ == "__main__":
    main()
