#!/usr/bin/python3
"""The example basin with glaciers that melt twice as fast (DDFice/DDFfirn/DDFsnow 16/12/8 in
"[ice_firn]") from 1 January to 1 October 01:00, so that the yearly evaluation of 30 September
shrinks them: cells that were all glacier become partly glacierized, and their soil columns join
the books with the water the ice pays for them. The run's water budget (examples/summary.py, from
the end of its first hour, which runs alone beforehand and writes the state the budget starts
from) must close to 1e-6 of the precipitation over the basin and in every sub-basin.

    glacier_shrink_check.py --bindir <build> [--keep <folder>]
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
import summary  # noqa: E402

FAILURES = []
RELATIVE = 1e-6


def check(cond, what):
    print(("ok:   " if cond else "FAIL: ") + what)
    if not cond:
        FAILURES.append(what)


def control(first_step):
    """The example's control file over 1 January 01:00 to 1 October 01:00 (first_step: its first
    hour alone), the degree-day factors of the ice, firn and glacier snow doubled, the grids the
    budget sums (precipitation, baseflow) summed over the run, as the run ends inside a month."""
    mv = make_variants
    with open(os.path.join(mv.BASIN, "control.txt")) as f:
        text = f.read()
    text = mv.window(text, (1, 1), (1, 1) if first_step else (1, 10), hour=(1, 1))
    text = mv.replace(text, "8.0     DDFice", "16.0    DDFice")
    text = mv.replace(text, "6.0     DDFfirn", "12.0    DDFfirn")
    text = mv.replace(text, "4.0     DDFsnow", "8.0     DDFsnow")
    for line in ("precipitation.grd", "deltagw"):
        m = re.search(r"^(%s\b.*\n)\d+ " % re.escape(line), text, re.MULTILINE)
        if not m:
            sys.exit("examples/basin/control.txt: no write code after %r" % line)
        text = text[:m.start()] + m.group(1) + "13 " + text[m.end():]
    return text


def folder(d, text):
    shutil.rmtree(d, ignore_errors=True)
    os.makedirs(os.path.join(d, "out"))
    for f in os.listdir(make_variants.BASIN):
        if f.endswith(".asc"):
            shutil.copy(os.path.join(make_variants.BASIN, f), d)
    subprocess.run(["/usr/bin/python3", os.path.join(TOP, "examples", "make_example.py"),
                    "stations", d], check=True)
    with open(os.path.join(d, "control.txt"), "w") as f:
        f.write(text)


def run(bindir, d):
    env = dict(os.environ, OMP_NUM_THREADS="2", OMP_WAIT_POLICY="passive")
    p = subprocess.run([os.path.join(bindir, "talvovzo64"), "control.txt"], cwd=d, env=env,
                       stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
    ok = p.returncode == 0 and "reached end of simulation sucessfully" in p.stdout
    check(ok, "%s runs to its end" % d)
    if not ok:
        print(p.stdout[-3000:])
    return ok


def grid(path):
    with open(path) as f:
        return [float(v) for line in f.read().split("\n")[6:] for v in line.split()]


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--bindir", required=True)
    ap.add_argument("--keep")
    a = ap.parse_args()
    bindir = os.path.abspath(a.bindir)
    work = a.keep or tempfile.mkdtemp(prefix="glacier_shrink_")
    first, whole = os.path.join(work, "first"), os.path.join(work, "run")
    folder(first, control(True))
    folder(whole, control(False))
    if run(bindir, first) and run(bindir, whole):
        start = grid(os.path.join(make_variants.BASIN, "glaciers.asc"))
        # The glacier grid the run wrote at its end, under its own output name.
        end = summary.read_any_grid(os.path.join(whole, "out", "glaciers_end.grd"), len(start))
        freed = [(s, e) for s, e in zip(start, end) if s >= 1 and 0 <= e < 1]
        check(len(freed) > 0, "cells that were all glacier are partly glacierized after the "
              "evaluation (%s)" % ", ".join("%.4f" % e for _, e in freed))
        out = os.path.join(whole, "out")
        residual = summary.budget(out, os.path.join(first, "out"), quiet=True)
        check(residual is not None, "the water budget can be drawn")
        if residual is not None:
            b = summary.Budget(out, os.path.join(first, "out"))
            rain = {name: value for name, _, value, _ in b.compute()
                    if name == "precipitation"}
            total = sum(b.km2.values())
            P = rain["precipitation"]
            basin = sum(P[k] * b.km2[k] for k in b.codes) / total
            for k in b.codes + ["basin"]:
                p = basin if k == "basin" else P[k]
                check(abs(residual[k]) <= RELATIVE * p,
                      "water budget residual %.7f mm in %s, %.2e of its %.1f mm of "
                      "precipitation (at most %g)" % (residual[k], "the basin" if k == "basin"
                                                      else "sub-basin " + k,
                                                      residual[k] / p, p, RELATIVE))
    if not a.keep:
        shutil.rmtree(work, ignore_errors=True)
    sys.exit(1 if FAILURES else 0)


if __name__ == "__main__":
    main()
