#!/usr/bin/python3
"""The example basin over its whole year (2001) with the threaded program: each sub-basin's
annual potential evapotranspiration (Hamon, hourly steps, out/etp.stat) against Hamon's daily
formula in the form of Lu et al. (2005), eq. 2, worked out here from the daily means of the
sub-basin's temperature (out/temperature.stat) and the day length of FAO-56 (Allen et al. 1998,
eqs. 24, 25, 34) at 47 N:

    PET = 0.1651 KPEC Ld rho_sat,  Ld = N / 12,  rho_sat = 216.7 es / (T + 273.3),
    es = 6.108 exp(17.26939 T / (T + 237.3)) hPa,  KPEC = 1.2 (the example's PEC).

The model's hourly sums weigh the warmer daylight hours (and its temperature is corrected by
exposition), so it lies above the daily formula of the mean temperature; within 25 % is
required.

    pet_year_check.py --bindir <build>
"""

import argparse
import math
import os
import shutil
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
TOP = os.path.normpath(os.path.join(HERE, "..", ".."))
BASIN = os.path.join(TOP, "examples", "basin")
LATITUDE, KPEC, TOLERANCE = 47.0, 1.2, 0.25


def read_statistics(path):
    """Zone names and rows (year, month, day, values) of a statistics file."""
    with open(path) as f:
        names = [h.strip().strip('"') for h in f.readline().split("\t")[4:]]
        f.readline()
        f.readline()
        rows = [[float(v) for v in line.split("\t")] for line in f if line.strip()]
    return names, rows


def day_length(day_of_year):
    """FAO-56 eqs. 24, 25 and 34: hours of daylight."""
    phi = math.radians(LATITUDE)
    delta = 0.409 * math.sin(2 * math.pi * day_of_year / 365 - 1.39)
    omega = math.acos(max(-1.0, min(1.0, -math.tan(phi) * math.tan(delta))))
    return 24 / math.pi * omega


def lu_hamon(t, hours):
    es = 6.108 * math.exp(17.26939 * t / (t + 237.3))
    return 0.1651 * KPEC * hours / 12 * 216.7 * es / (t + 273.3)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--bindir", required=True)
    a = ap.parse_args()
    failures = 0
    with tempfile.TemporaryDirectory() as d:
        for f in os.listdir(BASIN):
            shutil.copy(os.path.join(BASIN, f), d)
        os.mkdir(os.path.join(d, "out"))
        subprocess.run(["/usr/bin/python3", os.path.join(TOP, "examples", "make_example.py"),
                        "stations", d], check=True)
        env = dict(os.environ, OMP_WAIT_POLICY="passive", OMP_NUM_THREADS="2")
        p = subprocess.run([os.path.join(os.path.abspath(a.bindir), "talvovzo64"), "control.txt"],
                           cwd=d, env=env, stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                           timeout=600)
        if p.returncode != 0:
            print(p.stdout.decode("utf-8", "replace")[-3000:])
            print("0 passed, 1 failed")
            return 1
        names, temp = read_statistics(os.path.join(d, "out", "temperature.stat"))
        enames, etp = read_statistics(os.path.join(d, "out", "etp.stat"))
    if names != enames or len(etp) != 365:
        print("FAIL: etp.stat has %d daily lines for %s (temperature.stat: %s)"
              % (len(etp), enames, names))
        print("0 passed, 1 failed")
        return 1
    # Daily mean temperature of every zone: 24 hourly lines per day, in order.
    for k, name in enumerate(names):
        model = sum(row[4 + k] for row in etp)
        expected = 0.0
        for day in range(365):
            hours = temp[24 * day:24 * day + 24]
            t = sum(h[4 + k] for h in hours) / 24.0
            expected += lu_hamon(t, day_length(day + 1))
        ratio = model / expected
        ok = abs(ratio - 1) <= TOLERANCE
        failures += 0 if ok else 1
        print("%s %-12s model %7.1f mm, Lu et al. Hamon %7.1f mm, ratio %.3f"
              % ("ok  " if ok else "FAIL", name, model, expected, ratio))
    print("%d passed, %d failed" % (len(names) - failures, failures))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
