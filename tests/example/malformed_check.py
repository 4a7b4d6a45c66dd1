#!/usr/bin/python3
"""Wrong input never ends in success: the example basin (shortened to three days, as in
example_check.py) with one mistake each, of the kinds a new user makes first. Every mistake that
would change the results must end the run with a non-zero exit status and a message naming the
file and the place; a mistake the model can run past (a misspelt optional section) ends with exit
0, the same results as the run without it, and a warning in the diagnostics file.

    malformed_check.py --bindir <build>
"""

import argparse
import os
import re
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import example_check as ex  # noqa: E402

FAILURES = []


def check(cond, what, output=None):
    if not cond:
        FAILURES.append(what)
        print("FAIL:", what)
        if output is not None:
            print("---- output ----\n" + output[-3000:] + "\n----")


def status(code):
    """The exit status the shell sees for an error code (its low 8 bits, 255 where those are 0)."""
    return code & 255 or (255 if code else 0)


def edit_lines(path, change):
    """Rewrites the file path with change(lines) (lines without their line ends)."""
    with open(path) as f:
        lines = f.read().split("\n")
    change(lines)
    with open(path, "w") as f:
        f.write("\n".join(lines))


def set_line(index, text):
    def change(lines):
        lines[index] = text
    return change


def replace_in(path, old, new):
    text = open(path).read()
    check(old in text, "%s holds %r" % (os.path.basename(path), old))
    open(path, "w").write(text.replace(old, new))


def data_row(lines, day, hour):
    """The index of the station-file row of 2001-09-<day> <hour>."""
    key = "2001 09 %02d %02d " % (day, hour)
    return next(i for i, line in enumerate(lines) if line.startswith(key))


def bad_value(lines):
    i = data_row(lines, 29, 5)
    words = lines[i].split()
    words[6] = words[6].replace(".", ",") if "." in words[6] else words[6] + ",5"
    lines[i] = " ".join(words)


def wrong_hour(lines):
    i = data_row(lines, 29, 5)
    lines[i] = lines[i].replace("2001 09 29 05 ", "2001 09 29 04 ", 1)


def short_row(lines):
    i = data_row(lines, 28, 7)
    lines[i] = " ".join(lines[i].split()[:-1])


def drop_last_altitude(lines):
    lines[1] = " ".join(lines[1].split()[:-1])


def extra_value(lines):
    i = data_row(lines, 29, 5)
    words = lines[i].split()
    lines[i] = " ".join(words[:4] + ["0.0"] + words[4:])


def drop_row(lines):
    del lines[data_row(lines, 29, 10)]


# (name, file, edit, exit code, texts the console must hold). The data rows edited lie inside the
# shortened period, so that a mistake read as data would change the results.
CASES = [
    ("elevation model moved 10 km east", "dem.asc", set_line(2, "xllcorner 610000"), 1480,
     ["the grid ./dem.asc (corner 610000, 200000, cell size 250, 60 x 40 cells) does not have "
      "the model's geometry (corner 600000, 200000, cell size 250, 60 x 40 cells)",
      "the elevation model ./dem.asc holds no value for "]),
    ("elevation model of 200 m cells", "dem.asc", set_line(4, "cellsize 200"), 1480,
     ["the grid ./dem.asc (corner 600000, 200000, cell size 200",
      "the elevation model ./dem.asc holds no value for "]),
    ("elevation model moved 100 m north", "dem.asc", set_line(3, "yllcorner 200100"), 1480,
     ["the grid ./dem.asc (corner 600000, 200100", "the first in row "]),
    ("zone grid of 39 rows", "zones.asc",
     lambda lines: (lines.__setitem__(1, "nrows 39"), lines.__delitem__(6)), 1480,
     ["the grid ./dem.asc (corner 600000, 200000, cell size 250, 60 x 40 cells) does not have "
      "the model's geometry (corner 600000, 200000, cell size 250, 60 x 39 cells)"]),
    ("land-use grid of another corner", "landuse.asc", set_line(2, "xllcorner 600250"), None,
     ["the grid ./landuse.asc (corner 600250, 200000"]),
    ("decimal comma in temperature.txt", "temperature.txt", bad_value, 49,
     ["error reading station file ./temperature.txt, line ", ", column 7: the word "]),
    ("hour repeated in temperature.txt", "temperature.txt", wrong_hour, 49,
     ["error reading station file ./temperature.txt, line ", "does not follow the date of the "
      "row before it"]),
    ("short row in precipitation.txt", "precipitation.txt", short_row, 49,
     ["error reading station file ./precipitation.txt, line ", "the row ends after 8 of its 9 "
      "columns"]),
    ("a value more than stations in precipitation.txt", "precipitation.txt", extra_value, 49,
     ["error reading station file ./precipitation.txt, line ", ", column 10: the number "]),
    ("four of five altitudes in temperature.txt", "temperature.txt", drop_last_altitude, 49,
     ["error reading the header of the station file ./temperature.txt, line 3 (x coordinates): "
      "5 values after the 4 leading heads, where line 2 names 4 stations"]),
    ("row missing in temperature.txt", "temperature.txt", drop_row, 52,
     ["./temperature.txt lacks the record of 29.9.2001 10:0 h"]),
    ("start year 2O01", "control.txt",
     lambda lines: lines.__setitem__(lines.index("2001    start year"), "2O01    start year"),
     17, ["(in [model_time], line ", "the word \"2O01\" is not a whole number)"]),
    ("maximum distance with a unit", "control.txt",
     lambda lines: lines.__setitem__(lines.index("50000           maximum distance in m "
                                                 "(not used)"), "50km maximum distance"),
     17, ["the word \"50km\" is not a whole number"]),
    ("letter O as additional-column count", "control.txt",
     lambda lines: lines.__setitem__(lines.index("$data//temperature.txt"),
                                     "$data//temperature.txt AdditionalColumns=O"),
     49, ["AdditionalColumns=O is not a whole number"]),
    ("lapse rate with its unit attached", "control.txt",
     lambda lines: lines.__setitem__(lines.index("-0.0065         lapse rate in K/m"),
                                     "-0.0065K/m lapse rate"),
     49, ["section [temperature], the parameter line \"-0.0065K/m lapse rate\": the word "
          "\"-0.0065K/m\" is not a whole number"]),
]


def run(bindir, d):
    env = dict(os.environ, OMP_NUM_THREADS="2", OMP_WAIT_POLICY="passive")
    p = subprocess.run([os.path.join(os.path.abspath(bindir), "talvovzo64"), "control.txt"],
                       cwd=d, env=env, stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                       timeout=120)
    return p.returncode, p.stdout.decode("utf-8", "replace")


def statistics(d):
    return [open(os.path.join(d, "out", name)).read()
            for name in ("temperature.stat", "precipitation.stat")]


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--bindir", required=True)
    a = ap.parse_args()
    with tempfile.TemporaryDirectory() as d:
        ex.make_run_folder(d, (28, 9), (30, 9))
        code, out = run(a.bindir, d)
        check(code == 0, "the unchanged example runs (exit %d)" % code, out)
        reference = statistics(d)

    for name, target, change, code, texts in CASES:
        with tempfile.TemporaryDirectory() as d:
            ex.make_run_folder(d, (28, 9), (30, 9))
            edit_lines(os.path.join(d, target), change)
            got, out = run(a.bindir, d)
            if code is None:
                # Not fatal by itself: announced; the run may still fail later on the codes.
                check(got != 0 or statistics(d) != reference,
                      "%s: not the unchanged results" % name, out)
            else:
                check(got == status(code), "%s: exit %d (got %d)" % (name, status(code), got), out)
                check("reached end of simulation sucessfully" not in out,
                      "%s: no successful end" % name, out)
            for text in texts:
                check(text in out, "%s: the console holds %r" % (name, text), out)
            print("%s: exit %d" % (name, got))

    # Irrigation switched on (a one-type table, an "irrigation_codes" grid): without the soil
    # model, which provides "Max_Pumping" and the soil-moisture grids, the set-up ends with 33
    # naming it; with the soil model but no channel routing to take the water from, with 60;
    # with both the run irrigates to its end.
    with tempfile.TemporaryDirectory() as d:
        ex.make_run_folder(d, (28, 9), (30, 9))
        path = os.path.join(d, "control.txt")
        soil_on = "[unsatzon_model]\n1" in open(path).read()
        text = open(path).read()
        count = int(re.search(r"\[standard_grids\]\n(\d+)\n", text).group(1))
        replace_in(path, "[standard_grids]\n%d\n" % count,
                   "[standard_grids]\n%d\n$data//irrcodes.asc irrigation_codes fillcode = 0 "
                   "readcode = 0 defaultValue = 1\n" % (count + 1))
        replace_in(path, "[irrigation]\n0       switched off\n60      time step in minutes\n",
                   "[irrigation]\n1       switched on\n60      time step in minutes\n"
                   "irr_gw.stat 1001\nirr_sw.stat 1001\n"
                   "[irrigation_table]\n1\n1 sprinkler 3 1 30 5\n")
        routing_on = "[routing_model]\n1" in text
        got, out = run(a.bindir, d)
        if soil_on and routing_on:
            # Both there: the example irrigates (a suction type from groundwater) to its end.
            check(got == 0, "irrigation on: exit 0 (got %d)" % got, out)
            check(os.path.exists(os.path.join(d, "out", "irr_gw.stat")),
                  "irrigation on: its groundwater statistic written", out)
        else:
            code, text = ((60, "if irrigation is modelled, also routing has to be modelled!")
                          if soil_on else (33, "Max_Pumping"))
            check(got == status(code), "irrigation on: exit %d (got %d)" % (status(code), got),
                  out)
            check(text in out, "irrigation on: the console holds %r" % text, out)
        print("irrigation on: exit %d" % got)

    # A misspelt optional section: the run goes on with the same results and one warning.
    with tempfile.TemporaryDirectory() as d:
        ex.make_run_folder(d, (28, 9), (30, 9))
        replace_in(os.path.join(d, "control.txt"), "[SpinUp]", "[Spinup]")
        got, out = run(a.bindir, d)
        check(got == 0, "[Spinup]: exit 0 (got %d)" % got, out)
        check(statistics(d) == reference, "[Spinup]: the same statistics")
        xml = open(os.path.join(d, "Talvo_Diag.xml")).read()
        check(re.search(r'<line level="2" description= "sections of the control file '
                        r'control.txt that no part of the model read \(misspelt\?\): '
                        r'\[Spinup\]"', xml), "[Spinup]: one WARNING naming the section", xml)
        print("[Spinup]: exit %d" % got)
    print("%d failed" % len(FAILURES))
    sys.exit(1 if FAILURES else 0)


if __name__ == "__main__":
    main()
