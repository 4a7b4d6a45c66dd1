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

    pet_year_check.py --bindir <build> [--runner serial|ompi|mpich] [--np N]
"""

import argparse
import os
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


def run_year(a, d, first_hour):
    """The example's year in d (first_hour: its first hour alone); the program's output, or
    None after a failure (its tail printed)."""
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


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--bindir", required=True)
    ap.add_argument("--runner", default="serial", choices=sorted(PROGRAMS))
    ap.add_argument("--np", type=int, default=1)
    a = ap.parse_args()
    failures, checks = 0, 0
    with tempfile.TemporaryDirectory() as d, tempfile.TemporaryDirectory() as s:
        if run_year(a, d, False) is None or run_year(a, s, True) is None:
            print("0 passed, 1 failed")
            return 1
        out = os.path.join(d, "out")
        names, _, etp = summary.read_statistics(os.path.join(out, "etp.stat"))
        et0 = summary.reference_et0(out)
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
