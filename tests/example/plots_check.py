#!/usr/bin/python3
"""The pictures of examples/plot.py on a short run of the example (25 September to 2 October
2001, so that the September month-end grids are written): every picture is a PNG file that
decodes, of the size the script draws it at; the routed discharge plotted in the hydrograph's
panel of each outlet equals that outlet's column of routing.stat, read here on its own; the
scores in the legend are those worked out here from routing.stat and observed.txt over the
steps after the warm-up steps, and the legend names that window; every panel's y-axis holds each
simulated and observed value, the legend lies outside the data area, no title or legend overlaps
another (the figure's title included), the x-axis shows dates, on the budget's and the lake's
pictures too. The same layout checks on hand-made run folders of five and of thirteen outlets
whose gauges peak above the routed discharge.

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


def layout_checks(fig, what, renderer=None):
    """Every panel of the hydrograph: its y-axis holds each value it draws; its title, its legend
    and the figure's title overlap no other of them; the legend lies outside the data area."""
    renderer = renderer or fig.canvas.get_renderer()
    boxes = [("the figure's title", fig._suptitle.get_window_extent(renderer))] \
        if fig._suptitle is not None else []
    for ax in fig.axes:
        titles = [t for t in (ax._left_title, ax.title, ax._right_title) if t.get_text()]
        if not titles or "sub-basin" not in titles[0].get_text():
            continue
        name = titles[0].get_text()
        values = [v for line in ax.get_lines() for v in line.get_ydata() if v == v and v > -999]
        bottom, top = ax.get_ylim()
        check(bottom <= min(values) and top >= max(values), "%s, %s: the y-axis %g to %g holds "
              "every simulated and observed value (%g to %g)" % (what, name, bottom, top,
                                                                 min(values), max(values)))
        boxes.append(("the title of the %s" % name, titles[0].get_window_extent(renderer)))
        legend = ax.get_legend().get_window_extent(renderer)
        check(not legend.overlaps(ax.get_window_extent(renderer)),
              "%s, %s: the legend lies outside the data area" % (what, name))
        boxes.append(("the legend of the %s" % name, legend))
    for i, (one, a_) in enumerate(boxes):
        for two, b_ in boxes[i + 1:]:
            check(not a_.overlaps(b_), "%s: %s and %s do not overlap" % (what, one, two))


def many_outlets(count):
    """A hand-made run folder (no model) of count outlets, whose gauges see peaks of twice the
    routed ones, with a title line: the hydrograph's panels and their titles, and the
    figure's title clear of the first panel's (13 outlets: a figure 58 inches high, where the
    title at 2 % of the height fell into the first panel's title and legend)."""
    sys.path.insert(0, HERE)
    import observed_columns_check as oc
    rng = np.random.default_rng(5)
    codes = [str(k + 1) for k in range(count)]
    routed = [np.abs(rng.normal(2, 0.5, oc.STEPS)) for _ in codes]
    gauges = [2 * np.abs(rng.normal(2, 0.5, oc.STEPS)) for _ in codes]
    with tempfile.TemporaryDirectory() as d:
        with open(os.path.join(d, "control.txt"), "w") as f:
            f.write("$set $data = ./\n[output_interval]\nDefaultOutputDirectory = out/\n"
                    "[routing_model]\n1       switched on\n60      time step in minutes\n"
                    "1 1000 30 4\nrouting.stat 2001\n$data//gauges.txt\n%d   descriptors\n"
                    % count + "".join("%s %d\n" % (c, k + 1) for k, c in enumerate(codes)) +
                    "10      steps before the efficiency sums start\n")
        with open(os.path.join(d, "gauges.txt"), "w") as f:
            f.write("observed discharge in m3/s at the %d gauges of a basin of one's own\n"
                    "YY MM DD HH %s\n" % (count, " ".join("g%s" % c for c in codes)))
            for date, values in zip(oc.dates(), zip(*gauges)):
                f.write("%d %02d %02d %02d " % date + " ".join("%.3f" % v for v in values) + "\n")
        out = os.path.join(d, "out")
        os.mkdir(out)
        oc.write_stat(os.path.join(out, "routing.stat"), codes, routed)
        oc.write_stat(os.path.join(out, "precipitation.stat"), codes + ["tot_average"],
                      [np.full(oc.STEPS, 0.5)] * (count + 1))
        plot.PICTURES = d
        fig = plot.hydrograph(d, out)
        layout_checks(fig, "%d outlets" % count)
        plot.plt.close(fig)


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
        warmup = 24
        renderer = fig.canvas.get_renderer()
        panels = 0
        for ax in fig.axes:
            lines = {line.get_label(): line for line in ax.get_lines()}
            if "simulated" not in lines:
                continue
            title = ax.get_title(loc="left") or ax.get_title()
            zone = re.search(r"sub-basin (\S+)", title).group(1)
            got = list(lines["simulated"].get_ydata())
            check(got == cols[zone], "hydrograph of outlet %s: the plotted discharge equals "
                  "routing.stat's column (%d values)" % (zone, len(cols[zone])))
            k = list(cols).index(zone)
            o = [obs[t][k] for t in dates]
            # The window of routing.stat's efficiency blocks: after the warm-up steps, where an
            # observation is given (above 0).
            pairs = [(s, v) for s, v in list(zip(cols[zone], o))[warmup:] if v > 0]
            nse, kge, pbias = expected_scores([s for s, _ in pairs], [v for _, v in pairs])
            legend = [t.get_text() for t in ax.get_legend().get_texts()]
            want = "NSE %.2f  KGE %.2f  bias %+.1f %%" % (nse, kge, pbias)
            window = "steps after the %d warm-up steps, %d pairs" % (warmup, len(pairs))
            check(any(want in t and window in t for t in legend),
                  "hydrograph of outlet %s: the legend shows %s over the %s (got %s)"
                  % (zone, want, window, legend))
            labels = [t.get_text() for t in ax.get_xticklabels()]
            check(any(re.search(r"Sep|Oct|20\d\d", t) for t in labels),
                  "hydrograph of outlet %s: the x-axis shows dates (%s)" % (zone, labels))
            panels += 1
        layout_checks(fig, "the example's week", renderer)
        check(panels == len(cols), "one hydrograph panel per outlet (%d)" % panels)
        # The budget's and the lake's time axes show dates, not days since 1 January.
        for name, fig in (("budget.png", plot.budget(d, os.path.join(d, "out"))),
                          ("lake.png", plot.lake(os.path.join(d, "out")))):
            fig.canvas.draw()
            for ax in fig.axes:
                labels = [t.get_text() for t in ax.get_xticklabels()]
                check(any(re.search(r"Sep|Oct", t) for t in labels) and
                      not re.search("days since", ax.get_xlabel()),
                      "%s, %s: the x-axis shows dates (%s, %r)"
                      % (name, ax.get_title() or "panel", labels, ax.get_xlabel()))
    for count in (5, 13):
        many_outlets(count)
    if FAILURES:
        print("%d failure(s)" % len(FAILURES))
        sys.exit(1)


if __name__ == "__main__":
    main()
