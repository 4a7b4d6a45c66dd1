#!/usr/bin/python3
"""The example's features against the guarantees of the program, in one matrix generated from a
factor table.

Variants. FACTORS lists the features and their levels. The generator (covering) picks a set of
variants in which every pair of levels of two factors occurs at least once (an all-pairs covering
array, built greedily and without chance: the same set at every run), starting from SEEDS, the
combinations in which earlier faults lived. Pairs that cannot meet (EXCLUDED) are left out, each
with the program's refusal; a variant with irrigation runs on one process (irrigation ends a
run of several processes with code 60), so its cuts are threads and its restarts change the
thread count. Beside them every control file of examples/basin/ runs as shipped (no tracers,
surface water interaction as shipped, its grid form): control.txt, daily.txt, snow_energy.txt,
canopy_snow.txt, layered_snow.txt, irrigation.txt, surface_routing.txt, and the restart pair
restart_1.txt then restart_2.txt against restart_1.txt unbroken. Each variant is a control text
made from its levels (examples/make_variants.py's changes and the edits below) over a window
chosen from its levels: across the glaciers' evaluation at the end of 30 September when they
change, late January for a snow model other than the degree-day one, July for irrigation, the
rain of late April for the surface routing in daily steps; a month end everywhere.

Guarantees, each judged from the written files alone:
  a  the water per sub-basin closes within 1e-6 of its precipitation over every window between
     the ends of the splits' first halves and the unbroken run's end, and the end of a first
     half run to the glaciers' evaluation where a window would hold it (a window's sums count
     with the glacier shares of its start; evaluation_end) (matrix_budget.water_budgets);
  b  each tracer's mass per sub-basin closes likewise (matrix_budget.tracer_budgets);
  c  a restart split at an odd hour and at a month end, its halves run under different programs
     and counts (threads, OpenMPI, MPICH), equals the unbroken run (1 thread) in every output
     of the second half: the dated lines of every per-step file from the second half's first
     step on, every other file the same bytes (run sums aside: they start with the run); an
     output the unbroken run writes and the second half does not fails (harness.continues);
  d  8 threads (run more than once: a race shows run by run) and both MPI programs at forced
     cuts placed from what the variant's unbroken run shows (beside the rows where the glacier
     shares changed at the evaluation, through the lake, a band of the river cells' rows alone,
     a band of one row) write every output with the bytes of 1 thread.
A cell that fails because of a fault another open issue mends may be marked in EXPECTED with
that issue and a pattern of the faults it explains: a cell whose faults all match fails as
expected, a marked cell without faults is reported as "now holds", and a fault no mark explains
fails the check. The results are printed as a table (docs/guarantees.md holds the last one).

    matrix_check.py --bindir <build> [--long] [--only <variant> ...] [--guarantee a|b|c|d ...]
                    [--keep <folder>] [--jobs N] [--coverage] [--probe]

--coverage prints the factor table, the variants and the pair coverage and stops. --probe runs
every excluded pair for one step and prints what the program says (the refusals EXCLUDED
cites). The short form (CI) runs each variant over one and a half to three and a half days
(daily steps: five to twelve days) with one split (the seeds' at the month end, the others' at
the odd hour and the month end in turn), 8 threads three times and two forced cuts, one under
each MPI; --long runs each variant over weeks, splits it after every hour of one day and at its
month end (daily steps: mid-month and the month end), three 8-thread runs and every cut under
both MPIs.
"""

import argparse
import concurrent.futures
import itertools
import os
import re
import shutil
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
import harness  # noqa: E402  (runs, comparisons, cuts, the restart recipe)
from harness import Setting, mv  # noqa: E402
import restart_processes_check as rpc  # noqa: E402  (below_zero)
import glacier_shrink_check as gsc  # noqa: E402  (without_glaciers_in_subbasin_1)
import tracer_check  # noqa: E402  (SECOND_LAYER)
import matrix_budget  # noqa: E402  (guarantees a and b)

BASIN = harness.BASIN
YEAR = harness.YEAR

# ---- the factor table -----------------------------------------------------------------------

FACTORS = [
    ("step", ["hourly", "daily"]),
    ("snow", ["degree-day", "energy balance", "canopy", "layered pack"]),
    ("glaciers", ["none", "shrink", "vanish all in a sub-basin", "form"]),
    ("groundwater", ["none", "one layer", "two layers method 1", "two layers method 2",
                     "switch 3"]),
    ("interaction", ["0", "1", "2"]),
    ("irrigation", ["none", "river", "groundwater"]),
    ("surface routing", ["off", "1", "2", "3", "4", "5"]),
    ("tracers", ["none", "three below 0"]),
    ("grids", ["text", "binary", "netCDF"]),
    ("soil sub-steps", ["1", "2"]),
    ("lake", ["on", "off"]),
]
NAMES = [f for f, _ in FACTORS]
GLACIERS_CHANGE = ("shrink", "vanish all in a sub-basin", "form")
# Levels that cannot meet: ({factor: levels}, the program's refusal, as --probe shows it). A
# pair of two levels of a rule of two factors cannot occur; a rule of three rules out the
# variants that hold all three, and every pair of them occurs in others.
EXCLUDED = [
    ({"tracers": ["three below 0"], "interaction": ["2"],
      "groundwater": ["one layer", "two layers method 1", "two layers method 2", "switch 3"]},
     "exit 1150: \"prepareMPIReinfiltration() doesn't allow tracers yet\" (tracers with the "
     "link-order re-infiltration of interaction 2 under the groundwater flow)"),
    ({"surface routing": ["1", "2", "3", "4", "5"], "glaciers": list(GLACIERS_CHANGE)},
     "exit 2: \"Surface routing module cannot be used when glacier model is active. Remove grids "
     "for glacier codes and glaciated cell fractions from the grid list\""),
]
# The combinations in which faults lived off the listed matrix of before; the array starts from
# them (levels not named are chosen like any other's).
SEEDS = [
    # Daily steps with the layered pack, tracers through the days of late January.
    {"step": "daily", "snow": "layered pack", "glaciers": "none", "groundwater": "one layer",
     "interaction": "1", "irrigation": "none", "tracers": "three below 0", "grids": "binary"},
    # Every glacier of a sub-basin vanishing at the evaluation, under the groundwater flow.
    {"step": "hourly", "snow": "degree-day", "glaciers": "vanish all in a sub-basin",
     "groundwater": "one layer", "interaction": "1", "irrigation": "none",
     "surface routing": "off", "tracers": "three below 0", "grids": "binary",
     "soil sub-steps": "1", "lake": "on"},
    # Daily steps with two aquifer layers (method 1), interaction 1 and tracers, at 8 threads.
    {"step": "daily", "snow": "degree-day", "glaciers": "shrink",
     "groundwater": "two layers method 1", "interaction": "1", "irrigation": "none",
     "surface routing": "off", "tracers": "three below 0", "grids": "binary",
     "soil sub-steps": "1", "lake": "on"},
]


def excluded(assign):
    """The refusal that rules out the (partial) assignment, or None."""
    for rule, why in EXCLUDED:
        if all(assign.get(f) in levels for f, levels in rule.items()):
            return why
    return None


def all_pairs():
    """Every pair of levels of two factors: ((i, level), (j, level)) with i < j."""
    for i, j in itertools.combinations(range(len(FACTORS)), 2):
        for a in FACTORS[i][1]:
            for b in FACTORS[j][1]:
                yield (i, a), (j, b)


def pairs_of(row):
    return {((i, row[NAMES[i]]), (j, row[NAMES[j]]))
            for i, j in itertools.combinations(range(len(FACTORS)), 2)}


def covering(seeds=SEEDS):
    """The variants (dicts factor -> level): the seeds, then greedily one variant at a time.
    Each new variant is tried from every pair not yet covered of the two factors with the most
    such pairs; factor by factor (the most levels first) it takes the level that covers most new
    pairs with the levels chosen (the first on a tie); the trial that covers most new pairs is
    kept (the first on a tie). No chance: the same set at every run."""
    possible = {p for p in all_pairs()
                if not excluded({NAMES[p[0][0]]: p[0][1], NAMES[p[1][0]]: p[1][1]})}
    uncovered = set(possible)
    order = sorted(range(len(FACTORS)), key=lambda k: (-len(FACTORS[k][1]), k))

    def fill(row):
        for k in order:
            name, levels = FACTORS[k]
            if name in row:
                continue
            best, gain = None, -1
            for level in levels:
                trial = dict(row, **{name: level})
                if excluded(trial):
                    continue
                g = sum(1 for m, other in enumerate(NAMES) if other in row and
                        (tuple(sorted(((m, row[other]), (k, level)))) in uncovered))
                if g > gain:
                    best, gain = level, g
            row[name] = best
        return row

    rows = []
    for seed in seeds:
        rows.append(fill(dict(seed)))
        uncovered -= pairs_of(rows[-1])
    while uncovered:
        count = {}
        for (i, _), (j, _) in uncovered:
            count[(i, j)] = count.get((i, j), 0) + 1
        most = max(sorted(count), key=lambda ij: count[ij])
        best, gain = None, -1
        for (i, a), (j, b) in sorted(p for p in uncovered if (p[0][0], p[1][0]) == most):
            row = fill({NAMES[i]: a, NAMES[j]: b})
            g = len(pairs_of(row) & uncovered)
            if g > gain:
                best, gain = row, g
        uncovered -= pairs_of(best)
        rows.append(best)
    for row in rows:
        if excluded(row):
            raise AssertionError("variant %s: %s" % (row, excluded(row)))
    return rows, possible


def coverage(rows, possible):
    covered = set().union(*(pairs_of(r) for r in rows)) & possible
    return len(covered), len(possible)


# ---- the variants' control texts ------------------------------------------------------------

def flow_paths(text, method):
    return mv.replace(text, "1       method for the flow paths:",
                      "%d       method for the flow paths:" % method)


def glaciers_vanish(text):
    """The glaciers melting so fast that every one runs out of ice before the evaluation at the
    end of 30 September (glacier 1, alone in sub-basin 1, holds about 18 m of ice; 2 and 3 of
    sub-basin 2, 17 and 11 m): every glacier of both sub-basins vanishes there."""
    for old, new in (("8.0     DDFice", "3000.0  DDFice"), ("6.0     DDFfirn", "2250.0  DDFfirn"),
                     ("4.0     DDFsnow", "1500.0  DDFsnow")):
        text = mv.replace(text, old, new)
    return text


def glaciers_form(text):
    """Every snow pack above 0 mm starts a glacier at the evaluation (sub-basin 1, without its
    glaciers: glacier_shrink_check.without_glaciers_in_subbasin_1)."""
    return mv.replace(text, "1000 0.25       snow pack", "0 0.25          snow pack")


def second_layer(text, method):
    """A second aquifer layer (tracer_check.SECOND_LAYER) solved by method (1 red-black
    relaxation, 2 line solves); its heads written at the run end (state)."""
    text = mv.replace(text, "1       aquifer layers\n", "2       aquifer layers\n")
    text = mv.replace(text, "gwbal       balance of layer 1\n0           not written\n",
                      "gwbal       balance of layer 1\n0           not written\n"
                      "gwhead2     heads of layer 2, m\n3           write code: at the run end\n"
                      "gwfx2       flow in x, m3/s\n0           not written\n"
                      "gwfy2       flow in y\n0           not written\n"
                      "gwbal2      balance of layer 2\n0           not written\n")
    count = int(re.search(r"\[standard_grids\]\n(\d+)\n", text).group(1))
    text = mv.replace(text, "[standard_grids]\n%d\n" % count, "[standard_grids]\n%d\n"
                      % (count + len(tracer_check.SECOND_LAYER)) + "".join(tracer_check.SECOND_LAYER))
    if method == 2:
        text = mv.replace(text, "1       method: red-black relaxation",
                          "2       method: line solves")
    return text


def from_levels(v):
    """The control text of the levels of v (its period set later)."""
    with open(os.path.join(BASIN, "control.txt")) as f:
        text = f.read()
    glaciers = v["glaciers"]
    if glaciers == "none":
        text = mv.without_glaciers(text)
    elif glaciers == "vanish all in a sub-basin":
        text = glaciers_vanish(text)
    elif glaciers == "form":
        text = glaciers_form(text)
    snow = v["snow"]
    if snow == "energy balance":
        text = mv.snow_energy_body(text)
    elif snow == "canopy":
        text = mv.canopy_snow_body(text)
    elif snow == "layered pack":
        text = mv.layered_snow_body(text)
    gw = v["groundwater"]
    if gw == "none":
        text = mv.replace(text, "[groundwater_flow]\n1       switched on",
                          "[groundwater_flow]\n0       switched off")
    elif gw == "switch 3":
        text = mv.replace(text, "[groundwater_flow]\n1       switched on",
                          "[groundwater_flow]\n3       switched on, no flow between zones")
    elif gw.startswith("two layers"):
        text = second_layer(text, int(gw[-1]))
    text = mv.replace(text, "2       surface water interaction 2",
                      "%s       surface water interaction %s" % (v["interaction"], v["interaction"]))
    if v["irrigation"] != "none":
        text = mv.irrigation_body(text)
        if v["irrigation"] == "groundwater":
            text = mv.replace(text, "1 fields 3 2 0.5 0.1", "1 fields 3 1 0.5 0.1")
    if v["surface routing"] != "off":
        text = mv.replace(text, "[SurfaceRoutingModel]\n0       switched off (1: on)\n",
                          "[SurfaceRoutingModel]\n1       switched on\n")
        text = flow_paths(text, int(v["surface routing"]))
    if v["soil sub-steps"] != "1":
        text = mv.replace(text, "[soil_surface_groundwater_substeps]\n1\n",
                          "[soil_surface_groundwater_substeps]\n%s\n" % v["soil sub-steps"])
    if v["lake"] == "off":
        text = mv.replace(text, "[lake_model]\n1       switched on",
                          "[lake_model]\n0       switched off")
    if v["step"] == "daily":
        text = mv.daily(text)
    return text


GRID_FORMS = {"text": "WriteAsciiGrids = 1\n", "binary": "WriteAsciiGrids = 0\nWriteDoubleGrids = 1\n",
              "netCDF": "WriteAsciiGrids = 0\nWriteNetcdfGrids = 1\n"}


def grid_form(text, form):
    """text (after the restart recipe's writes, which choose 8-byte grids) writing its grids in
    form."""
    for written in (GRID_FORMS["binary"], GRID_FORMS["text"]):
        if written in text:
            return text.replace(written, GRID_FORMS[form], 1)
    raise ValueError("no grid form line")


# ---- windows --------------------------------------------------------------------------------

# (start, end, [odd-hour split, month-end split]) of the short form, hourly and daily; the
# long form's (start, end, the day split after every hour (daily: mid-month), its month end).
WINDOWS = {
    # Across the glaciers' evaluation at the end of 30 September.
    "evaluation": {"hourly": ((9, 28, 1), (10, 1, 12), [(9, 29, 13), (9, 30, 24)]),
                   "daily": ((9, 27, 24), (10, 2, 24), [(9, 28, 24), (9, 30, 24)]),
                   "long": ((9, 21, 1), (10, 5, 24), (9, 30)), "long daily": ((9, 1, 24), (10, 10, 24), (9, 15))},
    # The 17 mm that fall below 0 degC on 28 January lie through the month end; 11 mm more
    # fall on 1 February.
    "snow": {"hourly": ((1, 28, 1), (2, 1, 6), [(1, 28, 17), (1, 31, 24)]),
             "daily": ((1, 27, 24), (2, 2, 24), [(1, 29, 24), (1, 31, 24)]),
             "long": ((1, 20, 1), (2, 3, 24), (1, 28)), "long daily": ((1, 5, 24), (2, 10, 24), (1, 15))},
    # The fields irrigated at the end of June.
    "irrigation": {"hourly": ((6, 30, 1), (7, 1, 12), [(6, 30, 11), (6, 30, 24)]),
                   "daily": ((6, 27, 24), (7, 2, 24), [(6, 28, 24), (6, 30, 24)]),
                   "long": ((6, 25, 1), (7, 10, 24), (6, 29)), "long daily": ((6, 1, 24), (7, 10, 24), (6, 15))},
    # The rain of 20 to 22 April (67 mm on 21 April) carries water over the land between the
    # sub-basins in daily steps.
    "rain": {"daily": ((4, 19, 24), (5, 1, 24), [(4, 20, 24), (4, 30, 24)]),
             "long daily": ((4, 1, 24), (5, 10, 24), (4, 15))},
    # A month end.
    "month end": {"hourly": ((9, 30, 1), (10, 1, 12), [(9, 30, 13), (9, 30, 24)]),
                  "daily": ((9, 27, 24), (10, 2, 24), [(9, 28, 24), (9, 30, 24)]),
                  "long": ((9, 1, 1), (10, 5, 24), (9, 30)), "long daily": ((9, 1, 24), (10, 10, 24), (9, 15))},
}


def window_kind(v):
    if v["glaciers"] in GLACIERS_CHANGE:
        return "evaluation"
    if v["snow"] != "degree-day":
        return "snow"
    if v["irrigation"] != "none":
        return "irrigation"
    if v["surface routing"] != "off" and v["step"] == "daily":
        return "rain"
    return "month end"


def window(kind, daily, long):
    w = WINDOWS[kind]
    if not long:
        return w["daily" if daily else "hourly"]
    start, end, (month, day) = w["long daily" if daily else "long"]
    last = harness.calendar_days(month)
    if daily:
        splits = [(month, day, 24), (month, last, 24)]
    else:
        splits = [(month, day, h) for h in range(1, 25)] + [(month, last, 24)]
    return start, end, sorted(set(splits))


# ---- variants -------------------------------------------------------------------------------

# Settings of the splits' halves, (first, second), given out in turn so that every program
# writes a state another reads; irrigation (one process) changes the thread count.
SPLIT_SETTINGS = [(Setting("ompi", 3), Setting("serial", 1)),
                  (Setting("serial", 1), Setting("mpich", 2)),
                  (Setting("mpich", 3), Setting("ompi", 2)),
                  (Setting("serial", 3), Setting("ompi", 3)),
                  (Setting("ompi", 2), Setting("mpich", 4)),
                  (Setting("mpich", 2), Setting("serial", 2))]
THREAD_SPLITS = [(Setting("serial", 1), Setting("serial", 3)),
                 (Setting("serial", 3), Setting("serial", 1))]
# The surface routing's state continues only at the process count that wrote it
# (docs/restart.md; exit 1532 otherwise): its halves change the program alone.
SAME_COUNT_SPLITS = [(Setting("ompi", 2), Setting("mpich", 2)),
                     (Setting("mpich", 3), Setting("ompi", 3)),
                     (Setting("serial", 1), Setting("mpich", 1)),
                     (Setting("ompi", 1), Setting("serial", 1))]


class Variant:
    """name; levels (factor -> level); base: its control text over any period; start, end,
    splits ((month, day, hour)); daily; stations ("stations" or "daily"); prepare(d) for its
    run folder; shipped: a control file of examples/basin/ run as shipped."""

    def __init__(self, name, levels, base, shipped=False, kind=None):
        self.name, self.levels, self.base, self.shipped = name, levels, base, shipped
        self.daily = levels["step"] == "daily"
        self.stations = "daily" if self.daily else "stations"
        self.prepare = gsc.without_glaciers_in_subbasin_1 if levels["glaciers"] == "form" else None
        self.processes = levels["irrigation"] == "none"
        self.tracers = levels["tracers"] != "none"
        self.form = levels["grids"]
        self.kind = kind or window_kind(levels)
        self.split_settings = []
        self.cut_kinds = []
        self.threads_runs = 3

    def set_window(self, long):
        self.start, self.end, self.splits = window(self.kind, self.daily, long)

    def finish(self, text, path):
        """The last changes of every text of the variant: the grid form, the tracers (their
        grids under path), the water's sums that guarantee a reads."""
        text = grid_form(matrix_budget.water_outputs(text), self.form)
        if self.tracers:
            text = rpc.below_zero(text, path)
        return text

    def whole(self):
        return self.finish(harness.unbroken(harness.period(self.base, self.start, self.end)),
                           "./")

    def halves(self, cut):
        first, second = harness.halves(self.base, self.start, cut, self.end, self.daily)
        return self.finish(first, "../"), self.finish(second, "./")


def describe(levels):
    return ", ".join("%s %s" % (f, levels[f]) for f in NAMES)


SHIPPED_LEVELS = dict(step="hourly", snow="degree-day", glaciers="shrink", groundwater="one layer",
                      interaction="2", irrigation="none", tracers="none", grids="text", lake="on")
SHIPPED_LEVELS.update({"surface routing": "off", "soil sub-steps": "1"})


def shipped_variants():
    out = []
    # (file, its levels other than control.txt's, its window: that of its levels, the snow
    # models' in late January, irrigation's in July)
    for name, change, kind in (
            ("control.txt", {}, None), ("daily.txt", {"step": "daily"}, None),
            ("snow_energy.txt", {"snow": "energy balance"}, "snow"),
            ("canopy_snow.txt", {"snow": "canopy"}, "snow"),
            ("layered_snow.txt", {"snow": "layered pack"}, "snow"),
            ("irrigation.txt", {"irrigation": "river"}, "irrigation"),
            ("surface_routing.txt", {"surface routing": "1", "glaciers": "none"}, None)):
        with open(os.path.join(BASIN, name)) as f:
            text = f.read()
        out.append(Variant("shipped " + name, dict(SHIPPED_LEVELS, **change), text,
                           shipped=True, kind=kind))
    return out


def restart_pair(long):
    """restart_1.txt then restart_2.txt (as shipped, over 5 September and 6 September; long: 1
    to 5 and 6 to 10) against restart_1.txt over both days unbroken."""
    texts = {}
    for name in ("restart_1.txt", "restart_2.txt"):
        with open(os.path.join(BASIN, name)) as f:
            texts[name] = f.read()
    first_day, last_day = (1, 10) if long else (5, 6)
    v = Variant("shipped restart_1.txt + restart_2.txt", dict(SHIPPED_LEVELS, grids="binary"),
                texts["restart_1.txt"], shipped=True)
    v.start, v.end, v.splits = (9, first_day, 1), (9, last_day, 24), [(9, 5, 24)]
    # The unbroken run writes its state into out/, as the second half does into out2/.
    whole = matrix_budget.water_outputs(harness.period(texts["restart_1.txt"], v.start, v.end))
    whole = re.sub(r"^\.\./", "", whole, flags=re.M).replace("outname = ../", "outname = ")
    first = matrix_budget.water_outputs(harness.period(texts["restart_1.txt"], v.start, (9, 5, 24)))
    second = matrix_budget.water_outputs(harness.period(texts["restart_2.txt"], (9, 6, 1), v.end))
    v.whole = lambda: whole
    v.halves = lambda cut: (first, second)
    v.set_window = lambda long: None
    return v


def variants(long):
    rows, possible = covering()
    out = [Variant("v%02d" % (k + 1), row, from_levels(row)) for k, row in enumerate(rows)]
    out += shipped_variants() + [restart_pair(long)]
    for k, v in enumerate(out):
        v.set_window(long)
        if not long and len(v.splits) > 1:
            # One split a variant: the month end for the seeds (their faults lie after it),
            # else the odd hour and the month end in turn.
            v.splits = [v.splits[1 if k < len(SEEDS) else k % 2]]
        if v.processes and v.levels["surface routing"] != "off":
            v.split_settings = [SAME_COUNT_SPLITS[(2 * k + i) % len(SAME_COUNT_SPLITS)]
                                for i in range(len(v.splits))]
        elif v.processes:
            v.split_settings = [SPLIT_SETTINGS[(2 * k + i) % len(SPLIT_SETTINGS)]
                                for i in range(len(v.splits))]
        else:
            v.split_settings = [THREAD_SPLITS[(k + i) % 2] for i in range(len(v.splits))]
        v.threads_runs = 3
    return out, rows, possible


# ---- cuts from the run ----------------------------------------------------------------------

def changed_rows(d):
    """The rows (from 1) in which the glacier shares changed in the unbroken run of run folder d:
    the input grid against the shares it wrote at its end."""
    path = os.path.join(d, "glaciers.asc")
    out = os.path.join(d, "out")
    written = [n for n in os.listdir(out) if n.startswith("glacier_shares.grd")]
    if not os.path.exists(path) or not written:
        return []
    before, _ = harness.ascii_values(path)
    after = harness.read_grid(os.path.join(out, written[0]))
    return sorted({r + 1 for r, row in enumerate(before) for c, x in enumerate(row)
                   if (x if x > 0 else 0) != (after[r][c] if after[r][c] is not None and
                                              after[r][c] > 0 else 0)})


LAKE_ROWS = (18, 20)    # the lake's rows (lake_codes.asc)
RIVER_ROWS = (19, 20)   # the rows of the river cells (river_links.asc)


def cuts(v, d, long):
    """The forced cuts of variant v from its unbroken run in d: [(what, Setting)]."""
    rows = changed_rows(d)
    kinds = []
    if rows:
        middle = rows[len(rows) // 2]
        kinds += [("beside the glacier change (rows %d-%d)" % (rows[0], rows[-1]), [middle]),
                  ("one row of glacier change (row %d)" % middle, [middle - 1, middle])]
    kinds += [("through the lake", [19]),
              ("the river cells' rows alone", [RIVER_ROWS[0] - 1, RIVER_ROWS[1]]),
              ("one row", [35, 36])]
    out = []
    runners = ("ompi", "mpich")
    for k, (what, after_rows) in enumerate(kinds):
        weights = harness.cut_weights(after_rows)
        if long:
            out += [(what, Setting(r, weights=weights)) for r in runners]
        else:
            out.append((what, Setting(runners[k % 2], weights=weights)))
    if not long:
        # Two cuts: the glacier change's where there is one, else two of the others in turn.
        out = out[:2] if rows else [out[(v.index + i) % len(out)] for i in range(2)]
    return out


# ---- a variant's cells ----------------------------------------------------------------------

def variant_cells(bindir, v, work, stations, guarantees, long):
    try:
        return cells_of(bindir, v, work, stations, guarantees, long)
    except Exception as e:  # noqa: BLE001  (the check's own fault: the cells fail, the rest run)
        return {g: (["the check fails: %s: %s" % (type(e).__name__, e)], "the check fails")
                for g in guarantees}


def evaluation_end(bindir, v, top, stations):
    """The budgets' end at the glaciers' yearly evaluation: a window's sums count with the
    glacier shares of its start (matrix_budget), so where the evaluation, at which the shares
    change, lies within a window between the splits' ends and the run's end, a first half
    ending with it closes the window there. ("split after <evaluation> (...)", End), the
    failure's text, or None where no window holds it."""
    at = matrix_budget.evaluation(v.whole()) if v.levels["glaciers"] != "none" else None
    if not at:
        return None
    cut = (at[0], at[1], 24)
    if not min(v.splits) < cut < v.end or cut in v.splits:
        return None
    label = "split after %02d-%02d %02d:00 (its first half alone)" % cut
    d = os.path.join(top, "evaluation_%02d%02d%02d" % cut)
    harness.lay_out(d, stations[v.stations], prepare=v.prepare, speed_file=True, reuse=REUSE)
    failed = harness.run(bindir, d, "first.txt", v.halves(cut)[0], reuse=REUSE)
    if failed:
        return "%s: %s" % (label, failed)
    return label, matrix_budget.End(d, os.path.join(d, "out"))


def cells_of(bindir, v, work, stations, guarantees, long):
    """{guarantee: (faults, what)}: faults lists each run that failed ("<setting>: exit ..."),
    each output that differs ("<setting>: <file>") and each budget that does not close."""
    top = os.path.join(work, re.sub(r"[^A-Za-z0-9_.]", "_", v.name))
    result = {}
    whole = os.path.join(top, "threads1")
    harness.lay_out(whole, stations[v.stations], prepare=v.prepare, reuse=REUSE)
    failed = harness.run(bindir, whole, "control.txt", v.whole(), reuse=REUSE)
    if failed:
        return {g: (["unbroken: " + failed], "the unbroken run fails") for g in guarantees}
    reference = os.path.join(whole, "out")
    if "d" in guarantees:
        faults = []
        settings = [("8 threads, run %d" % (i + 1), Setting("serial", 8))
                    for i in range(v.threads_runs)]
        if v.processes:
            settings += cuts(v, whole, long)
        shown = []
        for k, (what, setting) in enumerate(settings):
            label = "%s (%s)" % (setting.label, what)
            d = os.path.join(top, "cut_" + setting.folder if setting.weights else
                             "threads%d_run%d" % (setting.count, k + 1))
            harness.lay_out(d, stations[v.stations], prepare=v.prepare, reuse=REUSE)
            failed = harness.run(bindir, d, "control.txt", v.whole(), setting, reuse=REUSE)
            if failed:
                faults.append("%s: %s" % (label, failed))
                continue
            if setting.weights:
                own = harness.owners(os.path.join(d, "out"))
                label = "%s (%s: bands %s)" % (setting.program, what,
                                               " ".join(harness.bands(own)) if own else "?")
            shown.append(label)
            names, differ = harness.same_bytes(reference, os.path.join(d, "out"))
            faults += ["%s: %s" % (label, n) for n in differ]
        result["d"] = (faults, "; ".join(shown))
    faults, ends = [], []
    for cut, (first_setting, second_setting) in zip(v.splits if set("abc") & set(guarantees)
                                                    else [], v.split_settings):
        label = "split after %02d-%02d %02d:00 (%s, then %s)" % (
            cut + (first_setting.label, second_setting.label))
        d = os.path.join(top, "split_%02d%02d%02d" % cut)
        harness.lay_out(d, stations[v.stations], prepare=v.prepare, speed_file=True,
                        reuse=REUSE)
        first, second = v.halves(cut)
        failed = harness.run(bindir, d, "first.txt", first, first_setting, reuse=REUSE)
        if failed:
            faults.append("%s, first half: %s" % (label, failed))
            continue
        failed = harness.run(bindir, d, "second.txt", second, second_setting, reuse=REUSE)
        if failed:
            faults.append("%s, second half: %s" % (label, failed))
            continue
        ends.append((label, matrix_budget.End(d, os.path.join(d, "out"))))
        names, differ = harness.continues(reference, os.path.join(d, "out2"),
                                          harness.after(cut, v.daily), v.daily)
        if len(names) < 10:
            faults.append("%s: only %d outputs" % (label, len(names)))
        faults += ["%s: %s" % (label, n) for n in differ]
    if "c" in guarantees:
        result["c"] = (faults, "%d splits" % len(v.splits))
    budgets = [g for g in "ab" if g in guarantees and (g == "a" or v.tracers)]
    if budgets and len(ends) == len(v.splits):
        extra = evaluation_end(bindir, v, top, stations)
        if isinstance(extra, str):
            for g in budgets:
                result[g] = ([extra], "the first half to the evaluation fails")
            return result
        if extra:
            ends = sorted(ends + [extra],
                          key=lambda e: tuple(int(x) for x in re.findall(r"\d+", e[0])[:3]))
    if budgets and v.form != "binary" and len(ends) >= len(v.splits):
        # The budget reads 8-byte grids: the text and netCDF grids as such (at the run end
        # they keep every digit in any form; the water's sums it reads from the states).
        inputs = [n for n in os.listdir(whole) if n.endswith(".asc") and
                  os.path.exists(os.path.join(BASIN, n))]
        view = lambda f: harness.as_doubles(f, f + "_doubles", inputs)  # noqa: E731
        try:
            ends = [(label, view(e.folder)) for label, e in ends]
            ends = [(label, matrix_budget.End(f, os.path.join(f, "out"))) for label, f in ends]
            whole = view(whole)
            reference = os.path.join(whole, "out")
        except Exception as e:  # noqa: BLE001  (a grid the view cannot read)
            for g in budgets:
                result[g] = (["the 8-byte view fails: %s: %s" % (type(e).__name__, e)], "fails")
            return result
    if budgets and len(ends) < len(v.splits):
        for g in budgets:
            result[g] = (faults or ["a split fails"], "a split fails")
    elif budgets:
        ends.append(("end", matrix_budget.End(whole, reference)))
        labels = ["window %s to %s" % (re.sub(r"split after | \(.*", "", a),
                                         re.sub(r"split after | \(.*", "", b))
                  for (a, _), (b, _) in zip(ends, ends[1:])]
        text = v.whole()
        for g in budgets:
            try:
                budget = (matrix_budget.water_budgets if g == "a" else
                          matrix_budget.tracer_budgets)(text, [e for _, e in ends])
                result[g] = (matrix_budget.judge_tracers(budget, labels),
                             "%d windows, worst %.2g of the input"
                             % (len(labels), matrix_budget.worst(budget)))
            except Exception as e:  # noqa: BLE001  (a file the budget needs is missing)
                result[g] = (["the budget fails: %s: %s" % (type(e).__name__, e)], "fails")
    return result


# ---- judgement ------------------------------------------------------------------------------

# The cells that fail because of a fault an open issue mends: (variant, guarantee) -> the list
# of (issue, pattern of the faults it explains).
EXPECTED = {
}
# --reuse: runs that a kept folder already holds (the same text, ended well) are not run again.
REUSE = False


def judge(name, g, faults):
    """(state, text) of a cell: "holds", "now holds", "expected" or "FAILS"."""
    marks = EXPECTED.get((name, g), [])
    issues = sorted({issue for issue, pattern in marks
                     if any(re.search(pattern, f) for f in faults)})
    unmarked = [f for f in faults if not any(re.search(p, f) for _, p in marks)]
    if not faults:
        return ("now holds", "now holds (marked %s)" % ", ".join(str(i) for i, _ in marks)) \
            if marks else ("holds", "holds")
    if unmarked:
        return "FAILS", "FAILS"
    return "expected", "fails as expected (%s)" % ", ".join(str(i) for i in issues)


def print_coverage(vs, rows, possible):
    print("Factors:")
    for name, levels in FACTORS:
        print("  %-16s %s" % (name, " | ".join(levels)))
    print("Excluded pairs:")
    for rule, why in EXCLUDED:
        print("  %s: %s" % (" x ".join("%s %s" % (f, "/".join(a)) for f, a in rule.items()), why))
    print("  (irrigation runs on one process, code 60 otherwise: its variants' cuts are threads,"
          " its restarts change the thread count)")
    covered, total = coverage(rows, possible)
    print("Pair coverage: %d of %d possible pairs (%d of %d pairs cannot meet) by %d generated "
          "variants" % (covered, total, sum(1 for _ in all_pairs()) - total,
                        sum(1 for _ in all_pairs()), len(rows)))
    print("Variants (%d, %d shipped):" % (len(vs), sum(1 for v in vs if v.shipped)))
    for v in vs:
        print("  %s: %s; window %s %02d-%02d %02d:00 to %02d-%02d %02d:00, splits after %s"
              % (v.name, describe(v.levels), v.kind, *v.start, *v.end,
                 ", ".join("%02d-%02d %02d:00" % s for s in v.splits)))


def probe(bindir, work):
    """Runs one step of every excluded pair (the other factors at their first levels, the
    glaciers as shipped) and of irrigation at 2 processes, and prints what the program says."""
    stations = harness.station_files(work, "stations")
    cases = []
    for rule, why in EXCLUDED:
        for chosen in itertools.product(*rule.values()):
            levels = {name: levels[0] for name, levels in FACTORS}
            levels.update(zip(rule, chosen))
            cases.append((" x ".join("%s %s" % fl for fl in zip(rule, chosen)), levels,
                          SERIAL_PROBE))
    levels = {name: levels[0] for name, levels in FACTORS}
    levels["irrigation"] = "river"
    cases.append(("irrigation river at 2 processes", levels, Setting("ompi", 2)))
    for k, (what, levels, setting) in enumerate(cases):
        v = Variant("probe", levels, from_levels(levels))
        v.start = v.end = (9, 30, 24) if v.daily else (9, 30, 1)
        d = os.path.join(work, "probe%d" % k)
        harness.lay_out(d, harness.station_files(work, v.stations) if v.daily else stations,
                        prepare=v.prepare, speed_file=True)
        failed = harness.run(bindir, d, "control.txt", v.whole(), setting)
        print("%s: %s" % (what, failed or "runs"), flush=True)


SERIAL_PROBE = Setting("serial", 1)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--bindir")
    ap.add_argument("--long", action="store_true")
    ap.add_argument("--only", action="append")
    ap.add_argument("--keep")
    ap.add_argument("--reuse", action="store_true",
                    help="with --keep: judge again what the kept folder holds, run only what is missing")
    ap.add_argument("--jobs", type=int, default=2)
    ap.add_argument("--coverage", action="store_true", help="print the coverage and stop")
    ap.add_argument("--probe", action="store_true", help="run the excluded pairs and stop")
    ap.add_argument("--guarantee", action="append", choices=("a", "b", "c", "d"),
                    help="check only these guarantees (default: all)")
    a = ap.parse_args()
    vs, rows, possible = variants(a.long)
    for k, v in enumerate(vs):
        v.index = k
    print_coverage(vs, rows, possible)
    if a.coverage:
        return
    if not a.bindir:
        sys.exit("--bindir is needed")
    if a.probe:
        with tempfile.TemporaryDirectory() as work:
            probe(a.bindir, work)
        return
    vs = [v for v in vs if not a.only or v.name in a.only]
    global REUSE
    REUSE = a.reuse and bool(a.keep)
    if a.keep and not REUSE:
        shutil.rmtree(a.keep, ignore_errors=True)
    if a.keep:
        os.makedirs(a.keep, exist_ok=True)
    work = a.keep or tempfile.mkdtemp(prefix="matrix_check_")
    results = {}
    began, cpu = time.time(), os.times()
    try:
        stations = {kind: harness.station_files(work, kind) for kind in ("stations", "daily")}
        with concurrent.futures.ThreadPoolExecutor(a.jobs) as pool:
            jobs = {v.name: pool.submit(variant_cells, a.bindir, v, work, stations,
                                        a.guarantee or "abcd", a.long) for v in vs}
            for v in vs:
                results[v.name] = jobs[v.name].result()
                for g in sorted(results[v.name]):
                    faults, what = results[v.name][g]
                    state, text = judge(v.name, g, faults)
                    print("%s %s %s (%s): %s%s" % (
                        "FAIL" if state == "FAILS" else "ok  ", v.name, g, what, text,
                        "".join("\n      " + f for f in faults[:12]) +
                        ("\n      ... %d more" % (len(faults) - 12) if len(faults) > 12 else "")),
                        flush=True)
    finally:
        if not a.keep:
            shutil.rmtree(work, ignore_errors=True)
    unexpected = 0
    print()
    print("| variant | a: water per sub-basin | b: tracer mass per sub-basin | c: restart splits "
          "| d: threads and forced cuts |")
    print("|---|---|---|---|---|")
    for v in vs:
        cells = []
        for g in "abcd":
            if g not in results[v.name]:
                cells.append("-")
                continue
            faults, what = results[v.name][g]
            state, text = judge(v.name, g, faults)
            if what.startswith("-"):
                text = what
            unexpected += state == "FAILS"
            cells.append(text)
        print("| %s | %s |" % (v.name, " | ".join(cells)))
    t = os.times()
    print("\n%.0f s, %.1f minutes of CPU in the runs" % (
        time.time() - began, (t.children_user + t.children_system - cpu.children_user
                              - cpu.children_system) / 60))
    if unexpected:
        print("%d unmarked cell(s) fail" % unexpected)
        sys.exit(1)
    print("every cell holds or is marked")


if __name__ == "__main__":
    main()
