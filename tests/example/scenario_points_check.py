#!/usr/bin/env python3
"""The precipitation correction with inputs that need the data of a cell at a station's point.

The example's wind speed is interpolated bilinearly between look-up stations (method 5) and both
wind speed and temperature carry monthly scenario grids (additive, scenario method 6) that vary
from cell to cell. The gauge-catch correction takes both at every precipitation station, so the
corrected precipitation depends on which cell each station lies in. A shortened run of the
threaded program and of both MPI programs at 1, 2 and 3 processes must end normally with the same
precipitation, wind and temperature statistics, character for character (a station in a band of
rows of another process once read rows this process does not hold).
"""
import argparse
import os
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import example_check as ex  # noqa: E402
import harness as h  # noqa: E402  (runs)

PROGRAMS = h.PROGRAMS
# One short run takes seconds on a quiet machine; OpenMPI at three processes on a crowded one
# took over 120 s.
RUN_TIMEOUT = 600
STATS = ("precipitation.stat", "wind_speed.stat", "temperature.stat")
FAILURES = []


def check(cond, what, output=None):
    if not cond:
        FAILURES.append(what)
        print("FAIL:", what)
        if output is not None:
            print("---- output ----\n" + output[-3000:] + "\n----")


def scenario_grid(path, value):
    """A grid of the zone grid's geometry whose value(row, column) differs between cells."""
    with open(path, "w") as f:
        f.write("ncols 60\nnrows 40\nxllcorner 600000\nyllcorner 200000\ncellsize 250\n"
                "NODATA_value -9999\n")
        for r in range(1, 41):
            f.write(" ".join("%.3f" % value(r, c) for c in range(1, 61)) + "\n")


def folder(d):
    ex.make_run_folder(d, (28, 9), (30, 9))
    wind = os.path.join(d, "scenario_wind.asc")
    temperature = os.path.join(d, "scenario_temperature.asc")
    scenario_grid(wind, lambda r, c: 0.05 * c + 0.1 * r)
    scenario_grid(temperature, lambda r, c: -0.04 * r - 0.02 * c)
    path = os.path.join(d, "control.txt")
    text = open(path).read()
    for section, grid in (("[wind_speed]", wind), ("[temperature]", temperature)):
        start = text.index(section)
        off = text.index("0               no scenarios\n", start)
        text = (text[:off] + "1               scenarios on\n6               additive monthly grids\n"
                + "".join(grid + "\n" for _ in range(12))
                + text[off + len("0               no scenarios\n"):])
    start = text.index("[wind_speed]\n1 ")
    text = text[:start] + "[wind_speed]\n5 " + text[start + len("[wind_speed]\n1 "):]
    check("[precipitation_correction]\n1" in text, "the correction is switched on")
    open(path, "w").write(text)


def run(bindir, runner, np, d):
    """The control file of d run by the threaded program (at 2 threads) or an MPI program at np
    processes: (what ran, its statistics STATS, or None when it failed)."""
    what = "%s at %d process(es)" % (PROGRAMS[runner], np)
    with open(os.path.join(d, "control.txt")) as f:
        failure = h.run(bindir, d, "control.txt", f.read(),
                        h.Setting(runner, 2 if runner == "serial" else np), RUN_TIMEOUT)
    check(failure is None, "%s: ends normally (%s)" % (what, failure or "exit 0"), h.printed(d))
    if failure:
        return what, None
    return what, [open(os.path.join(d, "out", s)).read() for s in STATS]


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--bindir", required=True)
    a = ap.parse_args()
    with tempfile.TemporaryDirectory() as top:
        reference = None
        runs = [("serial", 1)] + [(r, n) for r in ("ompi", "mpich") for n in (1, 2, 3)]
        for runner, np in runs:
            d = os.path.join(top, "%s%d" % (runner, np))
            os.mkdir(d)
            folder(d)
            what, stats = run(a.bindir, runner, np, d)
            if stats is None:
                continue
            if reference is None:
                reference = stats
                plain = os.path.join(top, "plain")
                os.mkdir(plain)
                ex.make_run_folder(plain, (28, 9), (30, 9))
                _, unchanged = run(a.bindir, "serial", 1, plain)
                check(unchanged is not None and unchanged[0] != stats[0],
                      "the scenario grids change the corrected precipitation")
            for name, got, want in zip(STATS, stats, reference):
                check(got == want, "%s: %s as the threaded run's" % (what, name))
            print("%s: done" % what)
    if FAILURES:
        print("%d failure(s)" % len(FAILURES))
        sys.exit(1)
    print("all runs alike")


if __name__ == "__main__":
    main()
