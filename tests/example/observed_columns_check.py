#!/usr/bin/python3
"""examples/summary.py and examples/plot.py score each outlet against the observed column the
control file's channel routing gives it, not by position. A hand-made run folder (no model):
three sub-basins, the observed file's first column is the gauge of sub-basin 3, its second that
of sub-basin 1, its third belongs to nobody, and sub-basin 2 has no descriptor. Checked: the
summary's NSE, KGE and bias of sub-basins 1 and 3 are those worked out here with numpy from the
right columns, sub-basin 2 gets no scores; the hydrograph draws each outlet's own observed
column and none for sub-basin 2; descriptors written on one line are read alike; missing
observations (-9999) are left out of the summary's and the legend's scores, which count the
pairs.

    observed_columns_check.py
"""

import contextlib
import io
import math
import os
import sys
import tempfile

import numpy as np

HERE = os.path.dirname(os.path.abspath(__file__))
TOP = os.path.normpath(os.path.join(HERE, "..", ".."))
sys.path.insert(0, os.path.join(TOP, "examples"))
import plot  # noqa: E402
import summary  # noqa: E402

FAILURES = []
STEPS = 60


def check(cond, what):
    print(("ok:   " if cond else "FAIL: ") + what)
    if not cond:
        FAILURES.append(what)


def dates():
    return [(2003, 3, 1 + (h - 1) // 24, (h - 1) % 24 + 1) for h in range(1, STEPS + 1)]


def write_stat(path, codes, columns):
    with open(path, "w") as f:
        f.write("YY\tMM\tDD\tHH\t" + "\t".join('"%s"' % c for c in codes) + "\n")
        f.write("quantity_submodel:test\n")
        f.write("--\t--\t--\t--\t" + "\t".join("0.3333" for _ in codes) + "\n")
        for date, values in zip(dates(), zip(*columns)):
            f.write("\t".join(["%4d" % date[0]] + ["%2d" % v for v in date[1:]] +
                              ["%.6f" % v for v in values]) + "\n")


def write_run(d, descriptors):
    """A run folder: control.txt with the routing section's descriptors, observed.txt with the
    gauges of sub-basins 3 and 1 and a stray column, out/routing.stat and precipitation.stat.
    Returns (routed [zone][step], observed [column][step])."""
    rng = np.random.default_rng(11)
    g3 = 5 + 3 * np.abs(np.sin(np.arange(STEPS) / 7.0)) + rng.normal(0, 0.2, STEPS)
    g1 = 1 + np.abs(np.cos(np.arange(STEPS) / 5.0)) + rng.normal(0, 0.05, STEPS)
    stray = np.full(STEPS, 40.0) + rng.normal(0, 1, STEPS)
    observed = [g3, g1, stray]
    routed = [0.9 * g1 + 0.1, 2 + 0.5 * g1, 1.1 * g3 - 0.3]
    with open(os.path.join(d, "control.txt"), "w") as f:
        f.write("$set $data = ./\n[output_interval]\nDefaultOutputDirectory = out/\n"
                "[routing_model]\n1       switched on\n60      time step in minutes\n"
                "1 1000 30 4\nrouting.stat 2001\n$data//gauges.txt\n" + descriptors +
                "10      steps before the efficiency sums start\nTG 1 = 10 = 1.0\n"
                "TG 2 = 10 = 1.0\nTG 3 = 40 = 1.0\nOL 1 = 0.5 = 2 = 8 = 30 = 1 = 30 = 15 = "
                "0.01 = 3000 = 10\nOL 2 = 0.5 = 2 = 8 = 30 = 1 = 30 = 15 = 0.01 = 3000 = 10\n"
                "[lake_model]\n0\n")
    with open(os.path.join(d, "gauges.txt"), "w") as f:
        f.write("observed discharge in m3/s\nYY MM DD HH outlet_3 outlet_1 other\n")
        for date, values in zip(dates(), zip(*observed)):
            f.write("%d %02d %02d %02d %s\n" % (date + (" ".join("%.4f" % v for v in values),)))
    out = os.path.join(d, "out")
    os.mkdir(out)
    write_stat(os.path.join(out, "routing.stat"), ["1", "2", "3"], routed)
    write_stat(os.path.join(out, "precipitation.stat"), ["1", "2", "3", "tot_average"],
               [np.full(STEPS, 0.5)] * 4)
    return routed, observed


def expected_scores(q, o):
    """NSE, KGE (Gupta et al. 2009, eq. 9) and percent bias after the first 10 steps."""
    q, o = q[10:], o[10:]
    nse = 1 - np.sum((q - o) ** 2) / np.sum((o - o.mean()) ** 2)
    r = np.corrcoef(q, o)[0, 1]
    kge = 1 - math.sqrt((r - 1) ** 2 + (q.std() / o.std() - 1) ** 2 + (q.mean() / o.mean() - 1) ** 2)
    return nse, kge, 100 * (q.sum() - o.sum()) / o.sum()


def gaps():
    """The gauge of sub-basin 1 misses five records (-9999) after the 10 warm-up steps: the
    summary's and the legend's scores leave them out (numpy's over the 45 other pairs), the
    summary counts 45 pairs and its observed mean is that of the observations."""
    with tempfile.TemporaryDirectory() as d:
        routed, observed = write_run(d, "2       column descriptors\n3 1\n1 2\n")
        path = os.path.join(d, "gauges.txt")
        with open(path) as f:
            lines = f.read().splitlines(keepends=True)
        missing = range(20, 25)
        for k in missing:
            words = lines[2 + k].split()
            words[5] = "-9999"
            lines[2 + k] = " ".join(words) + "\n"
        with open(path, "w") as f:
            f.write("".join(lines))
        keep = np.array([k not in missing for k in range(STEPS)])
        g1 = np.round(observed[1], 4)
        nse, kge, bias = expected_scores(routed[0][keep], g1[keep])
        # expected_scores leaves out the first 10 of the steps it is given: none of the gaps.
        summary.CONTROL = None
        text = io.StringIO()
        with contextlib.redirect_stdout(text):
            summary.routed_discharge(os.path.join(d, "out"))
        row = next((line.split() for line in text.getvalue().splitlines()
                    if line.split()[:2] == ["sub-basin", "1"]), None)
        check(row is not None and row[6] == "%.3f" % nse and row[8] == "%.3f" % kge and
              row[9] == "%.1f" % bias and row[10] == "45" and
              row[5] == "%.3f" % g1[keep].mean(),
              "gaps: the summary scores sub-basin 1 over its 45 observations after the warm-up "
              "(NSE %.3f KGE %.3f bias %.1f, observed mean %.3f; got %s)"
              % (nse, kge, bias, g1[keep].mean(), row and row[5:]))
        plot.PICTURES = d
        fig = plot.hydrograph(d, os.path.join(d, "out"))
        legend = " ".join(t.get_text() for t in fig.axes[0].get_legend().get_texts())
        want = "NSE %.2f  KGE %.2f  bias %+.1f %%" % (nse, kge, bias)
        check(want in legend and "45 pairs" in legend,
              "gaps: the legend of sub-basin 1 shows %s over 45 pairs (got %r)" % (want, legend))
        plot.plt.close(fig)


def main():
    # Descriptor layouts the routing reads alike: one pair per line, or all on one line.
    layouts = [("one pair per line", "2       column descriptors\n3 1\n1 2\n"),
               ("pairs on one line", "2       column descriptors\n3 1 1 2   gauges\n")]
    for name, descriptors in layouts:
        with tempfile.TemporaryDirectory() as d:
            routed, observed = write_run(d, descriptors)
            out = os.path.join(d, "out")
            summary.CONTROL = None
            text = io.StringIO()
            with contextlib.redirect_stdout(text):
                summary.routed_discharge(out)
            rows = {line.split()[1]: line.split() for line in text.getvalue().splitlines()
                    if line.strip().startswith("sub-basin")}
            for zone, column in (("1", 1), ("3", 0)):
                nse, kge, bias = expected_scores(routed[int(zone) - 1], observed[column])
                got = rows.get(zone)
                check(got is not None and abs(float(got[6]) - nse) < 1e-3 and
                      abs(float(got[8]) - kge) < 1e-3 and abs(float(got[9]) - bias) < 0.1,
                      "%s: summary scores sub-basin %s against observed column %d: NSE %.3f "
                      "KGE %.3f bias %.1f (got %s)" % (name, zone, column + 1, nse, kge, bias,
                                                        got and " ".join(got[6:])))
            check("2" not in rows, "%s: sub-basin 2, without a descriptor, gets no scores" % name)
            plot.PICTURES = d
            fig = plot.hydrograph(d, out)
            for k, column in enumerate([1, None, 0]):
                lines = fig.axes[k].get_lines()
                if column is None:
                    check(len(lines) == 1, "%s: the hydrograph of sub-basin 2 draws no observed "
                          "discharge (%d lines)" % (name, len(lines)))
                    continue
                check(len(lines) == 2 and np.allclose(lines[1].get_ydata(), observed[column],
                                                      atol=1e-4),
                      "%s: the hydrograph of sub-basin %d draws observed column %d"
                      % (name, k + 1, column + 1))
            plot.plt.close(fig)
    gaps()
    if FAILURES:
        print("%d failure(s)" % len(FAILURES))
        sys.exit(1)


if __name__ == "__main__":
    main()
