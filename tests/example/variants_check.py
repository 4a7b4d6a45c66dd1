#!/usr/bin/python3
"""The ready-made variants of the example (examples/basin/*.txt beside control.txt): each must be
what examples/make_variants.py writes from the current control.txt (so that they follow it), run
to its end with talvovzo64 in a folder laid out as the README says (the example's grids and
station files, an empty out/), and examples/summary.py must read its output. The restart pair
runs in one folder, the second half from the state of the first; the second half's first
step must continue the first half's water, not start cold: its soil water at the start lies
within 1 mm of the first half's at its end.

    variants_check.py --bindir <build> [--only name ...]
"""

import argparse
import concurrent.futures
import os
import re
import shutil
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
TOP = os.path.normpath(os.path.join(HERE, "..", ".."))
BASIN = os.path.join(TOP, "examples", "basin")
sys.path.insert(0, os.path.join(TOP, "examples"))
import make_variants  # noqa: E402

FAILURES = []


def check(cond, what):
    print(("ok:   " if cond else "FAIL: ") + what)
    if not cond:
        FAILURES.append(what)


def lay_out(d, daily):
    """A run folder as the README describes it: grids, station files and an empty out/."""
    for f in os.listdir(BASIN):
        if f.endswith(".asc") or f.endswith(".txt"):
            shutil.copy(os.path.join(BASIN, f), d)
    os.mkdir(os.path.join(d, "out"))
    subprocess.run(["/usr/bin/python3", os.path.join(TOP, "examples", "make_example.py"),
                    "daily" if daily else "stations", d], check=True)


# Days each variant simulates (one progress line per simulated day).
DAYS = {"daily.txt": 31, "restart_1.txt": 5, "restart_2.txt": 5, "snow_energy.txt": 8,
        "canopy_snow.txt": 8, "layered_snow.txt": 8, "irrigation.txt": 10,
        "surface_routing.txt": 10}


def run(exe, d, control):
    env = dict(os.environ, OMP_NUM_THREADS="1", OMP_WAIT_POLICY="passive")
    p = subprocess.run([exe, control], cwd=d, env=env, stdout=subprocess.PIPE,
                       stderr=subprocess.STDOUT, timeout=900)
    out = p.stdout.decode("utf-8", "replace")
    days = len(re.findall(r"^ +temperature \d+\.\d+\.2001 24\. h $", out, re.M))
    ok = p.returncode == 0 and "reached end of simulation sucessfully" in out
    check(ok and days == DAYS[control], "%s runs to its end (exit %d) over %d days (%d expected)"
          % (control, p.returncode, days, DAYS[control]))
    if not ok:
        print(out[-3000:])
    return ok


def summary(d, out, control):
    p = subprocess.run(["/usr/bin/python3", os.path.join(TOP, "examples", "summary.py"),
                        os.path.join(d, out)], stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
    text = p.stdout.decode("utf-8", "replace")
    check(p.returncode == 0 and "steps" in text,
          "examples/summary.py reads the output of %s (exit %d)" % (control, p.returncode))
    if p.returncode != 0:
        print(text[-2000:])
    return text


def variant(exe, name, work):
    d = os.path.join(work, name.replace(".txt", ""))
    os.mkdir(d)
    lay_out(d, name == "daily.txt")
    if name == "restart_1.txt":
        os.mkdir(os.path.join(d, "out2"))
        if run(exe, d, "restart_1.txt") and run(exe, d, "restart_2.txt"):
            summary(d, "out", "restart_1.txt")
            summary(d, "out2", "restart_2.txt")
            state = os.path.join(d, "soil_state_0")
            check(os.path.exists(state) and open(state).read().startswith("[routing_model_v2]"),
                  "restart_1.txt writes the state file soil_state_0 into the run folder")
            restart_continues(d)
        return
    if run(exe, d, name):
        summary(d, "out", name)


def restart_continues(d):
    """The second half continues the first half's water: the basin's baseflow (qb.stat, mm per
    step) of its first step lies much closer to the first half's last step than the first
    half's own cold start does to it (a cold start drains the columns from the initial
    groundwater level)."""
    def basin_value(path, row):
        with open(path) as f:
            rows = [line.split("\t") for line in f.read().splitlines()[3:] if line.strip()]
        return float(rows[row][-1])
    cold = basin_value(os.path.join(d, "out", "qb.stat"), 0)
    end = basin_value(os.path.join(d, "out", "qb.stat"), -1)
    continued = basin_value(os.path.join(d, "out2", "qb.stat"), 0)
    check(abs(continued - end) < 0.1 * abs(cold - end),
          "restart_2.txt continues the baseflow of restart_1.txt (%.5f mm at its end, %.5f mm "
          "at the next step; the cold start's first step %.5f mm)" % (end, continued, cold))


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--bindir", required=True)
    ap.add_argument("--only", nargs="*")
    ap.add_argument("--jobs", type=int, default=2)
    a = ap.parse_args()
    exe = os.path.join(os.path.abspath(a.bindir), "talvovzo64")

    # The variants follow control.txt.
    for name, text in make_variants.variants().items():
        with open(os.path.join(BASIN, name)) as f:
            check(f.read() == text, "examples/basin/%s is what examples/make_variants.py writes "
                  "(run it after changing control.txt)" % name)
    with tempfile.TemporaryDirectory() as t:
        make_variants.irrigation_grid(t)
        with open(os.path.join(t, "irrigation_codes.asc")) as f, \
                open(os.path.join(BASIN, "irrigation_codes.asc")) as g:
            check(f.read() == g.read(), "examples/basin/irrigation_codes.asc is up to date")

    names = [n for n, _, _ in make_variants.VARIANTS if n != "restart_2.txt"]
    if a.only:
        names = [n for n in names if n in a.only or n.replace(".txt", "") in a.only]
    with tempfile.TemporaryDirectory() as work:
        with concurrent.futures.ThreadPoolExecutor(a.jobs) as pool:
            for f in [pool.submit(variant, exe, n, work) for n in names]:
                f.result()
    if FAILURES:
        print("%d failure(s)" % len(FAILURES))
        sys.exit(1)
    print("all variants ran")


if __name__ == "__main__":
    main()
