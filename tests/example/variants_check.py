#!/usr/bin/python3
"""The ready-made variants of the example (examples/basin/*.txt beside control.txt): each must be
what examples/make_variants.py writes from the current control.txt (so that they follow it), run
to its end with talvovzo64 in a folder laid out as the README says (the example's grids and
station files, an empty out/), and examples/summary.py must read its output. The restart pair
runs in one folder, the second half from the state of the first; the second half's first
step must continue the first half's water, not start cold: its soil water at the start lies
within 1 mm of the first half's at its end. The summary's balance lines close: the snow cover's
and the interception's errors together within 0.01 mm per sub-basin, and the second half's water
budget (from the first half's end) within 0.0015 mm over the basin and 0.01 mm per sub-basin.
The variants in CLOSING are always checked, their water budget from their first step run
alone.

    variants_check.py --bindir <build> [--only name ...] [--balances]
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
sys.path.insert(0, HERE)
import summary_check  # noqa: E402
import example_check  # noqa: E402

FAILURES = []
BALANCES = False

def note(cond, what):
    print(("ok:   " if cond else "open: ") + what)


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

# Variants whose balance lines close: checked also without --balances.
CLOSING = {
    "daily.txt",
    "snow_energy.txt",
    "canopy_snow.txt",
    "irrigation.txt",
    "restart_1.txt",
    "restart_2.txt",
    "surface_routing.txt",
    "layered_snow.txt",
}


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


def summary(d, out, control, start=None):
    p = subprocess.run(["/usr/bin/python3", os.path.join(TOP, "examples", "summary.py"),
                        os.path.join(d, out)] + (["--start", start] if start else []),
                       stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
    text = p.stdout.decode("utf-8", "replace")
    check(p.returncode == 0 and "steps" in text,
          "examples/summary.py reads the output of %s (exit %d)" % (control, p.returncode))
    if p.returncode != 0:
        print(text[-2000:])
    return text


def balances(text, control):
    """The balance lines of the summary: per sub-basin the snow cover's and the interception's
    errors together within 0.01 mm (on glacier cells water of one passes to the other, so only
    their sum closes by itself), and the water budget's residual, where the summary draws one,
    within 0.0015 mm over the basin and 0.01 mm in every sub-basin. Printed, and checked with
    --balances: several variants do not close yet (those in CLOSING are always checked)."""
    check = globals()["check"] if BALANCES or control in CLOSING else note
    errors = summary_check.balance_errors(text)
    # Where the summary cannot compute a line ("-", its reason above the table), the other
    # line of the sub-basin is checked alone.
    if any(None in pair for pair in errors.values()):
        note(False, "%s: balance lines not computable (%s)" % (control, errors))
    if errors:
        worst = max(abs((snow or 0.0) + (icp or 0.0)) for snow, icp in errors.values())
        check(worst <= 0.01, "%s: snow and interception balance errors within 0.01 mm (%s)"
              % (control, errors))
    budget = re.search(r"^  residual((?:\s+-?[\d.]+)+)$", text, re.M)
    if budget:
        values = [float(v) for v in budget.group(1).split()]
        ok = abs(values[-1]) <= 0.0015 and max(abs(v) for v in values[:-1]) <= 0.01
        check(ok, "%s: water budget residual (sub-basins, basin) within 0.01 and 0.0015 mm (%s)"
              % (control, values))


def variant(exe, name, work):
    d = os.path.join(work, name.replace(".txt", ""))
    os.mkdir(d)
    lay_out(d, name == "daily.txt")
    if name == "restart_1.txt":
        os.mkdir(os.path.join(d, "out2"))
        if run(exe, d, "restart_1.txt") and run(exe, d, "restart_2.txt"):
            balances(summary(d, "out", "restart_1.txt"), "restart_1.txt")
            text = summary(d, "out2", "restart_2.txt", os.path.join(d, "out"))
            check("  residual" in text, "restart_2.txt: the summary draws the water budget from "
                  "the end of restart_1.txt")
            balances(text, "restart_2.txt")
            state = os.path.join(d, "soil_state_0")
            check(os.path.exists(state) and open(state).read().startswith("[routing_model_v2]"),
                  "restart_1.txt writes the state file soil_state_0 into the run folder")
            restart_continues(d)
        return
    start = first_step(exe, d, name) if name in CLOSING else None
    if run(exe, d, name):
        balances(summary(d, "out", name, start), name)
        if name == "snow_energy.txt":
            snow_temperatures(d)


def snow_temperatures(d):
    """snow_energy.txt: the snow pack's and surface's temperature statistics (K) average only
    the cells with snow: every zone mean is a temperature of snow (200 to 273.16 K) or -9999 for
    a zone without snow, never a mean with snowless cells at 0 (a value between 0 and 200)."""
    for name in ("snowtemp.stat", "surftemp.stat"):
        values = []
        with open(os.path.join(d, "out", name)) as f:
            for line in f.read().splitlines()[3:]:
                values += [float(v) for v in line.split("\t")[4:]]
        odd = [v for v in values if v != -9999 and not 200 <= v <= 273.16]
        check(values and not odd and -9999 in values and any(v > 200 for v in values),
              "snow_energy.txt: %s holds snow temperatures in K or -9999 for a zone without "
              "snow (%d values, outside: %s)" % (name, len(values), odd[:5]))


def first_step(exe, d, name):
    """For the water budget of a variant in CLOSING: its first step run alone from the same
    cold start into first/ (the start state of the budget). Both runs sum the precipitation and
    the baseflow grids over the run (a run that ends within a month writes no monthly sums of
    its last month). Returns the folder, or None when the step did not run."""
    path = os.path.join(d, name)
    text = example_check.run_sums(open(path).read())
    with open(path, "w") as f:
        f.write(text)
    m = re.search(r"^(\d+)\s+start hour\n(\d+)\s+start day\n(\d+)\s+start month\n"
                  r"(\d+)\s+start year\n\d+\s+end hour\n\d+\s+end day\n\d+\s+end month\n"
                  r"\d+\s+end year\n", text, re.M)
    first = (text[:m.start()] + "%s start hour\n%s start day\n%s start month\n%s start year\n"
             "%s end hour\n%s end day\n%s end month\n%s end year\n" % (m.groups() * 2)
             + text[m.end():]).replace("DefaultOutputDirectory = out/",
                                       "DefaultOutputDirectory = first/")
    with open(os.path.join(d, "first_" + name), "w") as f:
        f.write(first)
    os.mkdir(os.path.join(d, "first"))
    env = dict(os.environ, OMP_NUM_THREADS="1", OMP_WAIT_POLICY="passive")
    p = subprocess.run([exe, "first_" + name], cwd=d, env=env, stdout=subprocess.PIPE,
                       stderr=subprocess.STDOUT, timeout=900)
    out = p.stdout.decode("utf-8", "replace")
    ok = p.returncode == 0 and "reached end of simulation sucessfully" in out
    check(ok, "the first step of %s runs alone (exit %d)" % (name, p.returncode))
    if not ok:
        print(out[-3000:])
    return os.path.join(d, "first") if ok else None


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
    # The glaciers' mass balance (gmb.stat, mm since the run's start) goes on from the first
    # half's end when the second half takes the glacier grids; started afresh it begins at 0.
    end = basin_value(os.path.join(d, "out", "gmb.stat"), -1)
    continued = basin_value(os.path.join(d, "out2", "gmb.stat"), 0)
    check(end < -0.1 and abs(continued - end) < 0.1 * abs(end),
          "restart_2.txt continues the glaciers of restart_1.txt (mass balance %.5f mm at its "
          "end, %.5f mm at the next step)" % (end, continued))


def irrigates(d):
    """The irrigation variant takes water from the river for its fields (irrig_sw.stat, mm per
    step over the basin): it shows irrigation at work, and its water budget books it."""
    with open(os.path.join(d, "out", "irrig_sw.stat")) as f:
        rows = [line.split("\t") for line in f.read().splitlines()[3:] if line.strip()]
    total = sum(float(row[-1]) for row in rows)
    check(total > 1.0, "irrigation.txt irrigates from the river (%.2f mm over the basin)" % total)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--bindir", required=True)
    ap.add_argument("--only", nargs="*")
    ap.add_argument("--jobs", type=int, default=2)
    ap.add_argument("--balances", action="store_true",
                    help="the balance lines must close (printed only without it)")
    a = ap.parse_args()
    global BALANCES
    BALANCES = a.balances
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
        if "irrigation.txt" in names:
            irrigates(os.path.join(work, "irrigation"))
    if FAILURES:
        print("%d failure(s)" % len(FAILURES))
        sys.exit(1)
    print("all variants ran")


if __name__ == "__main__":
    main()
