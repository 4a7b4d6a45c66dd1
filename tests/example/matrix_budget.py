"""Guarantees a and b of the matrix (matrix_check.py): the water and each tracer's mass per
sub-basin, by the check's own arithmetic from the written grids, stacks, route tables and state
files.

The ends are the restart splits' first halves (their state and run sums, written into the run
folder and its out/) and the unbroken run, all from the same cold start: a run sum's change
between two ends is its sum over the window between them. Per window and sub-basin, in mm x
concentration over the sub-basin (every cell one area), within TOLERANCE of the window's input
(of its largest term where that is more: a window with little input whose stores change):

  in - evapotranspiration - decay (land, routing) - into the ice - pumped - to the aquifer
     - outflow + inflow from upstream - taken + between sub-basins (surface routing)
     = change of (interception + snow + soil column + flow-time zones and linear storages
                  + surface routing on the land and in transit + channels + reservoirs)

from the per-cell sums since the run's start ("<t>snin", "<t>inin", "<t>snet", "<t>inet",
"<t>soet", "<t>sndc", "<t>indc", "<t>sodc", "<t>snic", "<t>inic", "<t>sopu", "<t>aqex"), the
stores at each end (the tracer's snow, interception and soil stacks, each an amount or, for an
evaporating tracer, a concentration times the water of "is.grd", "snow_solid.grd" +
"snow_liquid.grd", "pond" and "theta" x the layers' thickness; under the layered snow model the
amounts of the pack's levels, "<t>lsnow"), the sub-basin's row of
"<t>zbudget" and "<t>srbudget" (mm x concentration) and its routing element's row of
"<t>rbudget" (m3 x concentration). The aquifer is not a store of the sub-basin: its flow crosses
the sub-basins' borders unbooked, so what the soil gives it ("<t>aqex", over the whole cell)
leaves the sub-basin. The snow cover's, interception's and the soil column's stores and sums
count over the cell's unglacierized part (1 - g; the soil column under a cell all glacier over
the whole cell): a store with the share of its own end, a sum with the share at the window's
start ("glacier_shares.grd"; the glaciers' evaluation changes the area after its step's fluxes).
Consecutive ends (every split's first half, then the unbroken run) make the windows, so a
window that ends with the evaluation's step is closed on its own. With the lake on, the
lake's water is its cells' ponding water, whose tracer is replaced by the lake's volume times
its concentration from the state file; its reservoir row is then not counted again.
"""

import math
import os
import re

import numpy

HERE = os.path.dirname(os.path.abspath(__file__))
BASIN = os.path.normpath(os.path.join(HERE, "..", "..", "examples", "basin"))
# The example's soil layers (examples/basin/*.txt: "layers = 2 3 4; thickness = 0.1 0.2 0.3"), m.
DZ = numpy.array([0.1] * 2 + [0.2] * 3 + [0.3] * 4)
TOLERANCE = 1e-6


def ascii_grid(path):
    with open(path) as f:
        words = f.read().split()
    head = dict(zip((w.lower() for w in words[0:12:2]), words[1:12:2]))
    return numpy.array([float(v) for v in words[12:]]), head


ZONES, _HEAD = ascii_grid(os.path.join(BASIN, "zones.asc"))
CELL = float(_HEAD["cellsize"]) ** 2
CODES = sorted({int(z) for z in ZONES if z != float(_HEAD["nodata_value"])})
LAKE_CELLS = ascii_grid(os.path.join(BASIN, "lake_codes.asc"))[0] == 1


def double(path, levels=False):
    """An 8-byte grid or stack (None when not written): per cell its value (its levels), NaN for
    nodata."""
    if not os.path.exists(path):
        return None
    a = numpy.fromfile(path, dtype="<f8")
    cells = int(a[0]) * int(a[1])
    n = int(a[11]) + 1 if levels else 1
    if a.size != 12 + cells * n:
        raise ValueError("%s: not an 8-byte %s" % (path, "stack" if levels else "grid"))
    g = a[12:].reshape(cells, n) if levels else a[12:]
    return numpy.where(g == a[5], numpy.nan, g)


def table(path):
    """Rows of a route table (first word a sub-basin or routing element code), or {}."""
    if not os.path.exists(path):
        return {}
    with open(path) as f:
        return {int(w[0]): [float(v) for v in w[1:]] for w in (line.split() for line in f)
                if w and w[0].isdigit()}


def tracers(text):
    """(short name, kind) of the tracers of "[substance_transport]" in a control text."""
    m = re.search(r"\[substance_transport\]\n(\d+)[^\n]*\n", text)
    lines = text[m.end():].split("\n")[:int(m.group(1))] if m else []
    return [(line.split()[0][:3], line) for line in lines]


class End:
    """The files of one end of the window: grids of the run folder (folder) or its out/."""

    def __init__(self, folder, out):
        self.folder, self.out = folder, out

    def path(self, name):
        for d in (self.out, self.folder):
            if os.path.exists(os.path.join(d, name)):
                return os.path.join(d, name)
        return os.path.join(self.out, name)

    def grid(self, name, zero=True):
        g = double(self.path(name))
        if g is None:
            return numpy.zeros(ZONES.size) if zero else None
        return numpy.nan_to_num(g)

    def lake(self):
        """The lake's (reservoir 1's) volume, m3, and its tracers' concentrations, from the
        state file the run wrote at its end; None without one."""
        path = self.path("soil_state_0")
        if not os.path.exists(path):
            return None
        with open(path) as f:
            for line in f:
                if line.rstrip().endswith("(reservoir 1)"):
                    values = [float(v) for v in line.split()[:-2]]
                    return values[0], values[1:]
        return None


def share_of(end):
    """The cells' glacier shares at an end (0 without glaciers)."""
    share = end.grid("glacier_shares.grd", zero=False)
    if share is None:
        share = end.grid("glaciers_end.grd")
    return numpy.clip(share, 0.0, 1.0)


# The run sums of a tracer per cell: (parts of the name, the area they stand for: "free" the
# cell's unglacierized part, "soil" the soil column's part).
SUMS = {"in": (("snin", "inin"), "free"),
        "evapotranspiration": (("snet", "inet"), "free"),
        "soil evapotranspiration": (("soet",), "soil"),
        "decay": (("sndc", "indc"), "free"),
        "soil decay": (("sodc",), "soil"),
        "into the ice": (("snic", "inic"), "free"),
        "pumped": (("sopu",), "soil"),
        "to the aquifer": (("aqex",), "cell")}


def weights(share):
    return {"free": 1 - share, "soil": numpy.where(share < 1, 1 - share, 1.0), "cell": 1.0}


def tracer_end(end, short, amounts, number, lake):
    """The tracer short at end: per sub-basin what it holds (mm x concentration over the
    sub-basin; the snow cover, interception and soil column weighted with the glacier shares of
    end), per cell its run sums since the run's start and per sub-basin those of its route
    tables."""
    g = end.grid
    w = weights(share_of(end))
    theta = numpy.nan_to_num(double(end.path("theta"), True))
    stack = numpy.nan_to_num(double(end.path(short + "unsat.asc"), True))
    water = numpy.concatenate([g("pond")[:, None], 1000 * theta[:, 1:] * DZ[:theta.shape[1] - 1]],
                              axis=1)
    soil = stack if amounts else stack * water
    levels = double(end.path(short + "lsnow.asc"), True)
    if levels is not None:
        # The layered snow pack: the tracer amounts of its levels 1 to n (level 0 is what the
        # last step released).
        snow = numpy.nan_to_num(levels[:, 1:]).sum(axis=1)
    else:
        snow = g(short + "snow_.asc") * (1.0 if amounts else g("snow_solid.grd")
                                         + g("snow_liquid.grd"))
    cover = g(short + "inter.asc") * (1.0 if amounts else g("is.grd")) + snow
    held_cells = w["free"] * cover + w["soil"] * soil.sum(axis=1)
    lake_mm = 0.0
    if lake:
        # The lake's water is its wet cells' ponding water: their level 0 is replaced by the
        # lake's volume and concentration after the routing's last step.
        state = end.lake()
        wet = LAKE_CELLS & (water[:, 0] > 0)
        held_cells = held_cells - numpy.where(wet, w["soil"] * soil[:, 0], 0.0)
        lake_mm = state[0] * state[1][number - 1] / CELL * 1000 if state else 0.0
    sums = {k: sum(g(short + p + ".asc") for p in parts) for k, (parts, _) in SUMS.items()}
    z = table(end.path(short + "zbudget.sta"))
    r = table(end.path(short + "rbudget.sta"))
    s = table(end.path(short + "srbudget.sta"))
    held, routes = {}, {}
    for c in CODES:
        cells = ZONES == c
        n = float(numpy.sum(cells))
        mm = 1000.0 / (n * CELL)  # m3 x concentration to mm x concentration
        held[c] = float(numpy.sum(held_cells[cells])) / n
        if lake and c == 1:  # the example's lake: reservoir 1 of sub-basin 1
            held[c] += lake_mm / n
        row = {"decay": 0.0}
        if c in z:
            held[c] += z[c][1] + z[c][2]
        if c in s:
            held[c] += s[c][2] + s[c][3] + s[c][4]
            row["decay"] += s[c][5]
            row["between sub-basins"] = s[c][8] if len(s[c]) > 8 else 0.0
        if c in r:
            own, received, outflow, taken, channels, reservoirs, decayed = r[c][:7]
            held[c] += (channels + (0.0 if lake else reservoirs)) * mm
            row["outflow less upstream"] = (outflow - received) * mm
            row["taken"] = taken * mm
            row["decay"] += decayed * mm
        routes[c] = row
    return held, sums, routes


SIGNS = {"in": +1, "between sub-basins": +1}


def tracer_budgets(text, ends):
    """Per window between consecutive Ends of ends (the same cold start), tracer and sub-basin:
    (residual, input over the window, the terms), keyed (window number, tracer, code). The run
    sums of a window count with the glacier shares of its start (a change of area at the
    glaciers' evaluation takes effect after its step), each end's stores with its own."""
    lake = re.search(r"\[lake_model\]\n1\s", text) is not None
    result = {}
    for number, (short, line) in enumerate(tracers(text), 1):
        amounts = "non_evaporating" in line
        states = [tracer_end(e, short, amounts, number, lake) for e in ends]
        for k in range(1, len(ends)):
            w = weights(share_of(ends[k - 1]))
            (h0, s0, r0), (h1, s1, r1) = states[k - 1], states[k]
            for c in CODES:
                cells = ZONES == c
                n = float(numpy.sum(cells))
                flux = {key: float(numpy.sum((w[SUMS[key][1]] * (s1[key] - s0[key]))[cells])) / n
                        for key in SUMS}
                for key in r1[c]:
                    flux[key] = flux.get(key, 0.0) + r1[c][key] - r0[c].get(key, 0.0)
                change = h1[c] - h0[c]
                residual = sum(SIGNS.get(key, -1) * v for key, v in flux.items()) - change
                result[(k, short, c)] = (residual, flux["in"], dict(flux, change=change))
    return result


def scale(inflow, terms):
    """What a residual is measured against: the window's input, or its largest term where that
    is more (a window with little or no input whose stores still change)."""
    return max([abs(inflow)] + [abs(v) for v in terms.values()]) or 1.0


def judge_tracers(budgets, label):
    """The faults of tracer budgets: "<label>: tracer <t> sub-basin <c> leaves r (x of the
    input)" for each that leaves more than TOLERANCE of its scale."""
    faults = []
    for (k, short, c), (residual, inflow, terms) in sorted(budgets.items()):
        s = scale(inflow, terms)
        if abs(residual) > TOLERANCE * s:
            faults.append("%s: %s%s sub-basin %d leaves %.3g (%.2g of the input)"
                          % (label[k - 1], "" if short == "water" else "tracer ", short, c,
                             residual, residual / s))
    return faults


def worst(budgets):
    """The largest residual of budgets relative to its scale."""
    return max([abs(r) / scale(i, t) for r, i, t in budgets.values()] or [0.0])


# ---- Guarantee a: the water per sub-basin ----------------------------------------------------
#
# Per window and sub-basin, in mm over the sub-basin (every cell one area), within TOLERANCE of
# the window's precipitation:
#
#   precipitation + irrigation from the rivers + river water the soil takes in from the reach
#   downstream + between sub-basins (surface routing) - evapotranspiration (every kind) - to
#   the aquifer - outflow + inflow from upstream - taken
#     = change of (interception + snow + canopy snow + soil column and ponds + the glaciers'
#                  mass balance + flow-time zones and linear storages + glacier runoff storages
#                  + surface routing on the land and in transit + channels + reservoirs/lake)
#
# with the per-cell stores and sums over the cell's unglacierized part 1 - g (the snow cover,
# interception, canopy and the soil column: unlike a tracer's, the water of the column under a
# cell all glacier is no store of the cell, since the glacier pays the ground it leaves from its
# ice) or its glacier part g (the glacier snow's evaporation and the cumulative mass balance
# `gmb.grd`, which books the ice a change of area takes or pays), the stores with g of their
# end, the sums with g of the window's start (the evaluation changes the area after its step's
# fluxes). In a window in which a glacier vanishes its ice at the start counts whole: its volume
# at the last evaluation and its cells' balance since (vanished_ice), which its last ice pays the
# ground with; what the ground took beyond it the glacier runoff storages owe it until the next
# step pays it (glacier_transit).

# The grids (by the name their line in the control file begins with) whose per-cell water flux
# the matrix has written as an 8-byte sum over the run, "<name>.sum" (write code digit 2 = 1;
# the grid itself as before).
WATER_SUMS = ("precipitation.grd", "etr.grd", "glacier_snow_evaporation.grd",
              "canopy_sublimation.grd", "gwin", "irrig")


def water_outputs(text):
    """text with the water's per-cell run sums (WATER_SUMS) written: the write code after each
    grid's line gets a run sum (its second digit 1), its first digit kept."""
    for name in WATER_SUMS:
        def run_sum(m):
            code = int(m.group(2))
            return "%s%d%s" % (m.group(1), 10 + code % 10, m.group(3))
        text = re.sub(r"^(%s(?:[ \t][^\n]*)?\n)(\d+)([ \t\n])" % re.escape(name), run_sum, text,
                      count=1, flags=re.M)
    return text


def section(text, name):
    """The value lines of a control-file section (first words), without comments."""
    m = re.search(r"^\[%s\]\n" % re.escape(name), text, re.M)
    if not m:
        return []
    lines = []
    for line in text[m.end():].split("\n"):
        if line.startswith("["):
            break
        if line.strip() and not line.startswith("#"):
            lines.append(line.split())
    return lines


def state_sections(end, header):
    """The texts of the state files' sections [header] at an end, process 0 first."""
    texts = []
    for p in range(16):
        path = end.path("soil_state_%d" % p)
        if not os.path.exists(path):
            break
        with open(path) as f:
            text = f.read()
        k = text.find("[%s]\n" % header)
        if k >= 0:
            texts.append(text[k:].split("\n[")[0])
    return texts


def statistic_sums(path):
    """Per sub-basin code the sum of a statistic's lines (0 without the file)."""
    sums = {c: 0.0 for c in CODES}
    if not os.path.exists(path):
        return sums
    with open(path) as f:
        lines = [line.rstrip("\n").split("\t") for line in f]
    codes = [int(w.strip('"')) if w.strip('"').isdigit() else None for w in lines[0]]
    for words in lines[3:]:
        for k, w in enumerate(words):
            if k < len(codes) and codes[k] in sums and w.strip():
                sums[codes[k]] += float(w)
    return sums


def zone_transit(text, step_minutes, substeps, constants=None):
    """Per sub-basin code the runoff in a state section's flow-time zones 2 and above (its text
    of every process, process 0 first: over the weight with which zone 1 leaves) and two linear
    storages (h / (1 - h) x their last outflow, h = exp(-step / recession constant))."""
    result = {}
    for p, section_text in enumerate(text):
        lines = section_text.split("\n")
        n = int(lines[1].split()[0])
        if constants is None:
            codes = [int(float(v)) for v in lines[3].split()[:n]]
            kd = [float(v) for v in lines[4].split()[:n]]
            ki = [float(v) for v in lines[5].split()[:n]]
        else:
            codes, kd, ki = constants
        k, b = 2, 0
        while k < len(lines) and b < n:
            if "(zone" not in lines[k]:
                k += 1
                continue
            zones = int(lines[k].split()[1])
            records = [[float(v) for v in lines[k + 1 + i].split()[:5]] for i in range(2 * zones)]
            qdd = float(lines[k + 1 + 2 * zones].split()[0])
            qii = float(lines[k + 2 + 2 * zones].split()[0])
            k += 3 + 2 * zones
            c = codes[b]
            r = result.setdefault(c, {"pending": 0.0, "weight": None, "held": 0.0})
            r["pending"] += sum(rec[1] for rec in records[2:])
            if p == 0:
                r["weight"] = records[0][4] / substeps
                hd = math.exp(-step_minutes / kd[b]) if kd[b] > 0 else 0.0
                hi = math.exp(-step_minutes / ki[b]) if ki[b] > 0 else 0.0
                r["held"] = hd / (1 - hd) * qdd + hi / (1 - hi) * qii
            b += 1
    return {c: r["held"] + (r["pending"] / r["weight"] if r["weight"] else 0.0)
            for c, r in result.items()}


def soil_constants(end):
    """The soil model's sub-basin codes and recession constants (minutes) from its state."""
    lines = state_sections(end, "unsatzon_model_v2")[0].split("\n")
    n = int(lines[1].split()[0])
    return ([int(float(v)) for v in lines[3].split()[:n]],
            [float(v) for v in lines[4].split()[:n]], [float(v) for v in lines[5].split()[:n]])


def surface_routing(end, step_minutes, substeps):
    """Per sub-basin code the surface routing's water (mm): on the land (the state's cells) and
    in its travel-time zones and linear storages (the soil model's recession constants)."""
    sections = state_sections(end, "SurfaceRoutingModel")
    if not sections:
        return None
    held = zone_transit(sections, step_minutes, substeps, soil_constants(end))
    ncols = int(_HEAD["ncols"])
    land = numpy.zeros(ZONES.size)
    for text in sections:
        lines = text.split("\n")
        at = next(k for k, line in enumerate(lines) if line.startswith("land "))
        for line in lines[at + 1:at + 1 + int(lines[at].split()[1])]:
            r, c, v = line.split()[:3]
            land[(int(r) - 1) * ncols + int(c) - 1] += float(v)
    for c in CODES:
        cells = ZONES == c
        held[c] = held.get(c, 0.0) + float(numpy.sum(land[cells])) / float(numpy.sum(cells))
    return held


def soil_transit(end, step_minutes, substeps):
    """Per sub-basin code the soil model's runoff on its way (mm): zone_transit of its state."""
    return zone_transit(state_sections(end, "unsatzon_model_v2"), step_minutes, substeps)


def glacier_transit(end, text, step_minutes, share):
    """Per sub-basin code the water of the glacier runoff's three linear storages (mm over the
    sub-basin): its glacierized share x h / (1 - h) x the storage's last outflow."""
    lines = section(text, "ice_firn")
    sections = state_sections(end, "snow_model")
    result = {}
    if len(lines) < 12 or not sections:
        return result
    constants = [float(lines[k][0]) * 60.0 for k in (9, 10, 11)]
    values = [line.split() for line in sections[0].split("\n") if "_slr value" in line]
    for k, words in enumerate(values):
        c = int(float(words[0]))
        x = float(words[1].split("(")[0])
        h = math.exp(-step_minutes / constants[k % 3]) if constants[k % 3] > 0 else 0.0
        cells = ZONES == c
        result[c] = result.get(c, 0.0) + (float(numpy.mean(share[cells])) * h / (1 - h) * x
                                          if h < 1 else 0.0)
    # An end on the evaluation at which glaciers vanished: the water the ground they left took
    # beyond their last ice is the storages' debt, which they pay in the next step (the state's
    # pending line, mm over one cell summed over the sub-basin's cells).
    for line in sections[0].split("\n"):
        if line.endswith("water beyond their ice)"):
            words = line.split("(")[0].split()
            c = int(float(words[0]))
            result[c] = result.get(c, 0.0) - float(words[2]) / float(numpy.sum(ZONES == c))
    return result


def water_end(end, text, lake, step_minutes, substeps):
    """The water at end: per sub-basin what it holds (mm over the sub-basin), per cell the run
    sums since the run's start and per sub-basin those of the routing's water table."""
    g = end.grid
    share = share_of(end)
    w = weights(share)
    theta = numpy.nan_to_num(double(end.path("theta"), True))
    water = numpy.concatenate([g("pond")[:, None], 1000 * theta[:, 1:] * DZ[:theta.shape[1] - 1]],
                              axis=1)
    cover = g("is.grd") + g("snow_solid.grd") + g("snow_liquid.grd") + g("canopy_load.grd")
    glacier = share * g("gmb.grd")
    held_cells = w["free"] * (cover + water.sum(axis=1)) + glacier
    lake_m3 = 0.0
    if lake:
        state = end.lake()
        wet = LAKE_CELLS & (water[:, 0] > 0)
        held_cells = held_cells - numpy.where(wet, w["free"] * water[:, 0], 0.0)
        lake_m3 = state[0] if state else 0.0
    sums = {"precipitation": g("precipitation.sum"), "irrigation": g("irrig.sum"),
            "evapotranspiration": g("etr.sum"),
            "glacier evaporation": g("glacier_snow_evaporation.sum"),
            "canopy sublimation": g("canopy_sublimation.sum"), "river to soil": g("gwin.sum"),
            "deltagw sum": g("deltagw.sum"), "deltagw": g("deltagw")}
    routing = table(end.path("h2orbudget.sta"))
    transit = surface_routing(end, step_minutes, substeps)
    between = {c: 0.0 for c in CODES}
    if transit is not None:
        # The water on the land from cells of other sub-basins less what went to them: the
        # statistic's nine decimals per step.
        between = statistic_sums(end.path("srexchange.stat"))
    else:
        transit = soil_transit(end, step_minutes, substeps)
    ice = glacier_transit(end, text, step_minutes, share)
    held, routes = {}, {}
    for c in CODES:
        cells = ZONES == c
        n = float(numpy.sum(cells))
        mm = 1000.0 / (n * CELL)
        held[c] = float(numpy.sum(held_cells[cells])) / n + transit.get(c, 0.0) + ice.get(c, 0.0)
        if lake and c == 1:
            held[c] += lake_m3 * mm
        row = {"between sub-basins": between[c]}
        if c in routing:
            own, received, outflow, taken, channels, reservoirs = routing[c][:6]
            held[c] += (channels + (0.0 if lake else reservoirs)) * mm
            row["outflow less upstream"] = (outflow - received) * mm
            row["taken"] = taken * mm
        routes[c] = row
    return held, sums, routes


WATER_SIGNS = {"precipitation": +1, "irrigation": +1, "river to soil": +1,
               "between sub-basins": +1}


def river_irrigation(text):
    """Per cell 1 where irrigation takes its water from the rivers (origin 2 of the cell's type
    in "[irrigation_table]"), else 0: that water comes into the sub-basin from the routing's
    "taken"; from the groundwater (origin 1) it stays within the soil columns."""
    lines = section(text, "irrigation_table")
    if not lines or (section(text, "irrigation") or [["0"]])[0][0] != "1":
        return numpy.zeros(ZONES.size)
    origin = {int(w[0]): int(w[3]) for w in lines[1:1 + int(lines[0][0])]}
    codes = ascii_grid(os.path.join(BASIN, "irrigation_codes.asc"))[0]
    return numpy.array([1.0 if origin.get(int(v), 0) == 2 else 0.0 for v in codes])


def glacier_volumes(end):
    """The glaciers' volumes (million m3 of ice, as of their last evaluation) and areas (km2) in
    the state at end, by code ({} without glaciers)."""
    glaciers = {}
    for text in state_sections(end, "snow_model")[:1]:
        for line in text.split("\n"):
            if line.endswith("(glacier code, volume and area)"):
                words = line.split("(")[0].split()
                glaciers[int(words[0])] = (float(words[1]), float(words[2]))
    return glaciers


def glacier_areas(end):
    """The glaciers' areas (code: km2) in the state at end ({} without glaciers)."""
    return {code: area for code, (_, area) in glacier_volumes(end).items()}


def vanishes(start, end):
    """Whether a glacier of start has no area at end (it vanished at an evaluation between)."""
    before, after = glacier_areas(start), glacier_areas(end)
    return any(a > 0 and after.get(code, 0.0) <= 0 for code, a in before.items())


# The glaciers' ice density (their volumes are million m3 of ice).
ICE_DENSITY = 0.85


def vanished_ice(start, end):
    """Per sub-basin code the ice (mm over the sub-basin) at start of the glaciers that have no
    area at end: its volume at the last evaluation (the state's 17 digits) and its cells' mass
    balance since ("gmb.grd" less "gmb_old.grd", over the glacier part). The budget counts a
    glacier's ice as the glacier part's cumulative balance, which leaves a vanished glacier's
    volume out; its last ice pays the ground it leaves."""
    before, after = glacier_volumes(start), glacier_areas(end)
    result = {c: 0.0 for c in CODES}
    codes = start.grid("glacier_codes.grd")
    share = share_of(start)
    gmb, old = start.grid("gmb.grd"), start.grid("gmb_old.grd")
    for code, (volume, area) in before.items():
        if not (area > 0) or after.get(code, 0.0) > 0:
            continue
        mine = (codes == code) & (share > 0)
        cells = ZONES[mine]
        if not cells.size:
            continue
        # The sub-basin its cells lie in (a glacier lies in one).
        zone = int(cells[0])
        n = float(numpy.sum(ZONES == zone))
        ice = volume * 1e6 * ICE_DENSITY / CELL * 1000  # mm over one cell
        ice += float(numpy.sum((share * (gmb - old))[mine]))
        # The budget's store already holds share x gmb of these cells.
        result[zone] += (ice - float(numpy.sum((share * gmb)[mine]))) / n
    return result


def water_budgets(text, ends, kept=None):
    """Per window between consecutive Ends of ends (those numbered in kept, from 1; all without
    it) and sub-basin: (residual, precipitation over the window, the terms), keyed (window
    number, "water", code)."""
    lake = re.search(r"\[lake_model\]\n1\s", text) is not None
    gwflow = (section(text, "groundwater_flow") or [["0"]])[0][0] == "1"
    step_minutes = float(section(text, "routing_model")[1][0]) if section(text, "routing_model") \
        else 60.0
    substeps = float((section(text, "soil_surface_groundwater_substeps") or [["1"]])[0][0])
    states = [water_end(e, text, lake, step_minutes, substeps) for e in ends]
    river = river_irrigation(text)
    downstream = {1: 2}  # the example's network: sub-basin 1 drains into sub-basin 2
    result = {}
    for k in range(1, len(ends)):
        if kept is not None and k not in kept:
            continue
        share0 = share_of(ends[k - 1])
        w = weights(share0)
        (h0, s0, r0), (h1, s1, r1) = states[k - 1], states[k]
        if vanishes(ends[k - 1], ends[k]):
            ice = vanished_ice(ends[k - 1], ends[k])
            h0 = {c: h0[c] + ice[c] for c in h0}
        d = {key: s1[key] - s0[key] for key in s1}
        cells_flux = {
            "precipitation": d["precipitation"],
            "irrigation": river * d["irrigation"],
            "evapotranspiration": w["free"] * (d["evapotranspiration"]
                                               + d["canopy sublimation"])
            + share0 * d["glacier evaporation"],
            "river to soil": w["free"] * d["river to soil"],
        }
        if gwflow:
            applied = (s1["deltagw sum"] - s1["deltagw"]) - (s0["deltagw sum"] - s0["deltagw"])
            # The aquifer moved the rate of the next sub-step at once ("deltagw" at the end); at
            # a change of area the ground the ice covers pays its part of it out of the water
            # the ice takes (the ground it frees gets its part), and the column beside the ice
            # the rest in the next sub-step.
            owed = (share_of(ends[k]) - share0) * s1["deltagw"] * step_minutes * 60.0 * 1000.0 \
                / substeps
            cells_flux["to the aquifer"] = w["free"] * applied * step_minutes * 60.0 * 1000.0 \
                + owed
        for c in CODES:
            cells = ZONES == c
            n = float(numpy.sum(cells))
            flux = {key: float(numpy.sum(v[cells])) / n for key, v in cells_flux.items()}
            if c not in downstream:
                flux["river to soil"] = 0.0
            for key in r1[c]:
                flux[key] = r1[c][key] - r0[c].get(key, 0.0)
            change = h1[c] - h0[c]
            residual = sum(WATER_SIGNS.get(key, -1) * v for key, v in flux.items()) - change
            result[(k, "water", c)] = (residual, flux["precipitation"], dict(flux, change=change))
    return result
