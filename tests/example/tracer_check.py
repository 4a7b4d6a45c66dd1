#!/usr/bin/python3
"""One amount-held tracer through the example basin (examples/) with the groundwater flow model:
rain (the soil model's input) at 3, the soil at the start at 1, the groundwater at 2.

    tracer_check.py --bindir <build> --layers     three days, 28 to 30 September, with a second
                                                  aquifer layer below the first (18 m thick,
                                                  storage coefficient 0.1, leakage coefficient
                                                  1e-6 1/s between the layers): every value of
                                                  the aquifer's tracer grids, layer by layer, at
                                                  every step, of the soil's layers at the run end
                                                  and of the soil's runoff (the basin's mean per
                                                  step) lies within [1, 3].

    tracer_check.py --bindir <build> --month      September with the example's one aquifer
                                                  layer and the tracer "evaporating" (leaving with
                                                  the evapotranspiration, which would otherwise
                                                  concentrate it above its inputs), at 8 threads:
                                                  the same ranges at the run end (the runoff at
                                                  every step); and over 21 to 30 September every
                                                  tracer output (statistics, grids, stacks) the
                                                  same to the bit at 1 and 8 threads and at 1 to
                                                  3 processes of both MPI programs.
                                                  The aquifer's tracer budget over the month:
                                                  the change of its tracer (concentration x
                                                  the water it mixes in, cell by cell) from
                                                  the end of the first hour to the month's end
                                                  against what the soil's recharge brought and
                                                  the water given to the column and the surface
                                                  took (no3aqex), less what crossed the fixed-
                                                  head cells (gwhead_no3_boundary), within 1e-9
                                                  relative (8-byte grids; a one-hour run gives
                                                  the first hour's values).

    tracer_check.py --bindir <build> --glaciers   three tracers at 1 in every source with the
                                                  glaciers, the lake and the groundwater flow
                                                  over 21 September to 20 October, across the
                                                  glaciers' yearly change of area: each one's
                                                  whole basin budget on the water's area basis
                                                  within 1e-8 of its input (glacier_budget); and
                                                  over 29 September to 1 October the tracer
                                                  outputs the same to the bit at 1 and 8 threads
                                                  and at 1 to 3 processes of both MPI programs
                                                  (--budget-only: the budget alone).

    tracer_check.py --bindir <build> --glacier-growth
                                                  the same with growing glaciers over 21
                                                  September to 1 October (glacier_growth):
                                                  what the snow cover and interception give the
                                                  ice at the yearly change booked ("snic",
                                                  "inic"), every budget within 1e-8.

    tracer_check.py --bindir <build> --canopy     the same three tracers with the canopy snow
                                                  model above the snow (the interception model
                                                  first) over 24 February to 3 March, snowy,
                                                  with the glaciers, the lake and the
                                                  groundwater flow: each one's whole basin
                                                  budget within 1e-8 of its input; and over 26
                                                  to 28 February the tracer outputs the same
                                                  to the bit at 1 and 8 threads and at 1 to 3
                                                  processes of both MPI programs.

    tracer_check.py --bindir <build> --irrigation the same three tracers with irrigation from
                                                  the river over 1 to 10 July, with the
                                                  glaciers, the lake and the groundwater flow:
                                                  each one's whole basin budget within 1e-8 of
                                                  its input.

    tracer_check.py --bindir <build> --irrigation-groundwater   the same with the fields
                                                  pumped from the groundwater (origin 1).

    tracer_check.py --bindir <build> --layered    the same three tracers under the layered
                                                  snow model (the interception below the snow)
                                                  over 24 February to 3 March with the
                                                  glaciers, the lake and the groundwater flow:
                                                  each one's whole basin budget, the pack's
                                                  tracer ("<name>lsnow") as the snow's, within
                                                  1e-8 of its input; and over 26 to 28 February
                                                  the tracer outputs the same to the bit at 1
                                                  and 8 threads and at 1 to 3 processes of both
                                                  MPI programs.

A concentration made by mixing waters of concentrations 1 to 3 can only lie between 1 and 3;
a value outside is tracer made or lost somewhere. Only water of that range enters: the runs
exchange no water with the rivers (their water carries no tracer concentration into the soil;
besides, tracers with the link-order re-infiltration of interaction 2 end the run with 1150),
and have no glaciers (their melt carries none) and no lake (the reservoir's water, whose tracer
starts at 0, fills the lake cells' pond). The soil's ponding stays on.
"""

import argparse
import glob
import numpy
import os
import re
import shutil
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
import example_check  # noqa: E402  (short_control, BASIN, TOP)
sys.path.insert(0, os.path.join(example_check.TOP, "examples"))
import make_variants  # noqa: E402  (the variants' changes)

LOW, HIGH = 1.0, 3.0
TRACER = ("no3 non_radioactive non_evaporating min_conc = 0 max_conc = 100 mg/l soilini = 1 "
          "gwini = 2 statcode = 1001 gridcode = 2 path = ./ statext = sta gridext = asc\n")
SECOND_LAYER = [
    "$data//aquifer.asc aquifer_thickness_2 fillcode = 0 readcode = 0 defaultValue = 18\n",
    "$data//aquifer.asc gw_k_x_2 fillcode = 0 readcode = 0 defaultValue = 1e-4\n",
    "$data//aquifer.asc gw_k_y_2 fillcode = 0 readcode = 0 defaultValue = 1e-4\n",
    "$data//aquifer.asc gw_storage_coeff_2 fillcode = 0 readcode = 0 defaultValue = 0.1\n",
    "$data//aquifer.asc gw_boundary_fix_h_2 fillcode = 0 readcode = 0 defaultValue = -9999\n",
    "$data//aquifer.asc gw_boundary_fix_q_2 fillcode = 0 readcode = 0 defaultValue = -9999\n",
    "$data//aquifer.asc gw_kolmation_1 fillcode = 0 readcode = 0 defaultValue = 1e-6\n",
]


def replace(text, old, new):
    if old not in text:
        sys.exit("examples/basin/control.txt: %r is not there" % old)
    return text.replace(old, new, 1)


def control(first, last, layers, gridcode=2, evaporating=False):
    """The example's control file over the days first to last with the tracer (its grids written
    at every step) and, when layers is set, the second aquifer layer."""
    with open(os.path.join(example_check.BASIN, "control.txt")) as f:
        text = example_check.short_control(f.read(), first, last)
    # Only water of the inputs' range: no exchange with the rivers (the river water carries no
    # tracer concentration into the soil; tracers beside the link-order re-infiltration of
    # interaction 2 end the run with 1150 anyway) and no glaciers (their melt carries none).
    text = replace(text, "2       surface water interaction 2:", "0       surface water interaction 0:")
    text = example_check.without_glaciers(text)
    # No lake: the reservoir's water (its tracer starts at 0) fills the lake cells' pond. The
    # soil's ponding stays on.
    text = replace(text, "[lake_model]\n1       switched on", "[lake_model]\n0       switched off")
    text = replace(text, "[substance_transport]\n0   tracers\n",
                   "[substance_transport]\n1   tracers\n"
                   + TRACER.replace("gridcode = 2", "gridcode = %d" % gridcode)
                   .replace("non_evaporating", "evaporating" if evaporating else "non_evaporating"))
    extra = ["$data//conc.asc concflux_tracer_1_input fillcode = 0 readcode = 0 "
             "defaultValue = 3\n"]
    if layers:
        extra += SECOND_LAYER
        text = replace(text, "1       aquifer layers\n", "2       aquifer layers\n")
        text = replace(text, "gwbal       balance of layer 1\n0           not written\n",
                       "gwbal       balance of layer 1\n0           not written\n"
                       "gwhead2     heads of layer 2, m\n0           not written\n"
                       "gwfx2       flow in x, m3/s\n0           not written\n"
                       "gwfy2       flow in y\n0           not written\n"
                       "gwbal2      balance of layer 2\n0           not written\n")
    count = int(re.search(r"\[standard_grids\]\n(\d+)\n", text).group(1))
    text = replace(text, "[standard_grids]\n%d\n" % count,
                   "[standard_grids]\n%d\n" % (count + len(extra)) + "".join(extra))
    return text


def make_folder(d, first, last, layers, gridcode=2, evaporating=False, doubles=False,
                hours=24):
    """The run folder; doubles: the grids written as 8-byte binary grids; hours: the last day
    ends at that hour."""
    for f in os.listdir(example_check.BASIN):
        if f.endswith(".asc"):
            shutil.copy(os.path.join(example_check.BASIN, f), d)
    text = control(first, last, layers, gridcode, evaporating)
    if doubles:
        text = replace(text, "WriteAsciiGrids = 1\n", "WriteAsciiGrids = 0\nWriteDoubleGrids = 1\n")
    if hours != 24:
        text = replace(text, "24      end hour\n", "%-8d end hour\n" % hours)
    with open(os.path.join(d, "control.txt"), "w") as f:
        f.write(text)
    os.mkdir(os.path.join(d, "out"))
    subprocess.run(["/usr/bin/python3", os.path.join(example_check.TOP, "examples",
                                                      "make_example.py"), "stations", d],
                   check=True)


def run(bindir, d, threads=2, runner="serial", np=1):
    exe = os.path.join(os.path.abspath(bindir), example_check.PROGRAMS[runner])
    cmd = [exe, "control.txt"]
    if runner != "serial":
        cmd = example_check.RUNNERS[runner] + [str(np)] + cmd
        if np > 1:
            with open(os.path.join(d, "MpiSpeedFactor.dat"), "w") as f:
                f.write("1\n")
    env = dict(os.environ, OMP_WAIT_POLICY="passive", OMP_NUM_THREADS=str(threads),
               OMPI_ALLOW_RUN_AS_ROOT="1", OMPI_ALLOW_RUN_AS_ROOT_CONFIRM="1")
    p = subprocess.run(cmd, cwd=d, env=env, stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                       timeout=900)
    out = p.stdout.decode("utf-8", "replace")
    if p.returncode != 0 or "FATAL" in out:
        print(out[-3000:])
        return False
    return True


def grid_values(path):
    """The values of a text grid (six header lines) other than its nodata value."""
    with open(path) as f:
        words = f.read().split()
    nodata = float(words[11])
    return [v for v in map(float, words[12:]) if v != nodata]


def read_stack(path):
    """Levels 0..L of every cell of a text stack (twelve name-value header lines) and its nodata."""
    with open(path) as f:
        words = f.read().split()
    levels = int(float(words[23])) + 1
    values = [float(v) for v in words[24:]]
    return [values[i:i + levels] for i in range(0, len(values), levels)], float(words[11])


# The example's soil layers (examples/basin/control.txt: "layers = 2 3 4; thickness = 0.1 0.2
# 0.3" for every soil), m.
DZ = [0.1] * 2 + [0.2] * 3 + [0.3] * 4


def soil_concentrations(out, amounts=True):
    """The soil's tracer concentration of every layer of every cell at the run end: the tracer
    stack holds amounts (mm x concentration; the water 1000 theta dz mm), or with amounts off
    (an evaporating tracer) the concentrations."""
    stamped = sorted(glob.glob(os.path.join(out, "no3u_*")))
    stack, nodata = read_stack(stamped[-1] if stamped else os.path.join(out, "no3unsat.asc"))
    theta, _ = read_stack(glob.glob(os.path.join(out, "theta*"))[0])
    values = []
    for a, th in zip(stack, theta):
        if a[1] == nodata:
            continue
        for k in range(1, len(DZ) + 1):
            water = 1000 * th[k] * DZ[k - 1]
            if water > 1e-6:
                values.append(a[k] / water if amounts else a[k])
    return values


def span(label, values, count, least, tolerance=1e-9):
    low, high = min(values, default=float("inf")), max(values, default=float("-inf"))
    ok = count >= least and LOW * (1 - tolerance) <= low and high <= HIGH * (1 + tolerance)
    print("%s tracer of the %s: %d grids, %.6g to %.6g"
          % ("ok  " if ok else "FAIL", label, count, low, high))
    return 0 if ok else 1


def range_check(out, layers, least=24, amounts=True):
    """Every written grid of the aquifer's tracer (no3<L>grou..., layer by layer), the
    soil's tracer in every layer at the run end and the soil's runoff concentration per step
    (no3unsat.sta, the basin's mean) within [LOW, HIGH]."""
    failed = 0
    for layer in range(1, layers + 1):
        paths = glob.glob(os.path.join(out, "no3%dgrou*" % layer))
        values = [v for path in paths for v in grid_values(path)]
        failed += span("aquifer layer %d" % layer, values, len(paths), least)
    # The text stacks hold six significant digits: amount / water within 1e-5.
    failed += span("soil layers at the run end", soil_concentrations(out, amounts), 1, 1, 1e-5)
    return failed + runoff_range(out)


def runoff_range(out):
    """The soil's runoff concentration per step (no3unsat.sta, the basin's mean) within [LOW,
    HIGH], over a day at least."""
    with open(os.path.join(out, "no3unsat.sta")) as f:
        runoff = [float(line.split()[4]) for line in f if line[:4].isdigit()]
    return span("soil's runoff (basin mean per step)", runoff, len(runoff), 24)


def double_grid(path):
    """An 8-byte binary grid: its values, nodata as NaN (the header's 12 values: columns, rows,
    corner, cell size, nodata and six statistics)."""
    a = numpy.fromfile(path, dtype="<f8")
    cells = int(a[0]) * int(a[1])
    if a.size != 12 + cells:
        sys.exit("%s: not an 8-byte grid" % path)
    g = a[12:]
    return numpy.where(g == a[5], numpy.nan, g)


def aquifer_terms(out):
    """The aquifer's tracer (concentration x its water, mm x concentration summed over the
    cells, which all have one area), the tracer the soil exchanged with it and the tracer across
    the fixed-head cells since the run's start."""
    conc = double_grid(os.path.join(out, "no31grou.asc"))
    water = double_grid(os.path.join(out, "gwhead_tracer_water"))
    exchanged = double_grid(os.path.join(out, "no3aqex.asc"))
    crossed = double_grid(os.path.join(out, "gwhead_no3_boundary"))
    return (float(numpy.nansum(conc * water)), float(numpy.nansum(exchanged)),
            float(numpy.nansum(crossed)))


# The runs the budgets below draw on: September and its first hour at 8 threads, in 8-byte grids,
# with the storages' water written at the run end (land_control); one pair serves the aquifer's,
# the land's and the routing's budgets.
BUDGET_RUNS = ("budget_first_hour", "budget_month")


def budget_runs(bindir, work):
    """The runs of BUDGET_RUNS in work; False after a failed one."""
    for name, hours in zip(BUDGET_RUNS, (1, 24)):
        d = os.path.join(work, name)
        os.mkdir(d)
        make_folder(d, (1, 9), (1 if hours == 1 else 30, 9), False, 3, True, doubles=True,
                    hours=hours)
        land_control(d)
        if not run(bindir, d, 8):
            print("FAIL talvovzo64, 8 threads, %s: the run failed" % name)
            return False
    return True


def aquifer_budget(work):
    """September in 8-byte grids and its first hour: the aquifer's tracer at the month's end less
    at the first hour's end equals the exchange with the soil less the tracer across the fixed
    heads over the same time (no decay, one layer, no river or lake exchange)."""
    terms = [aquifer_terms(os.path.join(work, name, "out")) for name in BUDGET_RUNS]
    (s0, x0, b0), (s1, x1, b1) = terms
    residual = (s1 - s0) - (x1 - x0) + (b1 - b0)
    ok = abs(residual) <= 1e-9 * s1 and b1 - b0 > 0 and abs(x1 - x0) > 0
    print("%s aquifer's tracer over September: change %.10g = soil exchange %.10g - fixed heads "
          "%.10g (residual %.3g, %.3g relative)"
          % ("ok  " if ok else "FAIL", s1 - s0, x1 - x0, b1 - b0, residual, residual / s1))
    return 0 if ok else 1


# The basin's totals of the LAND and ROUTE budgets, for the whole basin's budget.
BASIN = {}


# --- LAND: the tracer's budget of the land, cell by cell ------------------------------------------

def double_stack(path):
    """An 8-byte binary stack: per cell the levels 0..n (rows of cells x levels), nodata as NaN."""
    a = numpy.fromfile(path, dtype="<f8")
    cells, levels = int(a[0]) * int(a[1]), int(a[11]) + 1
    if a.size != 12 + cells * levels:
        sys.exit("%s: not an 8-byte stack" % path)
    s = a[12:].reshape(cells, levels)
    return numpy.where(s == a[5], numpy.nan, s)


def land_terms(out):
    """Per cell (mm x concentration over the cell, NaN outside the basin): the tracer the land
    holds (interception, snow, the soil's layers and surface water, the aquifer) and the run sums
    since the run's start: the precipitation's tracer in, what left with the evaporating water
    (interception, snow, soil), what the soil handed on as runoff to the flow-time zones and the
    routing, what it gave the aquifer (no3aqex) and what crossed the aquifer's fixed heads. The
    tracer is "evaporating": every storage holds a concentration, its amount is the
    concentration x the storage's water. A stable tracer: no decay."""
    o = lambda name: os.path.join(out, name)
    conc = double_stack(o("no3unsat.asc"))
    water = 1000 * double_stack(o("theta"))[:, 1:] * numpy.array(DZ)
    held = {
        "interception": double_grid(o("no3inter.asc")) * double_grid(o("is.grd")),
        "snow": double_grid(o("no3snow_.asc")) * (double_grid(o("snow_solid.grd"))
                                                  + double_grid(o("snow_liquid.grd"))),
        "soil layers": numpy.sum(conc[:, 1:] * water, axis=1),
        "surface water": conc[:, 0] * double_grid(o("pond")),
        "aquifer": double_grid(o("no31grou.asc")) * double_grid(o("gwhead_tracer_water")),
    }
    sums = {
        "in": double_grid(o("no3snin.asc")),
        "evapotranspiration": (double_grid(o("no3snet.asc")) + double_grid(o("no3inet.asc"))
                               + double_grid(o("no3soet.asc"))),
        "runoff handed on": double_grid(o("no3soro.asc")),
        "to the aquifer": double_grid(o("no3aqex.asc")),
        "fixed heads": double_grid(o("gwhead_no3_boundary")),
    }
    return held, sums


def land_control(d):
    """The run's control file with the storages' water written at the run end (8 bytes)."""
    path = os.path.join(d, "control.txt")
    with open(path) as f:
        text = f.read()
    for name in ("is.grd      interception storage grid\n", "snow_solid.grd      solid snow "
                 "storage, mm\n", "snow_liquid.grd     liquid water in the snow, mm\n"):
        text = replace(text, name + "0", name + "3")
    with open(path, "w") as f:
        f.write(text)


def land_budget(work):
    """September and its first hour (8-byte grids), from the first hour's end to the month's end.
    Per cell, above the aquifer (whose water and tracer also flow from cell to cell): the change
    of the tracer in interception, snow and the soil (layers and surface water) equals the
    precipitation's tracer less what left with the evaporating water, as runoff handed on and
    into the aquifer, within 1e-9 of the cell's input. Over the basin, with the aquifer: the
    change of all the land holds equals the input less evapotranspiration, runoff handed on and
    the tracer across the fixed heads, within 1e-9 of the input."""
    terms = [land_terms(os.path.join(work, name, "out")) for name in BUDGET_RUNS]
    (h0, s0), (h1, s1) = terms
    change = {k: h1[k] - h0[k] for k in h1}
    flux = {k: s1[k] - s0[k] for k in s1}
    total = lambda v: float(numpy.nansum(v))
    column = sum(v for k, v in change.items() if k != "aquifer")
    out = flux["evapotranspiration"] + flux["runoff handed on"]
    residual = column - (flux["in"] - out - flux["to the aquifer"])
    worst = float(numpy.nanmax(numpy.abs(residual) / numpy.abs(flux["in"])))
    cells = int(numpy.isfinite(residual).sum())
    basin = total(column + change["aquifer"]) - total(flux["in"] - out - flux["fixed heads"])
    ok = (cells > 2000 and worst <= 1e-9 and abs(basin) <= 1e-9 * total(flux["in"])
          and all(total(numpy.abs(v)) > 0 for v in flux.values()))
    cell_m3 = cell_area() / 1000.0  # mm x conc over a cell to m3 x conc
    BASIN["land"] = {"in": total(flux["in"]) * cell_m3,
                     "evapotranspiration": total(flux["evapotranspiration"]) * cell_m3,
                     "fixed heads": total(flux["fixed heads"]) * cell_m3,
                     "runoff handed on": total(flux["runoff handed on"]) * cell_m3,
                     "change": total(column + change["aquifer"]) * cell_m3}
    print("%s land's tracer over September, per cell above the aquifer (%d cells): at most %.3g "
          "of the cell's input off" % ("ok  " if ok else "FAIL", cells, worst))
    print("     over the basin: change %.10g (%s) = %s; residual %.3g (%.3g of the input)"
          % (total(column + change["aquifer"]),
             ", ".join("%s %.10g" % (k, total(v)) for k, v in change.items()),
             " - ".join("%s %.10g" % (k, total(v)) for k, v in flux.items()
                        if k != "to the aquifer"), basin, basin / total(flux["in"])))
    return 0 if ok else 1


# --- ROUTE: the tracer's way from the soil columns' runoff to the outlets ----------------------

def route_table(path):
    """A tracer budget file of the soil model's zones (no3zbudget.sta) or of the routing
    (no3rbudget.sta): per sub-basin or routing element (its TG code) the row of its values."""
    with open(path) as f:
        rows = [line.split() for line in f if line[:1].isdigit()]
    return {int(r[0]): [float(v) for v in r[1:]] for r in rows}


def cell_area():
    """The example's cell area in m2 (its zone grid's cell size squared)."""
    with open(os.path.join(example_check.BASIN, "zones.asc")) as f:
        words = f.read().split()
    return float(dict(zip(words[0:12:2], words[1:12:2]))["cellsize"]) ** 2


def zone_areas():
    """The sub-basins' areas in km2 from the example's zone grid (cells x cell size squared)."""
    with open(os.path.join(example_check.BASIN, "zones.asc")) as f:
        words = f.read().split()
    header = dict(zip(words[0:12:2], words[1:12:2]))
    cell = float(header["cellsize"])
    nodata = float(header["NODATA_value"])
    areas = {}
    for v in map(float, words[12:]):
        if v != nodata:
            areas[int(v)] = areas.get(int(v), 0.0) + cell * cell / 1e6
    return areas


def route_budget(work):
    """The tracer from the soil columns' runoff to the outlets over September (from the end of
    the first hour, the runs of BUDGET_RUNS): what the soil handed on into the flow-travel-
    time zones (their inflow into the linear storages plus the change of what the zones hold;
    no3zbudget.sta, mm x concentration over the sub-basin, x its area) equals the change of the
    tracer in the zones, the linear storages (h / (1 - h) x outflow x concentration), the channels
    and the reservoir, plus what left at the outlet and what the abstraction took (no3rbudget.sta,
    m3 x concentration), within 1e-6 relative. The soil's runoff handed to the routing and the
    routing's input (the outlets' own runoff) must agree on the way."""
    areas = zone_areas()
    tables = []
    for name in BUDGET_RUNS:
        out = os.path.join(work, name, "out")
        try:
            tables.append((route_table(os.path.join(out, "no3zbudget.sta")),
                           route_table(os.path.join(out, "no3rbudget.sta"))))
        except OSError as e:
            print("FAIL ROUTE tracer budget: %s" % e)
            return 1
    (z0, r0), (z1, r1) = tables
    failed = 0
    handed = held = to_routing = 0.0
    for code in sorted(z1):
        m3 = areas[code] * 1000.0  # mm over the sub-basin to m3
        d = [b - a for a, b in zip(z0[code], z1[code])]
        # to_linear_storages, in_zones, in_linear_storages, baseflow, to_routing
        handed += (d[0] + d[1] + d[3]) * m3
        held += (d[1] + d[2]) * m3
        to_routing += d[4] * m3
        # The linear storages: what reached them and the baseflow = their change + Qg.
        residual = d[0] + d[3] - d[2] - d[4]
        ok = abs(residual) <= 1e-9 * max(abs(d[0]), 1e-300)
        failed += 0 if ok else 1
        print("%s ROUTE sub-basin %d, linear storages: in %.10g + baseflow %.10g = change %.10g"
              " + to the routing %.10g (residual %.3g)"
              % ("ok  " if ok else "FAIL", code, d[0], d[3], d[2], d[4], residual))
    # own_runoff, channels_in, outflow, taken, in_channels, in_reservoirs
    own = sum(r1[e][0] - r0[e][0] for e in r1)
    passed_on = sum(r1[e][1] - r0[e][1] for e in r1)
    outflow = sum(r1[e][2] - r0[e][2] for e in r1)
    taken = sum(r1[e][3] - r0[e][3] for e in r1)
    channels = sum(r1[e][4] - r0[e][4] for e in r1)
    reservoirs = sum(r1[e][5] - r0[e][5] for e in r1)
    # The outflow of an element that another's channel takes in stays in the routing.
    outlets = outflow - passed_on
    ok = abs(own - to_routing) <= 1e-8 * own
    failed += 0 if ok else 1
    print("%s ROUTE soil's runoff to the routing %.10g m3 x conc = the outlets' own runoff %.10g"
          % ("ok  " if ok else "FAIL", to_routing, own))
    residual = handed - (held + channels + reservoirs + outlets + taken)
    ok = (abs(residual) <= 1e-6 * handed and outlets > 0 and taken > 0 and channels != 0
          and reservoirs != 0)
    failed += 0 if ok else 1
    BASIN["route"] = {"handed": handed, "change": held + channels + reservoirs,
                      "outlets": outlets, "taken": taken}
    print("%s ROUTE tracer over September: handed on by the soil %.10g = change in zones and "
          "linear storages %.10g + channels %.10g + reservoir %.10g + outlet %.10g + abstracted "
          "%.10g (m3 x conc; residual %.3g, %.3g relative)"
          % ("ok  " if ok else "FAIL", handed, held, channels, reservoirs, outlets, taken,
             residual, residual / handed))
    return failed


def basin_budget():
    """The whole basin over September, from the LAND and ROUTE budgets (m3 x concentration):
    the precipitation's tracer less what left with evapotranspiration and across the aquifer's
    fixed heads equals the change of what the land, the zones, the linear storages, the channels
    and the reservoir hold, plus what left at the outlet and what the abstraction took, within
    1e-6 of the input. The runoff the columns handed on (LAND) and what the zones received
    (ROUTE) must agree on the way."""
    if "land" not in BASIN or "route" not in BASIN:
        print("FAIL basin's tracer budget: the land's or the routing's terms are missing")
        return 1
    land, route = BASIN["land"], BASIN["route"]
    seam = land["runoff handed on"] - route["handed"]
    residual = (land["in"] - land["evapotranspiration"] - land["fixed heads"]
                - (land["change"] + route["change"] + route["outlets"] + route["taken"]))
    ok = (abs(seam) <= 1e-9 * route["handed"] and abs(residual) <= 1e-6 * land["in"])
    print("%s basin's tracer over September: in %.10g - evapotranspiration %.10g - fixed heads "
          "%.10g = change on the land %.10g + in the zones, storages, channels and reservoir "
          "%.10g + outlet %.10g + abstracted %.10g (m3 x conc; residual %.3g, %.3g of the input; "
          "runoff handed on %.10g by the columns, %.10g into the zones)"
          % ("ok  " if ok else "FAIL", land["in"], land["evapotranspiration"],
             land["fixed heads"], land["change"], route["change"], route["outlets"],
             route["taken"], residual, residual / land["in"], land["runoff handed on"],
             route["handed"]))
    return 0 if ok else 1


def tracer_outputs(out):
    """The tracer's outputs of a run: its statistics files and its grids and stacks."""
    return sorted(n for n in os.listdir(out) if n.startswith("no3"))


def identical(reference, other, what, outputs=tracer_outputs, least=5):
    names = outputs(reference)
    differ = [n for n in names if not os.path.exists(os.path.join(other, n))
              or open(os.path.join(reference, n), "rb").read()
              != open(os.path.join(other, n), "rb").read()]
    ok = len(names) >= least and not differ
    print("%s %s: %d tracer outputs the same to the bit as at 1 thread%s"
          % ("ok  " if ok else "FAIL", what, len(names),
             " (differ: %s)" % ", ".join(differ[:5]) if differ else ""))
    return 0 if ok else 1


# The window of the runs compared to the bit: 21 to 30 September, from the same cold start, holds
# the month's four heaviest rains (26, 28.8, 14.9 and 13.9 mm a day at the outlet's station on
# the 21st, 23rd, 29th and 30th): ponding, direct runoff, macropores, the rising groundwater
# and the recharge all carry the tracer, as over the month, and the per-step statistics and the
# run-end grids and stacks take every order-dependent sum of those paths. The first twenty days
# add dry spells only.
SAME_TO_THE_BIT = ((21, 9), (30, 9))


def month_ranges(out):
    """The ranges of the September run of the budgets (8-byte grids and stacks at the run end):
    the aquifer's tracer, the soil's in every layer that holds water (the stack of an
    "evaporating" tracer holds concentrations) and the soil's runoff at every step."""
    aquifer = double_grid(os.path.join(out, "no31grou.asc"))
    failed = span("aquifer layer 1", aquifer[~numpy.isnan(aquifer)].tolist(), 1, 1)
    conc = double_stack(os.path.join(out, "no3unsat.asc"))[:, 1:]
    water = 1000 * double_stack(os.path.join(out, "theta"))[:, 1:] * numpy.array(DZ)
    # A layer with water but no concentration counts as out of range.
    soil = numpy.nan_to_num(conc[water > 1e-6], nan=-1.0)
    failed += span("soil layers at the run end", soil.tolist(), 1, 1)
    return failed + runoff_range(out)


def month(bindir, work):
    """September at 8 threads (the ranges and the budgets), and the window SAME_TO_THE_BIT at 1
    and 8 threads and at 1 to 3 processes of both MPI programs (the tracer outputs to the bit)."""
    failed = 0
    # The September run of the budgets writes its grids and stacks at the run end only (3).
    # Over a month the transpiration and soil evaporation would concentrate a tracer that stays
    # in the soil above its inputs: the tracer leaves with the evaporating water ("evaporating",
    # held as a concentration).
    if budget_runs(bindir, work):
        failed += month_ranges(os.path.join(work, BUDGET_RUNS[1], "out"))
        failed += aquifer_budget(work)
        failed += land_budget(work)
        failed += route_budget(work)
        failed += basin_budget()
    else:
        failed += 1
    window = "%d-%d September" % (SAME_TO_THE_BIT[0][0], SAME_TO_THE_BIT[1][0])
    return failed + same_everywhere(
        bindir, work, "", window,
        lambda d: make_folder(d, SAME_TO_THE_BIT[0], SAME_TO_THE_BIT[1], False, 3, True))


def same_everywhere(bindir, work, prefix, label, make, outputs=tracer_outputs, least=5):
    """Runs the folder make(d) builds at 1 and 8 threads and at 1 to 3 processes of both MPI
    programs: the outputs the same to the bit as at 1 thread. The number of failures."""
    failed = 0
    variants = [("serial", 1, 1), ("serial", 8, 1)] + [
        (runner, 1, np) for runner in ("ompi", "mpich") for np in (1, 2, 3)]
    reference = None
    for runner, threads, np in variants:
        what = "%s, %d thread(s), %d process(es), %s" % (example_check.PROGRAMS[runner], threads,
                                                         np, label)
        d = os.path.join(work, "%s%s_%d_%d" % (prefix, runner, threads, np))
        os.mkdir(d)
        make(d)
        if not run(bindir, d, threads, runner, np):
            print("FAIL %s: the run failed" % what)
            failed += 1
            continue
        out = os.path.join(d, "out")
        if reference is None:
            reference = out
        else:
            failed += identical(reference, out, what, outputs, least)
    return failed


# --- Three tracers at 1 in every source: one meaning for every stored value -----------------------

# One tracer of each kind, at 1 in the rain, the soil, the aquifer and the lake ("C0"); the third
# decays with a half-life of HALF_LIFE days and leaves with the evaporating water like the first.
HALF_LIFE = 50.0
KINDS = (("eva", "non_radioactive evaporating"), ("non", "non_radioactive non_evaporating"),
         ("dec", "radioactive half_time = %g d evaporating" % HALF_LIFE))


def with_tracers(text, kinds=KINDS, ini=1.0, rain=1.0, path="./", min_conc=0):
    """The example's control text with the tracers of kinds, all starting at ini in the soil, the
    aquifer and the lake and coming at rain with the precipitation, their grids and stacks
    written at the run end (grid code 3) under path; min_conc: their table's lowest value."""
    if "C0 = " in text:  # the reservoirs' initial concentrations (the example's lake)
        text = replace(text, "C0 = 0 0 0 0 0 0 0 0 0",
                       "C0 = " + " ".join(["%g" % ini] * len(kinds) + ["0"] * (9 - len(kinds))))
    lines = ["%s %s min_conc = %g max_conc = 100 mg/l soilini = %g gwini = %g statcode = 1001 "
             "gridcode = 3 path = %s statext = sta gridext = asc\n"
             % (name, kind, min_conc, ini, ini, path) for name, kind in kinds]
    text = replace(text, "[substance_transport]\n0   tracers\n",
                   "[substance_transport]\n%d   tracers\n" % len(kinds) + "".join(lines))
    extra = ["$data//conc.asc concflux_tracer_%d_input fillcode = 0 readcode = 0 "
             "defaultValue = %g\n" % (t, rain) for t in range(1, len(kinds) + 1)]
    count = int(re.search(r"\[standard_grids\]\n(\d+)\n", text).group(1))
    return replace(text, "[standard_grids]\n%d\n" % count,
                   "[standard_grids]\n%d\n" % (count + len(extra)) + "".join(extra))


def kinds_folder(d, first, last, hours, swi, lake, ini=1.0, rain=1.0, kinds=KINDS,
                 glaciers=False, variant=None):
    """The run folder of the example over the days first to last (the last ending at hours) with
    the tracers of kinds, all starting at ini in the soil, the aquifer and the lake and coming at
    rain with the precipitation, surface water interaction swi, the lake on or off, the glaciers
    on or off, the grids and stacks as 8-byte grids at the run end (3), the storages' water among
    them (and the glacier share, "glaciers.asc", which the example writes at the run end);
    variant: a variant's change of the control text (make_variants), its period aside."""
    with open(os.path.join(example_check.BASIN, "control.txt")) as f:
        text = f.read()
    if variant:
        text = variant(text)
    text = example_check.short_control(text, first, last)
    text = replace(text, "2       surface water interaction 2:",
                   "%d       surface water interaction %d:" % (swi, swi))
    if not glaciers:
        text = example_check.without_glaciers(text)
    if not lake:
        text = replace(text, "[lake_model]\n1       switched on", "[lake_model]\n0       switched off")
    text = with_tracers(text, kinds, ini, rain)
    text = replace(text, "WriteAsciiGrids = 1\n", "WriteAsciiGrids = 0\nWriteDoubleGrids = 1\n")
    if hours != 24:
        text = replace(text, "24      end hour\n", "%-8d end hour\n" % hours)
    for f in os.listdir(example_check.BASIN):
        if f.endswith(".asc"):
            shutil.copy(os.path.join(example_check.BASIN, f), d)
    with open(os.path.join(d, "control.txt"), "w") as f:
        f.write(text)
    land_control(d)
    os.mkdir(os.path.join(d, "out"))
    subprocess.run(["/usr/bin/python3", os.path.join(example_check.TOP, "examples",
                                                      "make_example.py"), "stations", d],
                   check=True)


def stored_concentrations(out, name, amounts):
    """Per store the concentrations an 8-byte run-end output of tracer name holds where there is
    water: the soil's layers and its surface water (the stack holds amounts, mm x concentration,
    when amounts is set), the aquifer, interception and snow."""
    o = lambda f: os.path.join(out, f)
    stack = double_stack(o(name + "unsat.asc"))
    water = numpy.concatenate([double_grid(o("pond"))[:, None],
                               1000 * double_stack(o("theta"))[:, 1:] * numpy.array(DZ)], axis=1)
    wet = numpy.nan_to_num(water) > 1e-6
    conc = stack / numpy.where(wet, water, 1.0) if amounts else stack
    stores = {"soil layers": conc[:, 1:][wet[:, 1:]], "surface water": conc[:, 0][wet[:, 0]],
              "aquifer": double_grid(o(name + "1grou.asc"))}
    snow = double_grid(o("snow_solid.grd")) + double_grid(o("snow_liquid.grd"))
    for key, grid, held in (("interception", "inter", double_grid(o("is.grd"))),
                            ("snow", "snow_", snow)):
        values = double_grid(o(name + grid + ".asc"))
        stores[key] = values[numpy.nan_to_num(held) > 1e-6]
    return {k: v[~numpy.isnan(v)] for k, v in stores.items()}


def reservoir_concentrations(out, count):
    """The lake's tracer concentrations at every step (the last count columns of
    reservoir_1.txt, six digits)."""
    with open(os.path.join(out, "reservoir_1.txt")) as f:
        rows = [line.split("\t") for line in f if line[:1].strip().isdigit()]
    return numpy.array([[float(v) for v in r[-count:]] for r in rows])


def within(label, values, low, high, least=1):
    ok = len(values) >= least and (len(values) == 0 or (values.min() >= low
                                                          and values.max() <= high))
    print("%s %s: %d values %s (allowed %.12g to %.12g)"
          % ("ok  " if ok else "FAIL", label, len(values),
             "%.12g to %.12g" % (values.min(), values.max()) if len(values) else "-", low, high))
    return 0 if ok else 1


def lake(bindir, work):
    """The lake with one tracer of each kind at 1 in every source, 1 September 01:00 to 06:00,
    surface water interaction 1. The evaporating tracer: the lake (every step, the reservoir
    file's six digits), its cells' surface water and every store with water (soil layers,
    surface water, aquifer, interception, snow) hold 1 within 1e-9. The decaying one: every such
    value lies between the law 2^(-t / half-life) of water that came at the start and 1 (the
    rain comes at 1). The non-evaporating one, which stays behind when water evaporates: the lake
    and its cells within [1, 1.001] (the little evaporation of a night)."""
    d = os.path.join(work, "lake")
    os.mkdir(d)
    hours = 6
    kinds_folder(d, (1, 9), (1, 9), hours, 1, True)
    if not run(bindir, d, 4):
        print("FAIL talvovzo64, the lake run failed")
        return 1
    out = os.path.join(d, "out")
    failed = 0
    lakes = reservoir_concentrations(out, len(KINDS))
    pond = double_grid(os.path.join(out, "pond"))
    with open(os.path.join(example_check.BASIN, "lake_codes.asc")) as f:
        on_lake = numpy.array([float(v) for v in f.read().split()[12:]]) == 1
    for t, (name, kind) in enumerate(KINDS):
        amounts = "non_evaporating" in kind
        if amounts:
            low, high = 1.0, 1.001
        elif "radioactive half" in kind:
            low, high = 2 ** (-hours / 24.0 / HALF_LIFE), 1.0
        else:
            low, high = 1.0, 1.0
        label = "%s (%s)" % (name, kind)
        # Six digits in the reservoir file; its first row is the first step's end.
        first = 2 ** (-1 / 24.0 / HALF_LIFE) if "radioactive half" in kind else low
        failed += within(label + ", lake at every step (reservoir_1.txt)", lakes[:, t],
                         low * (1 - 1e-5), high * (1 + 1e-5), hours)
        failed += within(label + ", lake after the first step", lakes[:1, t],
                         first * (1 - 1e-5), high * (1 + 1e-5))
        cells = double_stack(os.path.join(out, name + "unsat.asc"))[:, 0][on_lake]
        cells = cells / pond[on_lake] if amounts else cells
        failed += within(label + ", lake cells' surface water", cells, low * (1 - 1e-9),
                         high * (1 + 1e-9), 9)
        if amounts:
            continue
        for what, values in stored_concentrations(out, name, amounts).items():
            failed += within("%s, %s" % (label, what), values, low * (1 - 1e-9),
                             high * (1 + 1e-9), 1 if what in ("soil layers", "aquifer") else 0)
    return failed


def decay_law(bindir, work):
    """An evaporating tracer with a half-life of 5 days, none in the rain, starting at 1 in the
    soil and the aquifer, groundwater flow on, 1 September: at the day's end no store holds more
    than the law 2^(-1 / 5) (within 1e-12), and water that met no other water since the start
    holds the law itself: the largest value of the soil layers and every value of the aquifer
    lie on it within 1e-12 (decay too fast fails as well as too slow)."""
    d = os.path.join(work, "decay_law")
    os.mkdir(d)
    kinds_folder(d, (1, 9), (1, 9), 24, 0, False, 1.0, 0.0,
                 (("dec", "radioactive half_time = 5 d evaporating"),))
    if not run(bindir, d, 4):
        print("FAIL talvovzo64, the decay-law run failed")
        return 1
    law = 2 ** (-1 / 5.0)
    failed = 0
    for what, values in stored_concentrations(os.path.join(d, "out"), "dec", False).items():
        above = int((values > law * (1 + 1e-12)).sum())
        failed += within("%s, %d above the law" % (what, above), values, 0.0, law * (1 + 1e-12),
                         1 if what in ("soil layers", "aquifer") else 0)
        failed += decay_law_met(what, values, law)
    return failed


def decay_law_met(what, values, law):
    """The lower side of the decay law: the soil layers' largest value and every aquifer value
    (water that met none of the rain's) equal the law within 1e-12. Other stores pass."""
    if what == "soil layers":
        values = numpy.array([values.max()]) if len(values) else values
    elif what != "aquifer":
        return 0
    return within("%s on the law" % (what if what == "aquifer" else "largest of the " + what),
                  values, law * (1 - 1e-12), law * (1 + 1e-12))


# The window of the three kinds compared to the bit: 21 to 22 September, the month's heaviest
# rain (26 mm a day at the outlet's station on the 21st): ponding, direct runoff, macropores, the
# rising groundwater, the river exchange and the lake carry the three tracers.
KINDS_WINDOW = ((21, 9), (22, 9))


def kinds_outputs(out):
    """The three tracers' outputs of a run: their statistics, grids, stacks and budgets, and the
    lake's file (its tracer columns)."""
    names = tuple(name for name, _ in KINDS)
    return sorted(n for n in os.listdir(out) if n.startswith(names) or n == "reservoir_1.txt")


def lake_cells():
    """The example's lake cells (its "lake_codes" grid, reservoir 1), in the grids' cell order."""
    with open(os.path.join(example_check.BASIN, "lake_codes.asc")) as f:
        return numpy.array([float(v) for v in f.read().split()[12:]]) == 1


def lake_state(out):
    """The lake's (reservoir 1's) volume, m3, and its tracers' concentrations after the run's
    last step, from the routing's section of the state file the run writes at its end
    (out/soil_state_0, 17 digits)."""
    with open(os.path.join(out, "soil_state_0")) as f:
        for line in f:
            if line.rstrip().endswith("(reservoir 1)"):
                values = [float(v) for v in line.split()[:-2]]
                return values[0], values[1:]
    sys.exit("%s: no line of reservoir 1" % os.path.join(out, "soil_state_0"))


def land_stores(out, name, amounts, lake=None):
    """The tracer name at the end of the run in out, per cell and per area of each store (mm x
    concentration): what interception and the snow cover hold, what the soil column holds (its
    layers and surface water) and the aquifer; with the lake on (lake: the tracer's number) the
    lake's correction in m3 x concentration: the lake's water is its cells' ponding water, but
    the "pond" grid and level 0 of the stack are written before the routing's last step moves the
    lake, so its wet cells' surface water is replaced by the lake's volume and concentration after
    that step, from the state file. Returns the grid reader too (0 for a file not written)."""
    o = lambda f: os.path.join(out, f)
    g = lambda f: numpy.nan_to_num(double_grid(o(f))) if os.path.exists(o(f)) else 0.0
    stack = numpy.nan_to_num(double_stack(o(name + "unsat.asc")))
    theta = numpy.nan_to_num(double_stack(o("theta")))
    water = numpy.concatenate([g("pond")[:, None], 1000 * theta[:, 1:] * numpy.array(DZ)], axis=1)
    cover = (g(name + "inter.asc") * (1.0 if amounts else g("is.grd"))
             + g(name + "snow_.asc") * (1.0 if amounts else g("snow_solid.grd")
                                          + g("snow_liquid.grd")))
    soil = numpy.sum(stack if amounts else stack * water, axis=1)
    aquifer = g(name + "1grou.asc") * g("gwhead_tracer_water")
    lake_term = 0.0
    if lake:
        # The lake's water is its wet cells' ponding water; a dry lake cell keeps what its level
        # 0 holds (a tracer held as an amount that its pond left behind).
        cells = lake_cells() & (water[:, 0] > 0)
        surface = stack[:, 0] if amounts else stack[:, 0] * water[:, 0]
        volume, conc = lake_state(out)
        lake_term = volume * conc[lake - 1] - float(numpy.sum(surface[cells])) * cell_area() / 1000
    return g, cover, soil, aquifer, lake_term


def kinds_land(out, name, amounts, lake=None):
    """Per cell (mm x concentration over the cell) the tracer name the land holds (interception,
    snow, the soil's layers and surface water, the aquifer) and its run sums since the run's
    start: the precipitation's tracer in, what left with evaporating water, what decayed (snow,
    interception, soil, aquifer) and what crossed the aquifer's fixed heads. amounts: the
    storages hold mm x concentration (not "evaporating"). lake: the tracer's number (1, 2, ...)
    with the lake on (land_stores)."""
    g, cover, soil, aquifer, lake_term = land_stores(out, name, amounts, lake)
    m3 = cell_area() / 1000.0
    total = float(numpy.sum(cover + soil + aquifer)) * m3 + lake_term
    sums = {"in": g(name + "snin.asc") + g(name + "inin.asc"),
            "evapotranspiration": g(name + "snet.asc") + g(name + "inet.asc") + g(name + "soet.asc"),
            "decay": g(name + "sndc.asc") + g(name + "indc.asc") + g(name + "sodc.asc")
            + g(name + "aqdc.asc"),
            "fixed heads": g("gwhead_%s_boundary" % name)}
    return total, {k: float(numpy.sum(v)) * m3 for k, v in sums.items()}


def kinds_route(out, name, lake):
    """The tracer name in the flow-travel-time zones and linear storages (zbudget), the channels
    and, without the lake, the reservoir (rbudget), m3 x concentration, and the routing's run
    sums: what left at the outlets, what the abstraction took and what decayed. The example's
    reservoir is its lake when the lake is on: its water is then its cells' ponding water, which
    the land holds."""
    areas = zone_areas()
    z = route_table(os.path.join(out, name + "zbudget.sta"))
    r = route_table(os.path.join(out, name + "rbudget.sta"))
    zones = sum((z[code][1] + z[code][2]) * areas[code] * 1000.0 for code in z)
    channels = sum(r[e][4] + (0.0 if lake else r[e][5]) for e in r)
    sums = {"outlets": sum(r[e][2] - r[e][1] for e in r), "taken": sum(r[e][3] for e in r),
            "decay": sum(r[e][6] for e in r)}
    return zones + channels, sums


def kinds_budget(first, last, lake, tolerance=1e-6):
    """The whole basin's tracer budget of each of the three tracers between the ends of the runs
    first and last (the same cold start): the precipitation's tracer less evapotranspiration,
    decay (land, aquifer, channels, reservoirs), the fixed heads, the outlets and the abstraction
    equals the change of every store, within tolerance (1e-6) of the input. lake: the runs had the
    lake on (its water and tracer after the last step from the state file, kinds_land)."""
    failed = 0
    for t, (name, kind) in enumerate(KINDS, 1):
        amounts = "non_evaporating" in kind
        (l0, s0), (l1, s1) = [kinds_land(os.path.join(d, "out"), name, amounts, lake and t)
                              for d in (first, last)]
        (r0, t0), (r1, t1) = [kinds_route(os.path.join(d, "out"), name, lake)
                              for d in (first, last)]
        flux = {k: s1[k] - s0[k] for k in s1}
        route = {k: t1[k] - t0[k] for k in t1}
        change = (l1 - l0) + (r1 - r0)
        residual = (flux["in"] - flux["evapotranspiration"] - flux["decay"] - flux["fixed heads"]
                    - route["decay"] - route["outlets"] - route["taken"]) - change
        ok = flux["in"] > 0 and abs(residual) <= tolerance * flux["in"]
        if "radioactive half" in kind:
            ok = ok and flux["decay"] > 0 and route["decay"] > 0
        print("%s %s (%s), whole basin: in %.10g - evapotranspiration %.10g - decay %.10g (land) "
              "%.10g (routing) - fixed heads %.10g - outlets %.10g - taken %.10g = change %.10g "
              "(residual %.3g, %.3g of the input)"
              % ("ok  " if ok else "FAIL", name, kind, flux["in"], flux["evapotranspiration"],
                 flux["decay"], route["decay"], flux["fixed heads"], route["outlets"],
                 route["taken"], change, residual, residual / max(flux["in"], 1e-300)))
        failed += 0 if ok else 1
    return failed


def kinds(bindir, work):
    """The example with surface water interaction 1 and the three tracers of KINDS over
    KINDS_WINDOW: with the lake and without it (the reservoir in its place, whose water decays
    in the routing) each tracer's whole basin budget, decay included, closes within 1e-6 of its
    input (kinds_budget); with the lake every tracer output is the same to the bit at 1 and 8
    threads and at 1 to 3 processes of both MPI programs."""
    failed = 0
    for lake in (False, True):
        # The budget: the window and its first hour, from the same cold start.
        runs = []
        for name, last, hours in (("first_hour", KINDS_WINDOW[0], 1),
                                  ("window", KINDS_WINDOW[1], 24)):
            d = os.path.join(work, "kinds_budget_%s%s" % ("lake_" if lake else "", name))
            os.mkdir(d)
            kinds_folder(d, KINDS_WINDOW[0], last, hours, 1, lake)
            if not run(bindir, d, 4):
                print("FAIL talvovzo64, the three tracers' budget run (%s%s) failed"
                      % (name, ", lake" if lake else ""))
                failed += 1
            runs.append(d)
        if not failed:
            print("the budget %s the lake:" % ("with" if lake else "without"))
            failed += kinds_budget(runs[0], runs[1], lake)
    return failed + same_everywhere(
        bindir, work, "kinds_", "three tracers with the lake",
        lambda d: kinds_folder(d, KINDS_WINDOW[0], KINDS_WINDOW[1], 24, 1, True), kinds_outputs,
        3 * 10)


# February from a cold start with the example's lake and surface water interaction 1: lake cells
# dry up and the ponds leave a tracer held as an amount behind.
LAKE_MONTH = ((1, 2), (28, 2))


def lake_month(bindir, work):
    """The three tracers of KINDS with the lake over LAKE_MONTH (its first hour and the month,
    from the same cold start): each one's whole basin budget, what the drying lake cells hold
    among it, within 1e-8 of its input (kinds_budget)."""
    runs = []
    for name, last, hours in (("first_hour", LAKE_MONTH[0], 1), ("month", LAKE_MONTH[1], 24)):
        d = os.path.join(work, "lake_month_" + name)
        os.mkdir(d)
        kinds_folder(d, LAKE_MONTH[0], last, hours, 1, True)
        if not run(bindir, d, 8):
            print("FAIL talvovzo64, the lake's month (%s) failed" % name)
            return 1
        runs.append(d)
    print("the lake's February:")
    return kinds_budget(runs[0], runs[1], True, 1e-8)


# --- Glaciers: the three tracers across the glaciers' yearly change of area ---------------------

# A month across the yearly evaluation at the end of 30 September (the glaciers' change of area):
# 21 September to 20 October (the rains of 21 to 23 September and of 18 and 19 October, dry in
# between), with the lake, the groundwater flow and the glaciers.
GLACIER_MONTH = ((21, 9), (20, 10))
# The runs from the same cold start: the month's first hour; up to the step before the yearly
# evaluation (30 September 23:00) and the step of it (24:00); the month.
GLACIER_RUNS = (("first_hour", GLACIER_MONTH[0], 1), ("before_change", (30, 9), 23),
                ("after_change", (30, 9), 24), ("month", GLACIER_MONTH[1], 24))


def glacier_terms(out, name, amounts, lake):
    """The tracer name at the end of the run (mm x concentration over the cell; with the lake in
    m3 x concentration the lake's correction): per cell what the snow cover and interception
    hold and what the soil column holds, and their run sums, each per area of the cell's
    unglacierized part (the soil column's per soil_basis); the aquifer's store and run sums per
    cell; and the glacier share g at the run's end."""
    g, cover, soil, aquifer, lake_term = land_stores(out, name, amounts, lake)
    # The glacier grid the run wrote at its end, under its own output name (read as it is: a
    # missing file would count every cell as free of glacier).
    share = numpy.clip(numpy.nan_to_num(double_grid(os.path.join(out, "glaciers_end.grd"))),
                       0.0, 1.0)
    # The input is booked by the first model the precipitation reaches: the snow model, or the
    # interception model under a canopy above the snow.
    column_sums = {"in": g(name + "snin.asc") + g(name + "inin.asc"),
                   "evapotranspiration": g(name + "snet.asc") + g(name + "inet.asc")
                   + g(name + "soet.asc"),
                   "decay": g(name + "sndc.asc") + g(name + "indc.asc"),
                   "soil decay": g(name + "sodc.asc"),
                   # What irrigation pumped out of the soil columns with the groundwater it drew.
                   "pumped": g(name + "sopu.asc"),
                   # What the snow cover and interception gave the glaciers' ice with their
                   # water at the yearly evaluation.
                   "ice": g(name + "snic.asc") + g(name + "inic.asc")}
    aquifer_sums = {"decay": g(name + "aqdc.asc"), "fixed heads": g("gwhead_%s_boundary" % name)}
    return (cover, soil), aquifer, share, lake_term, column_sums, aquifer_sums


def soil_basis(share):
    """The part of each cell a soil column's tracer stands for: 1 - g, the whole cell where the
    glacier covers it whole (the column's tracer is held under the ice)."""
    return numpy.where(share < 1, 1 - share, 1.0)


def glacier_budget(folders, lake=True, labels=("before the change of area",
                                              "the step of the change", "after the change",
                                              "the whole month"), stores=None):
    """The whole basin's budget of each tracer of KINDS over the runs of GLACIER_RUNS (their
    folders), counted on the water's area basis: the snow cover, interception and the soil
    column of a cell, and their run sums, over its unglacierized part (1 - g; g of the period
    in which a sum was booked, the stores with g at the time; a soil column under a cell all
    glacier over the whole cell, soil_basis), the aquifer over the whole cell;
    the glaciers' snow, firn, ice and runoff carry no tracer. Per period (before the change of
    area, its step, after it) and over the month: the precipitation's tracer less
    evapotranspiration, decay, the fixed heads, the outlets and the abstraction equals the change
    of every store, within 1e-8 of the month's input in every period. stores: the reader of a
    run's stores and sums (glacier_terms when not given). Returns the failures."""
    failed = 0
    m3 = cell_area() / 1000.0
    read = stores or glacier_terms
    for t, (name, kind) in enumerate(KINDS, 1):
        amounts = "non_evaporating" in kind
        terms = [read(os.path.join(d, "out"), name, amounts, lake and t) for d in folders]
        routes = [kinds_route(os.path.join(d, "out"), name, lake) for d in folders]
        held = []
        for ((cover, soil), aquifer, share, lake_term, _, _), (zones, _) in zip(terms, routes):
            held.append(float(numpy.sum((1 - share) * cover + soil_basis(share) * soil
                                        + aquifer)) * m3 + lake_term + zones)
        # The run sums' increments of each period, weighted with the share of that period: the
        # share a run starts with is the one its last run ended with, except the first (the
        # share at the cold start, which the first hour's end still has).
        periods = []
        for k in range(1, len(folders)):
            share = terms[k - 1][2]
            c0, c1 = terms[k - 1][4], terms[k][4]
            a0, a1 = terms[k - 1][5], terms[k][5]
            (_, r0), (_, r1) = routes[k - 1], routes[k]
            flux = {key: float(numpy.sum((1 - share) * (c1[key] - c0[key]))) * m3 for key in c1}
            flux["decay"] += float(numpy.sum(soil_basis(share) * (c1["soil decay"]
                                                                  - c0["soil decay"]))) * m3
            del flux["soil decay"]
            flux["pumped"] = float(numpy.sum(soil_basis(share) * (c1["pumped"]
                                                                 - c0["pumped"]))) * m3
            flux["decay"] += float(numpy.sum(a1["decay"] - a0["decay"])) * m3
            flux["fixed heads"] = float(numpy.sum(a1["fixed heads"] - a0["fixed heads"])) * m3
            route = {key: r1[key] - r0[key] for key in r1}
            periods.append((flux, route, held[k] - held[k - 1]))
        whole = ({key: sum(p[0][key] for p in periods) for key in periods[0][0]},
                 {key: sum(p[1][key] for p in periods) for key in periods[0][1]},
                 held[-1] - held[0])
        for label, (flux, route, change) in zip(labels, periods + [whole]):
            residual = (flux["in"] - flux["evapotranspiration"] - flux["decay"] - flux["ice"]
                        - flux["pumped"] - flux["fixed heads"] - route["decay"] - route["outlets"]
                        - route["taken"]) - change
            # Every period closes to 1e-8, the change's own step (the water and tracer the soil
            # columns, the snow covers and the ice exchange) and the whole month among them.
            tolerance = 1e-8
            ok = whole[0]["in"] > 0 and abs(residual) <= tolerance * whole[0]["in"]
            print("%s %s (%s), %s: in %.10g - evapotranspiration %.10g - decay %.10g (land) "
                  "%.10g (routing) - into the ice %.10g - pumped %.10g - fixed heads %.10g - "
                  "outlets %.10g - taken %.10g = change %.10g (residual %.3g, %.3g of the month's "
                  "input)"
                  % ("ok  " if ok else "FAIL", name, kind, label,
                     flux["in"],
                     flux["evapotranspiration"], flux["decay"], route["decay"], flux["ice"],
                     flux["pumped"],
                     flux["fixed heads"], route["outlets"], route["taken"], change, residual,
                     residual / max(whole[0]["in"], 1e-300)))
            failed += 0 if ok else 1
    return failed


# The window compared to the bit across the change of area: 29 September to 1 October.
GLACIER_WINDOW = ((29, 9), (1, 10))


def glacier_month(bindir, work, everywhere=True):
    """The three tracers of KINDS with the glaciers, the lake and the groundwater flow over
    GLACIER_MONTH (glacier_budget), and over GLACIER_WINDOW every tracer output the same to the
    bit at 1 and 8 threads and at 1 to 3 processes of both MPI programs."""
    failed = 0
    folders = []
    for name, last, hours in GLACIER_RUNS:
        d = os.path.join(work, "glacier_" + name)
        os.mkdir(d)
        kinds_folder(d, GLACIER_MONTH[0], last, hours, 1, True, glaciers=True)
        if not run(bindir, d, 8):
            print("FAIL talvovzo64, the glacier run %s failed" % name)
            return failed + 1
        folders.append(d)
    failed += glacier_budget(folders)
    if not everywhere:
        return failed
    return failed + same_everywhere(
        bindir, work, "glacier_", "three tracers with glaciers across 30 September",
        lambda d: kinds_folder(d, GLACIER_WINDOW[0], GLACIER_WINDOW[1], 24, 1, True,
                               glaciers=True), kinds_outputs, 3 * 10)


# The glaciers growing across 30 September: the precipitation three times the example's (its
# correction factors tripled), the degree-day factors of glacier snow, firn and ice 0.5, cells
# the example's glaciers cover whole at 0.995 (the growth covers them whole again), and a snow
# pack above 5 mm (not 1000) moved onto the glacier part of its cell, or starting a new glacier,
# at the yearly evaluation; over 21 September to 1 October.
GROWTH_RUNS = (("first_hour", (21, 9), 1), ("before_change", (30, 9), 23),
               ("after_change", (30, 9), 24), ("day_after", (1, 10), 24))


def growing(text):
    for old, new in (("1.02    rain: constant b", "3.06    rain: constant b"),
                     ("0.03    rain: slope a", "0.09    rain: slope a"),
                     ("1.10    snow: constant b", "3.30    snow: constant b"),
                     ("0.15    snow: slope a", "0.45    snow: slope a"),
                     ("8.0     DDFice", "0.5     DDFice"), ("6.0     DDFfirn", "0.5     DDFfirn"),
                     ("4.0     DDFsnow", "0.5     DDFsnow"),
                     ("1000 0.25       snow pack", "5 0.25          snow pack")):
        text = replace(text, old, new)
    return text


def growth_folder(d, last, hours):
    kinds_folder(d, GROWTH_RUNS[0][1], last, hours, 1, True, glaciers=True, variant=growing)
    path = os.path.join(d, "glaciers.asc")
    with open(path) as f:
        lines = f.read().split("\n")
    lines[6:] = [" ".join("0.995" if float(v) == 1 else v for v in line.split())
                 for line in lines[6:]]
    with open(path, "w") as f:
        f.write("\n".join(lines))


def glacier_growth(bindir, work):
    """The three tracers of KINDS with growing glaciers (GROWTH_RUNS): every tracer's whole basin
    budget closes within 1e-8 of its input before, over and after the step of the change of
    area, with what the snow cover and interception gave the ice at it (their run sums into the
    ice); the change covers cells whole, moves snow onto the glaciers and starts new ones."""
    folders = []
    for name, last, hours in GROWTH_RUNS:
        d = os.path.join(work, "growth_" + name)
        os.mkdir(d)
        growth_folder(d, last, hours)
        if not run(bindir, d, 8):
            print("FAIL talvovzo64, the growth run %s failed" % name)
            return 1
        folders.append(d)
    failed = 0
    before = numpy.nan_to_num(double_grid(os.path.join(folders[1], "out", "glaciers_end.grd")))
    after = numpy.nan_to_num(double_grid(os.path.join(folders[2], "out", "glaciers_end.grd")))
    whole = int(numpy.sum((before > 0) & (before < 1) & (after >= 1)))
    new = int(numpy.sum((before <= 0) & (after > 0)))
    sums = [os.path.join(folders[2], "out", "%ssnic.asc" % name[:3]) for name, _ in KINDS]
    ice = sum(float(numpy.sum(numpy.nan_to_num(double_grid(p)))) for p in sums
              if os.path.exists(p))
    # The state written in the step of the change holds the interception storage after it: a
    # cell the glacier now covers whole handed its store to the ice.
    covered = (before > 0) & (before < 1) & (after >= 1)
    held = numpy.nan_to_num(double_grid(os.path.join(folders[1], "out", "is.grd")))[covered]
    left = numpy.nan_to_num(double_grid(os.path.join(folders[2], "out", "is.grd")))[covered]
    for cond, what in ((whole > 0, "%d cells become all glacier" % whole),
                       (new > 0, "%d cells start a glacier" % new),
                       (ice > 0, "the snow cover gives the ice tracer (%g)" % ice),
                       (numpy.sum(held > 0) > 0 and numpy.all(left == 0),
                        "the state after the change holds no interception storage in the %d "
                        "cells covered whole (%d held some an hour before; largest left %g mm)"
                        % (whole, numpy.sum(held > 0), numpy.max(left, initial=0.0)))):
        print("%s %s" % ("ok  " if cond else "FAIL", what))
        failed += 0 if cond else 1
    return failed + glacier_budget(folders, labels=("before the change of area",
                                                    "the step of the change", "the day after",
                                                    "the whole window"))


# A snowy week under the canopy snow model: the runs from the same cold start, the first hour,
# to 28 February and to 3 March.
CANOPY_WEEK = (24, 2)
CANOPY_RUNS = (("first_hour", CANOPY_WEEK, 1), ("february", (28, 2), 24), ("march", (3, 3), 24))


def canopy_week(bindir, work):
    """The three tracers of KINDS with the canopy snow model above the snow (the interception
    model takes the precipitation first, the snow model its throughfall and the snow the canopy
    drops), the glaciers, the lake and the groundwater flow over CANOPY_RUNS: glacier_budget;
    and over 26 to 28 February every tracer output the same to the bit at 1 and 8 threads and
    at 1 to 3 processes of both MPI programs."""
    folders = []
    for name, last, hours in CANOPY_RUNS:
        d = os.path.join(work, "canopy_" + name)
        os.mkdir(d)
        kinds_folder(d, CANOPY_WEEK, last, hours, 1, True, glaciers=True,
                     variant=make_variants.canopy_snow_body)
        if not run(bindir, d, 8):
            print("FAIL talvovzo64, the canopy run %s failed" % name)
            return 1
        folders.append(d)
    failed = glacier_budget(folders, labels=("24 to 28 February", "1 to 3 March", "the week"))
    return failed + same_everywhere(
        bindir, work, "canopy_", "three tracers under the canopy snow model",
        lambda d: kinds_folder(d, (26, 2), (28, 2), 24, 1, True, glaciers=True,
                               variant=make_variants.canopy_snow_body),
        kinds_outputs, 3 * 10)


# Irrigation from the river (the irrigation.txt variant) over 1 to 10 July: the runs from the
# same cold start, the first hour, to 5 July and to 10 July.
IRRIGATION_RUNS = (("first_hour", (1, 7), 1), ("fifth", (5, 7), 24), ("tenth", (10, 7), 24))


def irrigation_days(bindir, work, groundwater=False):
    """The three tracers of KINDS with irrigation of the arable land from the river (the water
    and its tracer leave the channels at the outlet and reach the fields with the
    precipitation), the glaciers, the lake and the groundwater flow over IRRIGATION_RUNS:
    glacier_budget. groundwater: the fields pumped from the groundwater instead (origin 1; the
    water and its tracer leave the saturated soil layers). Irrigation runs on one process."""
    def variant(text):
        text = make_variants.irrigation_body(text)
        if groundwater:
            text = replace(text, "1 fields 3 2 0.5 0.1", "1 fields 3 1 0.5 0.1")
        return text
    folders = []
    for name, last, hours in IRRIGATION_RUNS:
        d = os.path.join(work, ("pumping_" if groundwater else "irrigation_") + name)
        os.mkdir(d)
        kinds_folder(d, IRRIGATION_RUNS[0][1], last, hours, 1, True, glaciers=True,
                     variant=variant)
        if not run(bindir, d, 8):
            print("FAIL talvovzo64, the irrigation run %s failed" % name)
            return 1
        folders.append(d)
    return glacier_budget(folders, labels=("1 to 5 July", "6 to 10 July", "the ten days"))


# --- Surface routing: the three tracers through the water on the land and in transit ------------

# The surface routing variant's window (examples/basin/surface_routing.txt): the runs from the
# same cold start, the first hour, to 25 September and to 30 September.
SURFACE_RUNS = (("first_hour", (21, 9), 1), ("fifth", (25, 9), 24), ("tenth", (30, 9), 24))


def surface_routing_body(text):
    """The surface routing switched on (method 1), in any period; the glaciers are left out by
    kinds_folder, as the surface routing refuses to run beside them."""
    return replace(text, "[SurfaceRoutingModel]\n0       switched off (1: on)\n",
                   "[SurfaceRoutingModel]\n1       switched on\n")


def surface_terms(out, name):
    """What the surface routing holds of tracer name at the end of the run in out (on the land,
    in its travel-time zones and linear storages) and its run sums of decay, m3 x concentration
    (<name>srbudget.sta, mm x concentration over each sub-basin), and the whole table."""
    areas = zone_areas()
    table = route_table(os.path.join(out, name + "srbudget.sta"))
    m3 = {code: areas[code] * 1000.0 for code in table}
    # received, returned, on_land, in_zones, in_linear_storages, decayed, baseflow, to_routing
    held = sum((v[2] + v[3] + v[4]) * m3[code] for code, v in table.items())
    decay = sum(v[5] * m3[code] for code, v in table.items())
    return held, decay, {code: [x * m3[code] for x in v] for code, v in table.items()}


def surface_budget(folders, lake=False):
    """The whole basin's budget of each tracer of KINDS between the ends of the runs in folders
    (the same cold start), the surface routing's stores and decay counted: the precipitation's
    tracer less evapotranspiration, decay, the fixed heads, the outlets and the abstraction
    equals the change of every store, within 1e-8 of the input, over every period. And the
    seams: what the surface routing handed to the channel routing equals the routing's own
    inflow (rbudget's own_runoff), and its own budget (received - returned - decayed - what it
    handed on without the baseflow = the change of what it holds) closes within 1e-9 of what it
    received. Returns the failures."""
    failed = 0
    for t, (name, kind) in enumerate(KINDS, 1):
        amounts = "non_evaporating" in kind
        rows = []
        for d in folders:
            out = os.path.join(d, "out")
            land, sums = kinds_land(out, name, amounts, lake and t)
            route, route_sums = kinds_route(out, name, lake)
            held, decay, table = surface_terms(out, name)
            rbudget = route_table(os.path.join(out, name + "rbudget.sta"))
            rows.append((land + route + held, sums, route_sums, decay, table, rbudget))
        for k in range(1, len(rows)):
            (h0, s0, r0, d0, t0, b0), (h1, s1, r1, d1, t1, b1) = rows[k - 1], rows[k]
            flux = {key: s1[key] - s0[key] for key in s1}
            route = {key: r1[key] - r0[key] for key in r1}
            decay = d1 - d0
            residual = (flux["in"] - flux["evapotranspiration"] - flux["decay"] - decay
                        - flux["fixed heads"] - route["decay"] - route["outlets"]
                        - route["taken"]) - (h1 - h0)
            ok = flux["in"] > 0 and abs(residual) <= 1e-8 * flux["in"]
            if "radioactive half" in kind:
                ok = ok and decay > 0
            print("%s %s (%s), surface routing, period %d: in %.10g - evapotranspiration %.10g - "
                  "decay %.10g (land) %.10g (surface routing) %.10g (routing) - fixed heads "
                  "%.10g - outlets %.10g - taken %.10g = change %.10g (residual %.3g, %.3g of "
                  "the input)"
                  % ("ok  " if ok else "FAIL", name, kind, k, flux["in"],
                     flux["evapotranspiration"], flux["decay"], decay, route["decay"],
                     flux["fixed heads"], route["outlets"], route["taken"], h1 - h0, residual,
                     residual / max(flux["in"], 1e-300)))
            failed += 0 if ok else 1
            # The surface routing's own books, per sub-basin (what the water on the land carried
            # between them counted: the last column), and its hand-over to the channel routing.
            to_routing = sum(v[7] for v in t1.values()) - sum(v[7] for v in t0.values())
            inflow = sum(b1[e][0] for e in b1) - sum(b0[e][0] for e in b0)
            ok = abs(to_routing - inflow) <= 1e-8 * abs(inflow)
            for code in sorted(t1):
                v0, v1 = t0[code], t1[code]
                d = [x1 - x0 for x0, x1 in zip(v0, v1)]
                between = d[8] if len(d) > 8 else 0.0
                own = d[2] + d[3] + d[4]
                handed = d[7] - d[6]
                books = d[0] + between - d[1] - d[5] - handed - own
                fine = d[0] > 0 and abs(books) <= 1e-9 * d[0]
                ok = ok and fine
                print("%s %s, surface routing's books of sub-basin %d, period %d: received %.10g "
                      "+ between sub-basins %.10g - returned %.10g - decayed %.10g - handed on "
                      "%.10g = change %.10g (residual %.3g)"
                      % ("ok  " if fine else "FAIL", name, code, k, d[0], between, d[1], d[5],
                         handed, own, books))
            print("%s %s, period %d: to the routing %.10g, the routing's own inflow %.10g"
                  % ("ok  " if ok else "FAIL", name, k, to_routing, inflow))
            failed += 0 if ok else 1
    return failed


def surface_concentrations(out, name):
    """The concentrations tracer name has in the surface routing at the end of the run in out:
    of its water on the land (the land block of the state file, cells with water) and of what
    its travel-time zones and linear storages hold (the state file's records: amount over
    water), and of its runoff at every step (<name>Surfa.sta, the basin's mean, its digits)."""
    with open(os.path.join(out, "soil_state_0")) as f:
        lines = f.read().split("\n")
    at = next(i for i, line in enumerate(lines) if "[SurfaceRoutingModel]" in line)
    t = [n for n, _ in KINDS].index(name) + 1
    land, transit = [], []
    block, tracer = None, None
    for line in lines[at + 1:]:
        if line.startswith("["):
            break
        words = line.split()
        if line.endswith("(0=runoff, 1...9 = tracers)"):
            tracer = int(words[0])
        elif line.startswith("land "):
            block = int(words[1])
        elif block:
            if float(words[2]) > 1e-6:
                land.append(float(words[11 + t - 1]))
            block -= 1
        elif tracer == t and "(zoneFZT_Q" in line and float(words[4]) > 1e-9:
            transit.append(float(words[1]) / float(words[4]))
    runoff = []
    with open(os.path.join(out, name + "Surfa.sta")) as f:
        for line in f:
            if line[:4].isdigit():
                runoff += [float(v) for v in line.split()[4:]]
    return numpy.array(land), numpy.array(transit), numpy.array(runoff)


def surface_uniform(bindir, work, value=5.0):
    """The surface routing variant with the evaporating and the non-evaporating tracer at value
    in every source (rain, soil, aquifer, reservoir) over 21 to 23 September: the evaporating one
    keeps value within 1e-9 on the land, in transit and in the surface routing's runoff; the
    non-evaporating one (which stays behind when water evaporates) never falls below it."""
    d = os.path.join(work, "surface_uniform")
    os.mkdir(d)
    kinds = KINDS[:2]
    kinds_folder(d, (21, 9), (23, 9), 24, 1, False, value, value, kinds,
                 variant=surface_routing_body)
    if not run(bindir, d, 4):
        print("FAIL talvovzo64, the uniform surface routing run failed")
        return 1
    failed = 0
    for name, kind in kinds:
        high = value if "non_evaporating" not in kind else float("inf")
        for what, values in zip(("water on the land", "travel-time zones", "runoff per step"),
                                surface_concentrations(os.path.join(d, "out"), name)):
            failed += within("%s (%s), surface routing, %s" % (name, kind, what), values,
                             value * (1 - 1e-9), high * (1 + 1e-9), 5)
    return failed


def surface_routing(bindir, work):
    """The three tracers of KINDS through the surface routing variant over SURFACE_RUNS, with
    the groundwater flow and the reservoir in the lake's place: surface_budget (the lake's books
    drop the non-evaporating tracer a lake cell above the lake's level keeps when its pond dries
    out, which the water the surface routing leaves on such cells makes frequent); the uniform
    concentrations (surface_uniform); and over 21 to 23 September, with the lake, every tracer
    output (the surface routing's budget file among them) the same to the bit at 1 and 8
    threads and at 1 to 3 processes of both MPI programs."""
    folders = []
    for name, last, hours in SURFACE_RUNS:
        d = os.path.join(work, "surface_" + name)
        os.mkdir(d)
        kinds_folder(d, SURFACE_RUNS[0][1], last, hours, 1, False, variant=surface_routing_body)
        if not run(bindir, d, 8):
            print("FAIL talvovzo64, the surface routing run %s failed" % name)
            return 1
        folders.append(d)
    failed = surface_budget(folders)
    failed += surface_uniform(bindir, work)
    return failed + same_everywhere(
        bindir, work, "surface_", "three tracers through the surface routing",
        lambda d: kinds_folder(d, (21, 9), (23, 9), 24, 1, True, variant=surface_routing_body),
        kinds_outputs, 3 * 10)


# A snowy week under the layered snow model (the pack in the soil columns): the runs from the
# same cold start, the first hour, to 28 February and to 3 March.
LAYERED_RUNS = (("first_hour", (24, 2), 1), ("february", (28, 2), 24), ("march", (3, 3), 24))


def layered_terms(out, name, amounts, lake):
    """glacier_terms with the layered pack as the snow: the tracer amounts of its levels
    ("<name>lsnow", levels 1 to n, mm x concentration over the unglacierized part) in place of
    the snow model's store."""
    (cover, soil), aquifer, share, lake_term, column_sums, aquifer_sums = glacier_terms(
        out, name, amounts, lake)
    g = lambda f: (numpy.nan_to_num(double_grid(os.path.join(out, f)))
                   if os.path.exists(os.path.join(out, f)) else 0.0)
    snow = g(name + "snow_.asc") * (1.0 if amounts else g("snow_solid.grd") + g("snow_liquid.grd"))
    pack = numpy.sum(numpy.nan_to_num(double_stack(os.path.join(out, name + "lsnow.asc"))[:, 1:]),
                     axis=1)
    return (cover - snow + pack, soil), aquifer, share, lake_term, column_sums, aquifer_sums


def layered_week(bindir, work):
    """The three tracers of KINDS under the layered snow model (the snow cover carried as snow
    levels above the soil columns), with the interception below the snow, the glaciers, the lake
    and the groundwater flow over LAYERED_RUNS: glacier_budget with the pack's tracer as the
    snow's (layered_terms); and over 26 to 28 February every tracer output, the pack's among
    them, the same to the bit at 1 and 8 threads and at 1 to 3 processes of both MPI
    programs."""
    folders = []
    for name, last, hours in LAYERED_RUNS:
        d = os.path.join(work, "layered_" + name)
        os.mkdir(d)
        kinds_folder(d, LAYERED_RUNS[0][1], last, hours, 1, True, glaciers=True,
                     variant=make_variants.layered_snow_body)
        if not run(bindir, d, 8):
            print("FAIL talvovzo64, the layered snow run %s failed" % name)
            return 1
        folders.append(d)
    failed = glacier_budget(folders, labels=("24 to 28 February", "1 to 3 March", "the week"),
                            stores=layered_terms)
    return failed + same_everywhere(
        bindir, work, "layered_", "three tracers under the layered snow model",
        lambda d: kinds_folder(d, (26, 2), (28, 2), 24, 1, True, glaciers=True,
                               variant=make_variants.layered_snow_body),
        kinds_outputs, 3 * 11)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--bindir", required=True)
    ap.add_argument("--layers", action="store_true")
    ap.add_argument("--month", action="store_true")
    ap.add_argument("--lake", action="store_true")
    ap.add_argument("--decay-law", action="store_true")
    ap.add_argument("--lake-month", action="store_true")
    ap.add_argument("--kinds", action="store_true")
    ap.add_argument("--glaciers", action="store_true")
    ap.add_argument("--glacier-growth", action="store_true")
    ap.add_argument("--canopy", action="store_true")
    ap.add_argument("--irrigation", action="store_true")
    ap.add_argument("--irrigation-groundwater", action="store_true")
    ap.add_argument("--surface-routing", action="store_true")
    ap.add_argument("--layered", action="store_true")
    ap.add_argument("--budget-only", action="store_true",
                    help="with --glaciers: the month's budget alone")
    ap.add_argument("--keep", help="run in this (new) folder and keep it")
    a = ap.parse_args()
    failed = 0
    with tempfile.TemporaryDirectory() as tmp:
        d = a.keep or tmp
        if a.keep:
            os.makedirs(d)
        if a.layers:
            os.mkdir(os.path.join(d, "layers"))
            make_folder(os.path.join(d, "layers"), (28, 9), (30, 9), True)
            if not run(a.bindir, os.path.join(d, "layers")):
                print("FAILED")
                return 1
            failed += range_check(os.path.join(d, "layers", "out"), 2)
        if a.month:
            failed += month(a.bindir, d)
        if a.lake:
            failed += lake(a.bindir, d)
        if a.decay_law:
            failed += decay_law(a.bindir, d)
        if a.lake_month:
            failed += lake_month(a.bindir, d)
        if a.kinds:
            failed += kinds(a.bindir, d)
        if a.glaciers:
            failed += glacier_month(a.bindir, d, not a.budget_only)
        if a.glacier_growth:
            failed += glacier_growth(a.bindir, d)
        if a.canopy:
            failed += canopy_week(a.bindir, d)
        if a.irrigation:
            failed += irrigation_days(a.bindir, d)
        if a.irrigation_groundwater:
            failed += irrigation_days(a.bindir, d, groundwater=True)
        if a.surface_routing:
            failed += surface_routing(a.bindir, d)
        if a.layered:
            failed += layered_week(a.bindir, d)
    print("%s" % ("FAILED" if failed else "passed"))
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
