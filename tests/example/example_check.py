#!/usr/bin/python3
"""Regression test of the example basin (examples/): the same grids, station files and control
file, shortened to three days (28 to 30 September 2001, 72 hourly steps: rain on every station,
the Midvalley logger missing for the last two days, a month end so that the monthly grids are
written). Every output is compared with tests/example/expected/ by numdiff, within an absolute
tolerance of 1e-3 (statistics carry three decimals; a wrong lapse rate or weighting changes
values by far more) or a relative one of 1e-9. The same expected files serve the threaded build
and every number of processes. Beside the comparison it checks that the results are physically
what the inputs say (lapse rate, precipitation between the station values).

    example_check.py --bindir <build> [--runner serial|ompi|mpich] [--np N]
    example_check.py --bindir <build> --regenerate     rewrites expected/ from talvovzo64

Regenerate only after a change that is meant to change the results, and say why in the commit.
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
BASIN = os.path.join(TOP, "examples", "basin")
EXPECTED = os.path.join(HERE, "expected")
ABS_TOLERANCE, REL_TOLERANCE = "1e-3", "1e-9"
LAPSE_K_PER_M = -0.0065

PROGRAMS = {"serial": "talvovzo64", "ompi": "talvompi64", "mpich": "talvompich64"}
RUNNERS = {"ompi": ["mpirun.openmpi", "--oversubscribe", "-np"], "mpich": ["mpiexec.mpich", "-np"]}
# The outputs compared with expected/: hourly statistics, September's monthly grids, and the
# extremes over the run; the hourly statistics of the radiation, humidity and wind inputs, the
# daily sums of potential evapotranspiration (Penman-Monteith) per sub-basin, its September grid
# and the September mean of the radiation correction factor; the interception statistics
# (throughfall, interception evaporation, storage) and September's interception evaporation.
OUTPUTS = ["temperature.stat", "precipitation.stat", "temperature_200109.mit", "temperature.min",
           "temperature.max", "precipitation_200109.sum", "global_radiation.stat",
           "air_humidity.stat", "wind_speed.stat", "etp.stat", "etp_200109.sum",
           "exkorr_200109.mit", "tf.stat", "ei.stat", "is.stat", "ei_200109.sum"]

FAILURES = []


def check(cond, what):
    if not cond:
        FAILURES.append(what)
        print("FAIL:", what)


def short_control(text):
    """The example's control file with the period cut to 28-30 September."""
    old = ("1       start hour\n1       start day\n1       start month\n2001    start year\n"
           "24      end hour\n31      end day\n12      end month\n2001    end year\n")
    new = ("1       start hour\n28      start day\n9       start month\n2001    start year\n"
           "24      end hour\n30      end day\n9       end month\n2001    end year\n")
    if old not in text:
        sys.exit("examples/basin/control.txt: its [model_time] lines are not the expected ones")
    return text.replace(old, new)


def make_run_folder(d):
    for f in os.listdir(BASIN):
        if f.endswith(".asc"):
            shutil.copy(os.path.join(BASIN, f), d)
    with open(os.path.join(BASIN, "control.txt")) as f:
        text = short_control(f.read())
    with open(os.path.join(d, "control.txt"), "w") as f:
        f.write(text)
    os.mkdir(os.path.join(d, "out"))
    subprocess.run(["/usr/bin/python3", os.path.join(TOP, "examples", "make_example.py"),
                    "stations", d], check=True)


def run(bindir, runner, np, d):
    exe = os.path.join(os.path.abspath(bindir), PROGRAMS[runner])
    cmd = [exe, "control.txt"] if runner == "serial" else RUNNERS[runner] + [str(np), exe,
                                                                               "control.txt"]
    env = dict(os.environ, OMPI_ALLOW_RUN_AS_ROOT="1", OMPI_ALLOW_RUN_AS_ROOT_CONFIRM="1",
               OMP_WAIT_POLICY="passive", OMP_NUM_THREADS="2")
    p = subprocess.run(cmd, cwd=d, env=env, stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                       timeout=120)
    out = p.stdout.decode("utf-8", "replace")
    what = "%s at %d process(es)" % (PROGRAMS[runner], np)
    check(p.returncode == 0, "%s exits 0 (got %d)" % (what, p.returncode))
    check("FATAL" not in out and "reached end of simulation sucessfully" in out,
          what + ": ends normally")
    days = re.findall(r"^(?:\(mpi-rank  0\) )? +temperature (\d+\.9\.2001) 24\. h $", out,
                      re.MULTILINE)
    check(days == ["28.9.2001", "29.9.2001", "30.9.2001"],
          "%s: one progress line per day (got %s)" % (what, days))
    if FAILURES:
        print(out[-3000:])
    return what


def read_grid(path):
    with open(path) as f:
        head = [f.readline().split() for _ in range(6)]
        nodata = float(head[5][1])
        return [[float(v) for v in line.split()] for line in f if line.strip()], nodata


def read_stations(path):
    with open(path) as f:
        lines = f.readlines()
    alt = [float(v) for v in lines[1].split()[4:]]
    x = [float(v) for v in lines[2].split()[4:]]
    y = [float(v) for v in lines[3].split()[4:]]
    rows = [[float(v) for v in line.split()] for line in lines[5:]]
    return alt, x, y, rows


def plausibility(d):
    """What a hydrologist would look at first: the temperature of a cell is its nearest valid
    station's value moved along the lapse rate; precipitation totals lie within the range of
    the station totals."""
    out = os.path.join(d, "out")
    dem, nodata = read_grid(os.path.join(d, "dem.asc"))
    tmin, _ = read_grid(os.path.join(out, "temperature.min"))
    alt, sx, sy, trows = read_stations(os.path.join(d, "temperature.txt"))
    _, _, _, prows = read_stations(os.path.join(d, "precipitation.txt"))
    period = [r for r in trows if r[1] == 9 and r[2] >= 28]
    xll, yll, cell, nrows = 600000.0, 200000.0, 250.0, len(dem)
    # The minimum over the run of each cell, against the station minima moved to the cell by
    # the lapse rate: the nearest station with a value in every step (Midvalley, station 2, has
    # gaps, so cells nearest to it are left out of this comparison).
    worst, cells = 0.0, 0
    for r, row in enumerate(dem):
        for c, z in enumerate(row):
            if z == nodata:
                continue
            # The model interpolates at the cell's "CoordX"/"CoordY" point, its lower-left
            # corner.
            px, py = xll + c * cell, yll + (nrows - r - 1) * cell
            dist = [(sx[k] - px) ** 2 + (sy[k] - py) ** 2 for k in range(len(alt))]
            k = min(range(len(alt)), key=lambda i: (dist[i], i))
            if k == 1:
                continue
            expect = min(p[4 + k] for p in period) + LAPSE_K_PER_M * (z - alt[k])
            worst = max(worst, abs(tmin[r][c] - expect))
            cells += 1
    lapse = worst
    check(cells > 1000 and worst < 2e-3,
          "minimum temperature follows the lapse rate from the nearest station (%d cells, "
          "largest difference %.4f K)" % (cells, worst))
    # Cells on the valley sides are colder than the valley floor below them.
    check(tmin[2][30] < tmin[20][30] and tmin[37][30] < tmin[20][30],
          "valley sides colder than the valley floor (%.2f, %.2f < %.2f)"
          % (tmin[2][30], tmin[37][30], tmin[20][30]))
    psum, _ = read_grid(os.path.join(out, "precipitation_200109.sum"))
    pper = [r for r in prows if r[1] == 9 and r[2] >= 28]
    totals = [sum(p[4 + k] for p in pper if p[4 + k] > -999) for k in range(len(alt))]
    values = [v for row in psum for v in row if v != nodata]
    check(min(totals) <= min(values) and max(values) <= max(totals),
          "precipitation totals %.1f to %.1f mm lie within the station totals %s"
          % (min(values), max(values), ["%.1f" % t for t in totals]))
    # Each cell's total against inverse squared distances worked out here, step by step (a
    # missing station takes no weight; every station lies within the 30 km reach).
    worst = 0.0
    for r, row in enumerate(dem):
        for c, z in enumerate(row):
            if z == nodata:
                continue
            px, py = xll + c * cell, yll + (nrows - r - 1) * cell
            w = [1.0 / max((sx[k] - px) ** 2 + (sy[k] - py) ** 2, 1.0) for k in range(len(alt))]
            total = 0.0
            for p in pper:
                valid = [k for k in range(len(alt)) if p[4 + k] > -999]
                total += sum(w[k] * p[4 + k] for k in valid) / sum(w[k] for k in valid)
            worst = max(worst, abs(psum[r][c] - total))
    check(worst < 2e-3, "precipitation totals equal inverse-distance weighting worked out "
          "independently (largest difference %.5f mm)" % worst)
    print("checked: lapse rate within %.5f K; inverse distances within %.5f mm" % (lapse, worst))


def stat_columns(path):
    """Value columns (zones and total) and the number of decimals of a statistics file."""
    with open(path) as f:
        lines = [line.split() for line in f.readlines()[3:] if line.strip()]
    decimals = len(lines[0][4].split(".")[1]) if "." in lines[0][4] else 0
    return list(zip(*[[float(v) for v in line[4:]] for line in lines])), decimals


def interception_balance(d):
    """Per sub-basin, precipitation = throughfall + interception evaporation + storage change
    (the buckets start empty), within the rounding of the hourly statistics lines."""
    out = os.path.join(d, "out")
    p, dp = stat_columns(os.path.join(out, "precipitation.stat"))
    t, dt = stat_columns(os.path.join(out, "tf.stat"))
    e, de = stat_columns(os.path.join(out, "ei.stat"))
    s, ds = stat_columns(os.path.join(out, "is.stat"))
    steps = len(p[0])
    tolerance = steps * 0.5 * (10 ** -dp + 10 ** -dt + 10 ** -de) + 0.5 * 10 ** -ds
    for z in range(len(p) - 1):
        gap = sum(p[z]) - (sum(t[z]) + sum(e[z]) + s[z][-1])
        check(abs(gap) <= tolerance and sum(e[z]) > 0,
              "sub-basin %d: precipitation %.3f = throughfall %.3f + interception evaporation "
              "%.3f + storage %.3f mm (difference %.5f, rounding allows %.5f)"
              % (z + 1, sum(p[z]), sum(t[z]), sum(e[z]), s[z][-1], gap, tolerance))


def compare(d, what):
    for name in OUTPUTS:
        got = os.path.join(d, "out", name)
        if not os.path.exists(got):
            check(False, "%s writes out/%s" % (what, name))
            continue
        p = subprocess.run(["numdiff", "-q", "-a", ABS_TOLERANCE, "-r", REL_TOLERANCE,
                            os.path.join(EXPECTED, name), got],
                           stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
        check(p.returncode == 0, "%s: out/%s equals expected/%s within -a %s -r %s"
              % (what, name, name, ABS_TOLERANCE, REL_TOLERANCE))
        if p.returncode != 0:
            subprocess.run(["numdiff", "-S", "-a", ABS_TOLERANCE, "-r", REL_TOLERANCE,
                            os.path.join(EXPECTED, name), got])


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--bindir", required=True)
    ap.add_argument("--runner", default="serial", choices=sorted(PROGRAMS))
    ap.add_argument("--np", type=int, default=1)
    ap.add_argument("--regenerate", action="store_true")
    a = ap.parse_args()
    with tempfile.TemporaryDirectory() as d:
        make_run_folder(d)
        what = run(a.bindir, a.runner, a.np, d)
        if a.regenerate:
            if FAILURES:
                sys.exit("run failed; expected/ left as it was")
            os.makedirs(EXPECTED, exist_ok=True)
            for name in OUTPUTS:
                shutil.copy(os.path.join(d, "out", name), EXPECTED)
            print("expected/ rewritten from", what)
            return
        if not FAILURES:
            compare(d, what)
            plausibility(d)
            interception_balance(d)
    print("%d passed, %d failed" % (0 if FAILURES else 1, len(FAILURES)))
    sys.exit(1 if FAILURES else 0)


if __name__ == "__main__":
    main()
