"""Guarantee b of the matrix (matrix_check.py): each tracer's mass per sub-basin, by the check's
own arithmetic from the written grids, stacks and route tables.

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
            faults.append("%s: tracer %s sub-basin %d leaves %.3g (%.2g of the input)"
                          % (label[k - 1], short, c, residual, residual / s))
    return faults


def worst(budgets):
    """The largest residual of budgets relative to its scale."""
    return max([abs(r) / scale(i, t) for r, i, t in budgets.values()] or [0.0])
