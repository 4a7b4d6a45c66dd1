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
interception of every sub-basin; the glaciers' melt, runoff and mass balance and their yearly
evaluation at the end of 30 September, with every new area following its volume; the heads of
the groundwater flow model held at the outlets and within the soil columns, its exfiltration
only into the river cells; the soil model's water contents lie
between 0 and saturation, its month-end soil water equals the water of its theta stack, and its
monthly direct runoff and interflow are never negative). Silting-up refuses to run beside the
glaciers, so a copy of the basin without them and with silting-up on runs the September window
and the first three days of the snowy one as well (expected/silting_up/): its direct runoff is
0 in the upper sub-basin, which holds no arable land, and never above the throughfall.
The surface routing refuses to run beside the glaciers as well: the same copy with the surface
routing on runs the September window (expected/surface_routing/); per sub-basin the soil
model's direct runoff must equal the water left on the land at the step ends plus what reached
the channels and what is still in transit at the end, and its interflow what reached the
channels and what is in transit, within 0.01 mm.
The September window also runs on a branched network made of the basin (sub-basins 1 and 2
draining into 3, without the groundwater flow model): the channel section of its state file
must be the same bytes as the threaded program's at eight threads.
In the September window a second run assimilates a constant 25 degC grid into "temperature" at 12 h on 29 and 30 September: its point
file (special output) must show 25 in exactly those two lines and equal the first run's elsewhere.
A third run makes "precipitation" by the regional superposition, half the inverse-distance and
half the nearest-station precipitation (two inputs of the raw station values): the precipitation
correction then works on that grid, and the point file must hold the corrected blend worked out
here. A fourth pair of runs does the September window's first two days, writing the state of
the snow model, interception, silting-up and the soil model at their end, and then its last day
from that state: the soil model's runoff statistics of that day (direct runoff, interflow,
baseflow and Qg per sub-basin) and the channel routing's routed discharge, whose channels and
reservoir continue from the state file's routing section, must equal the unbroken run's within
the tolerance above. The soil temperature stack of the September window is its
run-end stack, that of the month end, 30 September 24:00.
The snowy window runs once more with the layered snow model (one snow type of three layers, fed
by the snow model) and "-dumpmode:3" (expected/layered_snow/): the stacks of the snow layers at
its end, and the names of the dump files (the process number replaced by "p"; on more than one
process each process writes the first three events of its own cells).
Before the windows, the temperature pre-spin-up runs alone in spin-up mode over the first three
days of the snowy one (expected/prespinup/): its degree-day and mean-temperature grids and the
soil temperatures it derives from them.

At one process of a distributed program only the September window (with its budget) and the
restart run: the snowy window and the variants of the basin run with threads and at two and three
processes.

    example_check.py --bindir <build> [--runner serial|ompi|mpich] [--np N]
    example_check.py --bindir <build> --regenerate     rewrites expected/ from talvovzo64

Regenerate only after a change that is meant to change the results, and say why in the commit.
"""

import argparse
import calendar
import math
import os
import re
import shutil
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
TOP = os.path.normpath(os.path.join(HERE, "..", ".."))
sys.path.insert(0, os.path.join(TOP, "examples"))
import summary  # noqa: E402  (examples/summary.py: the water budget)
import make_variants  # noqa: E402  (examples/make_variants.py: the layered snow sections)
BASIN = os.path.join(TOP, "examples", "basin")
EXPECTED = os.path.join(HERE, "expected")
ABS_TOLERANCE, REL_TOLERANCE = "1e-3", "1e-9"
LAPSE_K_PER_M = -0.0065

PROGRAMS = {"serial": "talvovzo64", "ompi": "talvompi64", "mpich": "talvompich64"}
RUNNERS = {"ompi": ["mpirun.openmpi", "--oversubscribe", "-np"], "mpich": ["mpiexec.mpich", "-np"]}
# The soil model's runoff statistics: compared with expected/ and, for the window's last day,
# with the run that continues from the state of the days before.
RUNOFF_STATISTICS = ["qd.stat", "qi.stat", "qb.stat", "qg.stat"]
# The glaciers (September: firn, ice and snow-on-ice melt, glacier runoff and the mass balance
# of the glacier part of every sub-basin, through the yearly evaluation at the end of 30
# September) and the groundwater flow (the heads at the run end, the exfiltration into the
# rivers, the mean depth of the table and the re-infiltration from the rivers per sub-basin;
# its "baseflow" is the soil model's deltagw_ sums).
GLACIER_OUTPUTS = ["qfirn.stat", "qice.stat", "qsgl.stat", "qglac.stat", "gmb_glacier.stat"]
GROUNDWATER_OUTPUTS = ["gwhead", "gwex_200109.sum", "gwstand_200109.mit", "gwin.stat"]
# Silting-up refuses to run beside the glaciers: a copy of the basin without them and with
# silting-up switched on runs the September window and the first three days of the snowy one
# (the snowfall of 24 and 25 February) too (expected/silting_up/): the disposition to crust and
# the direct runoff of silting-up, and the throughfall and soil runoff it feeds.
SILTING_UP_OUTPUTS = ["siltdisp.stat", "qdsu.stat", "ekin_200109.mit", "tf.stat",
                      "qd_200109.sum"]
SILTING_UP_SNOW_OUTPUTS = ["siltdisp.stat", "qdsu.stat", "tf.stat"]
SILTING_UP_EXPECTED = os.path.join(EXPECTED, "silting_up")
SILTING_UP_SNOW_LAST = (26, 2)
# The temperature pre-spin-up: spin-up mode with the pre-spin-up and no repetition runs only the
# temperature input over the period and derives the soil's start temperatures from it.
# Its hydrologic response units are single cells (classes of the cell's coordinates, 250 m):
# every process numbers the units of its own band, so a unit spanning the bands of two processes
# would have a master cell on each and the results would depend on the number of processes.
# It runs over the first three days of the snowy window (frost at the top of the basin) and its
# degree-day, mean-temperature grids and soil temperature stack are compared with
# expected/prespinup/.
PRESPINUP_OUTPUTS = ["FreezingDegreeDays", "thawingDegreeDays", "AnnualTemperature",
                     "Soil_Temperature_Stack"]
PRESPINUP_EXPECTED = os.path.join(EXPECTED, "prespinup")
PRESPINUP_WINDOW = ((24, 2), (26, 2))
# The surface routing refuses to run beside the glaciers too: the same copy without them and
# with the surface routing switched on (method 1) runs the September window
# (expected/surface_routing/): its runoff to the channel routing and its water on the land per
# sub-basin, and the discharge the channel routing makes of its Qg.
SURFACE_ROUTING_OUTPUTS = ["qdsr.stat", "qisr.stat", "qbsr.stat", "qgsr.stat", "srstorage.stat",
                           "routing.stat"]
SURFACE_ROUTING_EXPECTED = os.path.join(EXPECTED, "surface_routing")
# The snowy window once more with the layered snow model (heat transfer is on) and dump mode
# ("-dumpmode:3"): the stacks of the snow layers written at its end and the names of the dump
# files it writes (expected/layered_snow/).
LAYERED_SNOW_STACKS = ["swes", "swel", "temperSnow", "thickSnow", "densSnow", "upperIndexSnow"]
LAYERED_SNOW_EXPECTED = os.path.join(EXPECTED, "layered_snow")
# Recession constants (h) of the linear storages of direct runoff and interflow (the example's
# "[unsatzon_model]", the same for both sub-basins).
KELSQD_H, KELSQI_H = 10.0, 80.0
# The windows of the year: name, first and last day (day, month), the outputs compared with
# expected/ (September: hourly statistics, the monthly grids and the extremes over the run; the
# snowy window: the snow statistics and February's mean snow storage) and their folder.
WINDOWS = [
    ("september", (28, 9), (30, 9),
     ["temperature.stat", "precipitation.stat", "temperature_200109.mit", "temperature.min",
      "temperature.max", "precipitation_200109.sum", "points.txt", "global_radiation.stat",
      "air_humidity.stat", "wind_speed.stat", "etp.stat", "etp_200109.sum", "exkorr_200109.mit",
      "tf.stat", "ei.stat", "is.stat", "ei_200109.sum",
      "theta", "qd_200109.sum", "qi_200109.sum", "deltagw_200109.sum",
      "sb1_20010930.2400", "routing.stat", "thaw.stat", "thaw_20010930.2400", "soiltemp",
      "reservoir_1.txt", "abstraction_2.txt"]
     + RUNOFF_STATISTICS + GLACIER_OUTPUTS + GROUNDWATER_OUTPUTS, EXPECTED),
    ("snow", (24, 2), (3, 3),
     ["snow_storage.stat", "snow_outflow.stat", "snow_melt.stat", "precipitation.stat",
      "snow_storage_200102.mit", "gmb_glacier.stat", "gwhead", "thaw.stat", "soiltemp"],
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


def without_glaciers(text):
    """The control file without the glaciers (their two grids and "[ice_firn]")."""
    count = int(re.search(r"\[standard_grids\]\n(\d+)\n", text).group(1))
    reps = [("[standard_grids]\n%d\n" % count, "[standard_grids]\n%d\n" % (count - 2)),
            ("$data//glaciers.asc GlacierizedCells fillcode = 0 readcode = 1 writecode = 3 "
             "outname = glaciers_end.grd\n", ""),
            ("$data//glacier_codes.asc GlacierCodes fillcode = 0 readcode = 1\n", "")]
    for old, new in reps:
        if old not in text:
            sys.exit("examples/basin/control.txt: %r not found" % old)
        text = text.replace(old, new, 1)
    # "[ice_firn]" up to the next section.
    start = text.index("[ice_firn]\n")
    stop = text.index("\n[", start + 1) + 1
    return text[:start] + text[stop:]


def silting_up_control(text):
    """The control file without the glaciers and with silting-up switched on."""
    old, new = "[SiltingUpModel]\n0       switched off\n", "[SiltingUpModel]\n1       switched on\n"
    if old not in text:
        sys.exit("examples/basin/control.txt: %r not found" % old)
    return without_glaciers(text).replace(old, new, 1)


def prespinup_control(text):
    """The control file in spin-up mode: the temperature pre-spin-up, no repetition of the run,
    response units of one cell each (the cell's coordinates in classes of the cell size)."""
    old = ("[SpinUp]\n0       spin-up off\n0 1     no temperature pre-spin-up, one repetition\n"
           "0       class grids\n")
    new = ("[SpinUp]\n1       spin-up on\n1 0     temperature pre-spin-up, no repetition\n"
           "2       class grids\nCoordX 250 linear\nCoordY 250 linear\n")
    if old not in text:
        sys.exit("examples/basin/control.txt: its [SpinUp] lines are not the expected ones")
    return text.replace(old, new, 1)


def surface_routing_control(text):
    """The control file without the glaciers and with the surface routing switched on."""
    old = "[SurfaceRoutingModel]\n0       switched off (1: on)\n"
    new = "[SurfaceRoutingModel]\n1       switched on\n"
    if old not in text:
        sys.exit("examples/basin/control.txt: %r not found" % old)
    return without_glaciers(text).replace(old, new, 1)


# The layered snow model in the soil columns: one snow type of three layers of at most 0.15 m
# (fresh snow of 200 kg/m3), fed by the snow model; the stacks of the snow layers are written at
# the run end.
LAYERED_SNOW_SECTIONS = make_variants.layered_snow_sections(LAYERED_SNOW_STACKS)


def layered_snow_control(text):
    """The control file with the layered snow model (heat transfer is on in the example)."""
    if "[heat_transfer]\n1 " not in text:
        sys.exit("examples/basin/control.txt: heat transfer is not switched on")
    return text.replace("[heat_transfer]\n", LAYERED_SNOW_SECTIONS + "[heat_transfer]\n", 1)


def run_sums(text):
    """A run that ends within a month writes no monthly sums for its last month: the grids the
    water budget sums (the precipitation and the baseflow) are summed over the run instead and
    written at its end (write code 13)."""
    for line in ("precipitation.grd", "deltagw"):
        m = re.search(r"^(%s\b.*\n)\d+ " % re.escape(line), text, re.MULTILINE)
        if not m:
            sys.exit("examples/basin/control.txt: no write code after %r" % line)
        text = text[:m.start()] + m.group(1) + "13 " + text[m.end():]
    return text


def make_run_folder(d, first, last, assimilate=False, superpose=False, silting_up=False,
                    state=None, prespinup=False, surface_routing=False, layered_snow=False,
                    first_step=False):
    """A run folder of the example for the days first to last (first_step: the first hour of
    the first day alone, the start of a window's water budget)."""
    for f in os.listdir(BASIN):
        if f.endswith(".asc"):
            shutil.copy(os.path.join(BASIN, f), d)
    with open(os.path.join(BASIN, "control.txt")) as f:
        text = short_control(f.read(), first, first if first_step else last)
    if first_step:
        text = text.replace("24      end hour\n", "1       end hour\n", 1)
    if assimilate:
        text = assimilation_control(text)
        write_assimilation_files(d)
    if superpose:
        text = superposition_control(text)
    if silting_up:
        text = silting_up_control(text)
    if prespinup:
        text = prespinup_control(text)
    if surface_routing:
        text = surface_routing_control(text)
    if layered_snow:
        text = layered_snow_control(text)
    if state is not None:
        # The inputs by their full names: a restart completes relative names with the folder
        # of the state it reads.
        text = state_control(text.replace("$set $data = ./\n", "$set $data = %s/\n" % d), state)
    if first_step or last[0] != calendar.monthrange(2001, last[1])[1]:
        text = run_sums(text)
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


def run(bindir, runner, np, d, days_expected, options=(), threads=2):
    exe = os.path.join(os.path.abspath(bindir), PROGRAMS[runner])
    if np > 1:
        # Equal speed weights for every process (one time value in the run folder, read by all):
        # the same cell partition at every run, in which the river links are computed by the
        # first process while their cells lie in the band of another.
        with open(os.path.join(d, "MpiSpeedFactor.dat"), "w") as f:
            f.write("1\n")
    cmd = ([exe, "control.txt"] if runner == "serial" else RUNNERS[runner] + [str(np), exe,
                                                                                "control.txt"])
    cmd += list(options)
    env = dict(os.environ, OMPI_ALLOW_RUN_AS_ROOT="1", OMPI_ALLOW_RUN_AS_ROOT_CONFIRM="1",
               OMP_WAIT_POLICY="passive", OMP_NUM_THREADS=str(threads))
    p = subprocess.run(cmd, cwd=d, env=env, stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                       timeout=600)
    out = p.stdout.decode("utf-8", "replace")
    what = "%s at %d process(es)" % (PROGRAMS[runner], np)
    check(p.returncode == 0, "%s exits 0 (got %d)" % (what, p.returncode))
    check("FATAL" not in out and "reached end of simulation sucessfully" in out,
          what + ": ends normally")
    days = re.findall(r"^(?:\(mpi-rank  0\) )? +temperature (\d+\.\d+\.2001) 24\. h $", out,
                      re.MULTILINE)
    check(days == days_expected, "%s: one progress line per day (got %s)" % (what, days))
    if np > 1:
        link_cells_elsewhere(d, out, what)
    if FAILURES:
        print(out[-3000:])
    return what


def link_cells_elsewhere(d, log, what):
    """At several processes some cells of a river link lie in the band of a process that is not
    the link's (the partition's log names each link's process; "MPIRegions_0" the cells' owners),
    so that the cells travel to the link's process and back in every sub-step."""
    links, process = {}, None
    for line in log.splitlines():
        m = re.search(r"MPI num cells: \d+ for instance: (\d+)", line)
        if m:
            process = int(m.group(1))
        m = re.search(r"\+ link cells: \d+ for river link (\d+)", line)
        if m:
            links[int(m.group(1))] = process
    regions = os.path.join(d, "out", "MPIRegions_0")
    if not os.path.exists(os.path.join(d, "river_links.asc")):
        return
    if os.path.exists(regions):
        with open(regions, "rb") as f:
            if not f.read(5) == b"ncols":
                return  # written in binary form (runs writing every grid that way)
    if not links or not os.path.exists(regions):
        check(False, what + ": the partition's river links and MPIRegions_0")
        return
    owners, _ = read_grid(regions)
    codes, _ = read_grid(os.path.join(d, "river_links.asc"))
    elsewhere = sum(1 for orow, crow in zip(owners, codes) for o, c in zip(orow, crow)
                    if c > 0 and int(c) in links and int(o) != links[int(c)])
    check(elsewhere > 0, "%s: river-link cells in another process's band (%d)" % (what, elsewhere))


def read_grid(path):
    with open(path) as f:
        head = [f.readline().split() for _ in range(6)]
        nodata = float(head[5][1])
        return [[float(v) for v in line.split()] for line in f if line.strip()], nodata


def model_dem(d):
    """The elevation model as the model works with it: dem.asc, lowered on the lake's cells by
    their bowl (max_ponding.asc, m), as the soil model does under the lake model's method 2."""
    dem, nodata = read_grid(os.path.join(d, "dem.asc"))
    bowl = os.path.join(d, "max_ponding.asc")
    if os.path.exists(bowl):
        depth, _ = read_grid(bowl)
        dem = [[z if z == nodata else z - b for z, b in zip(rz, rb)] for rz, rb in zip(dem, depth)]
    return dem, nodata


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
    dem, nodata = model_dem(d)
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


def glacier_shares(d):
    """The glacierized share of every sub-basin (zone codes 1, 2) from the run's grids."""
    glaciers, _ = read_grid(os.path.join(d, "glaciers.asc"))
    zones, nodata = read_grid(os.path.join(d, "zones.asc"))
    shares = []
    for k in (1, 2):
        cells = [(r, c) for r, row in enumerate(zones) for c, v in enumerate(row) if v == k]
        shares.append(sum(max(glaciers[r][c], 0) for r, c in cells) / len(cells))
    return shares


def interception_balance(d, glaciers=None):
    """Per sub-basin, water input = throughfall + interception evaporation + storage change
    (the buckets start empty), within the rounding of the hourly statistics lines. The input is
    the outflow of the snow cover (rain, and melt) where the snow model runs, else the
    precipitation. With glaciers (their share of every sub-basin in glaciers) the glacier part
    of a cell passes its input on, but the interception statistics count that part with 0:
    the input then exceeds the three by about the glacier share of it (more, since the glaciers
    lie highest and get the most precipitation; checked within 0.5 to 2 times the share)."""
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
        if glaciers:
            share = glaciers[z] * sum(p[z])
            check(0.5 * share - tolerance <= gap <= 2 * share + tolerance,
                  "sub-basin %d: water input beyond throughfall, interception evaporation and "
                  "storage %.3f mm, within 0.5 to 2 times the glacier part's share %.3f mm"
                  % (z + 1, gap, share))
            continue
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


def soil_check(d, glacier_cells=False):
    """The soil model after the September window: every layer's water content between 0 and
    saturation (0.43 for the loam, 0.41 for the sandy loam), the soil water of the profile at the
    month end equal to 1000 x the sum of theta x thickness of the nine layers (2 x 0.1, 3 x 0.2,
    4 x 0.3 m) of the theta stack, and direct runoff and interflow never negative (the baseflow
    is negative where the groundwater flow model gives the column water). With glacier_cells
    the cells that are all glacier (glaciers.asc 1) are left out: the soil model does not run
    under them and writes 0 soil water there."""
    out = os.path.join(d, "out")
    thickness = [0.1] * 2 + [0.2] * 3 + [0.3] * 4
    cells = read_stack(os.path.join(out, "theta"))
    sb2, nodata = read_grid(os.path.join(out, "sb1_20010930.2400"))
    flat = [v for row in sb2 for v in row]
    glaciers = [v for row in read_grid(os.path.join(d, "glaciers.asc"))[0] for v in row]
    worst, n, high = 0.0, 0, 0.0
    for k, v in enumerate(flat):
        if v == nodata or (glacier_cells and glaciers[k] >= 1):
            continue
        n += 1
        theta = cells[k][1:]
        high = max(high, max(theta))
        worst = max(worst, abs(v - 1000 * sum(t * z for t, z in zip(theta, thickness))))
    check(n > 1000 and worst < 0.01 and 0 <= min(min(c[1:]) for c in cells if c[1] != nodata)
          and high <= 0.43,
          "soil water of %d cells equals 1000 x theta x thickness (largest difference %.4f mm), "
          "theta at most %.4f" % (n, worst, high))
    for name in ("qd_200109.sum", "qi_200109.sum"):
        grid, nodata = read_grid(os.path.join(out, name))
        values = [v for row in grid for v in row if v != nodata]
        check(values and min(values) >= 0, "%s never negative (least %.4f mm)"
              % (name, min(values) if values else 0))
    print("checked: soil water of the profile %.1f to %.1f mm"
          % (min(v for v in flat if v != nodata), max(flat)))


def diagnostics(d):
    """The text of the first process's diagnostics file, entities resolved."""
    for name in ("Talvo_Diag.xml", "Talvo_Diag_0.xml"):
        path = os.path.join(d, name)
        if os.path.exists(path):
            text = open(path, errors="replace").read()
            for ent, ch in (("&#10;", "\n"), ("&#9;", "\t"), ("&quot;", '"'), ("&lt;", "<"),
                            ("&gt;", ">"), ("&apos;", "'"), ("&amp;", "&")):
                text = text.replace(ent, ch)
            return text
    return ""


# The volume-area relation of the example's glaciers, V = c A^g with A in km2 ("[ice_firn]": c
# 28.5, g 1.36), and the smallest area a glacier keeps (km2).
VA_C, VA_G, VA_MIN_AREA = 28.5, 1.36, 0.01


def glacier_check(d):
    """The glaciers of the September window: melt and glacier runoff never negative, firn and
    ice melting in both sub-basins (both hold glaciers), the glacier runoff of the three linear
    storages (empty at the start) at most the melt that entered them, a negative mass balance of
    the glacier part at the end of September, and exactly one yearly evaluation (the end of 30
    September) in which every glacier's new area follows its new volume by V = c A^g worked out
    here and every glacier lost volume."""
    out = os.path.join(d, "out")
    firn, _ = stat_columns(os.path.join(out, "qfirn.stat"))
    ice, _ = stat_columns(os.path.join(out, "qice.stat"))
    sgl, _ = stat_columns(os.path.join(out, "qsgl.stat"))
    qglac, dq = stat_columns(os.path.join(out, "qglac.stat"))
    gmb, _ = stat_columns(os.path.join(out, "gmb_glacier.stat"))
    check(min(min(c) for c in firn + ice + sgl + qglac) >= 0,
          "glacier melt and runoff never negative")
    for z in range(len(firn) - 1):
        melt = sum(firn[z]) + sum(ice[z]) + sum(sgl[z])
        runoff = sum(qglac[z])
        check(sum(firn[z]) + sum(ice[z]) > 0 and 0 < runoff <= melt + len(qglac[z]) * 10 ** -dq,
              "sub-basin %d: firn + ice melt %.3f mm, glacier runoff %.3f mm of the %.3f mm of "
              "melt that entered the storages" % (z + 1, sum(firn[z]) + sum(ice[z]), runoff, melt))
        check(gmb[z][-1] < 0, "sub-basin %d: glacier-part mass balance %.2f mm < 0 at the end of "
              "September" % (z + 1, gmb[z][-1]))
    text = diagnostics(d)
    check(text.count("Glacierbalance") == 1, "one yearly glacier evaluation (found %d)"
          % text.count("Glacierbalance"))
    # The DEBUG entry of each glacier (its line breaks are ";" in the file).
    found = re.findall(r"Old Volume:\t([^;]+);New Volume:\t([^;]+);Old Area:\t([^;]+);"
                       r"New Area:\t([^;]+);", text)
    worst = 0.0
    for old_v, new_v, _, new_a in found:
        v = float(new_v)
        area = max((v / VA_C) ** (1 / VA_G), VA_MIN_AREA) if v > 0 else VA_MIN_AREA
        worst = max(worst, abs(float(new_a) - area) / area)
        check(v < float(old_v), "a glacier lost volume (%s -> %s)" % (old_v, new_v))
    check(len(found) == 3 and worst < 1e-4,
          "3 glaciers evaluated, new areas by V = %.1f A^%.2f (largest relative difference %.2e)"
          % (VA_C, VA_G, worst))
    print("checked: glacier runoff and melt per sub-basin, %d glaciers evaluated" % len(found))


def lake_check(d, steps, months):
    """The lake of reservoir 1 over a window of the given number of hourly steps and months: its
    balance closes every step (the soil changes the lake cells' ponding by the precipitation,
    the evaporation and the exchange with the soil column that the lake books, nothing else; the
    snow and canopy evaporation on the lake cells is not the lake's): |Err| within 1e-9 of the
    step's largest term or volume; and with ponding on them its cells give the river no water
    (no exfiltration into the river cell under the lake)."""
    out = os.path.join(d, "out")
    with open(os.path.join(out, "reservoir_1.txt")) as f:
        lines = [line.rstrip("\n").split("\t") for line in f]
    head = lines[0]
    col = {name: k for k, name in enumerate(head)}
    rows = [[float(v) for v in line] for line in lines[3:] if len(line) == len(head)]
    terms = ["V[m3]", "Qin[m3]", "Qout[m3]", "QGW[m3]", "ETR[m3]", "PREC[m3]"]
    bad = [(r[:4], r[col["Err[m3]"]]) for r in rows
           if abs(r[col["Err[m3]"]]) > 1e-9 * max(abs(r[col[t]]) for t in terms)]
    check(len(rows) == steps and not bad,
          "lake 1: the balance closes in each of %d steps (first misses: %s)" % (len(rows), bad[:3]))
    check(any(abs(r[col["QGW[m3]"]]) > 1 for r in rows),
          "lake 1: the soil column exchanges water with the lake")
    codes, cnodata = read_grid(os.path.join(d, "lake_codes.asc"))
    for month in months:
        exf, enodata = read_grid(os.path.join(out, "gwex_2001%s.sum" % month))
        lake = [exf[r][c] for r, row in enumerate(codes) for c, v in enumerate(row)
                if v != cnodata]
        check(len(lake) == 9 and all(v == 0 or v == enodata for v in lake),
              "lake 1: no exfiltration into the river under the lake in %s/2001 (got %s)" %
              (month, lake))


def groundwater_check(d):
    """The groundwater flow at the end of the September window: the heads held at the two
    outlets equal gw_fixed_heads.asc, every head lies in the soil column (between the surface and
    the aquifer's bottom 2 m below, with a little give), and the exfiltration into the rivers
    is never negative and 0 off the river cells (river_depth.asc)."""
    out = os.path.join(d, "out")
    heads, nodata = read_grid(os.path.join(out, "gwhead"))
    fixed, fnodata = read_grid(os.path.join(d, "gw_fixed_heads.asc"))
    dem, _ = model_dem(d)
    depth, _ = read_grid(os.path.join(d, "river_depth.asc"))
    exf, enodata = read_grid(os.path.join(out, "gwex_200109.sum"))
    held = [(heads[r][c], v) for r, row in enumerate(fixed) for c, v in enumerate(row)
            if v != fnodata]
    check(len(held) == 2 and all(abs(h - v) < 1e-6 for h, v in held),
          "heads at the outlets held at their fixed values (%s)" % held)
    cells = [(r, c) for r, row in enumerate(heads) for c, v in enumerate(row) if v != nodata]
    # Under the lake the aquifer carries the lake's water (the groundwater flow's ponds): its
    # head lies in the soil column below the lake's flat top (dem.asc there), and the lake
    # raises it in the cells around it up to that top as well.
    top, _ = read_grid(os.path.join(d, "dem.asc"))
    lake_path = os.path.join(d, "lake_codes.asc")
    lake, lnodata = read_grid(lake_path) if os.path.exists(lake_path) else ([], None)
    wet = {(r, c) for r, c in cells if lake and lake[r][c] != lnodata}
    near = {(r, c) for r, c in cells
            if any((r + i, c + j) in wet for i in (-1, 0, 1) for j in (-1, 0, 1))}
    lake_top = max([top[r][c] for r, c in wet] or [0])
    check(all(dem[r][c] - 2.01 < heads[r][c] < max(dem[r][c], lake_top) + 0.01
              for r, c in near),
          "heads of the %d cells of and around the lake in the soil column, at most at the "
          "lake's top where that is higher" % len(near))
    low = min(heads[r][c] - dem[r][c] for r, c in cells if (r, c) not in near)
    high = max(heads[r][c] - dem[r][c] for r, c in cells if (r, c) not in near)
    check(len(cells) > 1000 and low > -2.01 and high < 0.01,
          "heads of %d cells between 2 m below the surface and the surface (%.3f to %.3f m)"
          % (len(cells), low, high))
    river = [exf[r][c] for r, c in cells if depth[r][c] > 0]
    other = [exf[r][c] for r, c in cells if depth[r][c] <= 0 and exf[r][c] != enodata]
    check(river and min(river) >= 0 and all(v == 0 for v in other),
          "exfiltration only on the %d river cells (%.3f mm in all), never negative"
          % (len(river), sum(river)))
    print("checked: heads %.3f to %.3f m from the surface, exfiltration %.2f mm on the river "
          "cells" % (low, high, sum(river)))


# Outputs whose values are far below the absolute tolerance: with groundwater flow the soil
# model's "baseflow" grid holds the aquifer's rate for the next sub-step (m/s, about 1e-7) when
# it is written, so its sums are compared relatively.
TOLERANCES = {"deltagw_200109.sum": ("1e-15", "1e-6")}


def heat_check(d):
    """Soil heat transfer after a window: conduction with an n-factor of 1 keeps every soil
    temperature of the run-end stack between the extremes of its boundaries, the lowest and
    highest air temperature of the cell over the run (temperature.min, .max) and the lower
    boundary 12 - 0.0065 K/m x elevation; the thaw depths (statistics and month-end grid) lie
    between the column bottom (2 m) and the surface."""
    out = os.path.join(d, "out")
    cells = read_stack(os.path.join(out, "soiltemp"))
    low, nodata = read_grid(os.path.join(out, "temperature.min"))
    high, _ = read_grid(os.path.join(out, "temperature.max"))
    dem, _ = model_dem(d)
    flat = [(a, b, 12.0 - 0.0065 * z) for ra, rb, rz in zip(low, high, dem)
            for a, b, z in zip(ra, rb, rz)]
    n, worst = 0, 0.0
    for (a, b, t), levels in zip(flat, cells):
        if a == nodata or levels[1] == nodata:
            continue
        n += 1
        for v in levels[1:]:
            worst = max(worst, min(a, t) - v, v - max(b, t))
    check(n > 1000 and worst <= 1e-9, "soil temperatures of %d cells within their boundary "
          "temperatures (largest excess %.3g K)" % (n, worst))
    thaw = read_columns(os.path.join(out, "thaw.stat"))
    values = [v for row in thaw for v in row]
    check(values and -2.0 <= min(values) and max(values) <= 0, "thaw.stat within -2 m and 0")
    if os.path.exists(os.path.join(out, "thaw_20010930.2400")):
        grid, nodata = read_grid(os.path.join(out, "thaw_20010930.2400"))
        values = [v for row in grid for v in row if v != nodata]
        check(values and -2.0 <= min(values) and max(values) <= 0,
              "thaw depth grid within -2 m and 0")


def compare(d, what, outputs, expected):
    for name in outputs:
        absolute, relative = TOLERANCES.get(name, (ABS_TOLERANCE, REL_TOLERANCE))
        got = os.path.join(d, "out", name)
        if not os.path.exists(got):
            check(False, "%s writes out/%s" % (what, name))
            continue
        p = subprocess.run(["numdiff", "-q", "-a", absolute, "-r", relative,
                            os.path.join(expected, name), got],
                           stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
        check(p.returncode == 0, "%s: out/%s equals expected/%s within -a %s -r %s"
              % (what, name, name, absolute, relative))
        if p.returncode != 0:
            subprocess.run(["numdiff", "-S", "-a", absolute, "-r", relative,
                            os.path.join(expected, name), got])


# What a run writes at its end and reads
# at its start to continue from the state of an earlier run: every state grid of the snow
# model, interception, silting-up and the soil model written at the run end (write code digit
# 1 = 3), as 8-byte binary grids, and the switches that read them; the soil model's read mode 1
# also reads the state file's sections (written at every run end).
STATE_WRITES = [
    ("WriteAsciiGrids = 1\n", "WriteAsciiGrids = 0\nWriteDoubleGrids = 1\n"),
    ("snow_days.grd       snow-cover days\n0\n", "snow_days.grd\n3\n"),
    ("snow_age.grd        age of the snow cover, days\n0\n", "snow_age.grd\n3\n"),
    ("snow_solid.grd      solid snow storage, mm\n0\n", "snow_solid.grd\n3\n"),
    ("snow_liquid.grd     liquid water in the snow, mm\n0\n", "snow_liquid.grd\n3\n"),
    ("snow_storage.grd    total snow storage, mm water equivalent\n70 ", "snow_storage.grd\n73 "),
    ("is.grd      interception storage grid\n0 ", "is.grd\n3 "),
    ("siltdisp.grd        disposition grid\n0 ", "siltdisp.grd\n3 "),
    ("rainpause.grd       days since the last rain\n0 ", "rainpause.grd\n3 "),
    ("ekin.grd            kinetic energy of the rain on the bare soil since the last rain pause, "
     "J/m2\n70 ", "ekin.grd\n73 "),
    ("tsbb.grd            days since the last soil tillage\n0 ", "tsbb.grd\n3 "),
    ("hh         hydraulic heads per layer (stack)\n0 ", "hh\n3 "),
    ("hgeo       geodetic heads of the layer bottoms (stack)\n0 ", "hgeo\n3 "),
    ("gwstand    groundwater_distance, m (negative below the surface): monthly means\n70 ",
     "gwstand\n73 "),
    ("gwtheta    Theta_in_GWLEVEL\n0 ", "gwtheta\n3 "),
    ("gwlevel    groundwater_level: the groundwater layer\n0 ", "gwlevel\n3 "),
    ("deltagw    baseflow: monthly sums and the run end grid (under groundwater flow it holds the "
     "aquifer's rate for the next hour, m/s)\n33 ", "deltagw\n33 "),
    ("firn.stk        firn levels\n3 ", "firn.stk\n3 "),
    ("gmb.grd         cumulative mass balance, mm\n0\n", "gmb.grd\n3\n"),
    ("gmb_old.grd     mass balance at the last evaluation\n0\n", "gmb_old.grd\n3\n"),
    ("glacier_snow_solid.grd\n0\n", "glacier_snow_solid.grd\n3\n"),
    ("glacier_snow_liquid.grd\n0\n", "glacier_snow_liquid.grd\n3\n"),
    ("glacier_snow_total.grd\n0\n", "glacier_snow_total.grd\n3\n"),
]
STATE_READS = [
    ("0                   storages start at 0", "1                   storages read"),
    ("0       start with empty buckets", "1       buckets read"),
    ("0       the own grids start at 0", "1       the own grids read"),
    ("0       read mode: cold start", "1       read mode: restart"),
    ("0       take the firn, mass balance", "1       take the firn, mass balance"),
]


def state_control(text, restart_from=None):
    """The control file with the state written at the run end; restart_from: the folder of the
    earlier run's state to continue from."""
    edits = STATE_WRITES + (STATE_READS if restart_from else [])
    if restart_from:
        edits = edits + [("DefaultOutputDirectory = out/\n", "DefaultOutputDirectory = out/\n"
                          "InitialStateDirectory = %s/\n" % restart_from)]
    text = replace_each(text, edits)
    if restart_from:
        text = lake_grids_read(text)
    return text


def replace_each(text, edits):
    """The control file's text with each (old, new) of edits replaced once; an old text that is
    missing ends the check."""
    for old, new in edits:
        if old not in text:
            sys.exit("examples/basin/control.txt: %r not found" % old)
        text = text.replace(old, new, 1)
    return text


def lake_grids_read(text):
    """With lakes, the restart reads the ponding grid of the lake cells too: the value of the
    "readgrids" line of "[lake_model]" becomes 1."""
    # The section's header line (comments name the section too).
    header = re.compile(r"^\[lake_model\]$", re.M).search(text)
    if not header:
        return text
    at = header.start()
    section_end = text.find("\n[", at + 1)
    section_end = len(text) if section_end < 0 else section_end
    m = re.compile(r"^\s*-?\d+(\s+readgrids.*)$", re.M).search(text, at, section_end)
    if not m:
        sys.exit("examples/basin/control.txt: no readgrids line in [lake_model]")
    return text[:m.start()] + "1" + m.group(1) + text[m.end():]


# Compared for the last day of a restart: the soil model's runoff, the channel routing's routed
# discharge and the reservoir's volume (its channels and reservoir continue from the
# "[routing_model_v2]" section, which keeps six significant digits; the reservoir's inflow is
# the soil model's runoff, which its restart carries within the absolute tolerance only: the
# volume within a relative 1e-4, where a reservoir started from its V0 is 2 % off).
# The glaciers continue from their grids and the evapotranspiration from its night-time
# sunshine, with the land-use parameters of the day before: their statistics are the unbroken
# run's exactly.
RESTART_STATISTICS = RUNOFF_STATISTICS + ["routing.stat", "reservoir_1.txt"] + GLACIER_OUTPUTS
RESTART_TOLERANCE = dict({"reservoir_1.txt": (ABS_TOLERANCE, "1e-4")},
                         **{name: ("0", "0") for name in GLACIER_OUTPUTS})
RESTART_COLUMNS = {"reservoir_1.txt": [0, 1, 2, 3, 6]}  # date and V[m3]


def check_restart(bindir, runner, np, unbroken, work, first, last):
    """The window's first days, then its last day from their state: the soil runoff statistics
    and the routed discharge and reservoir volume of the last day equal the unbroken run's within the regression
    tolerance. The first process's state file begins with the channel routing's section."""
    middle = (last[0] - 1, last[1])
    halves = [os.path.join(work, "first"), os.path.join(work, "second")]
    for k, (start, end) in enumerate(((first, middle), (last, last))):
        os.mkdir(halves[k])
        make_run_folder(halves[k], start, end,
                        state=os.path.join(halves[0], "out") if k else "")
        what = run(bindir, runner, np, halves[k], window_days(start, end))
        if FAILURES:
            return
    with open(os.path.join(halves[0], "out", "soil_state_0")) as f:
        state = f.read()
    check(state.startswith("[routing_model_v2]\n") and "[unsatzon_model_v2]" in state,
          "%s: the state file begins with the channel routing's section" % what)
    budget_check(os.path.join(halves[1], "out"), os.path.join(halves[0], "out"),
                 what + " from the state of the days before")
    day = "2001\t%2d\t%2d\t" % (last[1], last[0])
    for name in RESTART_STATISTICS:
        absolute, relative = RESTART_TOLERANCE.get(name, (ABS_TOLERANCE, REL_TOLERANCE))
        lines, others = [], []
        for d in (unbroken, halves[1]):
            with open(os.path.join(d, "out", name)) as f:
                every = f.readlines()
            got = [line for line in every if line.startswith(day)]
            if d == halves[1]:
                # The second half runs the last day alone: a line of another date is one too many.
                others = [line for line in every if re.match(r"\d{4}\t", line)
                          and not line.startswith(day)]
            if name in RESTART_COLUMNS:
                got = ["\t".join(line.rstrip("\n").split("\t")[c] for c in RESTART_COLUMNS[name])
                       + "\n" for line in got]
            lines.append(got)
        with tempfile.TemporaryDirectory() as t:
            paths = [os.path.join(t, "a"), os.path.join(t, "b")]
            for path, got in zip(paths, lines):
                with open(path, "w") as f:
                    f.writelines(got)
            p = subprocess.run(["numdiff", "-q", "-a", absolute, "-r", relative] +
                               paths, stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
            if p.returncode != 0:
                subprocess.run(["numdiff", "-S", "-a", absolute, "-r", relative] + paths)
        check(len(lines[0]) == 24 and lines[0] and len(lines[1]) == 24 and p.returncode == 0
              and not others,
              "%s from the state of the days before: %s of %d.%d. equals the unbroken run's "
              "within -a %s -r %s (lines of other dates: %s)"
              % (what, name, last[0], last[1], absolute, relative, others[:2]))
    print("checked: the last day from the state of the days before")


# The water budget of the example (examples/summary.py): its residual must stay within what
# the budget's outputs resolve, over the whole basin and per sub-basin (mm).
BUDGET_BASIN_MM, BUDGET_SUBBASIN_MM = 0.0015, 0.01


# The budgets drawn, checked after every other check (a budget that does not close must not
# keep the later runs of the windows from being compared).
BUDGETS = []


def budget_check(out, start, what):
    """The water budget of a run from the end state of the run in start (the first step alone
    from the same cold start, or the first part of a restart) to its end: precipitation =
    evapotranspiration + outlet discharge + abstractions + change of every storage. Its
    residuals are kept for check_budgets."""
    BUDGETS.append((what, summary.budget(out, start, quiet=True)))


def check_budgets():
    for what, residual in BUDGETS:
        check(residual is not None, what + ": the water budget can be drawn")
        if residual is None:
            continue
        worst = max(abs(v) for k, v in residual.items() if k != "basin")
        check(abs(residual["basin"]) <= BUDGET_BASIN_MM and worst <= BUDGET_SUBBASIN_MM,
              "%s: water budget residual %.6f mm over the basin (at most %g), at most %.6f mm "
              "in a sub-basin (at most %g)" % (what, residual["basin"], BUDGET_BASIN_MM, worst,
                                               BUDGET_SUBBASIN_MM))
        print("%s: water budget residual %.6f mm over the basin, %s" % (
            what, residual["basin"], ", ".join("%.6f mm in sub-basin %s" % (v, k) for k, v in
                                               sorted(residual.items()) if k != "basin")))


def window_budget(a, d, first, last, what, **variant):
    """The budget of a window's run in d from the end of its first hour: that hour runs alone
    (it writes the state the budget starts from; variant: the make_run_folder switch of the
    window's run)."""
    with tempfile.TemporaryDirectory() as s:
        make_run_folder(s, first, last, first_step=True, **variant)
        run(a.bindir, a.runner, a.np, s, [])
        if not FAILURES:
            budget_check(os.path.join(d, "out"), os.path.join(s, "out"), what)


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


def surface_routing_transit(out):
    """Per sub-basin the direct runoff and interflow (mm) still in transit at the run end, from
    the "[SurfaceRoutingModel]" sections of the state files: in the travel-time zones 2 and
    above (their sums over the processes, divided by the sub-basin's weight of zone 1) and in
    the linear storages (a / (1 - a) times the last outflow, a = exp(-1 h / recession constant),
    the storage of the discrete linear reservoir started empty)."""
    transit = {}
    for name in sorted(os.listdir(out)):
        if not name.startswith("soil_state_"):
            continue
        with open(os.path.join(out, name)) as f:
            text = f.read()
        if "[SurfaceRoutingModel]" not in text:
            continue
        lines = text[text.index("[SurfaceRoutingModel]"):].split("\n")
        first_process = name == "soil_state_0"
        k = 4
        while k < len(lines) and "(zone" in lines[k]:
            zone, zones = (int(v) for v in lines[k].split()[:2])
            records = [[float(v) for v in lines[k + 1 + i].split()[:5]] for i in range(2 * zones)]
            qdd, qii = (float(lines[k + 1 + 2 * zones + i].split()[0]) for i in range(2))
            k += 3 + 2 * zones
            t = transit.setdefault(zone, {"sxd": 0.0, "sxi": 0.0, "n": 0.0, "qdd": 0.0,
                                          "qii": 0.0})
            t["sxd"] += sum(r[1] for r in records[2::2])
            t["sxi"] += sum(r[1] for r in records[3::2])
            if first_process:
                t["n"], t["qdd"], t["qii"] = records[0][4], qdd, qii
    ad, ai = math.exp(-1 / KELSQD_H), math.exp(-1 / KELSQI_H)
    return {z: (t["sxd"] / t["n"] + ad / (1 - ad) * t["qdd"],
                t["sxi"] / t["n"] + ai / (1 - ai) * t["qii"]) for z, t in transit.items()}


def surface_routing_balance(d):
    """The surface routing's water per sub-basin over the window: the soil model's direct runoff
    (qd.stat) = the water left on the land at every step end, which the soil model takes back
    at the next step (srstorage.stat), + the direct runoff routed to the channels (qdsr.stat) +
    what is still in transit; the soil model's interflow (qi.stat) = qisr.stat + in transit.
    Both within 0.01 mm (the statistics' rounding over 72 steps stays below 0.001 mm; water
    that flows over the land from one sub-basin into the other counts as an error too)."""
    out = os.path.join(d, "out")
    sums = {}
    for name in ("qd.stat", "qi.stat", "srstorage.stat", "qdsr.stat", "qisr.stat"):
        sums[name] = [sum(c) for c in stat_columns(os.path.join(out, name))[0][:2]]
    transit = surface_routing_transit(out)
    check(sorted(transit) == [1, 2], "state file: the surface routing's section for both "
          "sub-basins (got %s)" % sorted(transit))
    if sorted(transit) != [1, 2]:
        return
    errors = []
    for z in (1, 2):
        direct = sums["qd.stat"][z - 1] - sums["srstorage.stat"][z - 1] - sums["qdsr.stat"][
            z - 1] - transit[z][0]
        inter = sums["qi.stat"][z - 1] - sums["qisr.stat"][z - 1] - transit[z][1]
        errors.append((direct, inter))
        check(abs(direct) <= 0.01 and abs(inter) <= 0.01,
              "surface routing balance of sub-basin %d within 0.01 mm (direct runoff %.2g mm, "
              "interflow %.2g mm)" % (z, direct, inter))
    print("checked: surface routing balance per sub-basin (direct runoff, interflow): %s mm"
          % ", ".join("(%.2g, %.2g)" % e for e in errors))


def variant_window(a, first, last, variant, outputs, expected, checks, options=(), listed=None):
    """A window in a copy of the basin (variant: the make_run_folder switch naming it; options:
    of the command line): its outputs against expected (or rewritten there), then checks(d) on
    the run folder. listed(d) returns the names of further files it writes into out/, which are
    rewritten with the outputs and left to the checks."""
    with tempfile.TemporaryDirectory() as d:
        make_run_folder(d, first, last, **{variant: True})
        what = "%s with %s" % (run(a.bindir, a.runner, a.np, d, window_days(first, last),
                                   options), variant.replace("_", " "))
        extra = listed(d) if listed and not FAILURES else []
        if a.regenerate:
            if FAILURES:
                sys.exit("run failed; expected/ left as it was")
            os.makedirs(expected, exist_ok=True)
            for f in outputs + extra:
                shutil.copy(os.path.join(d, "out", f), expected)
            print("%s rewritten from %s" % (os.path.relpath(expected, HERE), what))
        elif not FAILURES:
            compare(d, what, outputs, expected)
            checks(d)


def surface_routing_window(a, first, last):
    """The September window in the copy without glaciers and with the surface routing: its
    outputs against expected/surface_routing/ (or rewritten there), its water balance and the
    lake's (the surface water left on the lake's cells joins the lake)."""
    def checks(d):
        surface_routing_balance(d)
        lake_check(d, 72, ["09"])

    variant_window(a, first, last, "surface_routing", SURFACE_ROUTING_OUTPUTS,
                   SURFACE_ROUTING_EXPECTED, checks)


def silting_up_window(a, name, first, last):
    """The window (the snowy one shortened to its first three days) in the copy without
    glaciers and with silting-up: its outputs against expected/silting_up/ (the snowy window's
    in its snow_window/), or rewritten there."""
    september = name == "september"

    def checks(d):
        silting_up_check(d)
        if september:
            interception_balance(d)
            soil_check(d)

    if september:
        variant_window(a, first, last, "silting_up", SILTING_UP_OUTPUTS, SILTING_UP_EXPECTED,
                       checks)
    else:
        variant_window(a, first, SILTING_UP_SNOW_LAST, "silting_up", SILTING_UP_SNOW_OUTPUTS,
                       os.path.join(SILTING_UP_EXPECTED, "snow_window"), checks)


def dump_file_names(d):
    """The dump files a run wrote into its folder, the process number in front replaced by "p"
    (sorted, one per line) in out/dumpfiles.txt; returns ["dumpfiles.txt"]."""
    names = sorted(re.sub(r"^MPI_\d+_", "MPI_p_", f) for f in os.listdir(d)
                   if f.startswith("MPI_"))
    with open(os.path.join(d, "out", "dumpfiles.txt"), "w") as f:
        f.write("".join(n + "\n" for n in names))
    return ["dumpfiles.txt"]


def dump_file_check(d, what, np):
    """The dump files of the run with "-dumpmode:3" against expected/layered_snow/dumpfiles.txt:
    the same names on one process. Each process writes the first three events of its own cells,
    so on more processes the owner of the cells of the first three events writes those (named
    with its number), and every process at most three binary files, each with its readable
    companion."""
    with open(os.path.join(LAYERED_SNOW_EXPECTED, "dumpfiles.txt")) as f:
        expected = f.read().split()
    with open(os.path.join(d, "out", "dumpfiles.txt")) as f:
        got = f.read().split()
    if np == 1:
        check(got == expected, "%s: the dump files %s are the expected %s" % (what, got, expected))
        return
    binary = [f for f in os.listdir(d) if f.startswith("MPI_") and f.endswith(".dmp")]
    per_process = {}
    for f in binary:
        per_process[f.split("_")[1]] = per_process.get(f.split("_")[1], 0) + 1
    check(set(expected) <= set(got) and max(per_process.values(), default=0) <= 3
          and all(os.path.exists(os.path.join(d, f + "_asc")) for f in binary),
          "%s: the expected dump files %s among %s, at most three per process"
          % (what, expected, got))


def layered_snow_window(a, first, last):
    """The snowy window with the layered snow model and "-dumpmode:3": the stacks of the snow
    layers at its end against expected/layered_snow/ (or rewritten there), the dump files, the
    soil temperatures within their boundaries, the lake's balance and the water budget."""
    def checks(d):
        what = "%s at %d process(es) with layered snow" % (PROGRAMS[a.runner], a.np)
        dump_file_check(d, what, a.np)
        heat_check(d)
        lake_check(d, 192, ["02"])
        window_budget(a, d, first, last, what + ", snow window", layered_snow=True)

    variant_window(a, first, last, "layered_snow", LAYERED_SNOW_STACKS, LAYERED_SNOW_EXPECTED,
                   checks, options=["-dumpmode:3"], listed=dump_file_names)


# A branched network made of the example: the south-west quarter of the lower sub-basin (rows
# 21 to 40, columns 25 to 42) becomes sub-basin 2 and the rest of it sub-basin 3, into which
# both sub-basin 1 (with its reservoir) and 2 drain; the flow times of sub-basin 2 start at 0
# at its nearest cell. Without the groundwater flow model every cell starts from a baseflow of
# its own, which the channel routing's start-up spreads through the channels.
def branched_network(d):
    def grid(name):
        with open(os.path.join(d, name)) as f:
            lines = f.read().split("\n")
        return lines[:6], [line.split() for line in lines[6:] if line.strip()]

    def put(name, head, rows):
        with open(os.path.join(d, name), "w") as f:
            f.write("\n".join(head) + "\n" + "".join(" ".join(r) + "\n" for r in rows))

    def code(r, c, v):
        return v if v != "2" else ("2" if r >= 20 and c <= 41 else "3")

    head, zones = grid("zones.asc")
    zones = [[code(r, c, v) for c, v in enumerate(row)] for r, row in enumerate(zones)]
    put("zones.asc", head, zones)
    head, links = grid("river_links.asc")
    put("river_links.asc", head,
        [[code(r, c, v) for c, v in enumerate(row)] for r, row in enumerate(links)])
    head, times = grid("flow_times.asc")
    inner = [(r, c) for r, row in enumerate(zones) for c, v in enumerate(row) if v == "2"]
    least = min(float(times[r][c]) for r, c in inner)
    for r, c in inner:
        times[r][c] = "%g" % (float(times[r][c]) - least)
    put("flow_times.asc", head, times)
    km2 = {k: 0.0625 * sum(row.count(k) for row in zones) for k in "123"}
    path = os.path.join(d, "control.txt")
    with open(path) as f:
        text = f.read()
    edits = [("1 2     sub-basin codes, then their minimum rain pauses in days\n2 2\n",
              "1 2 3   sub-basin codes, then their minimum rain pauses in days\n2 2 2\n"),
             ("1 2     sub-basin codes; then", "1 2 3   sub-basin codes; then"),
             ("10 10   kelsqd", "10 10 10 kelsqd"), ("80 80   kelsqi", "80 80 80 kelsqi"),
             ("0.2 0.2 drainage", "0.2 0.2 0.2 drainage"), ("2 2     kelsqlat", "2 2 2 kelsqlat"),
             ("0.08 0.08 maximum", "0.08 0.08 0.08 maximum"),
             ("0.2 0.2 share", "0.2 0.2 0.2 share"),
             ("2       column descriptors\n1 1\n2 2\n", "2       column descriptors\n1 1\n2 0\n"),
             ("TG 2 = 127.625 = 1.0\nOL 1 = 0.5 = 2.0 = 8 = 30 = 1.0 = 30 = 15 = 0.01 = 6000 = "
              "43.875\n",
              "TG 2 = %g = 1.0\nTG 3 = %g = 1.0\nOL 1 = 0.5 = 2.0 = 8 = 30 = 1.0 = 30 = 15 = 0.01 "
              "= 6000 = 43.875\nOL 2 = 0.5 = 2.0 = 8 = 30 = 1.0 = 30 = 15 = 0.01 = 3000 = %g\n"
              % (km2["2"], sum(km2.values()), km2["2"])),
             ("[groundwater_flow]\n1       switched on\n",
              "[groundwater_flow]\n0       switched off\n")]
    with open(path, "w") as f:
        f.write(replace_each(text, edits))


def branched_state_check(a, first, last):
    """The September window on the branched network: the channel section of the state file
    (the first process's "[routing_model_v2]", written with 17 digits) must be the same bytes as
    the threaded program's at eight threads (its own at one thread for the threaded runner)."""
    sections = []
    for runner, np, threads in ((a.runner, a.np, 1 if a.runner == "serial" else 2),
                                ("serial", 1, 8)):
        with tempfile.TemporaryDirectory() as d:
            make_run_folder(d, first, last, state="")
            branched_network(d)
            what = run(a.bindir, runner, np, d, window_days(first, last), threads=threads)
            if FAILURES:
                return
            with open(os.path.join(d, "out", "soil_state_0")) as f:
                text = f.read()
            sections.append(("%s, %d thread(s)" % (what, threads),
                             text[:text.find("[unsatzon_model_v2]")]))
    check(sections[0][1].startswith("[routing_model_v2]") and sections[0][1] == sections[1][1],
          "branched network: the state file's channel section of %s equals that of %s"
          % (sections[0][0], sections[1][0]))


def prespinup_run(a):
    """The pre-spin-up over its window: a progress line per day, its outputs against
    expected/prespinup/ (or rewritten there), and the degree days of every cell adding up to
    its mean temperature: thawing minus freezing degree days = the sum of the daily means =
    days x the mean over the whole days of the window."""
    first, last = PRESPINUP_WINDOW
    with tempfile.TemporaryDirectory() as d:
        make_run_folder(d, first, last, prespinup=True)
        exe = os.path.join(os.path.abspath(a.bindir), PROGRAMS[a.runner])
        cmd = [exe, "control.txt"] if a.runner == "serial" else RUNNERS[a.runner] + [
            str(a.np), exe, "control.txt"]
        env = dict(os.environ, OMPI_ALLOW_RUN_AS_ROOT="1", OMPI_ALLOW_RUN_AS_ROOT_CONFIRM="1",
                   OMP_WAIT_POLICY="passive", OMP_NUM_THREADS="2")
        p = subprocess.run(cmd, cwd=d, env=env, stdout=subprocess.PIPE,
                           stderr=subprocess.STDOUT, timeout=600)
        out = p.stdout.decode("utf-8", "replace")
        what = "%s at %d process(es) with the pre-spin-up" % (PROGRAMS[a.runner], a.np)
        check(p.returncode == 0 and "FATAL" not in out, "%s exits 0 (got %d)"
              % (what, p.returncode))
        days = re.findall(r"temperature pre-SpinUp (\d+\.\d+\.2001) 24:0 h", out)
        check(days == window_days(first, last), "%s: one progress line per day (got %s)"
              % (what, days))
        check("pre-SpinUp reached end of defined time range" in out, what + ": ends the "
              "pre-spin-up")
        if FAILURES:
            print(out[-3000:])
            if a.regenerate:
                sys.exit("run failed; expected/ left as it was")
            return
        if a.regenerate:
            os.makedirs(PRESPINUP_EXPECTED, exist_ok=True)
            for f in PRESPINUP_OUTPUTS:
                shutil.copy(os.path.join(d, "out", f), PRESPINUP_EXPECTED)
            print("expected/prespinup rewritten from", what)
            return
        compare(d, what, PRESPINUP_OUTPUTS, PRESPINUP_EXPECTED)
        prespinup_check(d, len(days))


def prespinup_check(d, days):
    zones, nodata = read_grid(os.path.join(d, "zones.asc"))
    grids = [read_grid(os.path.join(d, "out", f))[0]
             for f in ("FreezingDegreeDays", "thawingDegreeDays", "AnnualTemperature")]
    n, worst, negative = 0, 0.0, 0
    for rz, rf, rt, rm in zip(zones, *grids):
        for z, f, t, m in zip(rz, rf, rt, rm):
            if z == nodata:
                continue
            n += 1
            negative += f < 0 or t < 0
            worst = max(worst, abs(t - f - days * m))
    # The grids carry six significant digits.
    check(n > 1000 and negative == 0 and worst <= 1e-3,
          "pre-spin-up: the degree days of %d cells are not negative and add up to their mean "
          "temperature (largest difference %.3g K d)" % (n, worst))


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--bindir", required=True)
    ap.add_argument("--runner", default="serial", choices=sorted(PROGRAMS))
    ap.add_argument("--np", type=int, default=1)
    ap.add_argument("--regenerate", action="store_true")
    a = ap.parse_args()
    # At one process a distributed program holds every cell as the threaded one does: the
    # September window (its month end, the state file and the routing included), its budget and
    # the restart try its transport, while the snowy window and the variants of the basin
    # (pre-spin-up, silting-up, layered snow, surface routing, assimilation, superposition) run
    # with threads and at two and three processes, where they can differ. The snowy window
    # passes the same exchanges at one process as the September one: only its physics differs,
    # and that is the threaded run's.
    variants = a.runner == "serial" or a.np > 1 or a.regenerate
    if variants:
        prespinup_run(a)
    for name, first, last, outputs, expected in WINDOWS:
        if not variants and name != "september":
            continue
        print("window:", name)
        if variants:
            silting_up_window(a, name, first, last)
        if variants and name == "snow":
            layered_snow_window(a, first, last)
        if variants and name == "september":
            surface_routing_window(a, first, last)
            if not a.regenerate:
                branched_state_check(a, first, last)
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
                    interception_balance(d, glacier_shares(d))
                    soil_check(d, glacier_cells=True)
                    glacier_check(d)
                    groundwater_check(d)
                    lake_check(d, 72, ["09"])
                else:
                    snow_plausibility(d)
                    lake_check(d, 192, ["02"])
                heat_check(d)
                window_budget(a, d, first, last, what + ", " + name + " window")
            if name == "september" and variants:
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
            if name == "september":
                with tempfile.TemporaryDirectory() as d4:
                    if not FAILURES:
                        check_restart(a.bindir, a.runner, a.np, d, d4, first, last)
    if a.regenerate:
        return
    check_budgets()
    print("%d passed, %d failed" % (0 if FAILURES else 1, len(FAILURES)))
    sys.exit(1 if FAILURES else 0)


if __name__ == "__main__":
    main()
