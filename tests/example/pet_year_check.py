#!/usr/bin/python3
"""The example basin over its whole year (2001): each sub-basin's annual potential
evapotranspiration (Penman-Monteith over the land-use table's vegetation, hourly steps,
out/etp.stat) against FAO-56's reference evapotranspiration ET0 (Allen et al. 1998, eq. 6) worked
out by examples/summary.py from the daily means of the same sub-basin's temperature, global
radiation, humidity and wind (out/*.stat). Forest roughness and canopy resistances differ from
the grass reference, so the model must lie between 0.7 and 1.6 times ET0.
Then the year's water budget (examples/summary.py) from the end of its first hour, which runs
alone beforehand and writes the state the budget starts from: precipitation = evapotranspiration
+ outlet discharge + abstractions + the exchanges summary.py books besides (groundwater flow,
river water the soil takes in, soil water the glaciers' change of area frees or covers) + change
of every storage. Its residual must be at most 1e-6 of the basin's precipitation over the basin
and 0.01 mm in every sub-basin.

A distributed program runs the year's first two months instead (--against, the threaded
year's out/ kept by --keep): a run of the same physics from the same cold start writes the same
lines for the same steps at any number of processes, so every statistics file of the window must
be the leading part of the threaded year's, byte for byte, and every monthly sum and mean grid of
a month the window holds the year's. The year's checks above then hold for those steps as
well; the rest of the year adds nothing distributed that the example's windows at two and three
processes (the snowy end of February, the month end and the glaciers' yearly evaluation of
September) and the soil and tracer checks at one to three processes (April and May, September)
do not try.

    pet_year_check.py --bindir <build> [--runner serial|ompi|mpich] [--np N] [--keep <folder>]
    pet_year_check.py --bindir <build> --runner ompi|mpich --np N --against <folder>
"""

import argparse
import filecmp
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
import summary  # noqa: E402  (examples/summary.py: statistics reader and FAO-56 ET0)
sys.path.insert(0, HERE)
import example_check  # noqa: E402  (run_sums: the sums a run within a month writes)

LOW, HIGH = 0.7, 1.6
BUDGET_RELATIVE, BUDGET_SUBBASIN_MM = 1e-6, 0.01
PROGRAMS = {"serial": "talvovzo64", "ompi": "talvompi64", "mpich": "talvompich64"}
RUNNERS = {"ompi": ["mpirun.openmpi", "--oversubscribe", "-np"], "mpich": ["mpiexec.mpich", "-np"]}


# The window a distributed program runs against the threaded year (--against): from the year's
# start to the end of February, two month ends and the winter's snowfall and melt.
WINDOW_END = (28, 2)


def run_year(a, d, first_hour, last=None):
    """The example's year in d (first_hour: its first hour alone; last: (day, month), the end
    of a window from the year's start instead); the program's output, or None after a failure
    (its tail printed)."""
    for f in os.listdir(BASIN):
        shutil.copy(os.path.join(BASIN, f), d)
    # The soil's heat transfer does not touch the evapotranspiration and doubles the run
    # time of the year: switched off here.
    control = os.path.join(d, "control.txt")
    with open(control) as f:
        text = f.read()
    heat = "[heat_transfer]\n1       switched on\n"
    if heat not in text:
        sys.exit("examples/basin/control.txt: its [heat_transfer] switch line is not found")
    text = text.replace(heat, "[heat_transfer]\n0       switched off\n")
    if first_hour:
        end = "24      end hour\n31      end day\n12      end month\n"
        if end not in text:
            sys.exit("examples/basin/control.txt: its [model_time] end lines are not found")
        text = text.replace(end, "1       end hour\n1       end day\n1       end month\n")
        # The budget subtracts this hour's precipitation and baseflow sums.
        text = example_check.run_sums(text)
    elif last:
        end = "24      end hour\n31      end day\n12      end month\n"
        if end not in text:
            sys.exit("examples/basin/control.txt: its [model_time] end lines are not found")
        text = text.replace(end, "24      end hour\n%-8d end day\n%-8d end month\n" % last)
    with open(control, "w") as f:
        f.write(text)
    os.mkdir(os.path.join(d, "out"))
    subprocess.run(["/usr/bin/python3", os.path.join(TOP, "examples", "make_example.py"),
                    "stations", d], check=True)
    if a.np > 1:
        # Equal speed weights: the same cell partition in both runs.
        with open(os.path.join(d, "MpiSpeedFactor.dat"), "w") as f:
            f.write("1\n")
    exe = os.path.join(os.path.abspath(a.bindir), PROGRAMS[a.runner])
    cmd = [exe, "control.txt"] if a.runner == "serial" else RUNNERS[a.runner] + [
        str(a.np), exe, "control.txt"]
    env = dict(os.environ, OMP_WAIT_POLICY="passive", OMP_NUM_THREADS="2",
               OMPI_ALLOW_RUN_AS_ROOT="1", OMPI_ALLOW_RUN_AS_ROOT_CONFIRM="1")
    p = subprocess.run(cmd, cwd=d, env=env, stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                       timeout=2400)
    if p.returncode != 0:
        print(p.stdout.decode("utf-8", "replace")[-3000:])
        return None
    return p.stdout


def window_against_year(a):
    """The window from the year's start to WINDOW_END against the threaded year in a.against:
    its statistics files the leading lines of the year's, its monthly grids the year's."""
    year = os.path.abspath(a.against)
    if not os.path.isfile(os.path.join(year, "etp.stat")):
        print("FAIL: %s holds no year's outputs (pet_year_check.py --keep)" % year)
        return 1
    failures, checks = 0, 0
    months = ["2001%02d" % m for m in range(1, WINDOW_END[1] + 1)]
    with tempfile.TemporaryDirectory() as d:
        if run_year(a, d, False, WINDOW_END) is None:
            print("0 passed, 1 failed")
            return 1
        out = os.path.join(d, "out")
        names = sorted(os.listdir(out))
        for name in names:
            monthly = re.match(r".*_(\d{6})\.(sum|mit)$", name)
            if name.endswith(".stat"):
                # Its header and step lines; the scores against observations a run appends at
                # its end (after a line of dashes) are the window's own.
                with open(os.path.join(out, name), "rb") as f:
                    got = re.split(rb"^-{5,}\n", f.read(), maxsplit=1, flags=re.M)[0]
                with open(os.path.join(year, name), "rb") as f:
                    whole = f.read()
                ok = got.count(b"\n") > 3 and got.endswith(b"\n") and whole.startswith(got)
                what = "the leading %d lines of the year's" % got.count(b"\n")
            elif monthly and monthly.group(1) in months:
                ok = filecmp.cmp(os.path.join(out, name), os.path.join(year, name), shallow=False)
                what = "the year's"
            else:
                continue
            checks += 1
            failures += 0 if ok else 1
            print("%s out/%s %s" % ("ok  " if ok else "FAIL", name, what))
    # The window's statistics and monthly grids: a window without them compares nothing.
    wanted = ["etp.stat", "precipitation.stat", "temperature_200101.mit"]
    missing = [n for n in wanted if n not in names]
    checks += 1
    if missing:
        failures += 1
        print("FAIL: the window wrote no %s" % ", ".join(missing))
    print("%s at %d process(es), 1 January to %d.%d.: %d passed, %d failed" % (
        PROGRAMS[a.runner], a.np, WINDOW_END[0], WINDOW_END[1], checks - failures, failures))
    return 1 if failures else 0


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--bindir", required=True)
    ap.add_argument("--runner", default="serial", choices=sorted(PROGRAMS))
    ap.add_argument("--np", type=int, default=1)
    ap.add_argument("--keep", help="a folder to hold a copy of the year's out/ (replaced)")
    ap.add_argument("--against", help="the threaded year's out/ kept by --keep: run the window "
                    "from the year's start against it")
    a = ap.parse_args()
    if a.against:
        return window_against_year(a)
    failures, checks = 0, 0
    if a.keep:
        # No outputs of an earlier year are left to compare with when this run fails.
        shutil.rmtree(a.keep, ignore_errors=True)
    with tempfile.TemporaryDirectory() as d, tempfile.TemporaryDirectory() as s:
        if run_year(a, d, False) is None or run_year(a, s, True) is None:
            print("0 passed, 1 failed")
            return 1
        out = os.path.join(d, "out")
        if a.keep:
            shutil.copytree(out, a.keep)
        names, _, etp = summary.read_statistics(os.path.join(out, "etp.stat"))
        dates = summary.read_dated_statistics(os.path.join(out, "temperature.stat"))[2]
        et0 = summary.reference_et0(out, dates)
        residual = summary.budget(out, os.path.join(s, "out"))
        precipitation = summary.read_statistics(os.path.join(out, "precipitation.stat"))[2]
    if et0 is None or len(etp[0]) != 365:
        print("FAIL: etp.stat has %d daily lines, reference inputs %s"
              % (len(etp[0]), "missing" if et0 is None else "present"))
        print("0 passed, 1 failed")
        return 1
    for k, name in enumerate(names):
        model = sum(etp[k])
        ratio = model / et0[k]
        ok = LOW <= ratio <= HIGH
        checks += 1
        failures += 0 if ok else 1
        print("%s %-12s model %7.1f mm, FAO-56 ET0 %7.1f mm, ratio %.3f"
              % ("ok  " if ok else "FAIL", name, model, et0[k], ratio))
    checks += 1
    if residual is None:
        failures += 1
        print("FAIL: the year's water budget cannot be drawn")
    else:
        limit = BUDGET_RELATIVE * sum(precipitation[-1])
        worst = max(abs(v) for k, v in residual.items() if k != "basin")
        ok = abs(residual["basin"]) <= limit and worst <= BUDGET_SUBBASIN_MM
        failures += 0 if ok else 1
        print("%s water budget of the year: residual %.6f mm over the basin (at most %.6f), "
              "at most %.6f mm in a sub-basin (at most %g)" % (
                  "ok  " if ok else "FAIL", residual["basin"], limit, worst, BUDGET_SUBBASIN_MM))
    print("%d passed, %d failed" % (checks - failures, failures))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
