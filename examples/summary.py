#!/usr/bin/python3
"""Prints a short summary of an example run from its statistics files:

    summary.py <output folder>          the number of steps, the mean temperature, the
                                        precipitation total (corrected for the gauge catch
                                        losses) and the potential evapotranspiration total
                                        (Penman-Monteith) of every sub-basin and the basin,
                                        beside FAO-56's reference ET0 from the same daily
                                        sub-basin means; the peak snow water equivalent and the
                                        snowmelt outflow total; the intercepted evaporation
                                        total; the throughfall and the silting-up direct runoff
                                        totals; the soil water per sub-basin (input, ET, direct
                                        runoff, interflow, baseflow, exfiltration into the
                                        rivers, storage change, balance error, mean depth of
                                        the groundwater table; the input includes the river
                                        water that soaked in); the re-infiltration from the
                                        rivers per sub-basin (GWIN); the direct runoff, interflow,
                                        baseflow and Qg totals per sub-basin (the soil model's
                                        runoff after its linear storages, the routing's
                                        inflow); with the surface routing, its routed
                                        direct runoff, interflow, baseflow and Qg totals per
                                        sub-basin (then the routing's inflow) and the water
                                        left on the land; the deepest mean thaw depth of the
                                        soil per
                                        sub-basin; with the layered snow model, the mean
                                        depth of the snow pack per sub-basin at the run end
                                        (sum of the "SnowLayerThickness" layers); the mean
                                        temperature of the points of
                                        points.txt;
                                        with the channel routing, the routed and observed
                                        (observed.txt beside the output folder) peak and mean
                                        discharge at the outlets, the Nash-Sutcliffe efficiency
                                        at shift 0 and the shift that fits best; the
                                        reservoirs' inflow, outflow, storage change and balance
                                        error and the abstracted volume (m3); a lake's level,
                                        area, inflow, outflow and balance error Err
    summary.py --stations <folder>      the same figures at the stations as measured (the
                                        precipitation not corrected), for comparison
"""

import math
import os
import sys


def read_statistics(path):
    """Zone names, area shares and the value columns of a statistics file (three header lines,
    then year, month, day, hour and one value per zone and the basin total)."""
    with open(path) as f:
        head = f.readline().split("\t")
        f.readline()
        shares = [float(v) for v in f.readline().split("\t")[4:]]
        rows = [[float(v) for v in line.split("\t")[4:]] for line in f if line.strip()]
    names = [h.strip().strip('"') for h in head[4:]]
    columns = list(zip(*rows)) if rows else [[] for _ in names]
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
def daily_means(column, hours=24):
    return [sum(column[i:i + hours]) / hours for i in range(0, len(column) - hours + 1, hours)]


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


def reference_et0(out):
    """Annual FAO-56 ET0 per column of the statistics, or None without the weather inputs."""
    paths = [os.path.join(out, n + ".stat") for n in ("temperature", "global_radiation",
                                                    "air_humidity", "wind_speed")]
    if not all(os.path.exists(p) for p in paths):
        return None
    names, _, t = read_statistics(paths[0])
    rs, rh, u = (read_statistics(p)[2] for p in paths[1:])
    heights = zone_elevations(out)
    totals = []
    for k, name in enumerate(names):
        z = heights.get(name, 1000.0)
        days = zip(daily_means(t[k]), daily_means(rs[k]), daily_means(rh[k]),
                   daily_means(u[k]))
        totals.append(sum(fao56_et0(d + 1, td, 24 * rd, hd, ud, z)
                          for d, (td, rd, hd, ud) in enumerate(days)))
    return totals


def label(name):
    return "whole basin" if name == "tot_average" else "sub-basin " + name


def stations(folder):
    names, temp = read_stations(os.path.join(folder, "temperature.txt"))
    _, prec = read_stations(os.path.join(folder, "precipitation.txt"))
    wind = None
    if os.path.exists(os.path.join(folder, "wind_speed.txt")):
        _, wind = read_stations(os.path.join(folder, "wind_speed.txt"))
    for k, name in enumerate(names):
        u = "%14.2f" % (sum(wind[k]) / len(wind[k])) if wind else "%14s" % ""
        print("  %-14s %10s %16.2f %s %18.1f" % (name, "", sum(temp[k]) / len(temp[k]), u,
                                                 sum(prec[k])))


def water_balance(out, names):
    """The balance error of the water-moving sub-models per sub-basin over the run (mm), from
    their statistics (the storages start empty): the snow cover (precipitation less the snow
    water equivalent at the end, the outflow and the snow evaporation) and interception (the
    water reaching it, the snow cover's outflow, less throughfall, interception evaporation and
    the storage at the end). Each is a few thousandths of a mm from the statistics' rounding."""
    def columns(name):
        path = os.path.join(out, name)
        return read_statistics(path)[2] if os.path.exists(path) else None
    prec, swe, outflow = (columns(n) for n in ("precipitation.stat", "snow_storage.stat",
                                               "snow_outflow.stat"))
    snowev, tf, ei, store = (columns(n) for n in ("snowev.stat", "tf.stat", "ei.stat",
                                                  "is.stat"))
    if not (prec and swe and outflow):
        return
    if os.path.exists(os.path.join(out, "qglac.stat")):
        print("  (the glacier part of a cell passes its water on to the glacier runoff; the "
              "interception statistics count it with 0, so its error holds that water)")
    print("  %-14s %22s %22s" % ("", "balance error: snow mm", "interception mm"))
    for k, name in enumerate(names):
        snow = sum(prec[k]) - swe[k][-1] - sum(outflow[k]) - (sum(snowev[k]) if snowev else 0.0)
        icp = ("%22.3f" % (sum(outflow[k]) - sum(tf[k]) - sum(ei[k]) - store[k][-1])
               if tf and ei and store else "%22s" % "-")
        print("  %-14s %22.3f %s" % (label(name), snow, icp))


def soil_balance(out, names):
    """The soil model's water per sub-basin from the first month end on (mm), from its monthly
    sum grids and the month-end grids of the soil water of the profile (SB_2_grid): the water
    input (throughfall, tf_2001MM.sum), evapotranspiration from the soil (transpiration of the
    land-use layer and soil evaporation, etr_Layer_1_ and evar_), direct runoff, interflow and
    baseflow (qd_, qi_, deltagw_), the change of the soil water and the balance error (a few
    hundredths of a mm from the six digits of the grid files)."""
    def grid(name):
        path = os.path.join(out, name)
        if not os.path.exists(path):
            return None
        return [float(v) for line in open(path).readlines()[6:] for v in line.split()]
    zones_path = os.path.join(out, "..", "zones.asc")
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
    months = ["%d%02d" % (int(first[:4]), m) for m in range(int(first[4:]) + 1, int(last[4:]) + 1)]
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
        # next hour (m/s): its sums times 3600 s x 1000 are the mm the columns gave the aquifer
        # (negative: took from it), one hour late.
        totals["qb"] = [v * 3600 * 1000 for v in totals["qb"]]
        totals["depth"] = [-sum(g[i] for g in depth) / len(depth) for i in range(len(zones))]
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
        print("  %-14s %10.1f %8.1f %8.1f %8.1f %8.1f %8s %10.1f %8.2f %10s" % (
            label(name), inp, et, qd, qi, qb, "%.1f" % ex if groundwater else "-", ds,
            inp - et - qd - qi - qb - ex - ds,
            "%.2f" % mean(totals["depth"]) if groundwater else "-"))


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
    path = os.path.join(out, "..", "control.txt")
    if not os.path.exists(path):
        return None
    found = {}
    for line in open(path):
        words = line.split()
        for key in ("kelsqd:", "kelsqi:"):
            if key in words:
                found[key] = [float(v) for v in words[:words.index(key)]]
    if len(found) < 2:
        return None
    return found["kelsqd:"], found["kelsqi:"]


def surface_routing_transit(out, constants):
    """Per sub-basin the direct runoff and interflow (mm) in transit at the run end, from the
    "[SurfaceRoutingModel]" sections of the state files: in the travel-time zones 2 and above
    (summed over the processes, divided by the sub-basin's weight of zone 1) and in the linear
    storages (a / (1 - a) times the last outflow, a = exp(-1 h / recession constant): the
    content of a discrete linear storage that started empty)."""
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
        ad = math.exp(-1 / constants[0][z - 1]) if constants[0][z - 1] > 0 else 0.0
        ai = math.exp(-1 / constants[1][z - 1]) if constants[1][z - 1] > 0 else 0.0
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
    transit = surface_routing_transit(out, constants)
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
    control = os.path.join(out, "..", "control.txt")
    if not os.path.exists(control):
        return None
    lines = [line.split() for line in open(control).read().split("[LayeredSnowModel]", 1)[-1]
             .splitlines()[1:]] if "[LayeredSnowModel]" in open(control).read() else []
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


def routed_discharge(out):
    """Routed (routing.stat, m3/s) against observed discharge (observed.txt in the run folder
    above out) at the outlets of the sub-basins: peak, mean, NSE at shift 0 and the best shift
    within +-10 steps (observed k steps later), over the steps after the first 744 (a run too
    short for that: over all its steps after the first 10)."""
    routed = os.path.join(out, "routing.stat")
    obs_path = os.path.join(os.path.dirname(os.path.abspath(out)), "observed.txt")
    if not (os.path.exists(routed) and os.path.exists(obs_path)):
        return
    with open(routed) as f:
        lines = [line.split("\t") for line in f]
    head = [h.strip().strip('"') for h in lines[0][4:]]
    rows = [[float(v) for v in line[4:]] for line in lines[3:]
            if line[0].strip().isdigit() and len(line) > 4]
    with open(obs_path) as f:
        observed_rows = [[float(v) for v in line.split()[4:]] for line in f
                         if line[:1].isdigit()]
    skip = 744 if len(rows) > 744 + 20 else 10
    print("  %-14s %12s %12s %12s %12s %8s %6s" % ("", "peak m3/s", "observed", "mean m3/s",
                                                  "observed", "NSE", "shift"))
    for k, name in enumerate(head):
        if k >= len(observed_rows[0]):
            break
        q = [r[k] for r in rows]
        o = [r[k] for r in observed_rows[:len(q)]]
        best = max(range(-10, 11), key=lambda s: (lambda v: -1e300 if v != v else v)(nse(
            q[skip:len(q) - 10], [observed_rows[n + s][k] for n in range(skip, len(q) - 10)])))
        print("  %-14s %12.2f %12.2f %12.3f %12.3f %8.3f %6d" % (
            label(name), max(q), max(o), sum(q) / len(q), sum(o) / len(o),
            nse(q[skip:], o[skip:]), best))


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
    control = os.path.join(os.path.dirname(os.path.abspath(out)), "control.txt")
    text = open(control).read() if os.path.exists(control) else ""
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
        step = 3600.0  # the example's hourly steps
        volume = sum(float(line[k]) * step for line in lines[3:] if len(line) == len(head))
        print("  %s: abstracted %.0f m3" % (lines[1][0], volume))


def main():
    if len(sys.argv) == 3 and sys.argv[1] == "--stations":
        return stations(sys.argv[2])
    if len(sys.argv) != 2:
        sys.exit(__doc__)
    out = sys.argv[1]
    names, shares, temp = read_statistics(os.path.join(out, "temperature.stat"))
    _, _, prec = read_statistics(os.path.join(out, "precipitation.stat"))
    # Potential evapotranspiration: daily sums per sub-basin (absent when it is switched off).
    etp_path = os.path.join(out, "etp.stat")
    etp = read_statistics(etp_path)[2] if os.path.exists(etp_path) else None
    # Interception evaporation: hourly sums per sub-basin (absent when it is switched off).
    ei_path = os.path.join(out, "ei.stat")
    ei = read_statistics(ei_path)[2] if os.path.exists(ei_path) else None
    steps = len(temp[0])
    # The snow model's statistics: snow water equivalent (mm, one line per step) and the
    # outflow from the snow cover in steps with melt (mm per step).
    _, _, swe = read_statistics(os.path.join(out, "snow_storage.stat"))
    _, _, melt = read_statistics(os.path.join(out, "snow_melt.stat"))
    print("  %d hourly steps (%.1f days)" % (steps, steps / 24.0))
    et0 = reference_et0(out)
    print("  %-14s %10s %16s %18s %12s %12s %14s" % ("", "area share", "mean temp degC",
                                                      "precipitation mm", "PET mm",
                                                      "FAO-56 ET0", "intercepted mm"))
    for k, name in enumerate(names):
        pet = "%12.1f" % sum(etp[k]) if etp else "%12s" % "-"
        ref = "%12.1f" % et0[k] if et0 else "%12s" % "-"
        icp = "%14.1f" % sum(ei[k]) if ei else "%14s" % "-"
        print("  %-14s %10.3f %16.2f %18.1f %s %s %s" % (label(name), shares[k],
                                                        sum(temp[k]) / steps, sum(prec[k]), pet,
                                                        ref, icp))
    print("  %-14s %18s %14s" % ("", "peak snow mm w.e.", "snowmelt mm"))
    for k, name in enumerate(names):
        print("  %-14s %18.1f %14.1f" % (label(name), max(swe[k]), sum(melt[k])))
    # Throughfall and the silting-up model's direct runoff: hourly sums per sub-basin (absent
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
    print("  (precipitation corrected for the catch losses of the gauges)")
    water_balance(out, names)
    soil_balance(out, names)
    reinfiltration(out, names)
    sub_basin_runoff(out, names)
    surface_routing(out, names)
    surface_routing_balance(out, names)
    soil_frost(out, names)
    snow_depth(out, names)
    routed_discharge(out)
    reservoirs(out)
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
