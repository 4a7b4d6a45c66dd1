#!/usr/bin/python3
"""The example basin over its whole year (2001) with the threaded program: each sub-basin's
annual potential evapotranspiration (Penman-Monteith over the land-use table's vegetation,
hourly steps, out/etp.stat) against FAO-56's reference evapotranspiration ET0 (Allen et al. 1998,
eq. 6) worked out by examples/summary.py from the daily means of the same sub-basin's
temperature, global radiation, humidity and wind (out/*.stat). Forest roughness and canopy
resistances differ from the grass reference, so the model must lie between 0.7 and 1.6 times
ET0.

    pet_year_check.py --bindir <build>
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

LOW, HIGH = 0.7, 1.6


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--bindir", required=True)
    a = ap.parse_args()
    failures = 0
    with tempfile.TemporaryDirectory() as d:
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
        with open(control, "w") as f:
            f.write(text.replace(heat, "[heat_transfer]\n0       switched off\n"))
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
        out = os.path.join(d, "out")
        names, _, etp = summary.read_statistics(os.path.join(out, "etp.stat"))
        et0 = summary.reference_et0(out)
    if et0 is None or len(etp[0]) != 365:
        print("FAIL: etp.stat has %d daily lines, reference inputs %s"
              % (len(etp[0]), "missing" if et0 is None else "present"))
        print("0 passed, 1 failed")
        return 1
    for k, name in enumerate(names):
        model = sum(etp[k])
        ratio = model / et0[k]
        ok = LOW <= ratio <= HIGH
        failures += 0 if ok else 1
        print("%s %-12s model %7.1f mm, FAO-56 ET0 %7.1f mm, ratio %.3f"
              % ("ok  " if ok else "FAIL", name, model, et0[k], ratio))
    print("%d passed, %d failed" % (len(names) - failures, failures))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
