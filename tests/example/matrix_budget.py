"""Guarantees a and b of the matrix (matrix_check.py): the water and each tracer's mass per
sub-basin, by the check's own arithmetic from the written grids, stacks, route tables and state
files, on any basin: what it knows of the basin it reads from the control text and the grids of
the run folder (Basin), never from constants of the example. The zone grid ("[zone_grid]") gives
the sub-basins and the cell size; "[soil_table]" with the "soil_types" grid the thickness of
every cell's soil layers; "[soil_surface_groundwater_substeps]" the sub-steps;
"[groundwater_flow]" the groundwater switch (1, or 3: no flow between zones; the soil's exchange
with the aquifer counts under either) and the aquifer layers; the routing descriptions of
"[routing_model]" the network (the channels "OL", "SUMTRIB" of every element "TG") and the
reservoirs ("SP") of every element, of which those whose code cells of "lake_codes" hold are
lakes ("[lake_model]" on). The route tables' columns are read by the names of their header line.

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
"snow_liquid.grd", "pond" and "theta" x the thickness of the cell's layers; under the layered
snow model the amounts of the pack's levels, "<t>lsnow"), the sub-basin's row of "<t>zbudget"
and "<t>srbudget" (mm x concentration) and its routing element's row of "<t>rbudget" (m3 x
concentration). The aquifer is not a store of the sub-basin: its flow crosses the sub-basins'
borders unbooked, so what the soil gives it ("<t>aqex", over the whole cell) leaves the
sub-basin. The snow cover's, interception's and the soil column's stores and sums count over
the cell's unglacierized part (1 - g; the soil column under a cell all glacier over the whole
cell): a store with the share of its own end, a sum with the share at the window's start
("glacier_shares.grd"; the glaciers' evaluation changes the area after its step's fluxes).
Consecutive ends (every split's first half, then the unbroken run) make the windows, so a
window that ends with the evaluation's step is closed on its own. A lake's water is its cells'
ponding water, which its reservoir holds: the lake cells' ponding level does not count, the
lake counts with the reservoirs of the routing element that holds it ("in_reservoirs").
"""

import math
import os
import re

import numpy

TOLERANCE = 1e-6


# ---- The basin, from the control text and the grids of the run folder -------------------------


def section(text, name):
    """The value lines of a control-file section (first words), without comments."""
    return [line.split() for line in section_lines(text, name)]


def section_lines(text, name):
    """The lines of a control-file section up to the next section, without comment lines and
    with a "#" ending a line; blank lines dropped."""
    m = re.search(r"^\[%s\]\n" % re.escape(name), text, re.M)
    if not m:
        return []
    lines = []
    for line in text[m.end():].split("\n"):
        if line.startswith("["):
            break
        line = line.split("#")[0]
        if line.strip():
            lines.append(line)
    return lines


def symbols(text):
    """The "$set $name = value" symbols of a control text, in their order."""
    return [(m.group(1), m.group(2).strip()) for m in
            re.finditer(r"^\$set\s+(\$\w+)\s*=\s*(\S*)", text, re.M)]


def expand(text, word):
    """word with the control text's symbols replaced and "//" (the joiner) deleted."""
    for name, value in symbols(text):
        word = word.replace(name, value)
    return word.replace("//", "")


def ascii_grid(path):
    with open(path) as f:
        words = f.read().split()
    head = dict(zip((w.lower() for w in words[0:12:2]), words[1:12:2]))
    return numpy.array([float(v) for v in words[12:]]), head


def binary_grid(path):
    """A binary grid (8- or 4-byte values after a header of 12 of them: ncols, nrows, corner,
    cell size, nodata, ...): per cell its value, NaN for nodata, and the header; None when path
    is none."""
    with open(path, "rb") as f:
        raw = f.read()
    for dtype in ("<f8", "<f4"):
        a = numpy.frombuffer(raw[:len(raw) - len(raw) % numpy.dtype(dtype).itemsize], dtype)
        if a.size > 12 and a[0] >= 1 and a[1] >= 1 and a.size == 12 + int(a[0]) * int(a[1]):
            values = a[12:].astype(float)
            head = {"ncols": a[0], "nrows": a[1], "cellsize": a[4], "nodata_value": a[5]}
            return numpy.where(values == a[5], numpy.nan, values), head
    return None


def input_grid(folder, path):
    """A grid the control text names (path, relative to the run folder or absolute), read from
    the run folder: a text or binary grid as named, else the text grid of its name's stem beside
    it (the check copies the basin's .asc grids into every run folder; a netCDF grid is read
    there). Per cell its value (rows from the north), NaN for nodata; and the header."""
    full = path if os.path.isabs(path) else os.path.join(folder, path)
    candidates = [full, os.path.join(folder, os.path.basename(full)),
                  os.path.join(folder, os.path.splitext(os.path.basename(full))[0] + ".asc")]
    for name in candidates:
        if os.path.isfile(name):
            with open(name, "rb") as f:
                text = f.read(5).lower() == b"ncols"
            if text:
                values, head = ascii_grid(name)
                return numpy.where(values == float(head["nodata_value"]), numpy.nan, values), head
            grid = binary_grid(name)
            if grid is not None:
                return grid
    raise ValueError("the grid %s is neither a text nor a binary grid in %s" % (path, folder))


class Basin:
    """What the budget knows of a basin, read from the control text and the grids of its run
    folder: the sub-basins of the zone grid, the soil layers of every cell, the sub-steps, the
    groundwater model, the river network, reservoirs and lakes of the routing section."""

    def __init__(self, text, folder):
        self.text, self.folder = text, folder
        zone = section_lines(text, "zone_grid")
        if not zone:
            raise ValueError("the control text has no [zone_grid]")
        zones, head = input_grid(folder, expand(text, zone[0].split()[0]))
        self.ncols = int(head["ncols"])
        self.cell = float(head["cellsize"]) ** 2  # m2
        self.zones = numpy.nan_to_num(zones, nan=-1.0)
        self.codes = sorted({int(z) for z in zones[~numpy.isnan(zones)]})
        self.cells = {c: self.zones == c for c in self.codes}
        self.count = {c: float(numpy.sum(m)) for c, m in self.cells.items()}
        # The grids read at the start: identifier -> the path and, when not read, its value.
        self.standard = {}
        for line in section_lines(text, "standard_grids")[1:]:
            words = line.split()
            if len(words) < 2:
                continue
            read = re.search(r"readcode\s*=\s*(\d+)", line)
            default = re.search(r"defaultValue\s*=\s*(\S+)", line)
            self.standard[words[1]] = (expand(text, words[0]),
                                       read is None or read.group(1) != "0",
                                       float(default.group(1)) if default else None)
        self.dz = self.layer_thickness()
        self.substeps = max(1, int(first_word(text, "soil_surface_groundwater_substeps", 1)))
        self.soil_step = step_minutes(text, "unsatzon_model")
        self.routing_step = step_minutes(text, "routing_model")
        self.snow_step = step_minutes(text, "snow_model")
        gw = section(text, "groundwater_flow")
        # The groundwater switch (1, or 3 without flow between cells of different zones) and
        # the number of aquifer layers.
        self.gw_switch = int(gw[0][0]) if gw else 0
        self.gw_layers = int(gw[8][0]) if self.gw_switch and len(gw) > 8 else 0
        self.read_network()
        self.lake_on = (first_word(text, "lake_model", 0) == "1")
        self.read_lakes()

    def grid(self, identifier):
        """A grid of "[standard_grids]" by its identifier (its default value where it is not
        read; None without the line)."""
        if identifier not in self.standard:
            return None
        path, read, default = self.standard[identifier]
        if not read:
            return numpy.full(self.zones.size, default if default is not None else 0.0)
        return input_grid(self.folder, path)[0]

    def layer_thickness(self):
        """Per cell the thickness of its soil layers 1..n (m; 0 beyond the cell's n), from its
        soil type ("soil_types") and "[soil_table]": per horizon its layer count ("layers") and
        their thickness ("thickness", a short list repeating its last value), times
        "ThicknessScaling"."""
        soils = {}
        body = "\n".join(section_lines(self.text, "soil_table")[1:])
        for m in re.finditer(r"(?m)^\s*(\d+)\s+\S+[^{]*\{([^}]*)\}", body):
            block = m.group(2)

            def values(key):
                k = re.search(r"\b%s\s*=\s*([^;]*)" % key, block)
                return [float(v) for v in k.group(1).replace(",", " ").split()] if k else []
            counts = [int(v) for v in values("layers")]
            thick = values("thickness")
            scaling = (values("ThicknessScaling") or [1.0])[0]
            layers = []
            for h, n in enumerate(counts):
                layers += [thick[min(h, len(thick) - 1)] * scaling] * n
            soils[int(m.group(1))] = layers
        if not soils:
            raise ValueError("no soil type in [soil_table]")
        types = self.grid("soil_types")
        n = max(len(v) for v in soils.values())
        dz = numpy.zeros((self.zones.size, n))
        for code, layers in soils.items():
            dz[numpy.nan_to_num(types, nan=-1) == code, :len(layers)] = layers
        return dz

    def read_network(self):
        """The routing elements of "[routing_model]" in their order: per element (the code of
        its outlet "TG") the sub-basins whose channels ("OL", "SUMTRIB") flow into it and its
        reservoirs ("SP" codes, in their order); downstream: per sub-basin with a channel the
        element it flows into."""
        self.elements, self.downstream = {}, {}
        element = None
        for line in section_lines(self.text, "routing_model"):
            tg = re.search(r"TG\s*(\d+)", line)
            if tg:
                element = int(tg.group(1))
                self.elements[element] = {"sources": [], "reservoirs": []}
                continue
            if element is None:
                continue
            if not re.search(r"OL|SUMTRIB|ZL|AL|SP", line):
                break
            e = self.elements[element]
            sumtrib = re.search(r"SUMTRIB\s*([\d&\s]+)", line)
            ol = re.search(r"OL\s*(\d+)", line)
            sp = re.search(r"SP\s*(\d+)", line)
            if sumtrib:
                e["sources"] += [int(v) for v in sumtrib.group(1).split("&") if v.strip()]
            elif ol:
                e["sources"].append(int(ol.group(1)))
            if sp:
                e["reservoirs"].append(int(sp.group(1)))
        for code, e in self.elements.items():
            for source in e["sources"]:
                self.downstream[source] = code

    def read_lakes(self):
        """With the lake model on, the reservoirs that are lakes: those whose code cells of
        "lake_codes" hold. Per lake (its reservoir code) its element (the sub-basin whose routing
        element holds it), its number there (the state file counts an element's reservoirs)
        and its cells."""
        self.lakes = {}
        self.lake_cells = numpy.zeros(self.zones.size, dtype=bool)
        codes = self.grid("lake_codes") if self.lake_on else None
        if codes is None:
            return
        codes = numpy.where(self.zones >= 0, numpy.nan_to_num(codes, nan=-1), -1)
        for element, e in self.elements.items():
            for j, code in enumerate(e["reservoirs"], 1):
                cells = codes == code
                if cells.any():
                    self.lakes[code] = (element, j, cells)
                    self.lake_cells |= cells

    def link_fed(self):
        """Per cell 1 where its river link ("river_links") is a sub-basin with a channel, from
        which the soil may take river water; 0 elsewhere (no river)."""
        links = self.grid("river_links")
        if links is None:
            return numpy.zeros(self.zones.size)
        links = numpy.nan_to_num(links, nan=0)
        return numpy.isin(links.astype(int), list(self.downstream)).astype(float)


def first_word(text, name, default):
    lines = section(text, name)
    return lines[0][0] if lines else str(default)


def step_minutes(text, name):
    """A sub-model's time step (the second line of its section), minutes; 60 without it."""
    lines = section(text, name)
    return float(lines[1][0]) if len(lines) > 1 else 60.0


def evaluation(text):
    """(month, day) of the dynamic glaciers' yearly evaluation, at the end of which their areas
    change ("[ice_firn]" of method 11, its 26th value line: day and month); None without
    them. The sums of a window count with the glacier shares of its start: a window across the
    evaluation cannot be closed from its ends, so the windows need an end there."""
    lines = section(text, "ice_firn")
    if len(lines) > 25 and lines[0][0] == "11":
        return int(lines[25][1]), int(lines[25][0])
    return None


def basin_of(text, ends):
    """The Basin of a control text, read from the run folder of the ends' last End, which
    every End of ends takes."""
    basin = Basin(text, ends[-1].folder)
    for e in ends:
        e.basin = basin
    return basin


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
    """Rows of a route table by the code of their first column (a sub-basin or routing
    element), each a dict of its values by the names of the header line's columns (the first
    word of each tab-separated name; "in_reservoirs (m3 of water)" is "in_reservoirs"), or
    {}."""
    if not os.path.exists(path):
        return {}
    with open(path) as f:
        lines = f.read().split("\n")
    names = [w.split()[0] if w.split() else "" for w in lines[0].split("\t")]
    rows = {}
    for line in lines[1:]:
        w = line.split("\t")
        if w and w[0].strip().isdigit():
            if len(w) != len(names):
                raise ValueError("%s: a row of %d values under %d names"
                                 % (path, len(w), len(names)))
            rows[int(w[0])] = Row(path, zip(names[1:], (float(v) for v in w[1:])))
    return rows


class Row(dict):
    """A route table's row; a column the table lacks names the file."""

    def __init__(self, path, items):
        super().__init__(items)
        self.path = path

    def __missing__(self, name):
        raise KeyError("%s has no column %r (its columns: %s)"
                       % (self.path, name, " ".join(self)))


def tracers(text):
    """(short name, kind) of the tracers of "[substance_transport]" in a control text."""
    m = re.search(r"\[substance_transport\]\n(\d+)[^\n]*\n", text)
    lines = text[m.end():].split("\n")[:int(m.group(1))] if m else []
    return [(line.split()[0][:3], line) for line in lines]


class End:
    """The files of one end of the window: grids of the run folder (folder) or its out/. The
    budgets set basin, the Basin of its run."""

    def __init__(self, folder, out):
        self.folder, self.out = folder, out
        self.basin = None

    def path(self, name):
        for d in (self.out, self.folder):
            if os.path.exists(os.path.join(d, name)):
                return os.path.join(d, name)
        return os.path.join(self.out, name)

    def grid(self, name, zero=True):
        g = double(self.path(name))
        if g is None:
            return numpy.zeros(self.basin.zones.size) if zero else None
        return numpy.nan_to_num(g)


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


def column_water(end):
    """Per cell the water of its ponding (level 0) and of its soil layers 1..n (mm): "pond" and
    "theta" x the thickness of the cell's layers."""
    dz = end.basin.dz
    theta = numpy.nan_to_num(double(end.path("theta"), True))
    n = min(theta.shape[1] - 1, dz.shape[1])
    return numpy.concatenate([end.grid("pond")[:, None], 1000 * theta[:, 1:n + 1] * dz[:, :n]],
                             axis=1)


def tracer_end(end, short, amounts, number):
    """The tracer short at end: per sub-basin what it holds (mm x concentration over the
    sub-basin; the snow cover, interception and soil column weighted with the glacier shares of
    end), per cell its run sums since the run's start and per sub-basin those of its route
    tables."""
    basin = end.basin
    g = end.grid
    w = weights(share_of(end))
    stack = numpy.nan_to_num(double(end.path(short + "unsat.asc"), True))
    water = column_water(end)
    stack = stack[:, :water.shape[1]]
    soil = stack if amounts else stack * water[:, :stack.shape[1]]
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
    # A lake's water is its wet cells' ponding water: their level 0 is replaced by the lake's
    # volume and concentration after the routing's last step, counted in the sub-basin of the
    # routing element that holds the lake.
    wet = basin.lake_cells & (water[:, 0] > 0)
    held_cells = held_cells - numpy.where(wet, w["soil"] * soil[:, 0], 0.0)
    sums = {k: sum(g(short + p + ".asc") for p in parts) for k, (parts, _) in SUMS.items()}
    z = table(end.path(short + "zbudget.sta"))
    r = table(end.path(short + "rbudget.sta"))
    s = table(end.path(short + "srbudget.sta"))
    held, routes = {}, {}
    for c in basin.codes:
        n = basin.count[c]
        mm = 1000.0 / (n * basin.cell)  # m3 x concentration to mm x concentration
        held[c] = float(numpy.sum(held_cells[basin.cells[c]])) / n
        row = {"decay": 0.0}
        if c in z:
            held[c] += z[c]["in_zones"] + z[c]["in_linear_storages"]
        if c in s:
            held[c] += s[c]["on_land"] + s[c]["in_zones"] + s[c]["in_linear_storages"]
            row["decay"] += s[c]["decayed"]
            row["between sub-basins"] = s[c]["between_subbasins"]
        if c in r:
            # The lakes' tracer counts with their cells, not again with the reservoirs.
            held[c] += (r[c]["in_channels"] + r[c]["in_reservoirs"]) * mm
            row["outflow less upstream"] = (r[c]["outflow"] - r[c]["channels_in"]) * mm
            row["taken"] = r[c]["taken"] * mm
            row["decay"] += r[c]["decayed"] * mm
        routes[c] = row
    return held, sums, routes


SIGNS = {"in": +1, "between sub-basins": +1}


def tracer_budgets(text, ends):
    """Per window between consecutive Ends of ends (the same cold start), tracer and sub-basin:
    (residual, input over the window, the terms), keyed (window number, tracer, code). The run
    sums of a window count with the glacier shares of its start (a change of area at the
    glaciers' evaluation takes effect after its step), each end's stores with its own."""
    basin = basin_of(text, ends)
    result = {}
    for number, (short, line) in enumerate(tracers(text), 1):
        amounts = "non_evaporating" in line
        states = [tracer_end(e, short, amounts, number) for e in ends]
        for k in range(1, len(ends)):
            w = weights(share_of(ends[k - 1]))
            (h0, s0, r0), (h1, s1, r1) = states[k - 1], states[k]
            for c in basin.codes:
                cells, n = basin.cells[c], basin.count[c]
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

# The grids whose per-cell water flux the budget sums: (the name their line in the control file
# begins with, the program's identifier of the grid). The matrix writes each as a sum over the
# year (write code digit 2 = 2; the grid itself as before), of which every run keeps what it has
# summed so far, since its start, in its state ("[open_sums]", 17 significant digits): the same
# digits in every grid form. A sum written as a grid would not do: a text grid holds six
# significant digits (a 4-byte netCDF grid seven), and the baseflow grid's sum of an hour's
# rates, hundreds of mm per cell since the start, there keeps no more than about 1e-3 mm of it,
# which leaves a sub-basin's budget open by 1e-6 to 4e-6 mm where the aquifer's exchange goes
# both ways.
WATER_SUMS = (("precipitation.grd", "precipitation"), ("etr.grd", "real_transpiration0"),
              ("glacier_snow_evaporation.grd", "SnowEvaporation_onGlacier"),
              ("canopy_sublimation.grd", "Snow_canopy_sublim"), ("gwin", "river_infiltration"),
              ("irrig", "irrigation_amounts"), ("deltagw", "baseflow"))


def water_outputs(text):
    """text with the water's per-cell sums (WATER_SUMS) kept: the write code after each grid's
    line (its name after a folder, as a first half writes its state grids into "../") gets a sum
    over the year (its second digit 2), its first digit kept."""
    for name, _ in WATER_SUMS:
        def year_sum(m):
            code = int(m.group(2))
            return "%s%d%s" % (m.group(1), 20 + code % 10, m.group(3))
        text = re.sub(r"^((?:\S*/)?%s(?:[ \t][^\n]*)?\n)(\d+)([ \t\n])" % re.escape(name),
                      year_sum, text, count=1, flags=re.M)
    return text


def open_sums(end):
    """Per identifier of WATER_SUMS the per-cell sum of its grid since the run's start, from the
    "[open_sums]" of the first process's state at end: per open sum a line "<digit 2> <steps>
    <rows> <identifier>", then <rows> lines "<row> <first> <last>" followed by the sum and the
    count of every cell first..last (a row without a value in no line). 0 where no value was
    summed; 0 in every cell for a grid the run does not hold."""
    basin = end.basin
    wanted = {identifier for _, identifier in WATER_SUMS}
    sums = {}
    for text in state_sections(end, "open_sums")[:1]:
        lines = text.split("\n")
        k = 2
        while k < len(lines):
            head = lines[k].split()
            k += 1
            if len(head) < 4:
                continue
            rows, identifier = int(head[2]), head[3]
            if identifier in wanted:
                values = numpy.zeros(basin.zones.size)
                for line in lines[k:k + rows]:
                    words = line.split()
                    r, first, last = int(words[0]), int(words[1]), int(words[2])
                    cells = numpy.array([float(v) for v in words[3:3 + 2 * (last - first + 1):2]])
                    at = (r - 1) * basin.ncols + first - 1
                    values[at:at + cells.size] = cells
                sums[identifier] = values
            k += rows
    return sums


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


def statistic_sums(path, basin):
    """Per sub-basin code the sum of a statistic's lines (0 without the file)."""
    sums = {c: 0.0 for c in basin.codes}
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


def zone_transit(text, step_minutes, constants=None):
    """Per sub-basin code the runoff in a state section's flow-time zones 2 and above (its text
    of every process, process 0 first) and two linear storages (h / (1 - h) x their last
    outflow, h = exp(-step / recession constant)). The zones' water sums over their cells'
    weights as zone 1 hands it on (its sum over its weights is the step's inflow of the linear
    storage); with sub-steps every sub-step adds the cells' weights once more beside their
    runoff, so the pending water is the zones' sum over zone 1's weights as they stand (the
    tracers' zones hold amounts instead, over the weights of one sub-step: their table)."""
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
                r["weight"] = records[0][4]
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


def surface_routing(end):
    """Per sub-basin code the surface routing's water (mm): on the land (the state's cells) and
    in its travel-time zones and linear storages (the soil model's recession constants)."""
    basin = end.basin
    sections = state_sections(end, "SurfaceRoutingModel")
    if not sections:
        return None
    held = zone_transit(sections, basin.soil_step, soil_constants(end))
    land = numpy.zeros(basin.zones.size)
    for text in sections:
        lines = text.split("\n")
        at = next(k for k, line in enumerate(lines) if line.startswith("land "))
        for line in lines[at + 1:at + 1 + int(lines[at].split()[1])]:
            r, c, v = line.split()[:3]
            land[(int(r) - 1) * basin.ncols + int(c) - 1] += float(v)
    for c in basin.codes:
        held[c] = held.get(c, 0.0) + float(numpy.sum(land[basin.cells[c]])) / basin.count[c]
    return held


def soil_transit(end):
    """Per sub-basin code the soil model's runoff on its way (mm): zone_transit of its state."""
    return zone_transit(state_sections(end, "unsatzon_model_v2"), end.basin.soil_step)


def glacier_transit(end, share):
    """Per sub-basin code the water of the glacier runoff's three linear storages (mm over the
    sub-basin): its glacierized share x h / (1 - h) x the storage's last outflow."""
    basin = end.basin
    lines = section(basin.text, "ice_firn")
    sections = state_sections(end, "snow_model")
    result = {}
    if len(lines) < 12 or not sections:
        return result
    constants = [float(lines[k][0]) * 60.0 for k in (9, 10, 11)]
    values = [line.split() for line in sections[0].split("\n") if "_slr value" in line]
    for k, words in enumerate(values):
        c = int(float(words[0]))
        x = float(words[1].split("(")[0])
        h = math.exp(-basin.snow_step / constants[k % 3]) if constants[k % 3] > 0 else 0.0
        result[c] = result.get(c, 0.0) + (float(numpy.mean(share[basin.cells[c]])) * h / (1 - h)
                                          * x if h < 1 else 0.0)
    # An end on the evaluation at which glaciers vanished: the water the ground they left took
    # beyond their last ice is the storages' debt, which they pay in the next step (the state's
    # pending line, mm over one cell summed over the sub-basin's cells).
    for line in sections[0].split("\n"):
        if line.endswith("water beyond their ice)"):
            words = line.split("(")[0].split()
            c = int(float(words[0]))
            result[c] = result.get(c, 0.0) - float(words[2]) / basin.count[c]
    return result


def water_end(end):
    """The water at end: per sub-basin what it holds (mm over the sub-basin), per cell the run
    sums since the run's start and per sub-basin those of the routing's water table."""
    basin = end.basin
    g = end.grid
    share = share_of(end)
    w = weights(share)
    water = column_water(end)
    cover = g("is.grd") + g("snow_solid.grd") + g("snow_liquid.grd") + g("canopy_load.grd")
    glacier = share * g("gmb.grd")
    held_cells = w["free"] * (cover + water.sum(axis=1)) + glacier
    # A lake's water is its wet cells' ponding water, which the lake's reservoir holds: it
    # counts with the reservoirs of the routing element that holds the lake.
    wet = basin.lake_cells & (water[:, 0] > 0)
    held_cells = held_cells - numpy.where(wet, w["free"] * water[:, 0], 0.0)
    kept = open_sums(end)
    missing = numpy.zeros(basin.zones.size)
    sum_of = {name: kept.get(identifier, missing) for name, identifier in WATER_SUMS}
    sums = {"precipitation": sum_of["precipitation.grd"], "irrigation": sum_of["irrig"],
            "evapotranspiration": sum_of["etr.grd"],
            "glacier evaporation": sum_of["glacier_snow_evaporation.grd"],
            "canopy sublimation": sum_of["canopy_sublimation.grd"],
            "river to soil": sum_of["gwin"], "deltagw sum": sum_of["deltagw"],
            "deltagw": g("deltagw")}
    routing = table(end.path("h2orbudget.sta"))
    transit = surface_routing(end)
    between = {c: 0.0 for c in basin.codes}
    if transit is not None:
        # The water on the land from cells of other sub-basins less what went to them: the
        # statistic's nine decimals per step.
        between = statistic_sums(end.path("srexchange.stat"), basin)
    else:
        transit = soil_transit(end)
    ice = glacier_transit(end, share)
    held, routes = {}, {}
    for c in basin.codes:
        n = basin.count[c]
        mm = 1000.0 / (n * basin.cell)
        held[c] = float(numpy.sum(held_cells[basin.cells[c]])) / n + transit.get(c, 0.0) \
            + ice.get(c, 0.0)
        row = {"between sub-basins": between[c]}
        if c in routing:
            held[c] += (routing[c]["in_channels"] + routing[c]["in_reservoirs"]) * mm
            row["outflow less upstream"] = (routing[c]["outflow"]
                                            - routing[c]["channels_in"]) * mm
            row["taken"] = routing[c]["taken"] * mm
        routes[c] = row
    return held, sums, routes


WATER_SIGNS = {"precipitation": +1, "irrigation": +1, "river to soil": +1,
               "between sub-basins": +1}


def river_irrigation(basin):
    """Per cell 1 where irrigation takes its water from the rivers (origin 2 of the cell's type
    in "[irrigation_table]", "irrigation_codes"), else 0: that water comes into the sub-basin
    from the routing's "taken"; from the groundwater (origin 1) it stays within the soil
    columns."""
    text = basin.text
    lines = section(text, "irrigation_table")
    if not lines or (section(text, "irrigation") or [["0"]])[0][0] != "1":
        return numpy.zeros(basin.zones.size)
    origin = {int(w[0]): int(w[3]) for w in lines[1:1 + int(lines[0][0])]}
    codes = numpy.nan_to_num(basin.grid("irrigation_codes"), nan=-1)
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
    basin = start.basin
    before, after = glacier_volumes(start), glacier_areas(end)
    result = {c: 0.0 for c in basin.codes}
    codes = start.grid("glacier_codes.grd")
    share = share_of(start)
    gmb, old = start.grid("gmb.grd"), start.grid("gmb_old.grd")
    for code, (volume, area) in before.items():
        if not (area > 0) or after.get(code, 0.0) > 0:
            continue
        mine = (codes == code) & (share > 0)
        cells = basin.zones[mine]
        if not cells.size:
            continue
        # The sub-basin its cells lie in (a glacier lies in one).
        zone = int(cells[0])
        ice = volume * 1e6 * ICE_DENSITY / basin.cell * 1000  # mm over one cell
        ice += float(numpy.sum((share * (gmb - old))[mine]))
        # The budget's store already holds share x gmb of these cells.
        result[zone] += (ice - float(numpy.sum((share * gmb)[mine]))) / basin.count[zone]
    return result


def water_budgets(text, ends, kept=None):
    """Per window between consecutive Ends of ends (those numbered in kept, from 1; all without
    it) and sub-basin: (residual, precipitation over the window, the terms), keyed (window
    number, "water", code)."""
    basin = basin_of(text, ends)
    states = [water_end(e) for e in ends]
    river = river_irrigation(basin)
    # River water reaches a cell's soil from the channel of its river link, which flows into the
    # routing element downstream of it: a link without a channel gives none.
    fed = basin.link_fed()
    step = basin.soil_step * 60.0  # s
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
            "river to soil": w["free"] * fed * d["river to soil"],
        }
        if basin.gw_switch:
            # What the columns gave over the window, with any number of sub-steps: each step
            # adds to the sum its last sub-step's rate (the grid, which the next step's first
            # sub-step gives) and the share of the rates its own sub-steps gave beyond it.
            applied = (s1["deltagw sum"] - s1["deltagw"]) - (s0["deltagw sum"] - s0["deltagw"])
            # The aquifer moved the rate of the next sub-step at once ("deltagw" at the end); at
            # a change of area the ground the ice covers pays its part of it out of the water
            # the ice takes (the ground it frees gets its part), and the column beside the ice
            # the rest in the next sub-step.
            owed = (share_of(ends[k]) - share0) * s1["deltagw"] * step * 1000.0 / basin.substeps
            cells_flux["to the aquifer"] = w["free"] * applied * step * 1000.0 + owed
        for c in basin.codes:
            cells, n = basin.cells[c], basin.count[c]
            flux = {key: float(numpy.sum(v[cells])) / n for key, v in cells_flux.items()}
            for key in r1[c]:
                flux[key] = r1[c][key] - r0[c].get(key, 0.0)
            change = h1[c] - h0[c]
            residual = sum(WATER_SIGNS.get(key, -1) * v for key, v in flux.items()) - change
            result[(k, "water", c)] = (residual, flux["precipitation"], dict(flux, change=change))
    return result
