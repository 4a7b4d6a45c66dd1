#!/usr/bin/python3
"""Writes the ready-made variants of the example's control file beside it, in examples/basin/:

    daily.txt            daily steps, 1 to 31 March (station files of "make_example.py daily")
    restart_1.txt        1 to 5 September, writing the state at its end
    restart_2.txt        6 to 10 September, continuing from the state of restart_1.txt
    snow_energy.txt      snow melt by the energy balance (snow method 5), 24 February to 3 March
    canopy_snow.txt      interception with the canopy snow model (method 22), the same week
    layered_snow.txt     a layered snow pack in the soil columns, the same week
    irrigation.txt       irrigation of the arable land from the river (one process), 1 to 10 July
    surface_routing.txt  the surface routing, without the glaciers, 21 to 30 September

Each is control.txt with the changes listed in its first lines; the comment lines of control.txt
(which explain every section) are left out, the comments at the end of value lines kept. Run
this script after changing control.txt, so that the variants follow it; the test
tests/example/variants_check.py runs every variant and fails when a file here differs from what
this script writes.

    make_variants.py [<folder>]     (default: examples/basin/)
"""

import os
import re
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
BASIN = os.path.join(HERE, "basin")

STEP = "60      time step in minutes"


def window(text, first, last, hour=(1, 24)):
    """The period cut to the days first to last ((day, month) of 2001); hour: start and end hour."""
    old = ("1       start hour\n1       start day\n1       start month\n2001    start year\n"
           "24      end hour\n31      end day\n12      end month\n2001    end year\n")
    new = ("%-8d start hour\n%-8d start day\n%-8d start month\n2001    start year\n"
           "%-8d end hour\n%-8d end day\n%-8d end month\n2001    end year\n"
           % (hour[0], first[0], first[1], hour[1], last[0], last[1]))
    return replace(text, old, new)


def replace(text, old, new, count=1):
    if old not in text:
        sys.exit("examples/basin/control.txt: %r not found" % old)
    return text.replace(old, new, count)


def section_value(text, section, old_value, new_value):
    """The first line of section whose first word is old_value, with new_value in its place."""
    at = text.index("\n%s\n" % section)
    end = text.find("\n[", at + 1)
    m = re.compile(r"^%s(\s)" % re.escape(old_value), re.M).search(text, at, end)
    if not m:
        sys.exit("examples/basin/control.txt: no value %s in %s" % (old_value, section))
    return text[:m.start()] + new_value + text[m.start() + len(old_value):]


def without_glaciers(text):
    """Without the glaciers: their two grids and "[ice_firn]"."""
    count = int(re.search(r"\[standard_grids\]\n(\d+)\n", text).group(1))
    text = replace(text, "[standard_grids]\n%d\n" % count, "[standard_grids]\n%d\n" % (count - 2))
    text = replace(text, "$data//glaciers.asc GlacierizedCells fillcode = 0 readcode = 1 writecode = 3 "
                   "outname = glaciers_end.grd\n", "")
    text = replace(text, "$data//glacier_codes.asc GlacierCodes fillcode = 0 readcode = 1\n", "")
    start = text.index("\n[ice_firn]\n") + 1
    stop = text.index("\n[", start + 1) + 1
    return text[:start] + text[stop:]


# ---- the variants: (file, the changes in words, the function that makes the text) -------------

def daily(text):
    text = window(text, (1, 3), (31, 3), hour=(24, 24))
    text = text.replace(STEP, "1440    time step in minutes")
    # Daily statistics: one line per step (4024 summed 24 hourly steps into a line).
    text = replace(text, "etp.stat 4024   statistics: daily sums per sub-basin",
                   "etp.stat 4001   statistics: daily sums per sub-basin")
    text = replace(text, "744     steps before the efficiency sums start",
                   "5       steps before the efficiency sums start")
    # The global radiation's upper limit holds an hour's sum (1400 Wh/m2); a day's sum reaches
    # about 7400 Wh/m2 in summer, so the daily steps take the limit of a day (24 hours' worth
    # would be 33600; 12000 is above any clear-sky day on Earth).
    text = replace(text, "1400            upper limit of results\n1400            value put in place of results above it",
                   "12000           upper limit of results\n12000           value put in place of results above it")
    # Every value given per step keeps its meaning per hour, as fill_template.py converts them:
    # the precipitation's upper limit (200 mm per hour), the maximum baseflow (0.08 mm per
    # hour; not used under the groundwater flow model) and the channels' storage constants (0.5
    # and 2 h, in days).
    text = replace(text, "200             upper limit of results\n200             value put in place of results above it",
                   "4800            upper limit of results\n4800            value put in place of results above it")
    text = replace(text, "0.08 0.08 maximum baseflow, mm per step (at the surface)",
                   "1.92 1.92 maximum baseflow, mm per step (at the surface)")
    text = replace(text, "OL 1 = 0.5 = 2.0 = 8", "OL 1 = %.6g = %.6g = 8" % (0.5 / 24, 2.0 / 24))
    return text


# Grids of the grid list that a run changes and the next step reads, so that they are state too:
# the albedo (the snow model sets it on snow cells after every step, and the potential
# evapotranspiration of the next step reads it) and the glaciers' shares and codes (the yearly
# evaluation changes them): their line in control.txt, the line that writes them at the run end
# and the line of the second run that reads them.
GRID_STATE = [
    ("$data//albedo.asc albedo fillcode = 0 readcode = 0 defaultValue = 0.2\n",
     "$data//albedo.asc albedo fillcode = 0 readcode = 0 defaultValue = 0.2 writecode = 3 "
     "outname = albedo.grd\n",
     "albedo.grd albedo fillcode = 0 readcode = 1 writecode = 3\n"),
    ("$data//glaciers.asc GlacierizedCells fillcode = 0 readcode = 1 writecode = 3 "
     "outname = glaciers_end.grd\n",
     "$data//glaciers.asc GlacierizedCells fillcode = 0 readcode = 1 writecode = 3 "
     "outname = glacier_shares.grd\n",
     "glacier_shares.grd GlacierizedCells fillcode = 0 readcode = 1 writecode = 3\n"),
    ("$data//glacier_codes.asc GlacierCodes fillcode = 0 readcode = 1\n",
     "$data//glacier_codes.asc GlacierCodes fillcode = 0 readcode = 1 writecode = 3 "
     "outname = glacier_codes.grd\n",
     "glacier_codes.grd GlacierCodes fillcode = 0 readcode = 1 writecode = 3\n"),
]

# What the first run writes at its end for the second to read: the state grids of the snow
# model, the glaciers (firn levels, mass balances, the snow on the glacier part), interception,
# silting-up and the soil model (write code digit 1 = 3: at the run end), as 8-byte binary grids,
# beside the state file that the soil model always writes. A glacier started afresh would make
# or lose the water of its firn and snow.
STATE_WRITES = [
    ("WriteAsciiGrids = 1\n", "WriteAsciiGrids = 0\nWriteDoubleGrids = 1\n"),
    ("snow_days.grd       snow-cover days\n0\n", "snow_days.grd       snow-cover days\n3\n"),
    ("snow_age.grd        age of the snow cover, days\n0\n",
     "snow_age.grd        age of the snow cover, days\n3\n"),
    ("snow_solid.grd      solid snow storage, mm\n0\n", "snow_solid.grd      solid snow storage, mm\n3\n"),
    ("snow_liquid.grd     liquid water in the snow, mm\n0\n",
     "snow_liquid.grd     liquid water in the snow, mm\n3\n"),
    ("70                  write code: monthly means (out/snow_storage_2001MM.mit)",
     "73                  write code: monthly means and at the run end"),
    ("is.grd      interception storage grid\n0 ", "is.grd      interception storage grid\n3 "),
    ("hh         hydraulic heads per layer (stack)\n0 ", "hh         hydraulic heads per layer (stack)\n3 "),
    ("hgeo       geodetic heads of the layer bottoms (stack)\n0 ",
     "hgeo       geodetic heads of the layer bottoms (stack)\n3 "),
    ("70         write code\ngwtheta", "73         write code: monthly means and at the run end\ngwtheta"),
    ("gwtheta    Theta_in_GWLEVEL\n0 ", "gwtheta    Theta_in_GWLEVEL\n3 "),
    ("gwlevel    groundwater_level: the groundwater layer\n0 ",
     "gwlevel    groundwater_level: the groundwater layer\n3 "),
    ("33         write code\n",
     "13         write code: the sum over the run and the run end grid\n"),
    ("siltdisp.grd        disposition grid\n0                   not written\n",
     "siltdisp.grd        disposition grid\n3                   at the run end\n"),
    ("rainpause.grd       days since the last rain\n0                   not written\n",
     "rainpause.grd       days since the last rain\n3                   at the run end\n"),
    ("70                  write code: monthly means\ntsbb.grd",
     "73                  write code: monthly means and at the run end\ntsbb.grd"),
    ("tsbb.grd            days since the last soil tillage\n0                   not written\n",
     "tsbb.grd            days since the last soil tillage\n3                   at the run end\n"),
    ("gmb.grd         cumulative mass balance, mm\n0\n",
     "gmb.grd         cumulative mass balance, mm\n3\n"),
    ("gmb_old.grd     mass balance at the last evaluation\n0\n",
     "gmb_old.grd     mass balance at the last evaluation\n3\n"),
    ("glacier_snow_solid.grd\n0\n", "glacier_snow_solid.grd\n3\n"),
    ("glacier_snow_liquid.grd\n0\n", "glacier_snow_liquid.grd\n3\n"),
    ("glacier_snow_total.grd\n0\n", "glacier_snow_total.grd\n3\n"),
] + [(line, written) for line, written, _ in GRID_STATE]
# The state grids, stacks and the state file, by their names in control.txt. The first run
# writes them into the run folder ("../" before a name: out/../name), where the second run,
# which names them without a folder, reads them.
STATE_NAMES = ["snow_days.grd", "snow_age.grd", "snow_solid.grd", "snow_liquid.grd",
               "snow_storage.grd", "is.grd", "theta", "hh", "hgeo", "gwstand", "gwtheta",
               "gwlevel", "deltagw", "pond", "soil_state", "soiltemp", "siltdisp.grd",
               "rainpause.grd", "ekin.grd", "tsbb.grd", "firn.stk", "gmb.grd", "gmb_old.grd",
               "glacier_snow_solid.grd", "glacier_snow_liquid.grd", "glacier_snow_total.grd"]
# What the second run reads: the read switches.
STATE_READS = [
    ("0                   storages start at 0 (1: read them from the grid files above)",
     "1                   storages read from the grid files above (the first run's)"),
    ("0       start with empty buckets", "1       buckets read from the first run's grid"),
    ("0       read mode: cold start (the columns in equilibrium above the groundwater layer)",
     "1       read mode: restart from the state file and the state grids"),
    ("0       the own grids start at 0 (1: read them from the grid files above)",
     "1       the own grids read from the grid files above (the first run's)"),
    ("0       take the firn, mass balance and glacier snow grids from files (1) or start them "
     "here (0)",
     "1       take the firn, mass balance and glacier snow grids from the first run's files"),
    ("0       readgrids: the lake starts from its description's V0",
     "1       readgrids: the lake's water from the first run's pond grid"),
    ("DefaultOutputDirectory = out/\n", "DefaultOutputDirectory = out2/\n"),
]


# The state grids and stacks of the sub-models a variant switches on, by their name lines: the
# canopy snow model's snow load, age and albedo (canopy_snow.txt), the energy balance's snow pack
# and surface temperatures, on the glaciers too (snow_energy.txt), the layered snow pack's stacks
# (layered_snow.txt) and the root zone's water that irrigation's first step compares with its
# thresholds (irrigation.txt). Each is state only where its sub-model runs: the glaciers'
# temperatures with the energy balance (the snow pack's temperature line is there), sb05 with
# irrigation switched on.
VARIANT_STATE = ("canopy_load.grd", "canopy_age.grd", "canopy_albedo.grd", "snowtemp.grd",
                 "surftemp.grd", "glacier_snowtemp.grd", "glacier_surftemp.grd", "swes", "swel",
                 "temperSnow", "thetaSnow", "hhydSnow", "hgeoSnow", "quSnow", "thickSnow",
                 "densSnow", "upperIndexSnow", "sb05")
ENERGY_BALANCE_ONLY = ("glacier_snowtemp.grd", "glacier_surftemp.grd")


def variant_state_names(text):
    """The names of VARIANT_STATE that are state in text."""
    names = []
    for name in VARIANT_STATE:
        if name in ENERGY_BALANCE_ONLY and not re.search(r"^snowtemp\.grd\s", text, re.M):
            continue
        if name == "sb05" and not re.search(r"^\[irrigation\]\n1\s", text, re.M):
            continue
        if re.search(r"^%s(\s[^\n]*)?\n[0-9]+" % re.escape(name), text, re.M):
            names.append(name)
    return names


def variant_state(text, folder=""):
    """text with the variant's state grids and stacks written at the run end (write code digit
    1 = 3, the other digits kept) under folder."""
    for name in variant_state_names(text):
        m = re.compile(r"^(%s)((?:\s[^\n]*)?\n)([0-9]+)" % re.escape(name), re.M).search(text)
        code = int(m.group(3))
        text = (text[:m.start()] + folder + name + m.group(2) + str(code - code % 10 + 3)
                + text[m.end():])
    return text


# With the groundwater flow model the aquifer's heads are state (gwhead, written at the run end,
# with gwhead_old and gwhead_storage beside it): the first half writes them into the run folder,
# the second half starts its heads from them.
HEADS = "gwhead"
HEADS_READ = ("0       start heads from the soil model's groundwater table (1: from the head "
              "grids)", "1       start heads from the head grids (the first run's)")


def state_writes(text, strict=True):
    """text writing the recipe's state at the run end. Not strict: the text of a variant, whose
    own lines may stand in place of the example's (irrigation's baseflow written at the run end)
    or be left out (the surface routing's glaciers): a line that is not there is passed by."""
    for old, new in STATE_WRITES:
        if strict or old in text:
            text = replace(text, old, new)
    return text


def first_half(text, strict=False):
    """A run that writes at its end the state a second run continues from, into the run folder.
    strict: text is control.txt's, every line of the recipe is there (state_writes)."""
    text = state_writes(text, strict)
    for name in STATE_NAMES:
        m = re.compile(r"^%s(?=\s)" % re.escape(name), re.M).search(text)
        if not m and strict:
            sys.exit("examples/basin/control.txt: no line begins with %s" % name)
        if m:
            text = text[:m.start()] + "../" + text[m.start():]
    for _, written, _ in GRID_STATE:
        name = written.split("outname = ")[1]
        if strict or written in text:
            text = replace(text, written,
                           written.replace("outname = " + name, "outname = ../" + name))
    if HEADS_READ[0] in text:
        text = re.sub(r"^%s(?=\s)" % HEADS, "../" + HEADS, text, count=1, flags=re.M)
    return variant_state(text, "../")


def second_half(text, strict=False):
    """A run that continues from the state first_half's run wrote, writing into out2/."""
    text = state_writes(text, strict)
    for old, new in STATE_READS:
        if strict or old in text:
            text = replace(text, old, new)
    for _, written, read in GRID_STATE:
        if strict or written in text:
            text = replace(text, written, read)
    if HEADS_READ[0] in text:
        text = text.replace(*HEADS_READ)
    return variant_state(text)


def restart_first(text):
    return first_half(window(text, (1, 9), (5, 9)), strict=True)


def restart_second(text):
    return second_half(window(text, (6, 9), (10, 9)), strict=True)


def snow_energy(text):
    return snow_energy_body(window(text, (24, 2), (3, 3)))


def snow_energy_body(text):
    """Snow melt by the energy balance (method 5) with its grids and parameters."""
    text = replace(text, "1       method: temperature index (degree-day factor DDF times T - T0)",
                   "5       method: energy balance of the snow pack")
    block = ("snowtemp.grd        snow pack temperature, K\n0\nsnowtemp.stat 2001\n"
             "surftemp.grd        snow surface temperature, K\n0\nsurftemp.stat 2001\n"
             "input_mass.grd      snow slides: input mass, mm\n0\ninput_mass.stat 0\n"
             "mobile_mass.grd     snow slides: mobile mass, mm\n0\nmobile_mass.stat 0\n"
             "deposition.grd      snow slides: deposition, mm\n0\ndeposition.stat 0\n"
             "60      maxDepositionSlope: steepest slope that keeps slid snow, degrees\n"
             "2       maxDepositionFactor\n"
             "45      minSlideSlope: flattest slope snow slides from, degrees\n"
             "0.5     slideMassFrac: share of the mobile snow that slides\n"
             "1.0     LWINcorr: correction factor of the incoming long-wave radiation\n"
             "1.0     LWOUTcorr: correction factor of the outgoing long-wave radiation\n"
             "1.0     EnBalScaling: scaling of the energy balance\n")
    text = replace(text, "0                   storages start at 0 (1: read them from the grid files above)\n",
                   "0                   storages start at 0 (1: read them from the grid files above)\n"
                   + block)
    return text


CANOPY_LINES = "".join(
    "%s.grd\n0\n%s.stat %s\n" % (name, name, code) for name, code in (
        ("canopy_temperature", "2001"), ("canopy_humidity", "0"), ("canopy_radiation", "0"),
        ("canopy_wind", "0"), ("canopy_load", "2001"), ("canopy_age", "0"),
        ("canopy_albedo", "0"), ("canopy_sublimation", "4001"), ("canopy_unload_solid", "4001"),
        ("canopy_unload_liquid", "4001"))) + (
    "2       minimum LAI sum of a canopy that holds snow\n"
    "0.5     minimum roughness length of such a canopy, m\n"
    "1.0     LAI scaling\n")


def canopy_snow(text):
    return canopy_snow_body(window(text, (24, 2), (3, 3)))


def canopy_snow_body(text):
    """The canopy snow model above the snow, in any period."""
    text = replace(text, "2       method: bucket, evaporation from the potential interception evaporation",
                   "22      method: canopy snow model in the forest, then the bucket")
    text = replace(text, "0       start with empty buckets\n",
                   "0       start with empty buckets\n" + CANOPY_LINES)
    return text


def layered_snow_sections(written):
    """The layered snow model's two sections: one snow type of three layers of at most 0.15 m
    (fresh snow of 200 kg/m3), fed by the snow model; the stacks named in written are written at
    the run end."""
    return (
        "[LayeredSnowModel]\n1       switched on\n1       method\n"
        "0.5     dLayeredSnowMaxDensity\n0.6     dLayeredSnowMaxDensity (second)\n"
        "-1.5    dTOffsetFreshSnow: fresh snow this much below the air, K\n"
        "0.2     dDrainageDensitySnow\n0.08    dWaterHoldingCapacity\n0.7     dSEeffectiveness\n"
        "1.0     dSEeffectivenessSoil\n"
        + "".join("%s\n%d\n" % (name, 3 if name in written else 0) for name in (
            "swes", "swel", "temperSnow", "thetaSnow", "hhydSnow", "hgeoSnow", "quSnow",
            "thickSnow", "densSnow", "upperIndexSnow"))
        + "[LayeredSnowProperties]\n1\n1 fresh method = MultipleHorizons; { layers = 3; "
        "thickness = 0.15; ksat = 1e-4; theta_sat = 0.9; theta_res = 0.02; alpha = 5; Par_n = 2; "
        "DryDensity = 200; DryThermalConduct = 0.3; }\n\n")


LAYERED_SNOW_SECTIONS = layered_snow_sections(("swes", "temperSnow", "thickSnow"))


def layered_snow(text):
    return layered_snow_body(window(text, (24, 2), (3, 3)))


def layered_snow_body(text):
    """The layered snow model's sections before "[heat_transfer]", in any period."""
    return replace(text, "[heat_transfer]\n", LAYERED_SNOW_SECTIONS + "[heat_transfer]\n")


def irrigation(text):
    return irrigation_body(window(text, (1, 7), (10, 7)))


def irrigation_body(text):
    """Irrigation of the arable land from the river, in any period."""
    count = int(re.search(r"\[standard_grids\]\n(\d+)\n", text).group(1))
    text = replace(text, "[standard_grids]\n%d\n" % count, "[standard_grids]\n%d\n" % (count + 1))
    text = replace(text, "$data//max_ponding.asc max_ponding_storage fillcode = 0 readcode = 1\n",
                   "$data//max_ponding.asc max_ponding_storage fillcode = 0 readcode = 1\n"
                   "$data//irrigation_codes.asc irrigation_codes fillcode = 0 readcode = 1\n")
    text = replace(text, "[irrigation]\n0       switched off\n60      time step in minutes\n",
                   "[irrigation]\n1       switched on\n60      time step in minutes\n"
                   "irrig_gw.stat 4001      water taken from the groundwater per sub-basin, mm\n"
                   "irrig_sw.stat 4001      water taken from the rivers per sub-basin, mm\n"
                   "[irrigation_table]\n2\n1 fields 3 2 0.5 0.1\n2 none 1 2 0 0 0\n")
    text = replace(text, "irrig      irrigation_amounts (no irrigation)\n0          write code",
                   "irrig      irrigation_amounts, mm per step: monthly sums\n30         write code")
    # The baseflow summed over the run, which the water budget reads (the run ends mid-month).
    return replace(text, "33         write code\n",
                   "13         write code: the sum over the run and the run end grid\n")


def surface_routing(text):
    text = window(text, (21, 9), (30, 9))
    text = replace(text, "[SurfaceRoutingModel]\n0       switched off (1: on)\n",
                   "[SurfaceRoutingModel]\n1       switched on\n")
    return without_glaciers(text)


VARIANTS = [
    ("daily.txt", daily, [
        "daily steps: the station files and observed discharge of",
        "\"examples/make_example.py daily\" (records marked at the end of their day, 2001 03 01 24),",
        "start and end hour 24, every sub-model's time step 1440 minutes, 1 to 31 March; the",
        "potential evapotranspiration's statistic one line per step (4001), the efficiency",
        "sums of the routing from the sixth step on. The values given per step keep their",
        "meaning per hour: the precipitation's upper limit 4800 mm (200 mm per hour), the",
        "maximum baseflow 1.92 mm (0.08 mm per hour), the channels' storage constants 0.5 h",
        "and 2 h in days (they count in steps); recession constants in hours stay."]),
    ("restart_1.txt", restart_first, [
        "the first half of a restart: 1 to 5 September, writing at its end the state file",
        "(soil_state_<process>, always written) and the state grids that the second half reads",
        "(snow, glaciers, interception, silting-up, soil, the aquifer's heads; of the grid list",
        "the albedo and the glaciers' shares and codes, with an outname each)",
        "(write code digit 1 = 3: at the run end), as binary grids (WriteDoubleGrids = 1) so",
        "that no digit is lost, into the run folder (\"../\" before their names, from out/).",
        "Then run restart_2.txt."]),
    ("restart_2.txt", restart_second, [
        "the second half of a restart: 6 to 10 September from the state that restart_1.txt",
        "wrote into the run folder: the soil model's read mode 1, the snow, glacier,",
        "interception and silting-up grids read (their read lines 1), the lake's ponding grid",
        "read (readgrids 1), the aquifer's heads read (start heads 1), the albedo and the",
        "glaciers' shares and codes read from the grids restart_1.txt wrote; the output goes to",
        "out2/ (make it first)."]),
    ("snow_energy.txt", snow_energy, [
        "the snow melts by the energy balance of the snow pack (method 5: radiation, long-wave",
        "exchange, turbulent fluxes from temperature, humidity and wind), with its additional",
        "block after the read line of [snow_model]; 24 February to 3 March."]),
    ("canopy_snow.txt", canopy_snow, [
        "interception method 22: in the forest cells the canopy snow model holds snow on the",
        "branches, sublimates and unloads it before the bucket; the canopy lines follow the",
        "read line of [interception_model]; 24 February to 3 March."]),
    ("layered_snow.txt", layered_snow, [
        "the layered snow model: the snow cover is carried as three snow layers above the soil",
        "columns, with water and heat moving through them ([LayeredSnowModel],",
        "[LayeredSnowProperties]); the layer stacks written at the run end; 24 February to",
        "3 March."]),
    ("irrigation.txt", irrigation, [
        "irrigation of the arable land (irrigation_codes.asc: type 1 on the arable cells, 2",
        "elsewhere) by suction from the river ([irrigation], [irrigation_table]); irrigation",
        "runs on one process (talvovzo64 or -np 1); 1 to 10 July. The table is read as one",
        "stream of words (no comments in it): type 1 \"fields\", method 3 (by suction), origin",
        "2 (the river), from 0.5 m of suction up to 0.1 m (the example's soils stay wetter than",
        "the few metres at which fields are usually irrigated); type 2 \"none\", method 1 with",
        "no dated events. The baseflow grid keeps its sum over the run (for the water budget)."]),
    ("surface_routing.txt", surface_routing, [
        "the surface routing: the direct runoff flows over the land from cell to cell to the",
        "river cells; it refuses to run beside glaciers, so their grids and [ice_firn] are",
        "left out; 21 to 30 September."]),
]


def strip_comments(text):
    """control.txt without its comment lines (every value line and blank line kept)."""
    return "".join(line for line in text.splitlines(True) if not line.startswith("#"))


def irrigation_grid(folder):
    """irrigation_codes.asc from landuse.asc: type 1 on the arable land (codes 40, 41), 2 on
    the other basin cells."""
    with open(os.path.join(BASIN, "landuse.asc")) as f:
        lines = f.read().splitlines()
    header, rows = lines[:6], lines[6:]
    nodata = header[5].split()[1]
    out = header[:]
    for row in rows:
        out.append(" ".join(v if v == nodata else ("1" if v in ("40", "41") else "2")
                            for v in row.split()))
    with open(os.path.join(folder, "irrigation_codes.asc"), "w") as f:
        f.write("\n".join(out) + "\n")


def variants():
    """{file name: text} of every variant."""
    with open(os.path.join(BASIN, "control.txt")) as f:
        base = f.read()
    out = {}
    for name, make, words in VARIANTS:
        head = ("# Variant of the example basin's control.txt (written by examples/make_variants.py;"
                "\n# control.txt explains every section). What differs:\n"
                + "".join("#   %s\n" % w for w in words) + "#\n")
        out[name] = head + strip_comments(make(base))
    return out


def main():
    folder = sys.argv[1] if len(sys.argv) > 1 else BASIN
    if len(sys.argv) > 2 or folder.startswith("-"):
        sys.exit(__doc__)
    for name, text in variants().items():
        with open(os.path.join(folder, name), "w") as f:
            f.write(text)
    irrigation_grid(folder)


if __name__ == "__main__":
    main()
