#!/usr/bin/python3
"""Makes the synthetic example basin: its grids and a year of hourly station data.

    make_example.py stations <folder>   writes temperature.txt, precipitation.txt,
                                        global_radiation.txt, air_humidity.txt, wind_speed.txt,
                                        observed.txt
    make_example.py daily <folder>      the same station files and observed discharge as daily
                                        values (examples/basin/daily.txt reads them)
    make_example.py stations|daily <folder> <last year>
                                        the station files from 2001 to the last year: each year
                                        after 2001 goes on with the same weather generators
                                        (so no year repeats another), 29 February in leap
                                        years; 2001's values are those of the files above
    make_example.py grids <folder>      writes the text grids (committed in examples/basin/)
    make_example.py grids <folder> N    the same basin on N x N square cells of 15000 / N m
                                        (the benchmark basin: N = 1000 gives 15 m cells)

Everything is deterministic: the grids are closed formulas and the station series come from
Python's own Mersenne Twister with a fixed seed (its random() sequence for a given seed does not
change between Python versions), so the regression test can rebuild the same files anywhere.

The basin: 40 x 60 cells of 250 m (10 km x 15 km). A valley runs from west to east, its floor
falling from 950 m to 480 m at the outlet on the east edge; its sides rise to about 2200 m
(south) and 2000 m (north). A cross ridge at x = 6 km splits it into the upper sub-basin 1
(west) and the lower sub-basin 2 (east). Land use follows elevation (meadows on the valley
floor, forest on the slopes, alpine grassland above 1800 m; arable land on the lower valley
floor of sub-basin 2, below 750 m, mulch-tilled below 650 m), soils too (loam on the floor, sand on the slopes).
The flow times (s) of the runoff to the sub-basin outlets are the straight distances over 0.5 m/s.
Glaciers lie on the south side above 2000 m (elevation as written in dem.asc): cells above
2150 m are fully glacierized, the others to half ("GlacierizedCells"); every patch of glacier
cells connected through their sides within one sub-basin is one glacier with its own code
("GlacierCodes", numbered in row order of the patches' first cells; nodata off the glaciers).

The stations (hourly values marked at the end of their hour, "2001 01 01 01" is 00:00-01:00):
temperature from a seasonal and daily cycle, a weather anomaly common to all stations that
persists for days, a lapse rate of -0.65 K per 100 m and a little station noise; precipitation
from rain events (a few per week, more and shorter ones in summer) that every station sees,
scaled up by 6 % per 100 m of altitude (orographic enhancement) and varied per station. The
Midvalley logger fails on 29 and 30 September (values -9999, missing), so the interpolation has
to make do with the other stations there.

The observed discharge (observed.txt, m3/s at the outlets of sub-basins 1 and 2, marked like the
stations) is no measurement and no run of the model: the stations' mean rain of each hour, a
share of which (the runoff coefficient, 0.35) passes two linear reservoirs in parallel, a fast
one and a slow one, on top of a constant baseflow, with a little multiplicative noise from a
third generator of its own seed; sub-basin 1 drains into 2 and reaches its outlet about three
hours later. The model turns about 61 % of the year's precipitation into runoff, so the scores
against it measure the distance between the model and this rule, not the model's skill; the
file's title line says so, and plot.py shows it above the hydrograph.

Global radiation, relative humidity and wind speed come from a second generator (its own seed,
so the temperature and precipitation series stay as they were): the global radiation (Wh/m2 in
the hour) follows the sun's course at 47 N 8 E on the clock of 15 E through a clear sky of
transmissivity 0.75, less under a cloud cover that persists for hours, and overcast (a quarter)
while it rains; the relative humidity (a fraction) is higher at night, under cloud and in rain;
the wind (m/s) varies over days and blows harder by day and on the higher stations.
"""

import calendar
import math
import os
import random
import sys

NCOLS, NROWS, CELL = 60, 40, 250.0
XLL, YLL = 600000.0, 200000.0
# The grid's lower edge; the basin's shapes are placed from YLL. It differs from YLL only on the
# square grids of grids_of_size, whose 15 km high grid is centred on the 10 km of the basin.
GRID_YLL = YLL
NODATA = -9999
YEAR = 2001
# The last year of the station files (main sets it from the command line).
LAST_YEAR = YEAR
LAPSE_K_PER_M = -0.0065
SEED = 20010101
MISSING = -9999.0  # written for values that are missing

# name, x and y (m, inside the basin), altitude taken from the elevation model at the point.
STATIONS = [
    ("Outlet", 614000.0, 205100.0),
    ("Midvalley", 608500.0, 205300.0),
    ("Upper_valley", 602200.0, 205000.0),
    ("South_slope", 604500.0, 201800.0),
    ("North_slope", 611000.0, 208900.0),
]


def cell_centre(r, c):
    """Row r (1 = north) and column c (1 = west) to the cell centre."""
    return XLL + (c - 0.5) * CELL, GRID_YLL + (NROWS - r + 0.5) * CELL


def in_basin(x, y):
    """An ellipse around the valley, cut open at the east edge where the outlet is."""
    cx, cy = XLL + 7500.0, YLL + 5000.0
    u, v = (x - cx) / 7600.0, (y - cy) / 4900.0
    return u * u + v * v <= 1.0 or (x > cx and abs(y - cy) < 4600.0)


def elevation(x, y):
    """Metres above sea level: a valley floor falling eastwards, sides rising as (d/D)^1.4, a
    cross ridge at x = 6 km and a gentle wave so that the slopes are not planes."""
    fx = (x - XLL) / 15000.0
    floor = 950.0 - 470.0 * fx
    cy = YLL + 5000.0 + 300.0 * math.sin(fx * math.pi)  # the valley winds a little
    d = y - cy
    side = (1250.0 if d < 0 else 1050.0) * (abs(d) / 5000.0) ** 1.4
    ridge = (380.0 * math.exp(-(((x - XLL - 6000.0) / 500.0) ** 2)) *
             min(1.0, abs(d) / 1500.0 + 0.35))
    wave = 40.0 * math.sin(x / 900.0) * math.cos(y / 700.0)
    return floor + side + ridge + wave


def zone(x, y):
    return 1 if x < XLL + 6000.0 else 2


def landuse(x, y, z):
    if zone(x, y) == 2 and z < 750.0:
        return 41 if z < 650.0 else 40  # arable land: mulch tillage lowest, ploughed above
    return 10 if z < 1100.0 else (20 if z < 1800.0 else 30)


# Flow velocity of the runoff on its way to the sub-basin outlet (overland and in the channels).
FLOW_VELOCITY = 0.5  # m/s


def outlet(x, y):
    """The outlet of the cell's sub-basin on the valley floor: the cross ridge for sub-basin 1,
    the east edge for sub-basin 2."""
    ox = XLL + (6000.0 if zone(x, y) == 1 else 15000.0)
    return ox, YLL + 5000.0 + 300.0 * math.sin((ox - XLL) / 15000.0 * math.pi)


def flow_time(x, y):
    """Seconds the runoff of a cell takes to its sub-basin outlet: the straight distance over
    the flow velocity."""
    ox, oy = outlet(x, y)
    return math.hypot(x - ox, y - oy) / FLOW_VELOCITY


def soil(z):
    return 5 if z < 1100.0 else 7


def glacier_fraction(x, y):
    z = round(elevation(x, y))
    return 1.0 if z > 2150 else 0.5 if z > 2000 else 0.0


def glacier_codes():
    """The code of every glacier cell (row, column): one per side-connected patch of a
    sub-basin, numbered in row order of the patches' first cells."""
    cells = {(r, c) for r in range(1, NROWS + 1) for c in range(1, NCOLS + 1)
             if in_basin(*cell_centre(r, c)) and glacier_fraction(*cell_centre(r, c)) > 0}
    codes = {}
    for start in sorted(cells):
        if start in codes:
            continue
        code = len(set(codes.values())) + 1
        todo = [start]
        codes[start] = code
        while todo:
            r, c = todo.pop()
            for n in ((r - 1, c), (r, c + 1), (r + 1, c), (r, c - 1)):
                if (n in cells and n not in codes and
                        zone(*cell_centre(*n)) == zone(*cell_centre(*start))):
                    codes[n] = code
                    todo.append(n)
    return codes


# The aquifer and the rivers (groundwater flow and its exchange with the rivers): one river
# channel runs along the valley floor, one cell per column on the valley's line, 1 m deep, 5 m
# wide in sub-basin 1 and 8 m in sub-basin 2; its bed passes KOLMATION (1/s) times the head
# above the channel bottom times its width per cell width into the river. The head of the
# aquifer is held at the start level of the soil model's groundwater table (2 m below the
# surface) at the two outlets: the valley cell next to the cross ridge (sub-basin 1) and the one
# on the east edge (sub-basin 2). Thickness, conductivity and storage of the aquifer are uniform
# (examples/basin/control.txt gives them as default values).
RIVER_DEPTH_M = 1.0
RIVER_WIDTH_M = {1: 5.0, 2: 8.0}
KOLMATION_PER_S = 5e-5
START_TABLE_DEPTH_M = 2.0


def river_cell(x, y):
    """Whether the cell centred at (x, y) is the valley's cell of its column: the one whose
    centre lies nearest to the winding valley line."""
    cy = YLL + 5000.0 + 300.0 * math.sin((x - XLL) / 15000.0 * math.pi)
    return abs(y - cy) <= CELL / 2 and in_basin(x, y)


def outlet_cell(x, y):
    """The river cells of the two outlets: the last column of sub-basin 1 and the east edge."""
    last1 = XLL + (int(6000.0 // CELL) - 0.5) * CELL
    return river_cell(x, y) and (abs(x - last1) < 1 or abs(x - (XLL + NCOLS * CELL - CELL / 2)) < 1)


def river_grids(folder):
    write_grid(os.path.join(folder, "river_depth.asc"),
               lambda x, y: RIVER_DEPTH_M if river_cell(x, y) else 0.0, "%.1f")
    write_grid(os.path.join(folder, "river_width.asc"),
               lambda x, y: RIVER_WIDTH_M[zone(x, y)] if river_cell(x, y) else 0.0, "%.1f")
    write_grid(os.path.join(folder, "kolmation.asc"),
               lambda x, y: KOLMATION_PER_S if river_cell(x, y) else 0.0, "%g")
    write_grid(os.path.join(folder, "river_links.asc"),
               lambda x, y: zone(x, y) if river_cell(x, y) else 0, "%d")
    write_grid(os.path.join(folder, "gw_fixed_heads.asc"),
               lambda x, y: (round(surface(x, y)) - START_TABLE_DEPTH_M if outlet_cell(x, y)
                             else NODATA), "%.1f")


# The lake: reservoir 1 at the outlet of sub-basin 1 lies as ponding water on 3 x 3 cells of the
# valley floor next to the cross ridge (columns 22 to 24 of sub-basin 1, the rows around the
# river cell of column 23), lake code 1 ("lake_codes"; nodata elsewhere). Their surface is flat
# at the elevation of the middle cell; under it lies a bowl ("max_ponding_storage", mm; 0 off
# the lake; in m, the soil model converts to mm): 2.5 m deep in the middle, 1.75 m at the sides
# and 1 m at the corners. The soil
# model lowers the lake cells' terrain by the bowl (the lake model's method 2), so the lake's
# level-volume table spans 2.5 m: 251 levels.
# On a grid of other cells (grids_of_size) the lake keeps its 3 x 3 cells, around the river cell
# of the column that holds x = 5625 m (the middle of column 23 of 250 m).
LAKE_CODE = 1
LAKE_COLUMNS = (22, 23, 24)
LAKE_DEPTHS_M = {0: 2.5, 1: 1.75, 2: 1.0}  # by the number of off-centre directions
LAKE_X_M = 5625.0
_lake_centre = []


def lake_centre():
    """Row and column of the lake's middle cell: the river cell of column 23."""
    if _lake_centre:
        return _lake_centre[0]
    c = int(LAKE_X_M / CELL + 0.5)
    for r in range(1, NROWS + 1):
        if river_cell(*cell_centre(r, c)):
            _lake_centre.append((r, c))
            return r, c
    raise RuntimeError("no river cell in column %d" % c)


def lake_depth(x, y):
    """The bowl's depth (m) under the cell centred at (x, y), None off the lake."""
    r0, c0 = lake_centre()
    r = int(round(NROWS + 0.5 - (y - GRID_YLL) / CELL))
    c = int(round((x - XLL) / CELL + 0.5))
    if abs(r - r0) > 1 or abs(c - c0) > 1:
        return None
    return LAKE_DEPTHS_M[abs(r - r0) + abs(c - c0)]


def surface(x, y):
    """The elevation model as written: flat over the lake at its middle cell's elevation."""
    if lake_depth(x, y) is None:
        return elevation(x, y)
    return elevation(*cell_centre(*lake_centre()))


def write_grid(path, value, fmt):
    lines = ["ncols %d" % NCOLS, "nrows %d" % NROWS, "xllcorner %.0f" % XLL,
             "yllcorner %.10g" % GRID_YLL, "cellsize %.10g" % CELL, "NODATA_value %d" % NODATA]
    for r in range(1, NROWS + 1):
        row = []
        for c in range(1, NCOLS + 1):
            x, y = cell_centre(r, c)
            row.append(fmt % value(x, y) if in_basin(x, y) else str(NODATA))
        lines.append(" ".join(row))
    with open(path, "w") as f:
        f.write("\n".join(lines) + "\n")


def grids(folder):
    write_grid(os.path.join(folder, "zones.asc"), zone, "%d")
    write_grid(os.path.join(folder, "dem.asc"), surface, "%.0f")
    write_grid(os.path.join(folder, "landuse.asc"), lambda x, y: landuse(x, y, elevation(x, y)),
               "%d")
    write_grid(os.path.join(folder, "soil.asc"), lambda x, y: soil(elevation(x, y)), "%d")
    write_grid(os.path.join(folder, "flow_times.asc"), flow_time, "%.0f")
    write_grid(os.path.join(folder, "glaciers.asc"), glacier_fraction, "%.1f")
    codes = glacier_codes()
    by_centre = {cell_centre(r, c): code for (r, c), code in codes.items()}
    write_grid(os.path.join(folder, "glacier_codes.asc"),
               lambda x, y: by_centre.get((x, y), NODATA), "%d")
    river_grids(folder)
    write_grid(os.path.join(folder, "lake_codes.asc"),
               lambda x, y: NODATA if lake_depth(x, y) is None else LAKE_CODE, "%d")
    write_grid(os.path.join(folder, "max_ponding.asc"),
               lambda x, y: lake_depth(x, y) or 0.0, "%.2f")


class Gauss:
    """Normal deviates by the Box-Muller transform on random(), which is stable across Python
    versions (random.gauss is not promised to be)."""

    def __init__(self, rng):
        self.rng, self.spare = rng, None

    def __call__(self):
        if self.spare is not None:
            v, self.spare = self.spare, None
            return v
        u1, u2 = 1.0 - self.rng.random(), self.rng.random()
        m = math.sqrt(-2.0 * math.log(u1))
        self.spare = m * math.sin(2.0 * math.pi * u2)
        return m * math.cos(2.0 * math.pi * u2)


def hours_of_year():
    """(year, month, day, hour 1..24, day of year) for every hour of the years YEAR to
    LAST_YEAR (29 February in leap years)."""
    for year in range(YEAR, LAST_YEAR + 1):
        lengths = [31, 29 if calendar.isleap(year) else 28, 31, 30, 31, 30, 31, 31, 30, 31, 30,
                   31]
        doy = 0
        for m, n in enumerate(lengths, start=1):
            for d in range(1, n + 1):
                doy += 1
                for h in range(1, 25):
                    yield year, m, d, h, doy


def years_text():
    """The years the station files cover, for their title lines."""
    return "%d" % YEAR if LAST_YEAR == YEAR else "%d-%d" % (YEAR, LAST_YEAR)


def series():
    """Hourly temperature (degC) and precipitation (mm per hour) rows, one value per station."""
    rng = random.Random(SEED)
    gauss = Gauss(rng)
    alts = [elevation(x, y) for _, x, y in STATIONS]
    # Per-station precipitation factor: orographic +6 % per 100 m above the outlet, times a
    # fixed gauge factor so that neighbouring stations do not differ by altitude alone.
    gauge = [1.0, 0.92, 1.08, 1.05, 0.95]
    oro = [g * (1.0 + 0.0006 * (z - alts[0])) for g, z in zip(gauge, alts)]
    anomaly = 0.0
    event_left, event_rate = 0, 0.0
    temps, precs = [], []
    for year, month, day, hour, doy in hours_of_year():
        season = -math.cos(2.0 * math.pi * (doy - 18) / 365.0)  # -1 mid-January, +1 mid-July
        t_mid = hour - 0.5  # middle of the hour, local time
        daily = math.cos(2.0 * math.pi * (t_mid - 15.0) / 24.0)  # warmest at 15 h
        # Weather anomaly: AR(1) with a time scale of about three days and 2.5 K spread.
        phi = math.exp(-1.0 / 72.0)
        anomaly = phi * anomaly + math.sqrt(1.0 - phi * phi) * 2.5 * gauss()
        # Rain events: start with a chance per dry hour, run for a random number of hours at a
        # random mean rate; summer events are more frequent, shorter and more intense.
        if event_left == 0 and rng.random() < (0.012 + 0.006 * season):
            event_left = 2 + int(rng.random() * (20 - 10 * max(season, 0.0)))
            event_rate = -math.log(1.0 - rng.random()) * (1.1 + 0.9 * max(season, 0.0))
        raining = event_left > 0
        if raining:
            event_left -= 1
        # Rain cools the air by 1.5 K.
        base_t = (8.5 + 9.5 * season + (3.0 + 1.5 * season) * daily + anomaly -
                  (1.5 if raining else 0.0))
        trow, prow = [], []
        for k, z in enumerate(alts):
            t = base_t + LAPSE_K_PER_M * (z - alts[0]) + 0.3 * gauss()
            trow.append(t)
            if raining:
                p = event_rate * oro[k] * math.exp(0.35 * gauss() - 0.06)
                prow.append(p if p >= 0.05 else 0.0)
            else:
                prow.append(0.0)
        if year == YEAR and month == 9 and day >= 29:
            # The Midvalley logger failed for two days: missing values, as in real records.
            trow[1] = prow[1] = MISSING
        temps.append((year, month, day, hour, trow))
        precs.append((year, month, day, hour, prow))
    return alts, temps, precs


def sun_elevation(doy, clock_hour):
    """Sine of the sun's elevation at 47 N 8 E, clock of 15 E (Cooper's declination, no equation
    of time)."""
    phi = math.radians(47.0)
    delta = math.radians(23.45) * math.sin(2.0 * math.pi * (284 + doy) / 365.0)
    solar = clock_hour - (15.0 - 8.0) / 15.0
    omega = math.radians(15.0 * (solar - 12.0))
    return (math.sin(phi) * math.sin(delta) +
            math.cos(phi) * math.cos(delta) * math.cos(omega))


def weather(alts, precs):
    """Hourly global radiation (Wh/m2 per hour), relative humidity (fraction) and wind speed
    (m/s) rows, one value per station; rain is taken from the precipitation rows."""
    rng = random.Random(SEED + 1)
    gauss = Gauss(rng)
    cloud, breeze = 0.5, 0.0
    rad, hum, wind = [], [], []
    for (year, month, day, hour, doy), (_, _, _, _, prow) in zip(hours_of_year(), precs):
        raining = max(prow) > 0
        # Cloud cover 0..1: AR(1) with a time scale of about a day.
        phi = math.exp(-1.0 / 24.0)
        cloud = min(1.0, max(0.0, phi * cloud + (1 - phi) * 0.5 +
                             math.sqrt(1 - phi * phi) * 0.35 * gauss()))
        phi = math.exp(-1.0 / 48.0)
        breeze = phi * breeze + math.sqrt(1 - phi * phi) * gauss()
        sin_h = sun_elevation(doy, hour - 0.5)
        clear = 1367.0 * 0.75 ** (1.0 / sin_h) * sin_h if sin_h > 0.02 else 0.0
        sky = 0.25 if raining else 1.0 - 0.7 * cloud
        daylight = 1.0 if sin_h > 0 else 0.0
        rrow, hrow, wrow = [], [], []
        for k, z in enumerate(alts):
            rrow.append(clear * sky * (1.0 + 0.03 * gauss()) if clear > 0 else 0.0)
            rh = 0.9 if raining else 0.78 - 0.2 * daylight * sin_h + 0.15 * cloud
            hrow.append(min(1.0, max(0.2, rh + 0.03 * gauss())))
            u = 2.0 + 0.0012 * (z - alts[0]) + 1.2 * breeze + 0.8 * daylight * sin_h
            wrow.append(max(0.3, u + 0.2 * gauss()))
        if year == YEAR and month == 9 and day >= 29:
            rrow[1] = hrow[1] = wrow[1] = MISSING
        rad.append((year, month, day, hour, rrow))
        hum.append((year, month, day, hour, hrow))
        wind.append((year, month, day, hour, wrow))
    return rad, hum, wind


def write_stations(path, title, alts, rows, fmt="%.1f", step="hourly"):
    with open(path, "w") as f:
        f.write("%s, synthetic example basin, %s %s\n" % (title, years_text(), step))
        f.write("YY MM DD HH " + " ".join("%.0f" % z for z in alts) + "\n")
        f.write("YY MM DD HH " + " ".join("%.0f" % x for _, x, _ in STATIONS) + "\n")
        f.write("YY MM DD HH " + " ".join("%.0f" % y for _, _, y in STATIONS) + "\n")
        f.write("YY MM DD HH " + " ".join(n for n, _, _ in STATIONS) + "\n")
        for year, month, day, hour, vals in rows:
            f.write("%d %02d %02d %02d %s\n" % (year, month, day, hour,
                                                " ".join(fmt % v for v in vals)))


# The observed discharge: areas (km2), runoff coefficient, the fast and slow reservoirs (share of
# the effective rain, storage constant in hours), baseflow (m3/s per km2), noise and its seed.
AREAS = (43.875, 83.75)
RUNOFF_COEFFICIENT = 0.35
RESERVOIRS = ((0.7, 6.0), (0.3, 120.0))
BASEFLOW_M3S_PER_KM2 = 0.008
NOISE = 0.04
OBSERVED_SEED = 20010103
LAG_HOURS = 3


def observed(precs):
    """Hourly discharge (m3/s) at the outlets of sub-basin 1 and of sub-basin 2 (the basin)."""
    rng = random.Random(OBSERVED_SEED)
    gauss = Gauss(rng)
    storages = [0.0 for _ in RESERVOIRS]
    upper, rows = [], []
    for year, month, day, hour, prow in precs:
        valid = [p for p in prow if p > MISSING]
        rain = sum(valid) / len(valid) if valid else 0.0
        q_mm = 0.0  # mm per hour of the fast and slow reservoirs (linear storage, S = k Q)
        for k, (share, hours) in enumerate(RESERVOIRS):
            storages[k] += share * RUNOFF_COEFFICIENT * rain
            out = storages[k] * (1.0 - math.exp(-1.0 / hours))
            storages[k] -= out
            q_mm += out
        # mm per hour over an area A km2 to m3/s: A / 3.6.
        q1 = q_mm * AREAS[0] / 3.6 + BASEFLOW_M3S_PER_KM2 * AREAS[0]
        upper.append(q1)
        q1_late = upper[-1 - LAG_HOURS] if len(upper) > LAG_HOURS else upper[0]
        q2 = q1_late + q_mm * AREAS[1] / 3.6 + BASEFLOW_M3S_PER_KM2 * AREAS[1]
        noise = [math.exp(NOISE * gauss()) for _ in range(2)]
        rows.append((year, month, day, hour, [q1 * noise[0], q2 * noise[1]]))
    return rows


def write_observed(path, rows, step="hourly"):
    with open(path, "w") as f:
        # The title says what the series is: plot.py shows it above the hydrograph.
        f.write("synthetic discharge in m3/s, not measured: %.0f %% of the stations' mean rain "
                "through two linear reservoirs (example basin, %s %s)\n"
                % (100 * RUNOFF_COEFFICIENT, years_text(), step))
        f.write("YY MM DD HH subbasin_1 subbasin_2\n")
        for year, month, day, hour, row in rows:
            f.write("%d %02d %02d %02d %s\n" % (year, month, day, hour,
                                                " ".join("%.3f" % v for v in row)))


def stations(folder):
    alts, temps, precs = series()
    write_observed(os.path.join(folder, "observed.txt"), observed(precs))
    write_stations(os.path.join(folder, "temperature.txt"), "air temperature in degC", alts, temps)
    write_stations(os.path.join(folder, "precipitation.txt"), "precipitation in mm/h", alts, precs)
    rad, hum, wind = weather(alts, precs)
    write_stations(os.path.join(folder, "global_radiation.txt"),
                   "global radiation in Wh/m2 per hour", alts, rad)
    write_stations(os.path.join(folder, "air_humidity.txt"), "relative humidity (fraction)",
                   alts, hum, "%.3f")
    write_stations(os.path.join(folder, "wind_speed.txt"), "wind speed in m/s", alts, wind,
                   "%.2f")


def daily(rows, total):
    """Daily values of hourly rows, marked at the end of their day ("2001 01 01 24"): the sum
    (total) or the mean of the 24 hours of each day; a station missing in any hour of a day is
    missing for the whole day."""
    days, out = {}, []
    for year, month, day, hour, vals in rows:
        days.setdefault((year, month, day), []).append(vals)
    for (year, month, day), hours in sorted(days.items()):
        vals = []
        for k in range(len(hours[0])):
            column = [h[k] for h in hours]
            if any(v <= MISSING for v in column):
                vals.append(MISSING)
            else:
                vals.append(sum(column) if total else sum(column) / len(column))
        out.append((year, month, day, 24, vals))
    return out


def daily_stations(folder):
    """The station files and the observed discharge as daily values: temperature, humidity,
    wind and discharge as daily means, precipitation (mm/d) and global radiation (Wh/m2 in the
    day) as daily sums."""
    alts, temps, precs = series()
    write_observed(os.path.join(folder, "observed.txt"), daily(observed(precs), False), "daily")
    write_stations(os.path.join(folder, "temperature.txt"), "air temperature in degC", alts,
                   daily(temps, False), step="daily")
    write_stations(os.path.join(folder, "precipitation.txt"), "precipitation in mm/d", alts,
                   daily(precs, True), step="daily")
    rad, hum, wind = weather(alts, precs)
    write_stations(os.path.join(folder, "global_radiation.txt"),
                   "global radiation in Wh/m2 per day", alts, daily(rad, True), "%.0f", "daily")
    write_stations(os.path.join(folder, "air_humidity.txt"), "relative humidity (fraction)",
                   alts, daily(hum, False), "%.3f", "daily")
    write_stations(os.path.join(folder, "wind_speed.txt"), "wind speed in m/s", alts,
                   daily(wind, False), "%.2f", "daily")


def grids_of_size(folder, n):
    """The basin's grids on n x n square cells of 15000 / n m: the 15 km of the valley from west
    to east and 15 km from south to north, centred on the basin (the rows beyond its 10 km are
    nodata). Every shape, elevation, land use, soil, glacier, river and flow time is the same
    formula at the new cell centres; the river stays one cell wide and the lake 3 x 3 cells."""
    global NCOLS, NROWS, CELL, GRID_YLL
    NCOLS = NROWS = n
    CELL = 15000.0 / n
    GRID_YLL = YLL + 5000.0 - 0.5 * n * CELL
    grids(folder)


def main():
    global LAST_YEAR
    makers = {"stations": stations, "daily": daily_stations, "grids": grids}
    sized = len(sys.argv) == 4 and sys.argv[1] == "grids"
    years = len(sys.argv) == 4 and sys.argv[1] in ("stations", "daily")
    if not (len(sys.argv) == 3 or sized or years) or sys.argv[1] not in makers:
        sys.exit(__doc__)
    if sized and (not sys.argv[3].isdigit() or not 40 <= int(sys.argv[3]) <= 4000):
        sys.exit("the grid size N is a whole number of 40 to 4000 cells")
    if years:
        if not sys.argv[3].isdigit() or not YEAR <= int(sys.argv[3]) <= YEAR + 99:
            sys.exit("the last year is a year from %d to %d" % (YEAR, YEAR + 99))
        LAST_YEAR = int(sys.argv[3])
    os.makedirs(sys.argv[2], exist_ok=True)
    if sized:
        grids_of_size(sys.argv[2], int(sys.argv[3]))
    else:
        makers[sys.argv[1]](sys.argv[2])


if __name__ == "__main__":
    main()
