#!/usr/bin/python3
"""A tracer study by the guide, on the example's grids and stations: the own-basin template
filled with the glaciers (fill_template.py --glaciers, and --first-step for the water budget's
start), groundwater flow switched on with surface water interaction 1, and two tracers: a delta
"d18" (allowed below 0, its statistics named with statext = stat) whose input changes with time
through a meteorological input "concflux_tracer_1_input" of a station file, and a chloride-like
"chl" at 2 mg/l from a grid. Hourly, 21 to 30 September 2001 (rain, then the glaciers' yearly
change of area at the end; a run to a month end, which the template's monthly baseflow sums and
its baseflow grid at the run end cover), at two threads.

    - the set-up warns once for d18, which glaciers meet (their melt enters at 0), not for chl;
    - statext = stat names every tracer statistic "d18<model>.stat" (inter, snow_, unsat, routi);
    - summary.py prints the water budget from what the template writes under groundwater flow
      (residual within 0.01 mm) and each tracer's budget: chl with no evapotranspiration and no
      decay, its input concentration the 2 of its grid and its mean concentration at outlet 2
      the routed one weighted by the discharge, d18's input concentration the
      precipitation-weighted mean of the station series computed here;
    - plot.py draws tracer_d18.png and tracer_chl.png, d18's input per step the station series;
    - without the model, plot.py's flow weighting on a fixture: two outlets over two months,
      the monthly means worked out by hand.

    tracer_study_check.py --bindir <build>
"""

import argparse
import math
import os
import re
import shutil
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
TOP = os.path.dirname(os.path.dirname(HERE))
BASIN = os.path.join(TOP, "examples", "basin")
EXAMPLES = os.path.join(TOP, "examples")
sys.path.insert(0, EXAMPLES)
import plot  # noqa: E402
import summary  # noqa: E402

FAILURES = []


def check(ok, what):
    print("%s %s" % ("ok  " if ok else "FAIL", what))
    if not ok:
        FAILURES.append(what)


def d18_value(hour):
    """The delta's input (per mil) at the k-th hour of 2001, the same at every station: far
    below 0, so that its sums over the run pass -9999, the grids' nodata value."""
    return -90.0 + 3.0 * math.sin(2 * math.pi * hour / 24.0)


TRACERS = ("[substance_transport]\n2   tracers\n"
           "d18 non_radioactive evaporating min_conc = -100 max_conc = 5 soilini = -90 "
           "gwini = -90 statcode = 2001 gridcode = 3 path = ./ statext = stat gridext = asc\n"
           "chl non_radioactive non_evaporating min_conc = 0 max_conc = 100 mg/l soilini = 2 "
           "gwini = 2 statcode = 2001 gridcode = 3 path = ./ statext = sta gridext = asc\n")

D18_SECTION = """[concflux_tracer_1_input]
1               interpolation method: inverse distances
$data//d18.txt
none            regression file (not used by method 1)
d18input.grd    result grid (not written)
0               write code: never
1.0             scaling factor
d18input.stat 2001   statistics: every sub-basin, one line per step
999             nodata value
2               idw-weight
0.5             idw fraction (not used)
30000           maximum distance in m
0               anisotropy slope in degrees
1               anisotropy ratio (1: isotropic)
-100            lower limit of results
-100            value put in place of results below it
100             upper limit of results
100             value put in place of results above it
0               no scenarios
"""


def replace(text, old, new):
    if old not in text:
        sys.exit("tracer_study_check.py: %r not in the control file" % old)
    return text.replace(old, new, 1)


def study_control(text):
    """The filled template with groundwater flow (surface water interaction 1), the two tracers,
    the delta's input as a meteorological input and the chloride's as a grid."""
    text = replace(text, "[groundwater_flow]\n0       switched off",
                   "[groundwater_flow]\n1       switched on")
    text = replace(text, "0       no surface water interaction",
                   "1       surface water interaction 1: exfiltration into the rivers")
    text = replace(text, "[substance_transport]\n0   tracers\n", TRACERS)
    text = replace(text, "[meteo_data_count]\n5\n", "[meteo_data_count]\n6\n")
    text = replace(text, "wind_speed\n[model_time]",
                   "wind_speed\nconcflux_tracer_1_input\n[model_time]")
    text = replace(text, "[wind_speed]\n", D18_SECTION + "[wind_speed]\n")
    count = int(re.search(r"\[standard_grids\]\n(\d+)\n", text).group(1))
    return replace(text, "[standard_grids]\n%d\n" % count,
                   "[standard_grids]\n%d\n$data//chl.asc concflux_tracer_2_input fillcode = 0 "
                   "readcode = 0 defaultValue = 2\n" % (count + 1))


def make_folder(d):
    for f in os.listdir(BASIN):
        if f.endswith(".asc"):
            shutil.copy(os.path.join(BASIN, f), d)
    subprocess.run(["/usr/bin/python3", os.path.join(EXAMPLES, "make_example.py"), "stations",
                    d], check=True)
    # The delta's station file: the wind file's heads, one value for every station.
    with open(os.path.join(d, "wind_speed.txt")) as f:
        lines = f.read().splitlines()
    rows = ["delta-18O of the precipitation, per mil"] + lines[1:5]
    for k, line in enumerate(lines[5:], 1):
        words = line.split()
        rows.append(" ".join(words[:4] + ["%.6f" % d18_value(k)] * (len(words) - 4)))
    with open(os.path.join(d, "d18.txt"), "w") as f:
        f.write("\n".join(rows) + "\n")
    zones = [v for line in open(os.path.join(d, "zones.asc")).read().splitlines()[6:]
             for v in line.split()]
    one, two = zones.count("1") * 0.0625, zones.count("2") * 0.0625
    with open(os.path.join(d, "network.txt"), "w") as f:
        f.write("605875 205375 1 2 %.4f\n614875 205125 2 0 %.4f\n" % (one, one + two))
    for name, first in (("control.txt", []), ("first.txt", ["--first-step"])):
        subprocess.run(["/usr/bin/python3",
                        os.path.join(EXAMPLES, "own_basin", "fill_template.py"),
                        os.path.join(EXAMPLES, "own_basin", "template.txt"),
                        os.path.join(d, "network.txt"), os.path.join(d, name), "--lat", "46.5",
                        "--lon", "10.5", "--start", "2001-09-21", "--end", "2001-09-30",
                        "--glaciers"] + first, check=True)
        with open(os.path.join(d, name)) as f:
            text = study_control(f.read())
        with open(os.path.join(d, name), "w") as f:
            f.write(text)
        os.makedirs(os.path.join(d, "first" if first else "out"), exist_ok=True)


def budget_rows(text, tracer):
    """The rows of a tracer's budget table in the summary: {label: [values]} ("-" as None)."""
    rows = {}
    at = text.find("  %s (tracer " % tracer)
    if at < 0:
        return rows
    for line in text[at:].splitlines()[2:]:
        m = re.match(r"\s+(sub-basin \d+|whole basin)\s+(.*)$", line)
        if not m:
            break
        rows[m.group(1)] = [None if v == "-" else float(v) for v in m.group(2).split()]
    return rows


def study(bindir):
    with tempfile.TemporaryDirectory() as d:
        make_folder(d)
        env = dict(os.environ, OMP_NUM_THREADS="2", OMP_WAIT_POLICY="passive")
        logs = {}
        for name in ("first.txt", "control.txt"):
            p = subprocess.run([os.path.join(bindir, "talvovzo64"), name], cwd=d, env=env,
                               stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
            logs[name] = p.stdout.decode(errors="replace")
            check(p.returncode == 0, "talvovzo64 %s ends with 0 (%d)" % (name, p.returncode))
            if p.returncode:
                print(logs[name][-3000:])
                return
        # The console shows the entries without their level; the diagnostics file has it.
        with open(os.path.join(d, "Talvo_Diag.xml")) as f:
            diag = f.read()
        warnings = re.findall(r'<line level="2" description= "(tracer \d \(\w+\) may lie below '
                              r'0[^"]*glacier melt[^"]*)"', diag)
        check(len(warnings) == 1 and warnings[0].startswith("tracer 1 (d18)") and
              warnings[0] in logs["control.txt"].replace("'", "&apos;"),
              "one set-up WARNING, for d18 (allowed below 0) with glaciers: %s" % warnings)
        out = os.path.join(d, "out")
        for model in ("inter", "snow_", "unsat", "routi"):
            check(os.path.exists(os.path.join(out, "d18%s.stat" % model)) and
                  not os.path.exists(os.path.join(out, "d18%s.sta" % model)),
                  "statext = stat: out/d18%s.stat written (not .sta)" % model)
        p = subprocess.run(["/usr/bin/python3", os.path.join(EXAMPLES, "summary.py"), out,
                            "--start", os.path.join(d, "first")],
                           stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
        text = p.stdout.decode()
        print(text)
        check(p.returncode == 0, "summary.py ends normally")
        m = re.search(r"^  residual((?:\s+-?[\d.]+)+)$", text, re.M)
        residual = [float(v) for v in m.group(1).split()] if m else []
        check(residual and max(abs(v) for v in residual) <= 0.01,
              "the water budget under groundwater flow, from what the template writes: "
              "residual within 0.01 mm (%s)" % (residual or "none printed"))
        chl = budget_rows(text, "chl")
        basin = chl.get("whole basin")
        # input, ET, decay, into ice, fixed heads, outlet, taken, change, conc out, conc in
        check(basin is not None and basin[0] > 0 and basin[1] == 0 and basin[2] == 0 and
              abs(basin[9] - 2) < 0.02,
              "chl's budget: input above 0, no evapotranspiration, no decay, input "
              "concentration the grid's 2 (%s)" % basin)
        # The delta's input concentration: the station series weighted by the basin's
        # precipitation of each step.
        names, _, dates, columns = summary.read_dated_statistics(
            os.path.join(out, "precipitation.stat"))
        rain = columns[names.index("tot_average")]
        first = first_hour_of(dates)
        want = sum(p * d18_value(first + k) for k, p in enumerate(rain)) / sum(rain)
        d18 = budget_rows(text, "d18").get("whole basin")
        check(d18 is not None and d18[0] < 0 and abs(d18[9] - want) < 0.02 * abs(want),
              "d18's input concentration %s is the precipitation-weighted station series %.4f"
              % (d18 and d18[9], want))
        # The outlet's mean concentration against the routed discharge and the routing's
        # concentration of every step: sum of Q c over sum of Q.
        qnames, _, _, q = summary.read_dated_statistics(os.path.join(out, "routing.stat"))
        cnames, _, _, c = summary.read_dated_statistics(os.path.join(out, "chlrouti.sta"))
        flow, conc = q[qnames.index("2")], c[cnames.index("2")]
        mean = sum(a * b for a, b in zip(flow, conc)) / sum(flow)
        got = chl.get("sub-basin 2", [None] * 10)[8]
        check(got is not None and abs(got - mean) < 0.005 * mean,
              "chl's mean concentration at outlet 2 %s is the flow-weighted routed one %.4f"
              % (got, mean))
        pictures = os.path.join(d, "pictures")
        plot.PICTURES = pictures
        drawn = plot.main(["plot.py", d, pictures])
        check(all(os.path.exists(os.path.join(pictures, "tracer_%s.png" % t))
                  for t in ("d18", "chl")), "plot.py draws tracer_d18.png and tracer_chl.png")
        series = drawn["tracers"].get("d18", {}).get("2")
        ok = series is not None and series[2] is not None and len(series[2]) > 0
        if ok:
            hours = {dt: first_hour_of([dt]) for dt in series[2]}
            # The statistic's three decimals.
            ok = all(abs(v - d18_value(hours[dt])) < 6e-4 for dt, v in zip(series[2], series[3]))
        check(ok, "plot.py's d18 input at outlet 2, per step, is the station series")


def first_hour_of(dates):
    """The hour of the delta's station file (1: 1 January 2001, 01:00) of the first date."""
    import datetime
    y, m, day, h = dates[0][:4]
    return int((datetime.datetime(y, m, day) - datetime.datetime(2001, 1, 1)).days * 24 + h)


def weighting_fixture():
    """plot.py's tracer picture on made statistics: outlet 1 over January (steps of Q 1 and 3
    at concentrations 10 and 2: (10 + 6) / 4 = 4) and March (Q 0 and 2 at 7 and 5: 5), outlet 2
    at Q 2 throughout, so its monthly means are the plain ones; the input a constant grid of
    3. Three months: monthly points."""
    with tempfile.TemporaryDirectory() as d:
        out = os.path.join(d, "out")
        os.mkdir(out)
        dates = [(2001, 1, 1, 1), (2001, 1, 1, 2), (2001, 2, 1, 1), (2001, 3, 1, 1),
                 (2001, 3, 1, 2)]
        q = [(1, 2), (3, 2), (0, 2), (0, 2), (2, 2)]
        c = [(10, 1), (2, 3), (9, 4), (7, 5), (5, 7)]

        def stat(name, zones, rows):
            with open(os.path.join(out, name), "w") as f:
                f.write("YY\tMM\tDD\tHH\t%s\n" % "\t".join('"%s"' % z for z in zones))
                f.write("made\n--\t--\t--\t--\t%s\n" % "\t".join("0.5" for _ in zones))
                for date, row in zip(dates, rows):
                    f.write("%d\t%2d\t%2d\t%2d\t%s\n"
                            % (date + ("\t".join("%g" % v for v in row),)))
        stat("routing.stat", ["1", "2"], q)
        stat("tstrouti.sta", ["1", "2", "tot_average"], [r + (0,) for r in c])
        with open(os.path.join(d, "control.txt"), "w") as f:
            f.write("DefaultOutputDirectory = out/\n[standard_grids]\n1\n"
                    "$data//x.asc concflux_tracer_1_input fillcode = 0 readcode = 0 "
                    "defaultValue = 3\n[substance_transport]\n1   tracers\n"
                    "tst non_radioactive non_evaporating min_conc = 0 max_conc = 10 "
                    "statcode = 2001 gridcode = 3 path = ./ statext = sta gridext = asc\n")
        plot.PICTURES = d
        summary.CONTROL = os.path.join(d, "control.txt")
        try:
            drawn = plot.tracers(d, out)
        finally:
            summary.CONTROL = None
        got = {z: [round(float(v), 9) for v in drawn["tst"][z][1]] for z in ("1", "2")}
        check(got == {"1": [4.0, 5.0], "2": [2.0, 4.0, 6.0]} and
              drawn["tst"]["1"][3] == 3.0 and os.path.exists(os.path.join(d, "tracer_tst.png")),
              "plot.py's flow-weighted monthly concentrations %s (outlet 1: 4 and 5, February "
              "without flow left out; outlet 2: 2, 4, 6), the input 3" % got)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--bindir", required=True)
    a = ap.parse_args()
    weighting_fixture()
    study(os.path.abspath(a.bindir))
    print("%d failed" % len(FAILURES))
    return 1 if FAILURES else 0


if __name__ == "__main__":
    sys.exit(main())
