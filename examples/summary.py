#!/usr/bin/python3
"""Prints a summary of a run of the example (or of any run laid out like it) from its outputs.

    summary.py OUT [--start FOLDER] [--control FILE]
                                        OUT: the output folder of a run, inside the run folder
                                        that holds control.txt, zones.asc and the other grids;
                                        FILE: the control file the run read, when it is not
                                        control.txt there (say a variant beside it)
    summary.py --stations FOLDER        the station figures of the station files in FOLDER under
                                        a line of headings: mean temperature, mean wind speed
                                        and precipitation (as measured, not corrected) of each
                                        station over the files' records; then each station's
                                        precipitation per calendar year with the days it lacks
                                        (a value missing or a record absent)

What it prints, each part only when the run wrote the statistics it needs: the number and
length of the steps; per sub-basin and for the basin the mean temperature, the corrected
precipitation, the potential evapotranspiration beside FAO-56's reference ET0 (hourly and daily runs),
the interception evaporation, the peak snow water equivalent and the snowmelt; throughfall and
silting-up runoff; the glaciers' melt and mass balance; the balance errors of the snow cover and
of interception (methods 11 and above take the precipitation before the snow cover; "-" with
the reason where the outputs cannot give one); the soil
water from the first to the last month end; re-infiltration from the rivers; the runoff the
soil model or the surface routing hands to the channel routing; thaw depths; the layered snow
depth; at the outlets the routed against the observed discharge (peak, mean, Nash-Sutcliffe
efficiency, best shift, Kling-Gupta efficiency and percent bias, the scores over the steps after
the channel routing's warm-up steps with missing observations left out, as routing.stat's
efficiency blocks count them, and the number of pairs they count); reservoirs, lakes and
abstractions; the water budget; and per tracer its mass budget per sub-basin over the run
(input, evapotranspiration, decay, into the glaciers' ice, fixed heads, outlet, abstractions
and the change of what the sub-basin holds, which those leave) with the outlet's mean
concentration against the input's.

The water budget, per sub-basin and for the basin (mm over the sub-basin; the basin is the
area-weighted mean), over the steps after the state the run started from: corrected
precipitation = real evapotranspiration of every kind (etr.stat: interception, soil, snow,
glacier snow (a line of its own from snowev_glacier.stat), lakes) + the sublimation of the snow in a forest canopy (canopy_sublimation.stat)
+ the water that leaves the outlets (routed discharge less what the
sub-basins upstream hand on) + abstractions + the groundwater the soil columns give the
groundwater flow model (its lateral flow carries it to other sub-basins or out through fixed
heads; from the baseflow grids "deltagw": the sum over the run or the monthly sums, and the
grid at the run end) - the river water the soil columns take in (gwin.stat: in where the
columns lie, out of the sub-basin downstream whose reach gives it) + the change of every
storage (interception, the snow in a forest canopy (canopy_load.stat), the snow cover, the
glaciers' snow, firn and ice (gmb.stat: the glaciers pay from their ice the water of the ground
their yearly change of area frees and take that of the ground they cover, so the change of area
books no line of its own; with gmb_vanished.stat, the mass balance a glacier that ran out of ice
takes out of gmb.stat when it vanishes; gmb_beyond_ice.stat, water no store held, which stays 0
unless the glacier runoff storages could not pay the ground a vanished glacier left, comes in on
a line of its own), the soil water of the profiles
(sb_2.stat, groundwater included), ponds, lakes and reservoirs, the water in the channels
(routing_channels.stat), the soil runoff in its flow-time zones and linear storages and the
glacier runoff's linear storages (state file), the surface routing's water on the land and in
transit), and the residual, also relative to the precipitation. The start state is that of
FOLDER given with --start: the first part of a restart, or the output folder of a run of the
first step alone from the same cold start (the budget then covers the steps after it). A run
that read its state (InitialStateDirectory) finds it without --start; a cold start without it
prints no budget, since its soil water at the start is not written anywhere.
"""

import math
import os
import re
import sys


def read_dated_statistics(path):
    """Zone names, area shares, the dates (year, month, day, hour, minute) and the value columns
    of a statistics file: three header lines, then per line the date (year, month, day, hour,
    and the minute when the steps are shorter than an hour: the header then names five date
    columns) and one value per zone and the basin total. Lines that are no dated rows (the
    efficiency table at the end of the routed discharge) are left out."""
    with open(path) as f:
        head = f.readline().rstrip("\n").split("\t")
        f.readline()
        k = next((i for i, h in enumerate(head) if h.startswith('"') or h == "tot_average"),
                 len(head))
        shares = [float(v) for v in f.readline().split("\t")[k:]]
        dates, rows = [], []
        for line in f:
            words = line.rstrip("\n").split("\t")
            if len(words) != len(head) or not words[0].strip().isdigit():
                continue
            date = [int(v) for v in words[:k]] + [0] * (5 - k)
            dates.append(tuple(date))
            rows.append([float(v) for v in words[k:]])
    names = [h.strip().strip('"') for h in head[k:]]
    columns = list(zip(*rows)) if rows else [[] for _ in names]
    return names, shares, dates, columns


def spin_up_refusal(out, dates):
    """Why the run that wrote out cannot be summed, or None: a spin-up ("[SpinUp]" switched on)
    computes one cell per class of its class grids, without groundwater flow, lakes and
    irrigation, and writes every repetition of its period into the same statistics files, so
    that their dates repeat. No figure over such lines means what it says (docs/own-basin.md,
    "A spin-up")."""
    lines = section_lines(control_text(out), "SpinUp")
    switched = bool(lines) and lines[0] and lines[0][0] not in ("0", "0.0")
    back = next((k for k in range(1, len(dates)) if dates[k] <= dates[k - 1]), None)
    if not switched and back is None:
        return None
    what = []
    if switched:
        count = lines[1][1] if len(lines) > 1 and len(lines[1]) > 1 else "?"
        what.append("its control file switches \"[SpinUp]\" on (%s repetition(s) of the "
                    "period, one cell per class of the class grids, no groundwater flow, lakes "
                    "or irrigation)" % count)
    if back is not None:
        what.append("its statistics' dates go back after %04d-%02d-%02d %02d:%02d (the "
                    "period written again)" % dates[back - 1])
    return ("%s holds a spin-up run: %s. Its sums, budgets and scores would add up the "
            "repetitions, so none is printed. Run the spin-up period as a run of its own and "
            "start the study from its end state (docs/own-basin.md, \"A spin-up\")."
            % (out, "; ".join(what)))


def read_statistics(path):
    """Zone names, area shares and the value columns of a statistics file."""
    names, shares, _, columns = read_dated_statistics(path)
    return names, shares, columns


def read_stations(path):
    """Station names and value columns of a station file, missing values (-9999) left out."""
    with open(path) as f:
        lines = f.readlines()
    names = lines[4].split()[4:]
    values = [[] for _ in names]
    for line in lines[5:]:
        for k, v in enumerate(line.split()[4:]):
            if float(v) > -999:
                values[k].append(float(v))
    return names, values


def read_points(path):
    """Column labels (symbol/x/y of the third header line) and value columns of a special-output
    file; -9999 marks a point without value."""
    with open(path) as f:
        f.readline()
        f.readline()
        labels = f.readline().rstrip("\n").split("\t")[4:]
        rows = [[float(v) for v in line.split("\t")[4:]] for line in f if line.strip()]
    return labels, list(zip(*rows)) if rows else [[] for _ in labels]
def fao56_et0(day_of_year, t, rs_wh, rh, u2, z, latitude=47.0):
    """Daily reference evapotranspiration (mm) of FAO-56 (Allen et al. 1998, eq. 6) from the
    day's mean temperature (degC), global radiation (Wh/m2 in the day), relative humidity
    (fraction) and wind speed at 2 m (m/s) at elevation z (m): eqs. 7, 8, 11-13, 21-25, 37-40;
    the longwave term with the mean temperature in place of the mean of the extremes."""
    p = 101.3 * ((293.0 - 0.0065 * z) / 293.0) ** 5.26
    gamma = 0.665e-3 * p
    es = 0.6108 * math.exp(17.27 * t / (t + 237.3))
    ea = rh * es
    delta = 4098.0 * es / (t + 237.3) ** 2
    phi = math.radians(latitude)
    dr = 1 + 0.033 * math.cos(2 * math.pi * day_of_year / 365)
    decl = 0.409 * math.sin(2 * math.pi * day_of_year / 365 - 1.39)
    ws = math.acos(max(-1.0, min(1.0, -math.tan(phi) * math.tan(decl))))
    ra = 24 * 60 / math.pi * 0.0820 * dr * (ws * math.sin(phi) * math.sin(decl) +
                                           math.cos(phi) * math.cos(decl) * math.sin(ws))
    rs = rs_wh * 0.0036
    rso = (0.75 + 2e-5 * z) * ra
    rnl = (4.903e-9 * (t + 273.16) ** 4 * (0.34 - 0.14 * math.sqrt(ea)) *
           (1.35 * min(rs / rso, 1.0) - 0.35)) if rso > 0 else 0.0
    rn = 0.77 * rs - rnl
    return ((0.408 * delta * rn + gamma * 900 / (t + 273) * u2 * (es - ea)) /
            (delta + gamma * (1 + 0.34 * u2)))


def zone_elevations(folder):
    """Mean elevation of every zone code and of the basin from the grids beside the output
    folder (dem.asc, zones.asc); 1000 m when they are not there."""
    dem, zones = os.path.join(folder, "..", "dem.asc"), os.path.join(folder, "..", "zones.asc")
    if not (os.path.exists(dem) and os.path.exists(zones)):
        return {}
    grid = lambda path: [line.split() for line in open(path).readlines()[6:]]
    sums = {}
    for zrow, drow in zip(grid(zones), grid(dem)):
        for zc, z in zip(zrow, drow):
            if zc != "-9999":
                for key in (zc, "tot_average"):
                    total, n = sums.get(key, (0.0, 0))
                    sums[key] = (total + float(z), n + 1)
    return {k: total / n for k, (total, n) in sums.items()}


def calendar_days(dates, per_day):
    """The whole calendar days of a run's steps: (day of the year, indices of the day's steps)
    for every day that has all its per_day steps. A step belongs to the day in which it ends
    (hour 24 ends the day it closes), so a run that starts or ends within a day leaves out that
    part day rather than averaging across two days."""
    import datetime
    days = {}
    for i, (y, m, d, h, mi) in enumerate(dates):
        day = (datetime.datetime(y, m, d) + datetime.timedelta(hours=h, minutes=mi - 1)).date()
        days.setdefault(day, []).append(i)
    return [(day.timetuple().tm_yday, steps) for day, steps in sorted(days.items())
            if len(steps) == per_day]


def reference_et0(out, dates):
    """Total FAO-56 ET0 per column of the statistics over the run's whole days, or None without
    the weather inputs or with steps of neither an hour nor a day. Hourly steps: the day's means
    of the hourly values (global radiation in Wh/m2 per hour, so 24 times the mean is the day's);
    daily steps: the day's values (global radiation in Wh/m2 per day). Each day's day of the
    year from the dates of its steps."""
    paths = [os.path.join(out, n + ".stat") for n in ("temperature", "global_radiation",
                                                    "air_humidity", "wind_speed")]
    hours = step_hours(dates)
    if not all(os.path.exists(p) for p in paths) or hours not in (1.0, 24.0):
        return None
    per_day = 24 if hours == 1.0 else 1
    names, _, t = read_statistics(paths[0])
    rs, rh, u = (read_statistics(p)[2] for p in paths[1:])
    heights = zone_elevations(out)
    days = calendar_days(dates, per_day)
    totals = []
    for k, name in enumerate(names):
        z = heights.get(name, 1000.0)

        def mean(column, steps):
            return sum(column[k][i] for i in steps) / per_day

        totals.append(sum(fao56_et0(n, mean(t, steps), per_day * mean(rs, steps),
                                    mean(rh, steps), mean(u, steps), z)
                          for n, steps in days))
    return totals


def label(name):
    return "whole basin" if name == "tot_average" else "sub-basin " + name


def read_station_records(path):
    """Station names and per station {day: (values present, records of the day)} of a station
    file, and the records a day holds (24 / the step in hours, from the first two dates): a
    record belongs to the day whose hour it ends (hour 24 and hour 0 of the next day alike),
    a value of -9999 (beyond -999) or a record absent from the file is missing."""
    import datetime
    with open(path) as f:
        lines = f.readlines()
    names = lines[4].split()[4:]
    days = [{} for _ in names]
    ends = []
    for line in lines[5:]:
        words = line.split()
        if len(words) < 4 + len(names):
            continue
        y, m, d, h = (int(v) for v in words[:4])
        end = datetime.datetime(y, m, d) + datetime.timedelta(hours=h)
        ends.append(end)
        day = (end - datetime.timedelta(minutes=1)).date()
        for k, v in enumerate(words[4:4 + len(names)]):
            present, total = days[k].get(day, ([], 0))
            if float(v) > -999:
                present = present + [float(v)]
            days[k][day] = (present, total + 1)
    per_day = 1
    if len(ends) > 1:
        hours = (ends[1] - ends[0]).total_seconds() / 3600.0
        per_day = max(1, int(round(24 / hours))) if hours > 0 else 1
    if ends:
        # Days between the first and the last record that the file skips altogether.
        first = (ends[0] - datetime.timedelta(minutes=1)).date()
        last = (ends[-1] - datetime.timedelta(minutes=1)).date()
        for station in days:
            day = first
            while day <= last:
                station.setdefault(day, ([], 0))
                day += datetime.timedelta(days=1)
    return names, days, per_day


def stations(folder):
    """The station figures of the station files in folder: per station the mean temperature,
    the mean wind speed (wind_speed.txt) and the precipitation (as measured) over the files'
    values; then per station and calendar year the precipitation total and the days it lacks
    (a day with a value missing or a record absent: its total holds the values that are
    there)."""
    names, temp = read_stations(os.path.join(folder, "temperature.txt"))
    _, prec = read_stations(os.path.join(folder, "precipitation.txt"))
    wind = None
    if os.path.exists(os.path.join(folder, "wind_speed.txt")):
        _, wind = read_stations(os.path.join(folder, "wind_speed.txt"))
    # The columns line up under those of a run's table (the area share's stays empty).
    print("  %-14s %10s %16s %14s %18s" % ("station", "", "mean temp degC",
                                          "mean wind m/s" if wind else "",
                                          "precipitation mm"))
    for k, name in enumerate(names):
        mean = lambda v: "%.2f" % (sum(v) / len(v)) if v else "-"
        u = "%14s" % mean(wind[k]) if wind else "%14s" % ""
        print("  %-14s %10s %16s %s %18.1f" % (name, "", mean(temp[k]), u, sum(prec[k])))
    _, days, per_day = read_station_records(os.path.join(folder, "precipitation.txt"))
    years = sorted({day.year for station in days for day in station})
    print("  precipitation mm per calendar year, and in brackets the days with a value missing "
          "or a record absent (their present values counted); a year the file covers only in "
          "part gives after it the days it covers, from its first record to its last:")
    print("  %-14s" % "station" + "".join("%22d" % y for y in years))
    for name, station in zip(names, days):
        cells = []
        for year in years:
            inside = [(p, n) for day, (p, n) in station.items() if day.year == year]
            total = sum(sum(p) for p, _ in inside)
            lacking = sum(1 for p, _ in inside if len(p) < per_day)
            cells.append("%22s" % (("%.1f (%d)" % (total, lacking) +
                                    partial_year(year, len(inside))) if inside else "-"))
        print("  %-14s" % name + "".join(cells))


def partial_year(year, covered):
    """" <n> d" for a calendar year of which the station file covers only n days (the days
    before its first record and after its last are no missing days: the file does not reach
    them), "" for a whole year."""
    import calendar
    return "" if covered >= (366 if calendar.isleap(year) else 365) else " %d d" % covered


def glacier_weighted(out, names, stem=None, weighted=True):
    """Per column of a statistics file (the sub-basins, then the basin) the cell mean of the
    glacier share g the run read ("GlacierizedCells": glacier_grids), or with stem the cell
    mean of g x the grid summed over the run (out/<stem>.sum), or of the grid alone when not
    weighted; None when a grid is missing."""
    folder = os.path.dirname(os.path.abspath(out))
    zones = zone_cells(folder)
    if not zones:
        return None
    cells = zones[0]
    g = read_any_grid(glacier_grids(out)[0], len(cells))
    x = read_any_grid(os.path.join(out, stem + ".sum"), len(cells)) if stem else [1.0] * len(cells)
    if g is None or x is None or len(g) != len(cells) or len(x) != len(cells):
        return None
    result = []
    for name in names:
        inside = [k for k, z in enumerate(cells) if (z == name if name != "tot_average"
                                                      else z != zones[2])]
        result.append(sum((min(max(g[k], 0.0), 1.0) if weighted else 1.0)
                          * (x[k] if x[k] > -9998 else 0.0)
                          for k in inside) / len(inside) if inside else 0.0)
    return result


def water_balance(out, names):
    """The balance error of the water-moving sub-models per sub-basin over the run (mm), from
    their statistics (the storages start empty): the snow cover (its input less the snow water
    equivalent at the end, the outflow and the snow evaporation) and interception (its input
    less throughfall, interception evaporation and the storage at the end). The snow model keeps
    its cover over the whole of a cell, glacier part included, and its storage and outflow
    statistics count it so; the glacier part's own snow, firn and ice are the glaciers'
    (gmb.stat). The snow evaporation statistic (snowev.stat) counts the cover's evaporation over
    the unglacierized part, the water the cover really loses, so with glaciers the line takes the
    cover's evaporation over the whole cell from the evaporation summed over the run
    (snowev.sum), which holds whatever the glaciers' share was in each step. Interception and the
    soil below it stand for the unglacierized part: the statistics count the glacier part with 0.
    With the snow cover first, interception takes the outflow of the unglacierized part (the
    outflow less g x outflow, from the outflow summed over the run, snow_outflow.sum). With
    interception first (methods 11 and above), the glacier part passes the precipitation on to
    the snow cover and the interception statistics count it with 0: that water then stands as an
    interception error and the opposite snow error, their sum closes. The canopy snow model
    (methods 21 and above) holds snow in the forest canopy (canopy_load.stat at the end), loses
    some of it by sublimation (canopy_sublimation.stat) and drops the rest onto the snow cover
    (canopy_unload_solid.stat); its statistics are means over the unglacierized part, so they
    are taken x (1 - g). Each error is a few thousandths of a mm from the statistics' rounding.
    A sub-basin's error that these outputs cannot give is printed "-" with the reason above the
    table: with glaciers, a sum over the run not written (snow_outflow.sum, snowev.sum); the
    interception line where a glacier share changed within the run (glaciers_end.grd against
    glaciers.asc), since g x the summed outflow then is not the glacier part's outflow; the
    snow line where a glacier grew onto a cell that had none (a new glacier takes the snow pack
    it starts from); the basin's line with any sub-basin's."""
    def columns(name):
        path = os.path.join(out, name)
        return read_statistics(path)[2] if os.path.exists(path) else None
    prec, swe, outflow = (columns(n) for n in ("precipitation.stat", "snow_storage.stat",
                                               "snow_outflow.stat"))
    snowev, tf, ei, store = (columns(n) for n in ("snowev.stat", "tf.stat", "ei.stat",
                                                  "is.stat"))
    # A run that continued the state of the run in the folder START: its storages begin with
    # those at that run's end, so the lines book the change from them.
    swe = less_start(swe, out, START, "snow_storage.stat", names)
    store = less_start(store, out, START, "is.stat", names)
    # Irrigation adds its water to the precipitation after the precipitation statistic.
    prec = with_irrigation(prec, out, names)

    if not (prec and swe and outflow):
        return
    # Interception methods 11 and above run before the snow model: interception takes the
    # precipitation and the snow cover its throughfall; below 11 the snow cover takes the
    # precipitation and interception its outflow.
    lines = section_lines(control_text(out), "interception_model") or []
    method = int(float(lines[2][0])) if len(lines) > 2 and int(float(lines[0][0])) > 0 else 0
    first = method > 10
    if first and not tf:
        return
    glaciers = os.path.exists(os.path.join(out, "qglac.stat"))
    share = glacier_weighted(out, names) if glaciers else [0.0] * len(names)
    if share is None:
        return
    canopy = None
    if method > 20:
        canopy = [columns(n) for n in ("canopy_load.stat", "canopy_sublimation.stat",
                                       "canopy_unload_solid.stat")]
        if not all(canopy):
            return
    # The snow cover's outflow over the glacier parts, which interception does not take. A
    # figure that lacks an output, or whose glacier share changed within the run, cannot be
    # given: its sub-basins print "-" with the reason above the table, not a wrong number.
    has_glacier = [g > 0 for g in share]
    no_snow, no_icp, reasons = set(), set(), []
    passed = [0.0] * len(names)
    if glaciers and not first:
        passed = glacier_weighted(out, names, "snow_outflow")
        if passed is None:
            no_icp.update(k for k, g in enumerate(has_glacier) if g)
            reasons.append("interception of the sub-basins with glaciers: the snow cover's "
                           "outflow over their glacier parts, which interception does not take, "
                           "needs the outflow summed over the run (snow_outflow.sum: write code "
                           "10 on the line after \"snow_outflow.grd\")")
            passed = [0.0] * len(names)
    # The cover's evaporation over the whole of every cell; the snow evaporation statistic
    # counts the glacier parts with 0.
    evaporated = [sum(column) for column in snowev] if snowev else [0.0] * len(names)
    if glaciers and snowev:
        whole = glacier_weighted(out, names, "snowev", weighted=False)
        if whole is None:
            no_snow.update(k for k, g in enumerate(has_glacier) if g)
            reasons.append("snow cover of the sub-basins with glaciers: its evaporation over "
                           "their glacier parts needs the evaporation summed over the run "
                           "(snowev.sum: write code 10 on the line after \"snowev.grd\")")
        else:
            evaporated = whole
    if glaciers:
        # g x the outflow summed over the run is the glacier part's outflow only while g stays;
        # a glacier on a cell that had none may have taken the cover's snow pack.
        changed, gained = glacier_area_changed(out, names)
        moved = [k for k, c in enumerate(changed) if c]
        new = [k for k, c in enumerate(gained) if c]
        if moved:
            no_icp.update(moved)
            reasons.append("interception of %s: the glaciers' share changed within the run "
                           "(yearly evaluation, or a new glacier), so the snow outflow summed "
                           "over the run does not tell what the glacier parts passed on"
                           % ", ".join(label(names[k]) for k in moved))
        if new:
            no_snow.update(new)
            reasons.append("snow cover of %s: a glacier grew onto a cell that had none (a new "
                           "glacier takes the snow pack it starts from), water no statistic "
                           "books" % ", ".join(label(names[k]) for k in new))
    # With the layered snow model the melt leaves the cover into the snow layers of the soil
    # columns (snow_melt.stat), apart from the outflow that reaches interception.
    layered = section_lines(control_text(out), "LayeredSnowModel") or []
    layered = bool(layered) and int(float(layered[0][0])) > 0
    melt = columns("snow_melt.stat") if layered else None
    if layered and not melt:
        return
    if glaciers and first:
        print("  (interception first: the glacier part passes the precipitation on to the snow "
              "cover; the interception statistics count it with 0, so the interception error "
              "holds it and the snow error the same with the opposite sign)")
    for reason in reasons:
        print("  (not computable, \"-\": %s)" % reason)
    print("  %-14s %22s %22s" % ("", "balance error: snow mm", "interception mm"))
    for k, name in enumerate(names):
        load = sublimation = unload = 0.0
        if canopy:
            free = 1 - share[k]
            load = free * canopy[0][k][-1]
            sublimation = free * sum(canopy[1][k])
            unload = free * sum(canopy[2][k])
        snow_in = sum(tf[k]) + unload if first else sum(prec[k])
        snow = snow_in - swe[k][-1] - sum(outflow[k]) - evaporated[k]
        if melt:
            snow -= sum(melt[k])
        icp_in = sum(prec[k]) if first else sum(outflow[k]) - passed[k]
        icp = ("%22.3f" % (icp_in - sum(tf[k]) - sum(ei[k]) - store[k][-1] - load - sublimation
                           - unload) if tf and ei and store and k not in no_icp else
               "%22s" % "-")
        # The basin's line holds every sub-basin: it cannot be given when one cannot.
        whole_basin = name == "tot_average"
        if whole_basin and no_snow:
            snow = None
        if whole_basin and no_icp:
            icp = "%22s" % "-"
        snow = None if k in no_snow else snow
        print("  %-14s %22s %s" % (label(name), "-" if snow is None else "%.3f" % snow, icp))


def glacier_area_changed(out, names):
    """Per column (sub-basins, then the basin) whether the glacier share of a cell of it
    differs between the run's start (the grid it read) and its end (the grid it wrote, after
    the yearly evaluation and new glaciers; glacier_grids), and
    whether a cell without glacier at the start has one at the end. Without the end grid both
    hold for every column with glaciers when the run passes a yearly evaluation (the day and
    month of "[ice_firn]"), since nothing then tells."""
    folder = os.path.dirname(os.path.abspath(out))
    zones = zone_cells(folder)
    none = [False] * len(names)
    if not zones:
        return none, none
    cells, nodata = zones[0], zones[2]
    start_path, end_path = glacier_grids(out)
    start = read_any_grid(start_path, len(cells))
    end = read_any_grid(end_path, len(cells))
    if start is None:
        return none, none

    def inside(name):
        return [k for k, z in enumerate(cells) if (z == name if name != "tot_average"
                                                    else z != nodata)]
    if end is None:
        passes = evaluation_within(out)
        unknown = [passes and any(start[k] > 0 for k in inside(n)) for n in names]
        return unknown, unknown
    changed = [any(abs(start[k] - end[k]) > 1e-6 for k in inside(n)) for n in names]
    gained = [any(start[k] <= 0 < end[k] for k in inside(n)) for n in names]
    return changed, gained


def evaluation_day(text):
    """The day and month of the glaciers' yearly evaluation in a control text (the line after
    the firn levels in "[ice_firn]"; 30 September when it cannot be read)."""
    day, month = 30, 9
    for words in section_lines(text, "ice_firn") or []:
        if len(words) >= 2 and "evaluation" in " ".join(words):
            try:
                day, month = int(words[0]), int(words[1])
            except ValueError:
                pass
    return day, month


def evaluation_steps(text, dates):
    """The steps (1 for the first of dates) that end at 24:00 of the glaciers' yearly evaluation
    day: at their end the glaciers change their area. none without glaciers ("[ice_firn]")."""
    if section_lines(text, "ice_firn") is None:
        return []
    day, month = evaluation_day(text)
    return [k for k, (_, m, d, h, mi) in enumerate(dates, 1)
            if (m, d) == (month, day) and h * 60 + mi == 1440]


def glacier_grids(out):
    """The glacier share grid ("GlacierizedCells") the run of the output folder out read, and
    the one it wrote at its end: the file its control file names on that line (relative to the
    run folder, "$data//" and the other "$set" names replaced) and that line's "outname" in the
    output folder (glaciers_end.grd there when it names none). A control file that names no
    such grid ran without glaciers: (None, None), whatever grids its folder holds (the
    example's folder holds glaciers.asc for the runs that have them). glaciers.asc in the run
    folder when no control file is found."""
    import re
    folder = os.path.dirname(os.path.abspath(out))
    text = control_text(out)
    start, end = os.path.join(folder, "glaciers.asc"), os.path.join(out, "glaciers_end.grd")
    m = re.search(r"^(\S+)\s+GlacierizedCells\b(.*)$", text, re.MULTILINE)
    if m:
        path = m.group(1)
        symbols = re.findall(r"^\$set\s+\$(\w+)\s*=\s*(\S+)", text, re.MULTILINE)
        # "//" joins a symbol to what follows and goes (the longer names first).
        for name, value in sorted(symbols, key=lambda s: -len(s[0])):
            path = path.replace("$" + name + "//", value).replace("$" + name, value)
        start = os.path.normpath(os.path.join(folder, path))
        written = re.search(r"\boutname\s*=\s*(\S+)", m.group(2))
        if written:
            end = os.path.normpath(os.path.join(out, written.group(1)))
    elif text:
        return None, None
    return start, end


def evaluation_within(out):
    """Whether the run's steps include the glaciers' yearly evaluation day (evaluation_day)."""
    import datetime
    day, month = evaluation_day(control_text(out))
    path = os.path.join(out, "precipitation.stat")
    if not os.path.exists(path):
        path = os.path.join(out, "temperature.stat")
    if not os.path.exists(path):
        return True
    dates = read_dated_statistics(path)[2]
    if not dates:
        return False
    first = datetime.date(*dates[0][:3])
    last = datetime.date(*dates[-1][:3])
    return any(first <= datetime.date(y, month, day) <= last
               for y in range(first.year, last.year + 1))


def with_irrigation(prec, out, names):
    """The precipitation statistic's columns with the irrigation water of every step added
    (from the groundwater and from the rivers: the two statistics of "[irrigation]"), as the
    sub-models below receive it; unchanged without irrigation."""
    lines = section_lines(control_text(out), "irrigation") or []
    if not prec or len(lines) < 4 or int(float(lines[0][0])) <= 0:
        return prec
    prec = [list(col) for col in prec]
    for line in lines[2:4]:
        path = os.path.join(out, line[0])
        if not os.path.exists(path):
            continue
        given, _, columns = read_statistics(path)
        for k, name in enumerate(names):
            if name in given:
                water = columns[given.index(name)]
                prec[k] = [p + w for p, w in zip(prec[k], water)]
    return prec


# The output folder of the run whose end state the summarized run continued (main sets it).
START = None


def less_start(columns, out, start, name, names):
    """The columns of a storage statistic of the run in out with the storage at the end of the
    run in the folder start (whose state this run continued) taken from their last values, so
    that a balance of the run's own steps books the change. Unchanged without start, and when
    that run began with this one (a run of the first step alone: this run covers it)."""
    path = os.path.join(start, name) if start else None
    if not columns or not path or not os.path.exists(path):
        return columns
    before, _, dates, values = read_dated_statistics(path)
    if not dates or dates[0] == read_dated_statistics(os.path.join(out, name))[2][0]:
        return columns
    at_start = [values[before.index(n)][-1] if n in before else 0.0 for n in names]
    return [list(col[:-1]) + [col[-1] - s0] for col, s0 in zip(columns, at_start)]


def months_after(first, last):
    """The months after the month "YYYYMM" first up to the month last, as "YYYYMM", stepping
    over the ends of years: months_after("201910", "202003") is 201911 ... 202003."""
    year, month = int(first[:4]), int(first[4:6])
    months = []
    while year * 12 + month < int(last[:4]) * 12 + int(last[4:6]):
        year, month = (year + 1, 1) if month == 12 else (year, month + 1)
        months.append("%d%02d" % (year, month))
    return months


def soil_balance(out, names, hours=1.0):
    """The soil model's water per sub-basin from the first month end on (mm), from its monthly
    sum grids and the month-end grids of the soil water of the profile (SB_2_grid): the water
    input (throughfall, tf_2001MM.sum), evapotranspiration from the soil (transpiration of the
    land-use layer and soil evaporation, etr_Layer_1_ and evar_), direct runoff, interflow and
    baseflow (qd_, qi_, deltagw_), the change of the soil water and the balance error (a few
    hundredths of a mm from the six digits of the grid files)."""
    zones_path = os.path.join(out, "..", "zones.asc")
    if not os.path.exists(zones_path):
        return
    cells = sum(len(line.split()) for line in open(zones_path).readlines()[6:])

    def grid(name):
        return read_any_grid(os.path.join(out, name), cells)
    ends = sorted(n for n in os.listdir(out) if n.startswith("sb1_") and n.endswith(".2400"))
    if len(ends) < 2 or not os.path.exists(zones_path):
        return
    zones = [v for line in open(zones_path).readlines()[6:] for v in line.split()]
    # Cells that are all glacier: the soil model does not run under them (their water input
    # goes into the glacier runoff), so they are left out of its balance.
    glaciers_path = os.path.join(out, "..", "glaciers.asc")
    if os.path.exists(glaciers_path) and os.path.exists(os.path.join(out, "qglac.stat")):
        glacier = [float(v) for line in open(glaciers_path).readlines()[6:] for v in line.split()]
        zones = [z if g < 1 else "-9999" for z, g in zip(zones, glacier)]
    # Lake cells: their ponding water is the lake's, which the channel routing fills and
    # drains; its balance is the lake's line below.
    lakes_path = os.path.join(out, "..", "lake_codes.asc")
    lake_cells = os.path.exists(lakes_path)
    if lake_cells:
        codes = [v for line in open(lakes_path).readlines()[6:] for v in line.split()]
        zones = [z if c == "-9999" else "-9999" for z, c in zip(zones, codes)]
    first, last = ends[0][4:10], ends[-1][4:10]
    months = months_after(first, last)
    totals = {}
    for key, prefix in (("input", "tf_"), ("et", "etr_Layer_1_"), ("ev", "evar_"),
                        ("qd", "qd_"), ("qi", "qi_"), ("qb", "deltagw_")):
        grids = [grid(prefix + m + ".sum") for m in months]
        if any(g is None for g in grids):
            return
        totals[key] = [sum(g[i] for g in grids) for i in range(len(zones))]
    start, end = grid(ends[0]), grid(ends[-1])
    # With the groundwater flow model: the exfiltration into the rivers (gwex_, monthly sums,
    # mm) leaves the columns too, and the mean depth of the groundwater table below the surface
    # (gwstand_, monthly means of the negative distance, m) over the same months.
    exf = [grid("gwex_" + m + ".sum") for m in months]
    # River water that soaked into the columns (gwin_, monthly sums, mm) enters them as well.
    inf = [grid("gwin_" + m + ".sum") for m in months]
    if all(g is not None for g in inf):
        totals["input"] = [v + sum(g[i] for g in inf) for i, v in enumerate(totals["input"])]
    depth = [grid("gwstand_" + m + ".mit") for m in months]
    groundwater = all(g is not None for g in exf + depth)
    if groundwater:
        totals["ex"] = [sum(g[i] for g in exf) for i in range(len(zones))]
        # Under groundwater flow the baseflow grid is written holding the aquifer's rate for the
        # next step (m/s): its sums times the step's seconds x 1000 are the mm the columns gave
        # the aquifer (negative: took from it), one step late.
        totals["qb"] = [v * hours * 3600 * 1000 for v in totals["qb"]]
        totals["depth"] = [-sum(g[i] for g in depth) / len(depth) for i in range(len(zones))]
    unknown = soil_error_unknown(out, names)
    print("  soil water from the month end %s/%s to the month end %s/%s, mm (cells that are "
          "all glacier%s left out):" % (first[4:6], first[:4], last[4:6], last[:4],
                                        " and lake cells" if lake_cells else ""))
    print("  %-14s %10s %8s %8s %8s %8s %8s %10s %8s %10s" % (
        "", "input", "ET", "direct", "inter", "base", "exfil", "storage", "error",
        "table m"))
    for name in names:
        cells = [i for i, z in enumerate(zones) if z != "-9999" and (name == "tot_average" or
                                                                     z == name)]
        if not cells:
            continue
        mean = lambda values: sum(values[i] for i in cells) / len(cells)
        inp, et = mean(totals["input"]), mean(totals["et"]) + mean(totals["ev"])
        qd, qi, qb = mean(totals["qd"]), mean(totals["qi"]), mean(totals["qb"])
        ex = mean(totals["ex"]) if groundwater else 0.0
        ds = mean(end) - mean(start)
        error = inp - et - qd - qi - qb - ex - ds
        print("  %-14s %10.1f %8.1f %8.1f %8.1f %8.1f %8s %10.1f %8s %10s" % (
            label(name), inp, et, qd, qi, qb, "%.1f" % ex if groundwater else "-", ds,
            "-" if name in unknown else "%.2f" % error,
            "%.2f" % mean(totals["depth"]) if groundwater else "-"))


def soil_error_unknown(out, names):
    """The columns of the soil-water table (sub-basin codes, "tot_average") whose error cannot
    be computed: those with a cell whose glacier share changed within the run. At the
    glaciers' change of area the columns' water per area of a cell's unglacierized part is paid
    to or taken from the ice, and cells become or stop being all glacier; no monthly grid books
    that exchange (the water budget below does, through the glaciers' mass balance). Prints the
    reason above the table when there is such a column."""
    changed = glacier_area_changed(out, names)[0]
    unknown = {n for n, c in zip(names, changed) if c}
    if unknown:
        print("  (soil-water error not computable, \"-\", where a glacier's share of a cell "
              "changed within the run: the water the change of area moves between the soil "
              "columns and the ice is booked by no monthly grid; the water budget below books it)")
    return unknown


def reinfiltration(out, names):
    """The river water that soaked into the soil per sub-basin over the run (mm, GWIN: the soil
    model's re-infiltration statistics; absent without them)."""
    path = os.path.join(out, "gwin.stat")
    if not os.path.exists(path):
        return
    columns = read_statistics(path)[2]
    print("  %-14s %22s" % ("", "re-infiltration mm"))
    for k, name in enumerate(names):
        print("  %-14s %22.3f" % (label(name), sum(columns[k])))


def sub_basin_runoff(out, names):
    """The soil model's runoff per sub-basin over the run (mm), from its statistics (mm per step
    after the linear storages): direct runoff, interflow, baseflow and their sum Qg, the inflow
    of the channel routing (absent when the statistics are off)."""
    paths = [os.path.join(out, n) for n in ("qd.stat", "qi.stat", "qb.stat", "qg.stat")]
    if not all(os.path.exists(p) for p in paths):
        return
    qd, qi, qb, qg = (read_statistics(p)[2] for p in paths)
    print("  %-14s %16s %12s %12s %12s" % ("", "direct runoff mm", "interflow mm",
                                           "baseflow mm", "Qg mm"))
    for k, name in enumerate(names):
        print("  %-14s %16.1f %12.1f %12.1f %12.1f" % (label(name), sum(qd[k]), sum(qi[k]),
                                                      sum(qb[k]), sum(qg[k])))


def surface_routing(out, names):
    """The surface routing's runoff per sub-basin over the run (mm), from its statistics (mm per
    step after the travel-time zones and linear storages): the routed direct runoff and
    interflow, the baseflow and their sum Qg, which then is the channel routing's inflow, and
    the water left on the land at the run end (mm; absent when the surface routing is off)."""
    paths = [os.path.join(out, n) for n in ("qdsr.stat", "qisr.stat", "qbsr.stat", "qgsr.stat",
                                            "srstorage.stat")]
    if not all(os.path.exists(p) for p in paths):
        return
    qd, qi, qb, qg, storage = (read_statistics(p)[2] for p in paths)
    print("  %-14s %12s %12s %12s %12s %16s" % ("surf. routing", "routed QD mm",
                                                "routed QI mm", "baseflow mm", "Qg mm",
                                                "on the land mm"))
    for k, name in enumerate(names):
        end = storage[k][-1] if storage[k] else 0.0
        print("  %-14s %12.3f %12.3f %12.1f %12.1f %16.5f" % (label(name), sum(qd[k]), sum(qi[k]),
                                                             sum(qb[k]), sum(qg[k]), end))


def recession_constants(out):
    """The recession constants (h) of the soil model's linear storages of direct runoff and
    interflow per sub-basin, from the "kelsqd" and "kelsqi" lines of the control file beside the
    output folder (None when they are not found)."""
    found = {}
    for line in control_text(out).splitlines():
        words = line.split()
        for key in ("kelsqd:", "kelsqi:"):
            if key in words:
                found[key] = [float(v) for v in words[:words.index(key)]]
    if len(found) < 2:
        return None
    return found["kelsqd:"], found["kelsqi:"]


def surface_routing_transit(out, constants, hours=1.0):
    """Per sub-basin the direct runoff and interflow (mm) in transit at the run end, from the
    "[SurfaceRoutingModel]" sections of the state files: in the travel-time zones 2 and above
    (summed over the processes, divided by the sub-basin's weight of zone 1) and in the linear
    storages (a / (1 - a) times the last outflow, a = exp(-step / recession constant), the step
    in hours: the content of a discrete linear storage that started empty)."""
    transit = {}
    for name in sorted(n for n in os.listdir(out) if n.startswith("soil_state_")):
        text = open(os.path.join(out, name)).read()
        if "[SurfaceRoutingModel]" not in text:
            continue
        lines = text[text.index("[SurfaceRoutingModel]"):].split("\n")
        k = 4
        while k < len(lines) and "(zone" in lines[k]:
            zone, zones = (int(v) for v in lines[k].split()[:2])
            records = [[float(v) for v in lines[k + 1 + i].split()[:5]] for i in range(2 * zones)]
            last = [float(lines[k + 1 + 2 * zones + i].split()[0]) for i in range(2)]
            k += 3 + 2 * zones
            t = transit.setdefault(zone, [0.0, 0.0, 0.0, 0.0, 0.0])
            t[0] += sum(r[1] for r in records[2::2])
            t[1] += sum(r[1] for r in records[3::2])
            if name == "soil_state_0":
                t[2], t[3], t[4] = records[0][4], last[0], last[1]
    result = []
    for z in sorted(transit):
        sxd, sxi, n, qdd, qii = transit[z]
        ad = math.exp(-hours / constants[0][z - 1]) if constants[0][z - 1] > 0 else 0.0
        ai = math.exp(-hours / constants[1][z - 1]) if constants[1][z - 1] > 0 else 0.0
        result.append((sxd + sxi) / n + ad / (1 - ad) * qdd + ai / (1 - ai) * qii if n else 0.0)
    return result


def surface_routing_balance(out, names):
    """The surface routing's water per sub-basin over the run (mm): the soil model's direct
    runoff and interflow in (qd.stat, qi.stat), the water left on the land at the step ends that
    the soil model took back at the next step, the direct runoff and interflow routed to the
    channels (qdsr.stat, qisr.stat: with the baseflow the Qg the channel routing takes), the
    water on the land at the run end, the water in transit at the run end (state file) and the
    balance error (absent without the surface routing's statistics or its state section)."""
    paths = [os.path.join(out, n) for n in ("qd.stat", "qi.stat", "srstorage.stat", "qdsr.stat",
                                            "qisr.stat")]
    constants = recession_constants(out)
    if not all(os.path.exists(p) for p in paths) or constants is None:
        return
    qd, qi, storage, qdsr, qisr = (read_statistics(p)[2] for p in paths)
    hours = step_hours(read_dated_statistics(paths[0])[2])
    transit = surface_routing_transit(out, constants, hours)
    if len(transit) != len(names) - 1:
        return
    print("  %-14s %10s %10s %10s %10s %10s %10s %10s" % (
        "surf. routing", "direct", "inter", "to soil", "routed", "on land", "transit", "error"))
    for k, name in enumerate(names[:-1]):
        land = storage[k][-1] if storage[k] else 0.0
        back = sum(storage[k]) - land
        routed = sum(qdsr[k]) + sum(qisr[k])
        inflow = sum(qd[k]) + sum(qi[k])
        print("  %-14s %10.4f %10.4f %10.4f %10.4f %10.4f %10.4f %10.4f" % (
            label(name), sum(qd[k]), sum(qi[k]), back, routed, land, transit[k],
            inflow - back - routed - land - transit[k]))


def soil_frost(out, names):
    """The deepest mean thaw depth of every sub-basin over the run (m below the surface), from
    the soil model's hourly thaw depth statistics (thaw.stat; absent without heat transfer)."""
    path = os.path.join(out, "thaw.stat")
    if not os.path.exists(path):
        return
    thaw = read_statistics(path)[2]
    print("  %-14s %26s" % ("", "deepest mean thaw depth m"))
    for k, name in enumerate(names):
        print("  %-14s %26.3f" % (label(name), -min(thaw[k]) if thaw[k] else 0.0))


def layered_snow_depth_stack(out):
    """The file of the layered snow model's "SnowLayerThickness" stack (the name on the line of
    "thickSnow" in "[LayeredSnowModel]": the 8th name after the switch, the method and seven
    values), or None when the model is off or the stack was not written."""
    text = control_text(out)
    if not text:
        return None
    lines = section_lines(text, "LayeredSnowModel") or []
    if len(lines) < 24 or not lines[0] or int(float(lines[0][0])) <= 0 or not lines[23]:
        return None
    path = os.path.join(out, lines[23][0])
    return path if os.path.exists(path) else None


def snow_depth(out, names):
    """The mean depth of the layered snow pack of every sub-basin at the end of the run (m):
    per cell the sum of the layer thicknesses of the "SnowLayerThickness" stack written at the
    run end (empty layers, -9999, count 0), averaged over the cells of the sub-basin (zones.asc
    beside the output folder). Only with the layered snow model and its stack written."""
    path = layered_snow_depth_stack(out)
    zones_path = os.path.join(out, "..", "zones.asc")
    if path is None or not os.path.exists(zones_path):
        return
    with open(path, "rb") as f:
        if f.read(5).lower() != b"ncols":
            return  # a binary stack: not read here
    words = open(path).read().split()
    levels = int(float(words[23])) + 1
    values = [float(v) for v in words[24:]]
    depth = [sum(v for v in values[i + 1:i + levels] if v > -9998)
             for i in range(0, len(values), levels)]
    zones = [v for line in open(zones_path).readlines()[6:] for v in line.split()]
    if len(zones) != len(depth):
        return
    print("  %-14s %26s" % ("", "mean snow depth m at end"))
    for name in names:
        cells = [i for i, z in enumerate(zones) if z != "-9999" and (name == "tot_average" or
                                                                     z == name)]
        if cells:
            print("  %-14s %26.3f" % (label(name), sum(depth[i] for i in cells) / len(cells)))


def nse(q, o):
    if not o:
        return float("nan")
    mean = sum(o) / len(o)
    den = sum((v - mean) ** 2 for v in o)
    return 1.0 - sum((a - b) ** 2 for a, b in zip(q, o)) / den if den > 0 else float("nan")


def kge(q, o):
    """Kling-Gupta efficiency (Gupta et al. 2009, eq. 9): 1 - sqrt((r - 1)^2 + (a - 1)^2 +
    (b - 1)^2) with r the linear correlation of routed and observed discharge, a the ratio of
    their standard deviations and b that of their means."""
    n = len(o)
    if n < 2:
        return float("nan")
    mq, mo = sum(q) / n, sum(o) / n
    sq = math.sqrt(sum((v - mq) ** 2 for v in q) / n)
    so = math.sqrt(sum((v - mo) ** 2 for v in o) / n)
    if not (sq > 0 and so > 0 and mo != 0):
        return float("nan")
    r = sum((a - mq) * (b - mo) for a, b in zip(q, o)) / (n * sq * so)
    return 1.0 - math.sqrt((r - 1) ** 2 + (sq / so - 1) ** 2 + (mq / mo - 1) ** 2)


def percent_bias(q, o):
    """Percent bias 100 x sum(routed - observed) / sum(observed): positive when the model
    carries more water than was observed."""
    total = sum(o)
    return 100.0 * (sum(q) - total) / total if total else float("nan")


def observed_columns(out):
    """The observed discharge file of the run that wrote the output folder and the column each
    outlet is scored against, read as the channel routing reads them from its section of the
    control file: the file's name (relative to the run folder), the number of column
    descriptors and that many pairs "<sub-basin code> <column>" (column 1: the first value after
    the date columns; 0: none). Returns ({code: column}, path); ({}, path) when the section
    gives no descriptors, ({}, None) without the section."""
    text = control_text(out)
    lines = section_lines(text, "routing_model")
    if not lines or len(lines) < 6:
        return {}, None
    # "$set $name = value" lines define the words a control file may put in its file names.
    name = lines[4][0]
    for var, value in re.findall(r"^\$set\s+(\$\w+)\s*=\s*(\S+)", text, re.M):
        name = name.replace(var, value)
    path = os.path.join(os.path.dirname(os.path.abspath(out)), name)
    try:
        count = int(lines[5][0])
    except ValueError:
        return {}, path
    words = [w for line in lines[6:] for w in line][:2 * count]
    pairs = zip(words[0::2], words[1::2])
    return {code: int(column) for code, column in pairs if int(column) > 0}, path


def warmup_steps(out):
    """The number of steps before the channel routing's efficiency sums start, the line after
    the column descriptors in its section of the control file (0 without it): the scores here
    and in the hydrograph leave out the same steps as the efficiency blocks of routing.stat."""
    lines = section_lines(control_text(out), "routing_model")
    if not lines or len(lines) < 6:
        return 0
    try:
        # The descriptors' 2 x count words, then the line after the one that ends them.
        left, k = 2 * int(lines[5][0]), 6
        while left > 0:
            left -= len(lines[k])
            k += 1
        return max(0, int(lines[k][0]))
    except (ValueError, IndexError):
        return 0


def is_observation(value):
    """Whether an observed discharge counts: above 0. The channel routing's efficiency sums take
    values of 0 and below as no observation (the missing value -9999 among them), and so does
    every score here."""
    return value == value and value > 0


def scored_pairs(q, o, warmup, shift=0):
    """The (routed, observed) pairs a score counts: the steps after the first warmup steps of
    the run, each routed value with the observation shift steps later (o holds one value per
    step from the run's first step on, and may run on past its end), where that is an
    observation (is_observation). This is the window of the efficiency blocks of routing.stat."""
    return [(q[n], o[n + shift]) for n in range(warmup, len(q))
            if 0 <= n + shift < len(o) and is_observation(o[n + shift])]


def score_window(warmup, pairs=None):
    """What the scores count, in words: "steps after the 48 warm-up steps, 4315 pairs"."""
    return "steps after the %d warm-up step%s" % (warmup, "" if warmup == 1 else "s") + (
        "" if pairs is None else ", %d pair%s" % (pairs, "" if pairs == 1 else "s"))


MISSING = -9999.0


def minutes_of(date):
    """Minutes of a date (year, month, day, hour[, minute]) from 1 January 1 (hour 24 is 0:00 of
    the next day): the key by which observed records meet the steps."""
    import datetime
    y, m, d, h = date[:4]
    mi = date[4] if len(date) > 4 else 0
    return (datetime.date(y, m, d).toordinal() * 24 + h) * 60 + mi


def read_observed(path):
    """{minutes of the date: values} of an observed-discharge file: the records' date columns
    (YY MM DD HH, and mm when the heading line names a fifth date column) and their values."""
    observed = {}
    columns = 4
    with open(path) as f:
        for line in f:
            words = line.split()
            if words[:4] == ["YY", "MM", "DD", "HH"]:
                columns = 5 if len(words) > 4 and words[4] == "mm" else 4
            elif line[:1].isdigit() and len(words) > columns:
                observed[minutes_of([int(v) for v in words[:columns]])] = \
                    [float(v) for v in words[columns:]]
    return observed


def routed_discharge(out):
    """Routed (routing.stat, m3/s) against observed discharge (the file and columns the control
    file's channel routing names, see observed_columns, matched by date) at the outlets that have
    an observed column: peak and mean over the run (of the observed, the observations alone:
    is_observation), then the scores over the window of the program's efficiency blocks (the
    steps after its warm-up steps, missing observations left out: scored_pairs): NSE at shift 0
    (routing.stat's "LIN. R-SQUARE" at shift 0), the shift within +-10 steps that fits best
    (observed k steps later), KGE, percent bias, and the number of pairs they count."""
    routed = os.path.join(out, "routing.stat")
    columns_of, obs_path = observed_columns(out)
    if not (os.path.exists(routed) and obs_path and os.path.exists(obs_path) and columns_of):
        return
    head, _, dates, columns = read_dated_statistics(routed)
    if not dates:
        return
    observed = read_observed(obs_path)
    width = max((len(v) for v in observed.values()), default=0)
    # A step without a record of its date (a line left out of the file, or the file's end) has
    # no observation, as in the program and the hydrograph.
    absent = [MISSING] * width
    step = step_hours(dates) * 60
    first = minutes_of(dates[0])
    at = [observed.get(minutes_of(d), absent) for d in dates]
    later = [observed.get(first + round(n * step), absent) for n in range(len(dates) + 10)]
    warmup = warmup_steps(out)
    print("  routed against observed discharge; the scores over the %s (the window of "
          "routing.stat's efficiency blocks; missing observations, 0 and below, left out):"
          % score_window(warmup))
    print("  %-14s %12s %12s %12s %12s %8s %6s %8s %9s %8s" % (
        "", "peak m3/s", "observed", "mean m3/s", "observed", "NSE", "shift", "KGE", "bias %",
        "pairs"))
    for k, name in enumerate(head):
        j = columns_of.get(name, 0) - 1
        if j < 0 or j >= len(at[0]):
            continue
        q = list(columns[k])
        given = [r[j] for r in at if is_observation(r[j])]
        pairs = scored_pairs(q, [r[j] for r in at], warmup)
        s, o = [a for a, _ in pairs], [b for _, b in pairs]
        shifted = [r[j] for r in later]

        def fit(m):
            p = scored_pairs(q, shifted, warmup, m)
            v = nse([a for a, _ in p], [b for _, b in p])
            return -1e300 if v != v else v
        # Fewer than two pairs (a run within its warm-up steps): no scores.
        scores = ("%8.3f" % nse(s, o), "%6d" % max(range(-10, 11), key=fit),
                  "%8.3f" % kge(s, o), "%9.1f" % percent_bias(s, o)) if len(pairs) > 1 else \
            ("%8s" % "-", "%6s" % "-", "%8s" % "-", "%9s" % "-")
        print("  %-14s %12.2f %12s %12.3f %12s %s %s %s %s %8d" % (
            (label(name), max(q), "%.2f" % max(given) if given else "-", sum(q) / len(q),
             "%.3f" % (sum(given) / len(given)) if given else "-") + scores + (len(pairs),)))


def lake(code, rows, col, total, change):
    """A lake's line: its level and area at the run end, its inflow and outflow, what the
    surface and the ground gave it (precipitation, evaporation, exchange with the groundwater)
    and the sum of the file's balance error Err over the run (m3)."""
    last = rows[-1]
    terms = {n: sum(r[col[n + "[m3]"]] for r in rows) for n in ("PREC", "ETR", "QGW", "Err")}
    print("  lake %s: level %.3f m a.s.l., area %.0f m2 at the end; inflow %.0f m3, outflow "
          "%.0f m3, precipitation %.0f m3, evaporation %.0f m3, groundwater %.0f m3, storage "
          "change %.0f m3, Err %.3g m3" %
          (code, last[col["W[m]"]], last[col["A[m2]"]], total["Qin"], total["Qout"],
           terms["PREC"], terms["ETR"], terms["QGW"], change, terms["Err"]))


def reservoirs(out):
    """Each reservoir file (reservoir_*.txt) and abstraction file (abstraction_*.txt) of the
    output folder: inflow, outflow, irrigation and abstraction volumes over the run (m3), the
    storage change from the initial volume (V0 of the reservoir's description in control.txt
    beside the output folder) and the balance error; the abstracted volume of each abstraction."""
    import glob
    import re
    text = control_text(out)
    for path in sorted(glob.glob(os.path.join(out, "reservoir_*.txt"))):
        with open(path) as f:
            lines = [line.rstrip("\n").split("\t") for line in f]
        head, code = lines[0], lines[1][0].split("_")[-1]
        rows = [[float(v) for v in line] for line in lines[3:] if len(line) == len(head)]
        if not rows:
            continue
        col = {name: k for k, name in enumerate(head)}
        total = {n: sum(r[col[n + "[m3]"]] for r in rows) for n in ("Qin", "Qout", "Irrig", "Abstr")}
        v0 = re.search(r"SP\s*%s\s.*?V0\s*=\s*([-+0-9.eE]+)" % code, text)
        start = float(v0.group(1)) if v0 else rows[0][col["V[m3]"]]
        change = rows[-1][col["V[m3]"]] - start
        error = change - (total["Qin"] - total["Qout"] - total["Irrig"] - total["Abstr"])
        if any(r[col["A[m2]"]] > 0 for r in rows):
            lake(code, rows, col, total, change)
            continue
        print("  reservoir %s: inflow %.0f m3, outflow %.0f m3, irrigation %.0f m3, abstracted "
              "%.0f m3, storage change %.0f m3, balance error %.3g m3" %
              (code, total["Qin"], total["Qout"], total["Irrig"], total["Abstr"], change, error))
    for path in sorted(glob.glob(os.path.join(out, "abstraction_*.txt"))):
        with open(path) as f:
            lines = [line.rstrip("\n").split("\t") for line in f]
        head = lines[0]
        k = head.index("m^3/s")
        rows = [line for line in lines[3:] if len(line) == len(head)]
        dates = [tuple(int(v) for v in line[:k]) + (0,) * (5 - k) for line in rows[:2]]
        step = step_hours(dates) * 3600.0
        volume = sum(float(line[k]) * step for line in rows)
        print("  %s: abstracted %.0f m3" % (lines[1][0], volume))


# ---- The basin's water budget -------------------------------------------------------------------

def read_any_grid(path, cells):
    """The values of a grid file of the run, row by row: text ("ncols" first), or binary with 12
    header values and 8-byte or 4-byte values (told by the file size); None when absent."""
    import struct
    if not path or not os.path.exists(path):
        return None
    with open(path, "rb") as f:
        data = f.read()
    if data[:5].lower() == b"ncols":
        lines = data.decode().split("\n")
        return [float(v) for line in lines[6:] for v in line.split()]
    for size, code in ((8, "d"), (4, "f")):
        if len(data) == (12 + cells) * size:
            return list(struct.unpack("<%d%s" % (cells, code), data[12 * size:]))
    return None


# The control file the run read, when given with --control (else found by control_file).
CONTROL = None


def control_file(out):
    """The control file of the run that wrote the output folder: the one given with --control;
    else, of the copies "<file>.intern" that the programs leave in the run folder above it, the
    newest whose DefaultOutputDirectory is this folder (several control files, such as the
    variants, may share a run folder), else control.txt there (None without one)."""
    if CONTROL:
        return CONTROL
    import glob
    import re
    folder = os.path.dirname(os.path.abspath(out))
    target = os.path.normpath(os.path.abspath(out))
    found = []
    for copy in glob.glob(os.path.join(folder, "*.intern")):
        try:
            with open(copy) as f:
                m = re.search(r"^\s*DefaultOutputDirectory\s*=\s*(\S+)", f.read(), re.M)
        except (OSError, UnicodeDecodeError):
            continue
        original = copy[:-len(".intern")]
        if m and os.path.exists(original) and \
                os.path.normpath(os.path.join(folder, m.group(1))) == target:
            found.append((os.path.getmtime(copy), original))
    if found:
        return max(found)[1]
    path = os.path.join(folder, "control.txt")
    return path if os.path.exists(path) else None


def control_text(out):
    """The text of the control file of the run that wrote the output folder ("" without one)."""
    path = control_file(out)
    return open(path).read() if path else ""


def section_lines(text, name):
    """The lines after the header "[name]" of a control text (comment lines dropped) up to the
    next section, or None without the section."""
    import re
    m = re.search(r"^\[%s\][^\n]*$" % re.escape(name), text, re.M)
    if not m:
        return None
    lines = []
    for line in text[m.end() + 1:].split("\n"):
        if line.startswith("["):
            break
        if line.strip() and not line.startswith("#"):
            lines.append(line.split("#")[0].split())
    return lines


class Run:
    """The outputs of one run that the budget reads: the statistics, the reservoir and
    abstraction files, the state file sections and the grids of its output folder."""

    def __init__(self, out):
        self.out = out
        self.folder = os.path.dirname(os.path.abspath(out))
        self.control = control_text(out)
        self.cache = {}

    def statistic(self, name):
        """(names, dates, columns) of a statistics file, or None."""
        if name not in self.cache:
            path = os.path.join(self.out, name)
            self.cache[name] = None
            if os.path.exists(path):
                names, _, dates, columns = read_dated_statistics(path)
                self.cache[name] = (names, dates, columns)
        return self.cache[name]

    def state_path(self, name):
        """A state grid of the run: in its output folder, else in the run folder above it."""
        path = os.path.join(self.out, name)
        return path if os.path.exists(path) else os.path.join(self.folder, name)

    def state_sections(self, header):
        """The text after "[header]" up to the next section of every process's state file: those
        in the output folder, else those in the run folder above it (where the restart variant's
        first half writes them, "../" before their name)."""
        import glob
        paths = glob.glob(os.path.join(self.out, "*_[0-9]*"))
        found = self.sections_in(paths, header)
        if found:
            return found
        # A state file named with a folder in the control file ("../soil_state"): the first
        # word of a line that names "<word>_0" beside the output folder.
        for line in self.control.splitlines():
            words = line.split()
            if words and "/" in words[0] and \
                    os.path.isfile(os.path.join(self.out, words[0] + "_0")):
                return self.sections_in(glob.glob(os.path.join(self.out, words[0] + "_[0-9]*")),
                                        header)
        return []

    @staticmethod
    def sections_in(paths, header):
        found = []
        for path in sorted(paths):
            if not os.path.isfile(path) or os.path.getsize(path) > 50e6:
                continue
            try:
                text = open(path).read()
            except UnicodeDecodeError:
                continue
            if "[" + header + "]" not in text:
                continue
            part = text.split("[" + header + "]", 1)[1]
            cut = part.find("\n[")
            found.append(part if cut < 0 else part[:cut])
        return found

    def reservoir_rows(self):
        """Per reservoir file: its code, column map and rows."""
        import glob
        result = []
        for path in sorted(glob.glob(os.path.join(self.out, "reservoir_*.txt"))):
            with open(path) as f:
                lines = [line.rstrip("\n").split("\t") for line in f]
            head = lines[0]
            rows = [[float(v) for v in line] for line in lines[3:] if len(line) == len(head)]
            result.append((lines[1][0].split("_")[-1], {n: k for k, n in enumerate(head)}, rows))
        return result


def zone_cells(folder):
    """Zone code of every cell (text, row by row) of zones.asc in the run folder, its cell size
    (m) and the nodata text, or None."""
    path = os.path.join(folder, "zones.asc")
    if not os.path.exists(path):
        return None
    lines = open(path).read().split("\n")
    head = {line.split()[0].lower(): line.split()[1] for line in lines[:6]}
    cells = [v for line in lines[6:] for v in line.split()]
    return cells, float(head["cellsize"]), head["nodata_value"]


def routing_network(control):
    """The sub-basin codes each routing description (TG) receives from upstream (OL sources and
    combined tributaries), its reservoir codes and its abstraction files, from the routing
    descriptions of the control text."""
    import re
    tg, network = None, {}
    lines = section_lines(control, "routing_model") or []
    for words in lines:
        if not words:
            continue
        if words[0] == "TG" and len(words) > 1:
            tg = words[1]
            network[tg] = {"upstream": [], "reservoirs": [], "abstractions": []}
        elif tg is None:
            continue
        elif words[0] == "OL" and len(words) > 1:
            network[tg]["upstream"].append(words[1])
        elif words[0] == "SP" and len(words) > 1:
            network[tg]["reservoirs"].append(words[1])
        elif words[0] == "AL" and len(words) > 4:
            names = [w for w in words if re.search(r"\.\w+$", w)]
            if names:
                network[tg]["abstractions"].append(names[0])
    return network


def last_date(run):
    """The date of the last line of the run's precipitation or temperature statistics."""
    for name in ("precipitation.stat", "temperature.stat"):
        s = run.statistic(name)
        if s and s[1]:
            return s[1][-1]
    return None


def month_of(date):
    """The month "YYYYMM" a step belongs to: a step that ends at hour 24 (or 0:00 of the next
    day) belongs to the day it ends."""
    import datetime
    y, m, d, h, mi = date
    end = datetime.datetime(y, m, d) + datetime.timedelta(hours=h, minutes=mi - 1)
    return "%d%02d" % (end.year, end.month)


def run_months(run):
    """The months "YYYYMM" of a run's steps, from its precipitation statistic: a step that ends
    at hour 24 (or 0:00 of the next day) belongs to the day it ends."""
    s = run.statistic("precipitation.stat")
    if not s or not s[1]:
        return []
    months = []
    for date in s[1]:
        key = month_of(date)
        if not months or months[-1] != key:
            months.append(key)
    return months


def step_hours(dates):
    """The length of the steps of a statistics file in hours, from its first two dates."""
    import datetime
    if len(dates) < 2:
        return 1.0
    a, b = (datetime.datetime(y, m, d) + datetime.timedelta(hours=h, minutes=mi)
            for (y, m, d, h, mi) in dates[:2])
    return (b - a).total_seconds() / 3600.0


class Budget:
    """The water budget of every sub-basin and the basin between the state a run started from
    and its end (mm over the sub-basin; see budget())."""

    def __init__(self, out, start):
        self.end, self.start = Run(out), (Run(start) if start else None)
        z = zone_cells(self.end.folder)
        self.ok = z is not None and self.end.statistic("precipitation.stat") is not None
        if not self.ok:
            return
        self.cells, cellsize, nodata = z
        self.codes = sorted({c for c in self.cells if c != nodata}, key=float)
        self.count = {c: sum(1 for v in self.cells if v == c) for c in self.codes}
        self.km2 = {c: n * cellsize * cellsize / 1e6 for c, n in self.count.items()}
        self.since = last_date(self.start) if self.start else None

    # -- sums over the budget's steps and storages at its ends --------------------------------
    def per_code(self, names, column):
        return {c: column[names.index(c)] for c in self.codes if c in names}

    def flux(self, name):
        """Per sub-basin code the sum of a statistic over the steps after the start."""
        s = self.end.statistic(name)
        if s is None:
            return None
        names, dates, columns = s
        keep = [k for k, d in enumerate(dates) if self.since is None or d > self.since]
        return self.per_code(names, [sum(col[k] for k in keep) for col in columns])

    def stored(self, name, run):
        """Per sub-basin code the value of a storage statistic at the end of a run."""
        s = run.statistic(name) if run else None
        if s is None or not s[1]:
            return None
        names, _, columns = s
        return self.per_code(names, [col[-1] for col in columns])

    def glaciers_continued(self):
        """Whether this run took the firn, mass balance and glacier snow grids of an earlier
        run (its mass balance then continues that run's)."""
        return re.search(r"^1\s+take the firn, mass balance", self.end.control,
                         re.MULTILINE) is not None

    def same_beginning(self):
        """Whether the start run began where this run began (a first step run alone)."""
        if not self.start:
            return False
        a = self.start.statistic("precipitation.stat")
        return bool(a and a[1]) and a[1][0] == self.end.statistic("precipitation.stat")[1][0]

    def change(self, name, at_start=None, since_run_start=False):
        """Per sub-basin code the change of a storage statistic from the start (the start run's
        last line; at_start when there is no start run: the value a cold start begins with).
        since_run_start: the statistic counts from the start of its run (the glaciers' mass
        balance), so a run from another run's state starts from at_start."""
        end = self.stored(name, self.end)
        if end is None:
            return None
        start = self.stored(name, self.start)
        if since_run_start and not self.same_beginning() and not self.glaciers_continued():
            start = None
        if start is None:
            if at_start is None:
                return None
            start = {c: at_start for c in end}
        return {c: end[c] - start[c] for c in end}

    def grid_sums(self, stem):
        """Per sub-basin code the cell mean of the monthly sum grids stem_YYYYMM.sum of the
        budget's steps (those of the start run taken off when it began where this run began),
        or None when a month's grid is missing."""
        import glob

        def total(run):
            # The sum over the run where it is written, else the monthly sums when there is one
            # for every month of the run: a run that ends within a month writes none for it.
            paths = [os.path.join(run.out, stem + ".sum")]
            if not os.path.exists(paths[0]):
                paths = sorted(glob.glob(os.path.join(run.out, stem + "_[0-9][0-9][0-9][0-9]"
                                                      "[0-9][0-9].sum")))
                if [os.path.basename(p)[len(stem) + 1:-4] for p in paths] != \
                        run_months(run):
                    return None
            if not paths:
                return None
            sums = [0.0] * len(self.cells)
            for path in paths:
                values = read_any_grid(path, len(self.cells))
                if values is None or len(values) != len(self.cells):
                    return None
                sums = [a + (b if b > -9998 else 0.0) for a, b in zip(sums, values)]
            return sums

        end = total(self.end)
        if end is None:
            return None
        if self.start:
            if self.same_beginning():
                start = total(self.start)
                if start is None:
                    return None
                end = [a - b for a, b in zip(end, start)]
        result = {}
        for c in self.codes:
            result[c] = sum(v for v, z in zip(end, self.cells) if z == c) / self.count[c]
        return result

    # -- terms read from the state file ---------------------------------------------------------
    def soil_transit(self, run):
        """Per code the soil model's runoff on its way to the outlet (mm): the flow-travel-time
        zones 2 and above (zone 1 has left in the step) of direct runoff and interflow, summed
        over the processes' state files and divided by the sub-basin's weight of zone 1 (the
        divisor with which they will leave), and the content h / (1 - h) x outflow of the two
        linear storages (h = exp(-step / recession constant)). None without the state section;
        0 for a cold start (run None)."""
        if run is None:
            return {c: 0.0 for c in self.codes}
        sections = run.state_sections("unsatzon_model_v2")
        if not sections:
            return None
        result = {c: 0.0 for c in self.codes}
        for p, text in enumerate(sections):
            lines = text.split("\n")
            n, dt = int(lines[1].split()[0]), float(lines[2].split()[0])
            codes = [str(int(float(v))) for v in lines[3].split()[:n]]
            kd = [float(v) for v in lines[4].split()[:n]]
            ki = [float(v) for v in lines[5].split()[:n]]
            k, b = 10, 0
            while k < len(lines) and b < n:
                if "(zone" not in lines[k]:
                    k += 1
                    continue
                zones = int(lines[k].split()[1])
                records = [lines[k + 1 + i].split() for i in range(2 * zones)]
                qdd = float(lines[k + 1 + 2 * zones].split()[0])
                qii = float(lines[k + 2 + 2 * zones].split()[0])
                k += 3 + 2 * zones
                code = codes[b]
                b += 1
                if code not in result:
                    continue
                # Only the water (index 0) blocks count; the tracers' follow after them.
                weight = float(records[0][4]) if p == 0 else None
                if p == 0:
                    result[code + "#w"] = weight
                pending = sum(float(r[1]) for r in records[2:])
                result[code + "#sx"] = result.get(code + "#sx", 0.0) + pending
                if p == 0:
                    hd = math.exp(-dt / kd[b - 1]) if kd[b - 1] > 0 else 0.0
                    hi = math.exp(-dt / ki[b - 1]) if ki[b - 1] > 0 else 0.0
                    result[code] += hd / (1 - hd) * qdd + hi / (1 - hi) * qii
        for c in self.codes:
            w = result.pop(c + "#w", 0.0)
            sx = result.pop(c + "#sx", 0.0)
            result[c] += sx / w if w else 0.0
        return result

    def surface_transit(self, run):
        """Per code the surface routing's direct runoff and interflow on their way to the
        channels (mm, state section "[SurfaceRoutingModel]"; 0 for a cold start)."""
        if run is None:
            return {c: 0.0 for c in self.codes}
        constants = recession_constants(run.out)
        if constants is None or not run.state_sections("SurfaceRoutingModel"):
            return None
        values = surface_routing_transit(run.out, constants, self.hours)
        if len(values) != len(self.codes):
            return None
        return dict(zip(self.codes, values))

    def glacier_share(self, run=None):
        """Per code the glacierized share of the sub-basin (GlacierizedCells): at the end of run
        when it wrote the grid (after the glaciers' yearly change of area), else as the run
        began (the grid it read; glacier_grids); run None: the budget's run as it began."""
        values = self.cell_shares(run or self.end, at_end=run is not None)
        if values is None:
            return None
        return {c: sum(g for g, z in zip(values, self.cells) if z == c) /
                self.count[c] for c in self.codes}

    def cell_shares(self, run, at_end=False):
        """The glacier share of every cell (0 to 1) as the run began, or at_end at its end when
        it wrote the grid then (else as it began); None when the grid is missing."""
        start, end = glacier_grids(run.out)
        values = read_any_grid(end, len(self.cells)) if at_end else None
        if values is None:
            values = read_any_grid(start, len(self.cells))
        if values is None or len(values) != len(self.cells):
            return None
        return [min(1.0, max(0.0, g)) for g in values]

    def glacier_transit(self, run):
        """Per code the water in the three linear storages of the glacier runoff (ice, firn and
        snow melt; mm over the sub-basin): S e / (1 - e) X with X the storage's state value, S
        the glacierized share and e = exp(-step / recession constant) (the constants in h from
        "[ice_firn]"; S the share at the run's end, after a change of area, from the glacier
        grid the run wrote). 0 for a cold start (the example starts them at 0)."""
        if run is None:
            return {c: 0.0 for c in self.codes}
        sections = run.state_sections("snow_model")
        lines = section_lines(self.end.control, "ice_firn")
        share = self.glacier_share(run)
        if not sections or not lines or share is None or len(lines) < 12:
            return None
        constants = [float(lines[k][0]) for k in (9, 10, 11)]
        hours = self.hours
        result = {c: 0.0 for c in self.codes}
        for text in sections[:1]:
            values = [line.split() for line in text.split("\n")[2:] if "_slr value" in line]
            for k, words in enumerate(values):
                code = str(int(float(words[0])))
                x = float(words[1].split("(")[0])
                e = math.exp(-hours / constants[k % 3]) if constants[k % 3] > 0 else 0.0
                if code in result and e < 1:
                    result[code] += share[code] * e / (1 - e) * x
        return result

    def aquifer_sums(self, run):
        """The cell sums (m/s summed over the steps) of the baseflow grid ("deltagw") over all
        steps of a run, from its sum over the run (deltagw.sum) or its monthly sums when these
        cover the run (it ends at a month end); a run of one step: its grid at the end. None
        when neither is there."""
        import calendar
        import glob
        path = run.state_path("deltagw.sum")
        n = len(self.cells)
        if os.path.exists(path):
            return read_any_grid(path, n)
        dates = run.statistic("precipitation.stat")[1]
        if len(dates) == 1:
            return read_any_grid(run.state_path("deltagw"), n)
        (y0, m0), (y, m, d, h, _) = dates[0][:2], dates[-1]
        months = sorted(glob.glob(os.path.join(run.out, "deltagw_[0-9][0-9][0-9][0-9][0-9][0-9]"
                                               ".sum")))
        if (d, h) != (calendar.monthrange(y, m)[1], 24) or len(months) != (y - y0) * 12 + m - m0 + 1:
            return None
        sums = [0.0] * n
        for name in months:
            values = read_any_grid(name, n)
            if values is None:
                return None
            sums = [a + b for a, b in zip(sums, values)]
        return sums

    def aquifer_sums_until(self, run, k):
        """The cell sums of the baseflow grid over the steps 1 to k of a run, from its monthly
        sums when step k ends a month (the last step of the month, or of the run); None when
        they are not there."""
        import glob
        dates = run.statistic("precipitation.stat")[1]
        months = run_months(run)
        if not 1 <= k <= len(dates) or not months:
            return None
        month = month_of(dates[k - 1])
        if k < len(dates) and month_of(dates[k]) == month:
            return None
        wanted = months[:months.index(month) + 1]
        found = sorted(glob.glob(os.path.join(run.out, "deltagw_[0-9][0-9][0-9][0-9][0-9][0-9]"
                                              ".sum")))
        names = {os.path.basename(p)[8:14]: p for p in found}
        if any(m not in names for m in wanted):
            return None
        sums = [0.0] * len(self.cells)
        for m in wanted:
            values = read_any_grid(names[m], len(self.cells))
            if values is None or len(values) != len(self.cells):
                return None
            sums = [a + (b if b > -9998 else 0.0) for a, b in zip(sums, values)]
        return sums

    def rate_parts(self):
        """The baseflow rates the budget's steps applied, as (cell sums of the rates, the cell
        glacier shares they were computed for) pairs, and whether each rate has its own share.
        A step's rate applies in the step after it, and the soil columns give it over the
        unglacierized share of the step that computed it: the yearly evaluation changes the
        shares at the end of its step, after that step computed its rate. So the rates of a
        run's steps up to its evaluation go with the shares it began with, the later ones with
        those it wrote at its end; the start's last rate with the shares before its evaluation
        when that was its last step. The rates after an evaluation are told apart from the
        monthly sums when the evaluation ends a month; else (or after two evaluations) they go
        with the shares before it, and the parts are not exact. None when a grid is missing."""
        n = len(self.cells)
        end = self.aquifer_sums(self.end)
        last = read_any_grid(self.end.state_path("deltagw"), n)
        begun = self.cell_shares(self.end)
        if end is None or last is None:
            return None
        begun = begun or [0.0] * n
        exact = True
        dates = self.end.statistic("precipitation.stat")[1]
        # The rates the run's steps computed for the steps after them, its last step's aside.
        applied = [a - b for a, b in zip(end, last)]
        evaluations = [k for k in evaluation_steps(self.end.control, dates) if k < len(dates) - 1]
        parts = [(applied, begun)]
        if evaluations:
            before = self.aquifer_sums_until(self.end, evaluations[0])
            written = os.path.exists(glacier_grids(self.end.out)[1] or "")
            after = self.cell_shares(self.end, at_end=True) if written else None
            if len(evaluations) == 1 and before is not None and after is not None:
                parts = [(before, begun), ([a - b for a, b in zip(applied, before)], after)]
            else:
                exact = False
        if self.start:
            before = read_any_grid(self.start.state_path("deltagw"), n)
            if before is None:
                return None
            share = begun
            if self.same_beginning():
                # The start is this run's first step: its rate is among this run's.
                first = self.aquifer_sums(self.start)
                if first is None:
                    return None
                before = [a - b for a, b in zip(before, first)]
            else:
                previous = evaluation_steps(self.start.control,
                                            self.start.statistic("precipitation.stat")[1])
                if previous and previous[-1] == len(self.start.statistic(
                        "precipitation.stat")[1]):
                    # The start's last step was an evaluation: its rate is for the shares
                    # before it, those the start run began with when it had no other.
                    share = self.cell_shares(self.start) if len(previous) == 1 else None
                    if share is None:
                        share, exact = begun, False
            parts.append((before, share))
        return parts, exact

    def groundwater_flow(self):
        """Per code the water the soil columns gave the groundwater flow model over the budget's
        steps (mm over the sub-basin; negative: took from it), which its lateral flow carries to
        other sub-basins or out through the fixed heads. The baseflow grid of a step holds the
        rate (m/s) the columns give the aquifer in the next step: the steps after the start
        apply the rates from the start's last step to the end's last but one, weighted like the
        soil water by the unglacierized share of the step that computed them (rate_parts).
        None when the grids are missing; {} without the groundwater flow model."""
        lines = section_lines(self.end.control, "groundwater_flow") or []
        if not lines or int(float(lines[0][0])) <= 0:
            return {}
        found = self.rate_parts()
        if found is None:
            return None
        parts, self.groundwater_exact = found
        mm = self.hours * 3600.0 * 1000.0
        result = {c: 0.0 for c in self.codes}
        for rates, share in parts:
            for v, z, g in zip(rates, self.cells, share):
                if z in result and v > -9998:
                    result[z] += (1.0 - g) * v * mm
        return {c: result[c] / self.count[c] for c in self.codes}

    def lakes(self, run):
        """Per code the volume (m3) of the reservoirs and lakes of its routing description at the
        end of a run (the start: V0 of the description for a cold start)."""
        import re
        result = {c: 0.0 for c in self.codes}
        network = routing_network(self.end.control)
        if run is None:
            for code, entry in network.items():
                for sp in entry["reservoirs"]:
                    m = re.search(r"SP\s*%s\s.*?V0\s*=\s*([-+0-9.eE]+)" % sp, self.end.control)
                    if m and code in result:
                        result[code] += float(m.group(1))
            return result
        for sp, col, rows in run.reservoir_rows():
            code = next((c for c, e in network.items() if sp in e["reservoirs"]), None)
            if code in result and rows:
                result[code] += rows[-1][col["V[m3]"]]
        return result

    def compute(self):
        """The terms per sub-basin code (mm), in print order; a term's value is None when the
        outputs it needs are missing."""
        terms = []
        _, dates, _ = self.end.statistic("precipitation.stat")
        self.hours = step_hours(dates)
        seconds = self.hours * 3600.0
        mm = {c: 1.0 / (self.km2[c] * 1000.0) for c in self.codes}  # m3 to mm
        precipitation = self.grid_sums("precipitation")
        source = "its sum grids"
        if precipitation is None:
            # No sum grid over the run, or the monthly ones miss a month the run ends within.
            precipitation = self.flux("precipitation.stat")
            source = "precipitation.stat"
        terms.append(("precipitation", +1, precipitation,
                      "corrected precipitation (%s)" % source))
        et = self.flux("etr.stat")
        # etr.stat holds the glacier snow's evaporation too; snowev_glacier.stat books it alone,
        # so it stands on a line of its own and the evapotranspiration line holds the rest.
        glacier_snow = self.flux("snowev_glacier.stat")
        if et and glacier_snow:
            et = {c: et[c] - glacier_snow.get(c, 0.0) for c in et}
        terms.append(("evapotranspiration", -1, et, "real evapotranspiration (etr.stat: "
                      "interception, soil, snow and glacier snow evaporation, lakes)"
                      + (" less the glacier snow's" if et and glacier_snow else "")))
        if et and glacier_snow:
            terms.append(("glacier snow evaporation", -1, glacier_snow,
                          "evaporation of the snow on the glaciers (snowev_glacier.stat)"))
        # The canopy snow model's sublimation leaves the snow held in the forest canopy; its
        # statistics are means over the unglacierized part of a sub-basin.
        canopy = self.end.statistic("canopy_sublimation.stat") is not None
        if canopy:
            share = self.glacier_share() if self.end.statistic("qglac.stat") else None
            free = {c: 1 - (share[c] if share else 0.0) for c in self.codes}
            sublimation = self.flux("canopy_sublimation.stat")
            terms.append(("canopy sublimation", -1, {c: free[c] * sublimation[c]
                                                     for c in self.codes},
                          "sublimation of the snow in the forest canopy "
                          "(canopy_sublimation.stat x unglacierized share)"))
        # Water that leaves the outlets: each sub-basin's routed discharge less what its
        # upstream sub-basins hand it.
        glaciers = self.end.statistic("gmb.stat") is not None
        routed = self.end.statistic("routing.stat")
        network = routing_network(self.end.control)
        if routed:
            names, rdates, columns = routed
            keep = [k for k, d in enumerate(rdates) if self.since is None or d > self.since]
            volume = {c: sum(columns[names.index(c)][k] for k in keep) * seconds
                      for c in self.codes if c in names}
            outflow = {}
            for c in self.codes:
                inflow = sum(volume.get(u, 0.0) for u in network.get(c, {}).get("upstream", []))
                outflow[c] = (volume.get(c, 0.0) - inflow) * mm[c]
            terms.append(("outlet discharge", -1, outflow, "routed discharge at the outlet "
                          "less the discharge of the sub-basins upstream"))
            abstracted = {c: 0.0 for c in self.codes}
            for c, entry in network.items():
                for name in entry["abstractions"]:
                    path = os.path.join(self.end.out, name)
                    if not os.path.exists(path) or c not in abstracted:
                        continue
                    with open(path) as f:
                        lines = [line.rstrip("\n").split("\t") for line in f]
                    k = lines[0].index("m^3/s")
                    for line in lines[3:]:
                        if len(line) != len(lines[0]):
                            continue
                        date = tuple(int(v) for v in line[:4]) + (0,)
                        if self.since is None or date > self.since:
                            abstracted[c] += float(line[k]) * seconds * mm[c]
            terms.append(("abstractions", -1, abstracted, "water taken out of the rivers"))
            # River water the soil columns of a sub-basin take in (gwin.stat) leaves the channel
            # that carries the sub-basin's outflow, the reach of the sub-basin downstream: an
            # inflow to the one and an outflow of the other.
            soaked = self.flux("gwin.stat")
            if soaked:
                moved = {c: 0.0 for c in self.codes}
                for y in self.codes:
                    below = [x for x, e in network.items() if y in e["upstream"] and x in moved]
                    if below and soaked.get(y):
                        moved[y] += soaked[y]
                        moved[below[0]] -= soaked[y] * self.km2[y] / self.km2[below[0]]
                terms.append(("river to soil", +1, moved, "river water the soil columns took in "
                              "(gwin.stat) from the reach below their sub-basin's outlet: in "
                              "where the columns lie, out where the reach lies"))
        else:
            # Without the channel routing the sub-basins' runoff leaves the model as it is made.
            name = "qgsr.stat" if self.end.statistic("qgsr.stat") else "qg.stat"
            terms.append(("runoff", -1, self.flux(name), "the runoff of the sub-basins (%s; "
                          "no channel routing)" % name))
        aquifer = self.groundwater_flow()
        if aquifer != {}:
            terms.append(("groundwater flow", -1, aquifer, "water the soil columns gave the "
                          "groundwater flow model (baseflow grids): to other sub-basins or out "
                          "through the fixed heads"
                          + ("" if aquifer is None or self.groundwater_exact else
                             "; the rates after the glaciers' evaluation weighted with the "
                             "shares before it (no monthly sums of the baseflow grid that end "
                             "at it)")))
        # Storages: change from the start to the end.
        lines = section_lines(self.end.control, "soil_surface_groundwater_substeps") or []
        substeps = int(float(lines[0][0])) if lines and lines[0] else 1
        storages = [
            ("interception", self.change("is.stat", 0.0), "water on the vegetation (is.stat)"),
            ("snow", self.change("snow_without_glaciers.stat" if glaciers else
                                 "snow_storage.stat", 0.0), "snow cover"
             + (" off the glaciers" if glaciers else "")),
            ("soil", self.change("sb_2.stat"), "soil water of the profiles (sb_2.stat)"
             + ("" if substeps < 2 else "; approximate: with %d soil sub-steps the statistic "
                "holds the mean of a step's sub-steps, not the water at its end" % substeps)),
        ]
        if canopy:
            load = self.change("canopy_load.stat", 0.0)
            storages.insert(1, ("canopy snow", None if load is None else
                                {c: free[c] * load[c] for c in self.codes},
                                "snow in the forest canopy (canopy_load.stat x unglacierized "
                                "share)"))
        if glaciers:
            # A glacier that ran out of ice takes its mass balance out of gmb.stat when it
            # vanishes; gmb_vanished.stat books that balance, its ice at 0, at that step.
            balance = self.change("gmb.stat", 0.0, True)
            vanished = self.flux("gmb_vanished.stat")
            if balance is not None and vanished:
                balance = {c: balance[c] + vanished.get(c, 0.0) for c in balance}
            storages.insert(2 + canopy, ("glaciers", balance,
                                         "snow, firn and ice of the glaciers (gmb.stat, mass "
                                         "balance over the sub-basin"
                                         + (", with gmb_vanished.stat" if vanished else "")
                                         + ")"))
            # The water of the ground a vanished glacier left that neither its last ice nor the
            # glacier runoff storages paid: no store held it (0 unless those storages held
            # less).
            beyond = self.flux("gmb_beyond_ice.stat")
            if beyond:
                terms.append(("beyond the ice", +1, {c: beyond.get(c, 0.0) for c in self.codes},
                              "water the glaciers that vanished gave beyond their ice "
                              "(gmb_beyond_ice.stat)"))
        lake_volume = None
        if self.end.reservoir_rows():
            start = self.lakes(self.start)
            end = self.lakes(self.end)
            lake_volume = {c: (end[c] - start[c]) * mm[c] for c in self.codes}
        lakes = section_lines(self.end.control, "lake_model")
        if lake_volume is None or not (lakes and lakes[0] and lakes[0][0] == "1"):
            # Without the lake model a lake's cells pond like any other cell, apart from the
            # reservoir's water.
            storages.append(("ponds", self.change("pond.stat", 0.0), "ponding water"))
        if lake_volume is not None:
            # The lakes' water is the ponding water of their cells: booked as the lake volume.
            storages.append(("lakes", lake_volume, "reservoir and lake volumes"))
        if routed:
            storages.append(("channels", self.change("routing_channels.stat", 0.0),
                             "water in the channels and their retention storages"))
        surface = self.end.statistic("srstorage.stat") is not None
        if surface:
            surface_exchange(self, terms)
            storages.append(("on the land", self.change("srstorage.stat", 0.0),
                             "water the surface routing holds on the land (srstorage.stat)"))
            sr = [self.surface_transit(self.end), self.surface_transit(self.start)]
            storages.append(("surface transit", None if None in sr else
                             {c: sr[0][c] - sr[1][c] for c in self.codes},
                             "the surface routing's runoff in its travel-time zones and linear "
                             "storages"))
        if not surface:
            # With the surface routing the soil model hands its runoff on at once; the zones
            # and storages it travels through are the surface routing's (above).
            transit = [self.soil_transit(self.end), self.soil_transit(self.start)]
            storages.append(("runoff in transit", None if None in transit else
                             {c: transit[0][c] - transit[1][c] for c in self.codes},
                             "soil runoff in the flow-time zones and linear storages"))
        if glaciers:
            g = [self.glacier_transit(self.end), self.glacier_transit(self.start)]
            storages.append(("glacier runoff", None if None in g else
                             {c: g[0][c] - g[1][c] for c in self.codes},
                             "the linear storages of the glacier runoff"))
        for name, value, what in storages:
            terms.append((name, -1, value, "change of " + what))
        return terms


def surface_exchange(budget, terms):
    """The water the surface routing's land water carried into each sub-basin from cells of
    the others less what it carried out to them (srexchange.stat, mm per step, + in), as a
    term of the budget; nothing when the run did not write it."""
    moved = budget.flux("srexchange.stat")
    if moved is not None:
        terms.append(("between sub-basins", +1, moved, "water on the land from cells of other "
                      "sub-basins less what went to them (srexchange.stat)"))


# The outputs the water budget reads, by its line: the file and how a run writes it (its
# section of the control file and the line to set there). A statistics code of 2001 writes one
# line per step with every sub-basin's mean, 4001 their sums (the same for one step).
BUDGET_OUTPUTS = {
    "precipitation": ("precipitation.stat", "[precipitation]: statistics code 4001 on the line "
                      "\"precipitation.stat ...\""),
    "evapotranspiration": ("etr.stat", "[evapotranspiration]: statistics code 4001 on the line "
                           "\"etr.stat 0\""),
    "interception": ("is.stat", "[interception_model]: statistics code 2001 on the line "
                     "\"is.stat 0\""),
    "snow": ("snow_storage.stat", "[snow_model]: statistics code 2001 on the line "
             "\"snow_storage.stat 0\" (with glaciers: \"snow_without_glaciers.stat\")"),
    "soil": ("sb_2.stat", "[unsatzon_model]: statistics code 2001 on the line \"sb_2.stat 0\""),
    "ponds": ("pond.stat", "[unsatzon_model]: statistics code 2001 on the line "
              "\"pond.stat 0\""),
    "channels": ("routing_channels.stat", "[routing_model]: a statistics code (2001) on the "
                 "line \"routing.stat ...\", which writes it beside routing.stat"),
    "groundwater flow": ("the baseflow grids (deltagw)", "[unsatzon_model]: a write code "
                         "after the line \"deltagw\" that writes the grid at the run end "
                         "(first digit 3) and its sums: 13 (the sum over the run) or, for a "
                         "run that ends at a month end, 33 (the monthly sums)"),
    "runoff in transit": ("the soil model's state file", "[unsatzon_model]: its state file "
                          "name (after the read mode); every run writes it at its end"),
}


def missing_outputs(out, names, start):
    """The lines that say why the budget cannot be drawn: the outputs of its lines (names) that
    the run, or the run it starts from, did not write and how to have a run write each; and for
    a cold start without --start, how to give it the state it starts from."""
    lacking = []
    for name in names:
        what, how = BUDGET_OUTPUTS.get(name, ("the %s line's statistics" % name,
                                              "see docs/water-budget.md"))
        runs = [r for r, folder in (("the run", out), ("the run it starts from", start))
                if folder and not os.path.exists(os.path.join(folder, what))] \
            if what.endswith(".stat") else []
        if what.endswith(".stat") and not runs:
            continue  # written: the line lacks the start state
        lacking.append("     %s (%s%s): %s" % (what, name, ", not written by " + " and ".join(
            runs) if runs else "", how))
    lines = []
    if lacking:
        lines.append("  (no water budget: it needs these outputs; switch each on in the control "
                     "file and run again:")
        lines += lacking
    if not start:
        lines.append("  %s a cold start's soil water is known only from the state at the "
                     "budget's start: run its first step alone from the same cold start (into "
                     "another output folder, the precipitation and deltagw written with code "
                     "13) and give that folder with --start" % ("  and" if lacking else
                                                                "(no water budget:"))
    if not lines:
        lines.append("  (no water budget: %s not found" % ", ".join(names))
    lines[-1] += ")"
    return lines


def budget(out, start=None, quiet=False):
    """The water budget of every sub-basin and the basin over the steps after the start (mm,
    the basin as the area-weighted mean): corrected precipitation (+ river water the soil
    takes in + soil water freed by the glaciers' change of area) = evapotranspiration + water
    leaving the outlets + abstractions + groundwater given to the groundwater flow model +
    change of every storage, and the residual, also relative to precipitation. start: the output folder of the run whose end state this run
    began with (a restart's first part, or a one-step run from the same cold start: the budget
    then covers the steps after it); without one, a run that read its state names the folder
    (InitialStateDirectory), and a cold start begins with empty storages, except the soil, whose
    start is known only from such a folder. Returns {code or "basin": residual mm} or None when
    the budget cannot be drawn."""
    b = Budget(out, start)
    if not b.ok:
        # A run folder (with its zone grid) whose run wrote no precipitation statistics.
        if not quiet and zone_cells(b.end.folder) is not None:
            print("\n".join(missing_outputs(out, ["precipitation"], start)))
        return None
    terms = b.compute()
    missing = [name for name, _, value, _ in terms if value is None]
    if missing:
        if not quiet:
            print("\n".join(missing_outputs(out, missing, start)))
        return None
    total = sum(b.km2.values())
    result = {}
    rows = []
    for c in b.codes + ["basin"]:
        def value(v):
            if c == "basin":
                return sum(v[k] * b.km2[k] for k in b.codes) / total
            return v[c]
        values = [sign * value(v) for _, sign, v, _ in terms]
        residual = sum(values)
        result[c] = residual
        rows.append((c, values, residual, value(terms[0][2])))
    if quiet:
        return result
    heads = ["sub-basin " + c for c in b.codes] + ["whole basin"]
    print("  water budget from %s to the end, mm (+ in, - out; a storage's gain counts -):" %
          ("the start" if b.since is None else "%d-%02d-%02d %02d:%02d" % b.since))
    print("  %-20s" % "" + "".join("%14s" % h for h in heads))
    for k, (name, _, _, what) in enumerate(terms):
        print("  %-20s" % name + "".join("%14.4f" % r[1][k] for r in rows) + "   " + what)
    print("  %-20s" % "residual" + "".join("%14.6f" % r[2] for r in rows))
    print("  %-20s" % "of precipitation" +
          "".join("%14.2e" % (r[2] / r[3] if r[3] else float("nan")) for r in rows))
    return result


def optional(out, name):
    """The value columns of a statistics file of the output folder, or None when it is not
    there (its sub-model or statistic switched off)."""
    path = os.path.join(out, name)
    return read_statistics(path)[2] if os.path.exists(path) else None


def describe_steps(dates):
    """"8760 steps of 1 h (365.0 days)": the number of lines and the step length from the
    dates (hourly, daily and sub-hourly steps alike)."""
    hours = step_hours(dates)
    length = ("%g min" % (hours * 60) if hours < 1 else "%g h" % hours if hours < 24
              else "%g d" % (hours / 24))
    return "%d steps of %s (%.1f days)" % (len(dates), length, len(dates) * hours / 24.0)


# --- Tracers: each one's mass budget per sub-basin -------------------------------------------


def tracer_lines(text):
    """The tracers of "[substance_transport]" in a control text: per tracer (number from 1) its
    name, the three letters its files begin with, its path, statistics and grid extensions and
    its kind (evaporating, decaying)."""
    lines = section_lines(text, "substance_transport") or []
    if not lines or not lines[0] or int(float(lines[0][0])) <= 0:
        return []
    tracers = []
    for k, words in enumerate(lines[1:int(float(lines[0][0])) + 1], 1):
        line = " ".join(words)

        def key(name, default=""):
            m = re.search(r"\b%s\s*=\s*(\S+)" % name, line)
            return m.group(1) if m else default
        tracers.append({"number": k, "name": words[0], "short": words[0][:3],
                        "path": key("path", "./"), "statext": key("statext", "sta"),
                        "gridext": key("gridext", "asc"),
                        "evaporating": "non_evaporating" not in words,
                        "decaying": "radioactive" in words})
    return tracers


def tracer_budgets(out, names):
    """Per tracer and sub-basin its mass budget over the run (mm x concentration over the
    sub-basin, the basin the area-weighted mean), from the sums since the run's start that a
    tracer run writes at its end (grid code 3): the precipitation's tracer taken in
    ("<name>snin", "<name>inin"), what left with the evapotranspiration ("<name>snet",
    "<name>inet", "<name>soet"), what decayed (snow, interception, soil, aquifer: "<name>sndc",
    "<name>indc", "<name>sodc", "<name>aqdc"; the channels and reservoirs: "<name>rbudget"),
    what the snow cover and interception gave the glaciers' ice ("<name>snic", "<name>inic"),
    what left the aquifer through its fixed heads ("<head>_<name>_boundary"), what left the
    sub-basin's outlet (the outflow of its routing element less what its channels received
    from upstream) and what abstractions took; the change of what the sub-basin holds is what
    these leave (the stores' change itself needs the start's stores, which a cold start
    writes nowhere). The snow cover's, interception's and the soil columns' sums stand for the
    unglacierized part of each cell (1 - g, the glacier share at the start; a soil column
    under a cell all glacier for the whole cell). Then the outlet's mean concentration (its
    tracer over its water) against the input's (the tracer taken in over the precipitation
    on the unglacierized part). Absent without tracers."""
    text = control_text(out)
    tracers = tracer_lines(text)
    folder = os.path.dirname(os.path.abspath(out))
    zones = zone_cells(folder)
    if not tracers or not zones:
        return
    cells, size, nodata = zones
    n = len(cells)
    share = read_any_grid(glacier_grids(out)[0], n) \
        if section_lines(text, "ice_firn") else None
    share = [min(1.0, max(0.0, g)) if g > -9998 else 0.0 for g in share] if share \
        else [0.0] * n
    codes = [c for c in names if c != "tot_average"]
    count = {c: sum(1 for z in cells if z == c) for c in codes}
    area = {c: count[c] * size * size for c in codes}
    prec = os.path.join(out, "precipitation.stat")
    rain = dict(zip(read_statistics(prec)[0], read_statistics(prec)[2])) \
        if os.path.exists(prec) else {}
    routed = os.path.join(out, "routing.stat")
    water = {}
    if os.path.exists(routed):
        rnames, _, dates, columns = read_dated_statistics(routed)
        seconds = step_hours(dates) * 3600.0
        water = {z: sum(v for v in col if v > -9998) * seconds for z, col in zip(rnames, columns)}
    heads = [w[0] for w in section_lines(text, "groundwater_flow") or [] if w][10:11]
    print("  tracer budgets over the run, mm x concentration over the sub-basin (the change of "
          "what it holds: what the other terms leave):")
    for t in tracers:
        def grid(part):
            # Sums of a tracer allowed below 0 may lie below the nodata value: only the nodata
            # value itself marks a cell without one.
            path = os.path.join(out, t["path"], t["short"] + part + "." + t["gridext"])
            values = read_any_grid(path, n)
            return [0.0 if v == -9999.0 else v for v in values] if values else None
        land = {p: grid(p) for p in ("snin", "inin", "snet", "inet", "soet", "sndc", "indc",
                                      "sodc", "aqdc", "snic", "inic")}
        if land["snin"] is None and land["inin"] is None:
            print("  %s: - (the run did not write its sums \"%ssnin\" or \"%sinin\": give the "
                  "tracer grid code 3)" % (t["name"], t["short"], t["short"]))
            continue
        boundary = None
        for head in heads or ["gwhead"]:
            path = os.path.join(out, "%s_%s_boundary" % (head, t["short"]))
            boundary = read_any_grid(path, n) or boundary
        route = {}
        path = os.path.join(out, t["path"], t["short"] + "rbudget." + t["statext"])
        if os.path.exists(path):
            for line in open(path).read().split("\n")[1:]:
                words = line.split()
                if len(words) >= 8:
                    route[words[0]] = [float(v) for v in words[1:8]]

        def over(part, basis):
            values = land[part]
            result = {c: 0.0 for c in codes}
            if values is None:
                return result
            for v, z, g in zip(values, cells, share):
                if z in result:
                    result[z] += v * (1.0 if g >= 1 and basis == "soil" else
                                      1.0 - g if basis != "cell" else 1.0)
            return {c: result[c] / count[c] for c in codes}
        terms = {}
        add = lambda a, b: {c: a[c] + b[c] for c in codes}
        terms["input"] = add(over("snin", "part"), over("inin", "part"))
        terms["ET"] = add(add(over("snet", "part"), over("inet", "part")), over("soet", "soil"))
        terms["decay"] = add(add(add(over("sndc", "part"), over("indc", "part")),
                                 over("sodc", "soil")), over("aqdc", "cell"))
        terms["into ice"] = add(over("snic", "part"), over("inic", "part"))
        fixed = {c: 0.0 for c in codes}
        for v, z in zip(boundary or [], cells):
            if z in fixed and v != -9999.0:
                fixed[z] += v / count[z]
        terms["fixed heads"] = fixed
        mm = lambda c, v: v / area[c] * 1000.0 if area[c] else 0.0
        terms["outlet"] = {c: mm(c, route[c][2] - route[c][1]) if c in route else 0.0
                           for c in codes}
        terms["taken"] = {c: mm(c, route[c][3]) if c in route else 0.0 for c in codes}
        terms["decay"] = {c: terms["decay"][c] + (mm(c, route[c][6]) if c in route else 0.0)
                          for c in codes}
        terms["change"] = {c: terms["input"][c] - sum(terms[k][c] for k in (
            "ET", "decay", "into ice", "fixed heads", "outlet", "taken")) for c in codes}
        total = sum(area.values())
        for k in terms:
            terms[k]["tot_average"] = sum(terms[k][c] * area[c] for c in codes) / total
        print("  %s (tracer %d%s)" % (t["name"], t["number"], "" if route else
                                      ", no \"%srbudget.%s\": outlet 0" % (t["short"],
                                                                           t["statext"])))
        print("  %-14s %12s %10s %10s %10s %11s %12s %10s %12s %10s %10s" % (
            "", "input", "ET", "decay", "into ice", "fixed heads", "outlet", "taken",
            "change", "conc out", "conc in"))
        for name in names:
            if name != "tot_average" and name not in count:
                continue
            conc_out = "-"
            if name in route and water.get(name):
                conc_out = "%.4g" % (route[name][2] / water[name])
            conc_in = "-"
            if name in rain:
                cells_of = [k for k, z in enumerate(cells) if z == name or
                            (name == "tot_average" and z != nodata)]
                free = sum(1.0 - share[k] for k in cells_of) / len(cells_of) if cells_of else 0
                p = sum(v for v in rain[name] if v > -9998) * free
                conc_in = "%.4g" % (terms["input"][name] / p) if p > 0 else "-"
            print("  %-14s %12.5g %10.4g %10.4g %10.4g %11.4g %12.5g %10.4g %12.5g %10s %10s" % (
                label(name), *(terms[k][name] for k in ("input", "ET", "decay", "into ice",
                                                        "fixed heads", "outlet", "taken",
                                                        "change")), conc_out, conc_in))
    print("  (conc out: the outlet's outflow of tracer over its water; conc in: the tracer "
          "taken in over the corrected precipitation on the unglacierized part)")


def main(argv=None):
    import argparse
    ap = argparse.ArgumentParser(
        prog="summary.py", formatter_class=argparse.RawDescriptionHelpFormatter,
        description=__doc__.split("\n\n", 1)[0],
        epilog=__doc__.split("\n\n", 1)[1] if "\n\n" in __doc__ else None)
    ap.add_argument("out", help="the output folder of a run (its run folder above it holds "
                    "control.txt, zones.asc and the other grids)")
    ap.add_argument("--start", metavar="FOLDER",
                    help="the output folder of the run whose end state this run started from "
                    "(for the water budget: a restart's first part, or a run of the first step "
                    "alone from the same cold start)")
    ap.add_argument("--control", metavar="FILE",
                    help="the control file the run read (default: the one whose copy <file>.intern "
                    "in the run folder names this output folder, else control.txt there): the "
                    "methods, sections and names the summary books by are read from it")
    ap.add_argument("--stations", action="store_true",
                    help="the station figures of the station files in the folder OUT instead")
    a = ap.parse_args(argv)
    if a.stations:
        return stations(a.out)
    global CONTROL
    CONTROL = os.path.abspath(a.control) if a.control else None
    out = a.out
    path = os.path.join(out, "temperature.stat")
    if not os.path.exists(path):
        path = os.path.join(out, "precipitation.stat")
    if not os.path.exists(path):
        sys.exit("summary.py: %s holds neither temperature.stat nor precipitation.stat" % out)
    names, shares, dates, _ = read_dated_statistics(path)
    refusal = spin_up_refusal(out, dates)
    if refusal:
        sys.exit("summary.py: " + refusal)
    temp = optional(out, "temperature.stat")
    prec = optional(out, "precipitation.stat")
    # Potential evapotranspiration: daily sums per sub-basin (absent when it is switched off).
    etp = optional(out, "etp.stat")
    # Interception evaporation: sums per step and sub-basin (absent when it is switched off).
    ei = optional(out, "ei.stat")
    print("  " + describe_steps(dates))
    et0 = reference_et0(out, dates)
    print("  %-14s %10s %16s %18s %12s %12s %14s" % ("", "area share", "mean temp degC",
                                                      "precipitation mm", "PET mm",
                                                      "FAO-56 ET0", "intercepted mm"))
    for k, name in enumerate(names):
        mean = "%16.2f" % (sum(temp[k]) / len(temp[k])) if temp and temp[k] else "%16s" % "-"
        p = "%18.1f" % sum(prec[k]) if prec else "%18s" % "-"
        pet = "%12.1f" % sum(etp[k]) if etp else "%12s" % "-"
        ref = "%12.1f" % et0[k] if et0 else "%12s" % "-"
        icp = "%14.1f" % sum(ei[k]) if ei else "%14s" % "-"
        print("  %-14s %10.3f %s %s %s %s %s" % (label(name), shares[k], mean, p, pet, ref, icp))
    # The snow model's statistics: snow water equivalent (mm, one line per step) and the
    # outflow from the snow cover in steps with melt (mm per step).
    swe, melt = optional(out, "snow_storage.stat"), optional(out, "snow_melt.stat")
    if swe and melt:
        print("  %-14s %18s %14s" % ("", "peak snow mm w.e.", "snowmelt mm"))
        for k, name in enumerate(names):
            print("  %-14s %18.1f %14.1f" % (label(name), max(swe[k]) if swe[k] else 0.0,
                                              sum(melt[k])))
    # Throughfall and the silting-up model's direct runoff: sums per step and sub-basin (absent
    # when interception or silting-up is switched off).
    tf_path, qdsu_path = os.path.join(out, "tf.stat"), os.path.join(out, "qdsu.stat")
    if os.path.exists(qdsu_path):
        qdsu = read_statistics(qdsu_path)[2]
        tf = read_statistics(tf_path)[2] if os.path.exists(tf_path) else None
        print("  %-14s %14s %30s" % ("", "throughfall mm", "silting-up direct runoff mm"))
        for k, name in enumerate(names):
            through = "%14.1f" % sum(tf[k]) if tf else "%14s" % "-"
            print("  %-14s %s %30.2f" % (label(name), through, sum(qdsu[k])))
    # The glaciers: firn and ice melt and the melt of snow lying on ice (mm per step, sub-basin
    # means), and the mass balance of the glacier part of every sub-basin (mm since the start;
    # absent without the dynamic glacier model).
    glacier = [os.path.join(out, n) for n in ("qfirn.stat", "qice.stat", "qsgl.stat",
                                              "gmb_glacier.stat")]
    if all(os.path.exists(p) for p in glacier):
        firn, ice, sgl, gmb = (read_statistics(p)[2] for p in glacier)
        print("  %-14s %20s %20s %26s" % ("", "firn + ice melt mm", "snow melt on ice mm",
                                          "glacier mass balance mm"))
        for k, name in enumerate(names):
            print("  %-14s %20.1f %20.1f %26.1f" % (label(name), sum(firn[k]) + sum(ice[k]),
                                                    sum(sgl[k]), gmb[k][-1] if gmb[k] else 0))
    if prec:
        print("  (precipitation corrected for the catch losses of the gauges)")
    global START
    start = a.start
    if start is None:
        state = re.search(r"^InitialStateDirectory\s*=\s*(\S+)", control_text(out), re.M)
        if state:
            folder = os.path.dirname(os.path.abspath(out))
            start = os.path.normpath(os.path.join(folder, state.group(1)))
    START = start
    water_balance(out, names)
    soil_balance(out, names, step_hours(dates))
    reinfiltration(out, names)
    sub_basin_runoff(out, names)
    surface_routing(out, names)
    surface_routing_balance(out, names)
    soil_frost(out, names)
    snow_depth(out, names)
    routed_discharge(out)
    reservoirs(out)
    budget(out, start)
    tracer_budgets(out, names)
    points = os.path.join(out, "points.txt")
    if os.path.exists(points):
        labels, columns = read_points(points)
        for lab, col in zip(labels, columns):
            symbol, x, y = lab.split("/")[:3]
            values = [v for v in col if v != -9999]
            if symbol == "T" and values:
                print("  point at x = %s, y = %s: mean temperature %.2f degC" %
                      (x, y, sum(values) / len(values)))


if __name__ == "__main__":
    main()
