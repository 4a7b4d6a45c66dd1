#!/usr/bin/python3
"""Regression test of the example basin (examples/): the same grids, station files and control
file, shortened to two windows of the year:
- three days, 28 to 30 September 2001 (72 hourly steps: rain on every station, the Midvalley
  logger missing for the last two days, a month end so that the monthly grids are written);
- a snowy window, 24 February to 3 March 2001 (192 hourly steps: snowfall on 24 and 25 February,
  melt in the valley from 27 February into early March, the February month end so that the
  monthly mean grid of the snow storage is written).
Every output is compared with tests/example/expected/ (the snowy window's with
expected/snow_window/) by numdiff, within an absolute tolerance of 1e-3 (statistics carry three
decimals; a wrong lapse rate or weighting changes values by far more) or a relative one of 1e-9.
The same expected files serve the threaded build and every number of processes. Beside the
comparison it checks that the results are physically what the inputs say (lapse rate,
precipitation between the station values after the gauge-catch correction, worked out here
from the station temperatures and wind speeds, the water of the snow cover and of the
interception of every sub-basin; the silting-up direct runoff is 0 in the upper sub-basin, which
holds no arable land, and never above the throughfall; the soil model's water contents lie
between 0 and saturation, its month-end soil water equals the water of its theta stack, and its
monthly direct runoff, interflow and baseflow are never negative). In the September window a second run assimilates a constant 25 degC grid into "temperature" at 12 h on 29 and 30 September: its point
file (special output) must show 25 in exactly those two lines and equal the first run's elsewhere.
A third run makes "precipitation" by the regional superposition, half the inverse-distance and
half the nearest-station precipitation (two inputs of the raw station values): the precipitation
correction then works on that grid, and the point file must hold the corrected blend worked out
here.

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
# The windows of the year: name, first and last day (day, month), the outputs compared with
# expected/ (September: hourly statistics, the monthly grids and the extremes over the run; the
# snowy window: the snow statistics and February's mean snow storage) and their folder.
WINDOWS = [
    ("september", (28, 9), (30, 9),
     ["temperature.stat", "precipitation.stat", "temperature_200109.mit", "temperature.min",
      "temperature.max", "precipitation_200109.sum", "points.txt", "global_radiation.stat",
      "air_humidity.stat", "wind_speed.stat", "etp.stat", "etp_200109.sum", "exkorr_200109.mit",
      "tf.stat", "ei.stat", "is.stat", "ei_200109.sum", "siltdisp.stat", "qdsu.stat",
      "ekin_200109.mit", "theta", "qd_200109.sum", "qi_200109.sum", "deltagw_200109.sum",
      "sb1_20010930.2400", "routing.stat", "reservoir_1.txt", "abstraction_2.txt"], EXPECTED),
    ("snow", (24, 2), (3, 3),
     ["snow_storage.stat", "snow_outflow.stat", "snow_melt.stat", "precipitation.stat",
      "snow_storage_200102.mit", "siltdisp.stat", "qdsu.stat"],
     os.path.join(EXPECTED, "snow_window")),
]
# The precipitation correction of the example's control file: threshold temperature (degC),
# rain constant and slope, snow constant and slope (per m/s).
T0, RAIN, SNOW = 1.0, (1.02, 0.03), (1.10, 0.15)
ASSIMILATED_HOURS = ["2001\t9\t29\t12", "2001\t9\t30\t12"]

FAILURES = []


def check(cond, what):
    if not cond:
        FAILURES.append(what)
        print("FAIL:", what)


def short_control(text, first, last):
    """The example's control file with the period cut to the days first to last (day, month)."""
    old = ("1       start hour\n1       start day\n1       start month\n2001    start year\n"
           "24      end hour\n31      end day\n12      end month\n2001    end year\n")
    new = ("1       start hour\n%-8d start day\n%-8d start month\n2001    start year\n"
           "24      end hour\n%-8d end day\n%-8d end month\n2001    end year\n"
           % (first[0], first[1], last[0], last[1]))
    if old not in text:
        sys.exit("examples/basin/control.txt: its [model_time] lines are not the expected ones")
    return text.replace(old, new)


def assimilation_control(text):
    """The control file with a grid rule: "temperature" from the listed grid files."""
    old = "[data_assimilation]\n0       switched off\n60      time step in minutes\n"
    new = ("[data_assimilation]\n1       switched on\n60      time step in minutes\n"
           "1       rule\ngrid {\n  grid-ID = temperature; listfilename = assimilation.txt;\n}\n")
    if old not in text:
        sys.exit("examples/basin/control.txt: its [data_assimilation] lines are not the expected ones")
    return text.replace(old, new)


def superposition_control(text):
    """The control file with the inputs "precip_idw" (the example's precipitation) and
    "precip_near" (nearest station) and the entity "precipitation" of the superposition that
    blends them half and half in the one region of the basin."""
    reps = [("[meteo_data_count]\n5\n", "[meteo_data_count]\n6\n"),
            ("temperature\nprecipitation\nglobal_radiation\nair_humidity\nwind_speed\n",
             "temperature\nprecip_idw\nglobal_radiation\nair_humidity\nwind_speed\n"
             "precip_near\n"),
            ("[precipitation]\n", "[precip_idw]\n"),
            ("precipitation.grd   result grid", "precip_idw.grd   result grid"),
            ("precipitation.stat 4001", "precip_idw.stat 4001"),
            ("[RegionalSuperposition]\n0       switched off\n60      time step in minutes\n",
             "[RegionalSuperposition]\n1       switched on\n60      time step in minutes\n"
             "NumberOfEntities = 1;\nprecipitation {\n"
             "  entityinputgrid = precip_idw; regions = 1; weights = 0.5;\n"
             "  entityinputgrid = precip_near; regions = 1; weights = 0.5;\n"
             "  outputgrid = precipitation.grd; writecode = 30; outputtable = precipitation.stat;\n"
             "  statcode = 4001;\n}\n")]
    for old, new in reps:
        if old not in text:
            sys.exit("examples/basin/control.txt: %r not found" % old)
        text = text.replace(old, new, 1)
    # The nearest-station input: a copy of the precipitation section (up to the next section or
    # comment line) with method 4, placed before the sub-models.
    start = text.index("[precip_idw]\n")
    stop = min(text.index("\n[", start + 1), text.index("\n#", start + 1)) + 1
    near = text[start:stop].replace("[precip_idw]\n1 ", "[precip_near]\n4 ")
    near = near.replace("precip_idw.", "precip_near.")
    end = text.index("# ---- Sub-models")
    return text[:end] + near + text[end:]


def check_superposition(d, what):
    """Point file of the superposition run: per hour f(T, u) x (IDW + nearest station) / 2 at
    the point's cell, with T the model's temperature there (the point file's T column, checked
    by the first run) and u the inverse-distance wind at the cell's point."""
    alt, sx, sy, prows = read_stations(os.path.join(d, "precipitation.txt"))
    _, _, _, wrows = read_stations(os.path.join(d, "wind_speed.txt"))
    dem, _ = read_grid(os.path.join(d, "dem.asc"))
    xll, yll, cell, nrows = 600000.0, 200000.0, 250.0, len(dem)
    pper = [r for r in prows if r[1] == 9 and r[2] >= 28]
    wper = [r for r in wrows if r[1] == 9 and r[2] >= 28]
    with open(os.path.join(d, "out", "points.txt")) as f:
        lines = [l.rstrip("\n").split("\t") for l in f]
    labels = [lab.split("/") for lab in lines[2][4:]]
    worst, n = 0.0, len(alt)
    for k, (symbol, x, y) in enumerate(labels):
        if symbol != "P":
            continue
        tcol = [j for j, lab in enumerate(labels) if lab[0] == "T" and lab[1:3] == [x, y]][0]
        col = int(-(-(float(x) - xll) // cell))
        row = nrows - int((float(y) - yll) // cell)
        px, py = xll + (col - 1) * cell, yll + (nrows - row) * cell
        dist = [max((sx[i] - px) ** 2 + (sy[i] - py) ** 2, 1.0) for i in range(n)]
        for h, line in enumerate(lines[3:]):
            p, u = pper[h], wper[h]
            valid = [i for i in range(n) if p[4 + i] > -999]
            idw = sum(p[4 + i] / dist[i] for i in valid) / sum(1.0 / dist[i] for i in valid)
            near = p[4 + max(valid, key=lambda i: (-dist[i], i))]
            blown = [i for i in range(n) if u[4 + i] > -999]  # a logger may miss the wind too
            wind = sum(u[4 + i] / dist[i] for i in blown) / sum(1.0 / dist[i] for i in blown)
            b, a = RAIN if float(line[4 + tcol]) > T0 else SNOW
            expect = (b + a * wind) * 0.5 * (idw + near)
            worst = max(worst, abs(float(line[4 + k]) - expect))
    check(len(lines) == 3 + 72 and worst < 2e-3,
          "%s: corrected superposed precipitation at the points as worked out independently "
          "(largest difference %.5f)" % (what, worst))
    print("checked: corrected superposed precipitation at the points within %.5f mm" % worst)


def write_assimilation_files(d):
    """A grid of 25 degC on the basin's cells and the list that names it twice."""
    with open(os.path.join(d, "dem.asc")) as f:
        lines = f.read().split("\n")
    head, rows = lines[:6], [l.split() for l in lines[6:] if l.strip()]
    nodata = head[5].split()[1]
    with open(os.path.join(d, "t25.asc"), "w") as f:
        f.write("\n".join(head) + "\n")
        for row in rows:
            f.write(" ".join(v if v == nodata else "25" for v in row) + "\n")
    with open(os.path.join(d, "assimilation.txt"), "w") as f:
        f.write("grids assimilated into temperature\nYY MM DD HH 1000\nYY MM DD HH 605000\n"
                "YY MM DD HH 205000\nYY MM DD HH basin\n"
                "2001 09 29 12 t25.asc\n2001 09 30 12 t25.asc\n")


def make_run_folder(d, first, last, assimilate=False, superpose=False):
    for f in os.listdir(BASIN):
        if f.endswith(".asc"):
            shutil.copy(os.path.join(BASIN, f), d)
    with open(os.path.join(BASIN, "control.txt")) as f:
        text = short_control(f.read(), first, last)
    if assimilate:
        text = assimilation_control(text)
        write_assimilation_files(d)
    if superpose:
        text = superposition_control(text)
    with open(os.path.join(d, "control.txt"), "w") as f:
        f.write(text)
    os.mkdir(os.path.join(d, "out"))
    subprocess.run(["/usr/bin/python3", os.path.join(TOP, "examples", "make_example.py"),
                    "stations", d], check=True)


def window_days(first, last):
    """The progress-line dates ("28.9.2001") of the days of a window."""
    days, (day, month) = [], first
    lengths = {2: 28, 9: 30}
    while True:
        days.append("%d.%d.2001" % (day, month))
        if (day, month) == last:
            return days
        day += 1
        if day > lengths.get(month, 31):
            day, month = 1, month + 1


def run(bindir, runner, np, d, days_expected):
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
    days = re.findall(r"^(?:\(mpi-rank  0\) )? +temperature (\d+\.\d+\.2001) 24\. h $", out,
                      re.MULTILINE)
    check(days == days_expected, "%s: one progress line per day (got %s)" % (what, days))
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


def corrected_rows(alt, sx, sy, trows, prows, wrows):
    """The precipitation rows with every valid value corrected for the gauge catch: the factor
    b + a u of rain (temperature above T0) or snow, with the temperature the model's method 12
    gives at the station (the nearest valid station moved along the lapse rate; the station
    itself when it has a value) and the wind speed its inverse-distance weighting (a station on
    the point counts as 1 m away)."""
    n = len(alt)
    out = []
    for t, p, u in zip(trows, prows, wrows):
        row = list(p)
        for i in range(n):
            if p[4 + i] <= -999:
                continue
            dist = [max((sx[k] - sx[i]) ** 2 + (sy[k] - sy[i]) ** 2, 1.0) for k in range(n)]
            valid = [k for k in range(n) if t[4 + k] > -999]
            k = min(valid, key=lambda j: (dist[j], j))
            temp = t[4 + k] + LAPSE_K_PER_M * (alt[i] - alt[k])
            valid = [k for k in range(n) if u[4 + k] > -999]
            wind = (sum(u[4 + k] / dist[k] for k in valid) / sum(1.0 / dist[k] for k in valid))
            b, a = RAIN if temp > T0 else SNOW
            row[4 + i] = (b + a * wind) * p[4 + i]
        out.append(row)
    return out


def plausibility(d):
    """What a hydrologist would look at first: the temperature of a cell is its nearest valid
    station's value moved along the lapse rate; precipitation totals lie within the range of
    the station totals."""
    out = os.path.join(d, "out")
    dem, nodata = read_grid(os.path.join(d, "dem.asc"))
    tmin, _ = read_grid(os.path.join(out, "temperature.min"))
    alt, sx, sy, trows = read_stations(os.path.join(d, "temperature.txt"))
    _, _, _, prows = read_stations(os.path.join(d, "precipitation.txt"))
    _, _, _, wrows = read_stations(os.path.join(d, "wind_speed.txt"))
    prows = corrected_rows(alt, sx, sy, trows, prows, wrows)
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
    # The point file: per hour the nearest station's temperature moved along the lapse rate and
    # the inverse-distance precipitation at the cells of its two points.
    with open(os.path.join(out, "points.txt")) as f:
        lines = [l.rstrip("\n").split("\t") for l in f]
    labels = [lab.split("/") for lab in lines[2][4:]]
    hours = [r for r in trows if r[1] == 9 and r[2] >= 28]
    worst_point = 0.0
    for k, (symbol, x, y) in enumerate(labels):
        col = int(-(-(float(x) - xll) // cell))
        row = nrows - int((float(y) - yll) // cell)
        r, c = row - 1, col - 1
        px, py = xll + c * cell, yll + (nrows - r - 1) * cell
        dist = [(sx[i] - px) ** 2 + (sy[i] - py) ** 2 for i in range(len(alt))]
        for h, line in enumerate(lines[3:]):
            if symbol == "T":
                valid = [i for i in range(len(alt)) if hours[h][4 + i] > -999]
                i = min(valid, key=lambda j: (dist[j], j))
                expect = hours[h][4 + i] + LAPSE_K_PER_M * (dem[r][c] - alt[i])
            else:
                p = pper[h]
                valid = [i for i in range(len(alt)) if p[4 + i] > -999]
                w = [1.0 / max(dist[i], 1.0) for i in range(len(alt))]
                expect = sum(w[i] * p[4 + i] for i in valid) / sum(w[i] for i in valid)
            worst_point = max(worst_point, abs(float(line[4 + k]) - expect))
    check(len(lines) == 3 + 72 and worst_point < 2e-3,
          "point file: temperature and precipitation at the points as worked out independently "
          "(largest difference %.5f)" % worst_point)
    print("checked: lapse rate within %.5f K; inverse distances within %.5f mm; points within %.5f"
          % (lapse, worst, worst_point))


def read_columns(path):
    """The value columns of a statistics file (one per zone, the basin last)."""
    with open(path) as f:
        rows = [[float(v) for v in line.split("\t")[4:]] for line in f.readlines()[3:]
                if line.strip()]
    return list(zip(*rows))


def snow_plausibility(d):
    """The snow cover of every sub-basin holds what fell less what left it: the precipitation
    total equals the snow water equivalent at the end plus the outflow and snow evaporation
    totals (the run starts without snow); the alpine part keeps snow, and snow melted."""
    out = os.path.join(d, "out")
    prec = read_columns(os.path.join(out, "precipitation.stat"))
    swe = read_columns(os.path.join(out, "snow_storage.stat"))
    outflow = read_columns(os.path.join(out, "snow_outflow.stat"))
    melt = read_columns(os.path.join(out, "snow_melt.stat"))
    # Evaporation from the snow cover (Penman-Monteith's demand taken from the snow first).
    evap = read_columns(os.path.join(out, "snowev.stat"))
    worst = max(abs(sum(prec[k]) - swe[k][-1] - sum(outflow[k]) - sum(evap[k]))
                for k in range(len(prec)))
    # Three or four decimals per step and value over 192 steps.
    check(worst < 0.2, "snow cover water balance of every sub-basin closes (largest difference "
          "%.3f mm)" % worst)
    check(max(swe[-1]) > 10 and swe[-1][-1] > 1, "snow lies in the basin (peak %.1f mm, end %.1f "
          "mm)" % (max(swe[-1]), swe[-1][-1]))
    check(sum(melt[-1]) > 0.5, "snow melted (%.2f mm)" % sum(melt[-1]))
    print("checked: snow cover balance within %.3f mm" % worst)


def stat_columns(path):
    """Value columns (zones and total) and the number of decimals of a statistics file."""
    with open(path) as f:
        lines = [line.split() for line in f.readlines()[3:] if line.strip()]
    decimals = len(lines[0][4].split(".")[1]) if "." in lines[0][4] else 0
    return list(zip(*[[float(v) for v in line[4:]] for line in lines])), decimals


def interception_balance(d):
    """Per sub-basin, water input = throughfall + interception evaporation + storage change
    (the buckets start empty), within the rounding of the hourly statistics lines. The input is
    the outflow of the snow cover (rain, and melt) where the snow model runs, else the
    precipitation."""
    out = os.path.join(d, "out")
    source = os.path.join(out, "snow_outflow.stat")
    if not os.path.exists(source):
        source = os.path.join(out, "precipitation.stat")
    p, dp = stat_columns(source)
    t, dt = stat_columns(os.path.join(out, "tf.stat"))
    e, de = stat_columns(os.path.join(out, "ei.stat"))
    s, ds = stat_columns(os.path.join(out, "is.stat"))
    steps = len(p[0])
    tolerance = steps * 0.5 * (10 ** -dp + 10 ** -dt + 10 ** -de) + 0.5 * 10 ** -ds
    for z in range(len(p) - 1):
        gap = sum(p[z]) - (sum(t[z]) + sum(e[z]) + s[z][-1])
        check(abs(gap) <= tolerance and sum(e[z]) > 0,
              "sub-basin %d: water input %.3f = throughfall %.3f + interception evaporation "
              "%.3f + storage %.3f mm (difference %.5f, rounding allows %.5f)"
              % (z + 1, sum(p[z]), sum(t[z]), sum(e[z]), s[z][-1], gap, tolerance))


def silting_up_check(d):
    """The silting-up direct runoff: 0 in every step of sub-basin 1 (no land with tillage
    days), and in every step and sub-basin at most the throughfall it comes from (within the
    rounding of the two statistics lines); the disposition to crust only where land is tilled."""
    out = os.path.join(d, "out")
    q, dq = stat_columns(os.path.join(out, "qdsu.stat"))
    t, dt = stat_columns(os.path.join(out, "tf.stat"))
    check(all(v == 0 for v in q[0]), "sub-basin 1: no silting-up direct runoff (total %.4f mm)"
          % sum(q[0]))
    # The disposition to crust: none without tillage days, some on the tilled land of
    # sub-basin 2 in every step (it was tilled before either window).
    c, _ = stat_columns(os.path.join(out, "siltdisp.stat"))
    check(all(v == 0 for v in c[0]) and all(v > 0 for v in c[1]),
          "silting-up disposition 0 in sub-basin 1 and above 0 in sub-basin 2 (%.4f to %.4f)"
          % (min(c[1]), max(c[1])))
    tolerance = 0.5 * (10 ** -dq + 10 ** -dt)
    worst = max(qv - tv for z in range(len(q)) for qv, tv in zip(q[z], t[z]))
    check(len(q[0]) == len(t[0]) and worst <= tolerance,
          "silting-up direct runoff never above the throughfall (largest excess %.5f mm, "
          "rounding allows %.5f)" % (worst, tolerance))
    print("checked: silting-up direct runoff %s mm per sub-basin, throughfall %s mm"
          % (["%.3f" % sum(c) for c in q[:-1]], ["%.3f" % sum(c) for c in t[:-1]]))


def read_stack(path):
    """Levels 0..L of every cell of a text stack (its header: twelve name-value lines)."""
    with open(path) as f:
        words = f.read().split()
    levels = int(float(words[23])) + 1
    values = [float(v) for v in words[24:]]
    return [values[i:i + levels] for i in range(0, len(values), levels)]


def soil_check(d):
    """The soil model after the September window: every layer's water content between 0 and
    saturation (0.43 for the loam, 0.41 for the sandy loam), the soil water of the profile at the
    month end equal to 1000 x the sum of theta x thickness of the nine layers (2 x 0.1, 3 x 0.2,
    4 x 0.3 m) of the theta stack, and direct runoff, interflow and baseflow never negative."""
    out = os.path.join(d, "out")
    thickness = [0.1] * 2 + [0.2] * 3 + [0.3] * 4
    cells = read_stack(os.path.join(out, "theta"))
    sb2, nodata = read_grid(os.path.join(out, "sb1_20010930.2400"))
    flat = [v for row in sb2 for v in row]
    worst, n, high = 0.0, 0, 0.0
    for k, v in enumerate(flat):
        if v == nodata:
            continue
        n += 1
        theta = cells[k][1:]
        high = max(high, max(theta))
        worst = max(worst, abs(v - 1000 * sum(t * z for t, z in zip(theta, thickness))))
    check(n > 1000 and worst < 0.01 and 0 <= min(min(c[1:]) for c in cells if c[1] != nodata)
          and high <= 0.43,
          "soil water of %d cells equals 1000 x theta x thickness (largest difference %.4f mm), "
          "theta at most %.4f" % (n, worst, high))
    for name in ("qd_200109.sum", "qi_200109.sum", "deltagw_200109.sum"):
        grid, nodata = read_grid(os.path.join(out, name))
        values = [v for row in grid for v in row if v != nodata]
        check(values and min(values) >= 0, "%s never negative (least %.4f mm)"
              % (name, min(values) if values else 0))
    print("checked: soil water of the profile %.1f to %.1f mm"
          % (min(v for v in flat if v != nodata), max(flat)))


def compare(d, what, outputs, expected):
    for name in outputs:
        got = os.path.join(d, "out", name)
        if not os.path.exists(got):
            check(False, "%s writes out/%s" % (what, name))
            continue
        p = subprocess.run(["numdiff", "-q", "-a", ABS_TOLERANCE, "-r", REL_TOLERANCE,
                            os.path.join(expected, name), got],
                           stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
        check(p.returncode == 0, "%s: out/%s equals expected/%s within -a %s -r %s"
              % (what, name, name, ABS_TOLERANCE, REL_TOLERANCE))
        if p.returncode != 0:
            subprocess.run(["numdiff", "-S", "-a", ABS_TOLERANCE, "-r", REL_TOLERANCE,
                            os.path.join(expected, name), got])


def check_assimilation(plain, assimilated, what):
    """The assimilated run's point file: 25 in the temperature columns of exactly the two
    assimilated hours, everything else as in the run without assimilation."""
    with open(os.path.join(plain, "out", "points.txt")) as f:
        a = f.read().split("\n")
    with open(os.path.join(assimilated, "out", "points.txt")) as f:
        b = f.read().split("\n")
    check(len(a) == len(b) == 3 + 72 + 1, "%s: a point line per hour" % what)
    symbols = [lab.split("/")[0] for lab in a[2].split("\t")[4:]]
    with25 = []
    for la, lb in zip(a[3:], b[3:]):
        va, vb = la.split("\t"), lb.split("\t")
        temps = [v for s_, v in zip(symbols, vb[4:]) if s_ == "T"]
        if temps and all(float(v) == 25 for v in temps):
            with25.append("\t".join(vb[:4]))
        if "\t".join(vb[:4]) in ASSIMILATED_HOURS:
            same = [x == y for s_, x, y in zip(symbols, va[4:], vb[4:]) if s_ != "T"]
            check(all(same), "%s: %s keeps precipitation" % (what, vb[:4]))
        else:
            check(la == lb, "%s: line %s as without assimilation" % (what, vb[:4]))
    check(with25 == ASSIMILATED_HOURS, "%s: 25 degC in exactly the assimilated lines (got %s)"
          % (what, with25))


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--bindir", required=True)
    ap.add_argument("--runner", default="serial", choices=sorted(PROGRAMS))
    ap.add_argument("--np", type=int, default=1)
    ap.add_argument("--regenerate", action="store_true")
    a = ap.parse_args()
    for name, first, last, outputs, expected in WINDOWS:
        print("window:", name)
        with tempfile.TemporaryDirectory() as d:
            make_run_folder(d, first, last)
            what = run(a.bindir, a.runner, a.np, d, window_days(first, last))
            if a.regenerate:
                if FAILURES:
                    sys.exit("run failed; expected/ left as it was")
                os.makedirs(expected, exist_ok=True)
                for f in outputs:
                    shutil.copy(os.path.join(d, "out", f), expected)
                print("expected/ rewritten from", what)
                continue
            if not FAILURES:
                compare(d, what, outputs, expected)
                if name == "september":
                    plausibility(d)
                    interception_balance(d)
                    soil_check(d)
                else:
                    snow_plausibility(d)
                silting_up_check(d)
            if name == "september":
                with tempfile.TemporaryDirectory() as d2:
                    make_run_folder(d2, first, last, assimilate=True)
                    what2 = run(a.bindir, a.runner, a.np, d2, window_days(first, last))
                    if not FAILURES:
                        check_assimilation(d, d2, what2 + " with assimilation")
                with tempfile.TemporaryDirectory() as d3:
                    make_run_folder(d3, first, last, superpose=True)
                    what3 = run(a.bindir, a.runner, a.np, d3, window_days(first, last))
                    if not FAILURES:
                        check_superposition(d3, what3 + " with the superposition")
    if a.regenerate:
        return
    print("%d passed, %d failed" % (0 if FAILURES else 1, len(FAILURES)))
    sys.exit(1 if FAILURES else 0)


if __name__ == "__main__":
    main()
