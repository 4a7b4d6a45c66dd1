#!/usr/bin/python3
"""The pictures of examples/plot.py on a short run of the example (25 September to 2 October
2001, so that the September month-end grids are written): every picture is a PNG file that
decodes, of the size the script draws it at; the routed discharge plotted in the hydrograph's
panel of each outlet equals that outlet's column of routing.stat, read here on its own; the
scores in the legend are those worked out here from routing.stat and observed.txt.

    plots_check.py --bindir <build>
"""

import argparse
import os
import re
import shutil
import struct
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
TOP = os.path.normpath(os.path.join(HERE, "..", ".."))
BASIN = os.path.join(TOP, "examples", "basin")
sys.path.insert(0, os.path.join(TOP, "examples"))
import plot  # noqa: E402

import numpy as np  # noqa: E402

# Picture: size in pixels (width, height); the hydrograph has one row per outlet (two here), the
# maps one row of panels for the one month the run covers to its end (September), the budget one
# row of three panels (two sub-basins and the basin) above its legend.
SIZES = {"hydrograph.png": (1200, 900), "maps_swe.png": (1400, 320), "maps_et.png": (1400, 320),
         "maps_runoff.png": (1400, 320), "maps_gwdepth.png": (1400, 320),
         "budget.png": (1200, 450), "lake.png": (1200, 500)}
FAILURES = []


def check(cond, what):
    print(("ok:   " if cond else "FAIL: ") + what)
    if not cond:
        FAILURES.append(what)


def png_size(path):
    """(width, height) from the PNG signature and IHDR chunk; None when the file is no PNG."""
    with open(path, "rb") as f:
        head = f.read(24)
    if head[:8] != b"\x89PNG\r\n\x1a\n" or head[12:16] != b"IHDR":
        return None
    return struct.unpack(">II", head[16:24])


def routed(path):
    """The discharge lines of routing.stat: {zone code: [values]} (the efficiency blocks at
    its end are not dated lines)."""
    with open(path) as f:
        lines = f.read().splitlines()
    zones = [z.strip('"') for z in lines[0].split("\t")[4:]]
    cols = {z: [] for z in zones}
    for line in lines[3:]:
        parts = line.split("\t")
        if len(parts) == 4 + len(zones) and all(re.fullmatch(r" *\d+", p) for p in parts[:4]):
            for z, v in zip(zones, parts[4:]):
                cols[z].append(float(v))
    return cols


def observed(path, n):
    with open(path) as f:
        rows = [line.split() for line in f if re.match(r"^\d{4} ", line)]
    return {(int(r[0]), int(r[1]), int(r[2]), int(r[3])): [float(v) for v in r[4:4 + n]]
            for r in rows}


def expected_scores(sim, obs):
    s, o = np.array(sim), np.array(obs)
    nse = 1 - ((s - o) ** 2).sum() / ((o - o.mean()) ** 2).sum()
    r = np.corrcoef(s, o)[0, 1]
    kge = 1 - np.sqrt((r - 1) ** 2 + (s.std() / o.std() - 1) ** 2 + (s.mean() / o.mean() - 1) ** 2)
    return nse, kge, 100 * (s.sum() - o.sum()) / o.sum()


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--bindir", required=True)
    a = ap.parse_args()
    with tempfile.TemporaryDirectory() as d:
        for f in os.listdir(BASIN):
            if f.endswith(".asc"):
                shutil.copy(os.path.join(BASIN, f), d)
        with open(os.path.join(BASIN, "control.txt")) as f:
            text = f.read()
        old = ("1       start hour\n1       start day\n1       start month\n2001    start year\n"
               "24      end hour\n31      end day\n12      end month\n")
        new = ("1       start hour\n25      start day\n9       start month\n2001    start year\n"
               "24      end hour\n2       end day\n10      end month\n")
        if old not in text:
            sys.exit("examples/basin/control.txt: its [model_time] lines are not the expected ones")
        text = text.replace(old, new).replace("744     steps before", "24      steps before")
        with open(os.path.join(d, "control.txt"), "w") as f:
            f.write(text)
        os.mkdir(os.path.join(d, "out"))
        subprocess.run(["/usr/bin/python3", os.path.join(TOP, "examples", "make_example.py"),
                        "stations", d], check=True)
        env = dict(os.environ, OMP_NUM_THREADS="1", OMP_WAIT_POLICY="passive")
        p = subprocess.run([os.path.join(os.path.abspath(a.bindir), "talvovzo64"), "control.txt"],
                           cwd=d, env=env, stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
        check(p.returncode == 0, "the example's week runs (exit %d)" % p.returncode)
        if p.returncode != 0:
            print(p.stdout.decode("utf-8", "replace")[-3000:])
            sys.exit(1)
        pictures = os.path.join(d, "pictures")
        p = subprocess.run(["/usr/bin/python3", os.path.join(TOP, "examples", "plot.py"), d,
                            pictures], stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
        check(p.returncode == 0, "examples/plot.py draws the pictures (exit %d)" % p.returncode)
        if p.returncode != 0:
            print(p.stdout.decode("utf-8", "replace")[-3000:])
        for name, size in SIZES.items():
            path = os.path.join(pictures, name)
            got = png_size(path) if os.path.exists(path) else None
            check(got == size, "%s is a PNG of %d x %d pixels (got %s)" % (name, size[0], size[1],
                                                                          got))
            if got:
                from PIL import Image
                try:
                    Image.open(path).load()
                    decodes = True
                except Exception:
                    decodes = False
                check(decodes, "%s decodes" % name)

        # The hydrograph's plotted series against routing.stat, and the legend's scores.
        plot.PICTURES = tempfile.mkdtemp(dir=d)
        fig = plot.hydrograph(d, os.path.join(d, "out"))
        cols = routed(os.path.join(d, "out", "routing.stat"))
        obs = observed(os.path.join(d, "observed.txt"), len(cols))
        with open(os.path.join(d, "out", "routing.stat")) as f:
            dates = [tuple(int(v) for v in line.split("\t")[:4]) for line in f.read().splitlines()[3:]
                     if re.match(r"^\d{4}\t", line)]
        panels = 0
        for ax in fig.axes:
            lines = {line.get_label(): line for line in ax.get_lines()}
            if "simulated" not in lines:
                continue
            zone = re.search(r"sub-basin (\S+)", ax.get_title()).group(1)
            got = list(lines["simulated"].get_ydata())
            check(got == cols[zone], "hydrograph of outlet %s: the plotted discharge equals "
                  "routing.stat's column (%d values)" % (zone, len(cols[zone])))
            k = list(cols).index(zone)
            nse, kge, pbias = expected_scores(cols[zone], [obs[t][k] for t in dates])
            legend = [t.get_text() for t in ax.get_legend().get_texts()]
            want = "NSE %.2f  KGE %.2f  bias %+.1f %%" % (nse, kge, pbias)
            check(any(want in t for t in legend), "hydrograph of outlet %s: the legend shows %s "
                  "(got %s)" % (zone, want, legend))
            panels += 1
        check(panels == len(cols), "one hydrograph panel per outlet (%d)" % panels)
    if FAILURES:
        print("%d failure(s)" % len(FAILURES))
        sys.exit(1)


if __name__ == "__main__":
    main()
