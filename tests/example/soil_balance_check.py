#!/usr/bin/python3
"""The soil model's water balance per cell in the example basin (examples/), from grids written
with 8-byte values: for every valid cell and every step

    input - ET - direct runoff - interflow - baseflow = change of the profile's soil water

with the input the throughfall ("tf", the soil model's water input), ET the land-use layer's
real transpiration and the real soil evaporation ("etr_Layer_1_", "evar"), the runoff grids
"qd", "qi", "deltagw" and the soil water of the profile ("sb1", SB_2_grid, 1000 x the sum of
theta x thickness; the lake and the soil's ponding are switched off here). Each step must
close within 1e-9 mm, and the residual summed over the window within 1e-6 mm. The run carries one amount-held tracer (rain at
3, soil at 1, groundwater at 2): the soil model's tracer concentration of the runoff it gives to
the channels must stay between 1 and 3.

    soil_balance_check.py --bindir <build>            three days, 28 to 30 September, per step
    soil_balance_check.py --bindir <build> --daily    September in daily steps (every time step
                                                      1440 min, the station files and observed
                                                      discharge of "make_example.py daily"),
                                                      per step
    soil_balance_check.py --bindir <build> --year     the whole year, per day (day sums and the
                                                      day-end soil water; slow, by hand)
    soil_balance_check.py --bindir <build> --substeps 3
                                                      the three days with three soil sub-steps
                                                      per step: the runoff grids must hold the
                                                      water of all of a step's sub-steps
"""

import argparse
import glob
import os
import re
import shutil
import struct
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
import example_check  # noqa: E402  (short_control, BASIN, TOP)

STEP_TOLERANCE, TOTAL_TOLERANCE = 1e-9, 1e-6
FLUXES = [("tf.grd      throughfall grid: the soil model's water input\n30 ", "tf", +1),
          ("etr.grd     real transpiration grid\n30 ", "etr_Layer_1_", -1),
          ("evar.grd    real soil evaporation grid\n30 ", "evar", -1),
          ("qd         directflow, mm per step: monthly sums (out/qd_2001MM.sum)\n30 ", "qd", -1),
          ("qi         interflow, mm per step: monthly sums\n30 ", "qi", -1),
          ("deltagw    baseflow: monthly sums and the run end grid (under groundwater flow it "
           "holds the aquifer's rate for the next hour, m/s)\n33 ", "deltagw", -1)]
TRACER = ("no3 non_radioactive non_evaporating min_conc = 0 max_conc = 100 mg/l soilini = 1 "
          "gwini = 2 statcode = 1001 gridcode = 0 path = ./ statext = sta gridext = asc\n")
STORAGE = ("sb1        SB_2_grid: soil water of the profile, mm (month ends: out/sb1_2001MM...)\n6 ",
           "sb1")


def daily_control(text):
    """September in steps of a day: every sub-model's time step 1440 min, the first step the day
    that ends at midnight on 1 September."""
    old = "1       start hour\n1       start day\n1       start month\n"
    if old not in text:
        sys.exit("examples/basin/control.txt: its [model_time] lines are not the expected ones")
    text = text.replace(old, "24      start hour\n1       start day\n9       start month\n")
    old = "24      end hour\n31      end day\n12      end month\n"
    if old not in text:
        sys.exit("examples/basin/control.txt: its [model_time] lines are not the expected ones")
    text = text.replace(old, "24      end hour\n30      end day\n9       end month\n")
    steps = text.count("\n60      time step in minutes\n")
    if steps < 5:
        sys.exit("examples/basin/control.txt: %d time-step lines of 60 minutes" % steps)
    return text.replace("\n60      time step in minutes\n", "\n1440    time step in minutes\n")


def control(year, daily=False, substeps=1):
    """The example's control file writing the grids in 8-byte binary form: per step (date
    stamped, code 2) for the window, or day sums (40) and the day-end soil water (5) for the
    year; with substeps soil sub-steps per step."""
    with open(os.path.join(example_check.BASIN, "control.txt")) as f:
        text = f.read()
    if substeps != 1:
        old = "[soil_surface_groundwater_substeps]\n1\n"
        if old not in text:
            sys.exit("examples/basin/control.txt: its sub-step count is not the expected one")
        text = text.replace(old, "[soil_surface_groundwater_substeps]\n%d\n" % substeps)
    if daily:
        text = daily_control(text)
    elif not year:
        text = example_check.short_control(text, (28, 9), (30, 9))
    # The balance of the soil column alone: without the aquifer (under groundwater flow the
    # baseflow grid holds the aquifer's rate for the next step, m/s) and without glaciers (a
    # glacier cell's runoff leaves through the glacier storages).
    text = example_check.without_glaciers(text)
    text = re.sub(r"^\[groundwater_flow\]\n1 +switched on", "[groundwater_flow]\n0       switched off",
                  text, count=1, flags=re.MULTILINE)
    # Without the lake and its ponding water (the balance below has no pond term): the lake
    # model and the soil's ponding off, "lake_codes" stays.
    for old, new in (("[lake_model]\n1       switched on", "[lake_model]\n0       switched off"),
                     ("\n1       ponding (", "\n0       no ponding (")):
        if old not in text:
            sys.exit("examples/basin/control.txt: the line %r is not there" % old)
        text = text.replace(old, new, 1)
    text = text.replace("WriteAsciiGrids = 1\n", "WriteAsciiGrids = 0\nWriteDoubleGrids = 1\n")
    for line, _, _ in FLUXES:
        if line not in text:
            sys.exit("examples/basin/control.txt: the line %r is not there" % line)
        text = text.replace(line, line[:-3] + ("40 " if year else "2  "))
    if STORAGE[0] not in text:
        sys.exit("examples/basin/control.txt: the soil water grid line is not there")
    text = text.replace(STORAGE[0], STORAGE[0][:-2] + ("5 " if year else "2 "))
    count = int(re.search(r"\[standard_grids\]\n(\d+)\n", text).group(1))
    for old, new in (("[substance_transport]\n0   tracers\n",
                      "[substance_transport]\n1   tracers\n" + TRACER),
                     ("[standard_grids]\n%d\n" % count, "[standard_grids]\n%d\n$data//conc.asc "
                      "concflux_tracer_1_input fillcode = 0 readcode = 0 defaultValue = 3\n"
                      % (count + 1))):
        if old not in text:
            sys.exit("examples/basin/control.txt: %r is not there" % old)
        text = text.replace(old, new)
    return text


def read_binary_grid(path):
    """Values of an 8-byte binary grid (12 header values, then the rows) and its nodata."""
    with open(path, "rb") as f:
        data = f.read()
    n = len(data) // 8
    values = struct.unpack("<%dd" % n, data)
    return list(values[12:]), values[5]


def stamps(out, stem):
    """The date stamps of the grids of a stem, in time order (names stem + digits + . + digits)."""
    found = {}
    for path in glob.glob(os.path.join(out, stem + "*")):
        m = re.fullmatch(re.escape(stem) + r"_?(\d+)\.(\d+)[sm]?(?:\.sum)?",
                     os.path.basename(path))
        if m:
            found[m.group(1) + m.group(2)] = path
    return [found[k] for k in sorted(found)]


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--bindir", required=True)
    ap.add_argument("--year", action="store_true")
    ap.add_argument("--daily", action="store_true")
    ap.add_argument("--substeps", type=int, default=1)
    a = ap.parse_args()
    with tempfile.TemporaryDirectory() as d:
        for f in os.listdir(example_check.BASIN):
            if f.endswith(".asc"):
                shutil.copy(os.path.join(example_check.BASIN, f), d)
        with open(os.path.join(d, "control.txt"), "w") as f:
            f.write(control(a.year, a.daily, a.substeps))
        os.mkdir(os.path.join(d, "out"))
        # Daily steps take the daily station files and observed discharge (records marked at
        # the end of their day): the routing matches observed records to its steps by date.
        subprocess.run(["/usr/bin/python3", os.path.join(example_check.TOP, "examples",
                                                          "make_example.py"),
                        "daily" if a.daily else "stations", d], check=True)
        env = dict(os.environ, OMP_WAIT_POLICY="passive", OMP_NUM_THREADS="2")
        p = subprocess.run([os.path.join(os.path.abspath(a.bindir), "talvovzo64"),
                            "control.txt"], cwd=d, env=env, stdout=subprocess.PIPE,
                           stderr=subprocess.STDOUT, timeout=7200 if a.year else 600)
        if p.returncode != 0:
            print(p.stdout.decode("utf-8", "replace")[-3000:])
            print("0 passed, 1 failed")
            return 1
        failed = check(os.path.join(d, "out")) + tracer_check(os.path.join(d, "out"))
    print("%d passed, %d failed" % (2 - failed, failed))
    return 1 if failed else 0


def check(out):
    storage = stamps(out, STORAGE[1])
    fluxes = [(stamps(out, stem), sign) for _, stem, sign in FLUXES]
    periods = len(storage)
    if periods < 3 or any(len(files) != periods for files, _ in fluxes):
        print("FAIL: %d soil water grids, flux grids %s"
              % (periods, [len(files) for files, _ in fluxes]))
        return 1
    before, nodata = read_binary_grid(storage[0])
    cells = [k for k, v in enumerate(before) if v != nodata]
    total = [0.0] * len(before)
    worst_step = 0.0
    for t in range(1, periods):
        after, _ = read_binary_grid(storage[t])
        net = [0.0] * len(before)
        for files, sign in fluxes:
            values, _ = read_binary_grid(files[t])
            for k in cells:
                net[k] += sign * values[k]
        for k in cells:
            residual = net[k] - (after[k] - before[k])
            total[k] += residual
            worst_step = max(worst_step, abs(residual))
        before = after
    worst_total = max(abs(total[k]) for k in cells)
    ok = worst_step <= STEP_TOLERANCE and worst_total <= TOTAL_TOLERANCE
    print("%s %d cells, %d periods: largest residual per cell and period %.3g mm, over the "
          "whole span %.3g mm" % ("ok  " if ok else "FAIL", len(cells), periods - 1, worst_step,
                                  worst_total))
    return 0 if ok else 1


def tracer_check(out):
    """The soil model's tracer concentration of its runoff per step (no3unsat.sta, the basin's
    mean) between the smallest and the largest concentration it was given."""
    with open(os.path.join(out, "no3unsat.sta")) as f:
        values = [float(line.split()[4]) for line in f if line[:4].isdigit()]
    ok = len(values) > 10 and all(1 - 1e-9 <= v <= 3 + 1e-9 for v in values)
    print("%s tracer concentration of the soil's runoff: %d steps, %.4f to %.4f"
          % ("ok  " if ok else "FAIL", len(values), min(values, default=0),
             max(values, default=0)))
    return 0 if ok else 1


if __name__ == "__main__":
    sys.exit(main())
