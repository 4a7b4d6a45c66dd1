#!/usr/bin/python3
"""Impossible values end the set-up: the example basin (shortened to three days, as in
malformed_check.py) with one value each that no basin can have -- solver tuning without a
tolerance or an iteration, dates that are no day of the year, slopes, roughness, lengths and areas
of 0, shares and transmissivities beyond 1, angles beyond their circle, negative weights,
factors, constants, recession constants and tolerances, limits in the wrong order (the surface
routing and silting-up switched on in the basin without its glaciers, as example_check.py
runs them). Each run ends before its first step with errc::ParameterRange (1524) and
a message naming the section (or file and cell), the key, the value and its range; none ends in
success.

    malformed_values_check.py --bindir <build>
"""

import argparse
import concurrent.futures
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import malformed_check as mc  # noqa: E402
from malformed_check import in_section, replace_text  # noqa: E402

RANGE = 1524


def river_bed_leakage(value):
    """Every river cell's leakage coefficient in kolmation.asc (5e-05) set to value."""
    def change(lines):
        for i in range(6, len(lines)):
            lines[i] = " ".join(value if w == "5e-05" else w for w in lines[i].split())
    return change


def switched_on(control, old, new):
    """control.txt made by control (example_check.py: silting-up or the surface routing switched
    on, the glaciers left out), with old replaced by new."""
    def change(d):
        path = os.path.join(d, "control.txt")
        with open(path) as f:
            text = control(f.read())
        mc.check(old in text, "the control file holds %r" % old)
        with open(path, "w") as f:
            f.write(text.replace(old, new, 1))
    return change


def surface_routing(old, new):
    return switched_on(mc.ex.surface_routing_control, old, new)


def silting_up(old, new):
    return switched_on(mc.ex.silting_up_control, old, new)


def clay_layer(k_sat):
    """The soil model with a clay layer 1 m below the surface of the given conductivity (m/s)."""
    def change(lines):
        replace_text("[standard_grids]\n20\n",
                     "[standard_grids]\n21\n$data//clay.asc clay_depth fillcode = 0 readcode = 0 "
                     "defaultValue = 1\n")(lines)
        replace_text("0       no clay layer\n1e-8    k_sat", "1       clay layer\n%s       k_sat"
                     % k_sat)(lines)
    return change


def canopy_snow(old, new):
    """examples/basin/canopy_snow.txt (the canopy's snow model on) as the run's control file, with
    old replaced by new."""
    def change(d):
        with open(os.path.join(mc.ex.BASIN, "canopy_snow.txt")) as f:
            text = f.read()
        mc.check(old in text, "canopy_snow.txt holds %r" % old)
        with open(os.path.join(d, "control.txt"), "w") as f:
            f.write(text.replace(old, new, 1))
    return change


def abstraction_rule(old, new):
    """The example's abstraction taken by a rule of two seasons (extern_with_rule: at most 1 m3/s
    by the river's discharge, on working days from 6 to 19 h in summer), with old replaced by new
    in its rule section."""
    rule = ("[abstraction_rule_abstraction_1]\n2 1 182     rows, first day of each season\n"
            "0     0    0\n100   1    1\nWeekDays = 1234567 12345\nstart_hour = 0 6\n"
            "stop_hour = 23 19\n")
    if old:
        mc.check(old in rule, "the abstraction's rule holds %r" % old)

    def change(lines):
        replace_text("AL 1 = extern abstraction_2.txt 0.5 0.2 1.5 m3/s",
                     "AL 1 = extern_with_rule abstraction_2.txt")(lines)
        replace_text("# Lakes: reservoir 1 is a lake.",
                     rule.replace(old, new, 1) + "# Lakes: reservoir 1 is a lake.")(lines)
    return change


# The soil model's sub-basin rows name the control file's path; the texts around it.
SUB_BASIN = "[unsatzon_model], sub-basin "


# (name, file, edit, exit code, texts the console must hold), as the tables of malformed_check.py.
CASES = [
    # The column iteration of the soil model.
    ("max_iterations = 0", "control.txt",
     replace_text("max_iterations = 100", "max_iterations = 0"), RANGE,
     ["[unsatzon_tuning]: max_iterations = 0 is outside its range [1, inf)"]),
    ("max_iterations = 2.5", "control.txt",
     replace_text("max_iterations = 100", "max_iterations = 2.5"), RANGE,
     ["[unsatzon_tuning]: max_iterations = 2.5 is no whole number of iterations"]),
    ("max_error = nan", "control.txt", replace_text("max_error = 1e-5", "max_error = nan"), RANGE,
     ["[unsatzon_tuning]: max_error = nan is outside its range [0, inf)"]),
    ("max_error = -1e-5", "control.txt", replace_text("max_error = 1e-5", "max_error = -1e-5"),
     RANGE, ["[unsatzon_tuning]: max_error = -1e-05 is outside its range [0, inf)"]),
    # Dates and times that do not exist.
    ("glacier evaluation on 31 9", "control.txt",
     replace_text("30 9            day and month", "31 9            day and month"), RANGE,
     [", [ice_firn]: the day and month of the yearly evaluation 31 9 are no day of every "
      "year (day 1 to 30 of month 9)"]),
    ("glacier evaluation on 29 2", "control.txt",
     replace_text("30 9            day and month", "29 2            day and month"), RANGE,
     ["the yearly evaluation 29 2 are no day of every year (day 1 to 28 of month 2)"]),
    ("reservoir season from day 400", "control.txt",
     replace_text("3 1 182     rows", "3 1 400     rows"), RANGE,
     ["[abstraction_rule_reservoir_1], line 1, day column 2: the first day of the season = 400 "
      "is outside its range [1, 366]"]),
    ("reservoir rule stop hour 25", "control.txt",
     replace_text("stop_hour = 23 20", "stop_hour = 23 25"), RANGE,
     ["[abstraction_rule_reservoir_1], the stop_hour line, day column 2: stop_hour = 25 is "
      "outside its range [-1, 24]"]),
    ("reservoir rule start hour -6", "control.txt",
     replace_text("start_hour = 0 6", "start_hour = 0 -6"), RANGE,
     ["[abstraction_rule_reservoir_1], the start_hour line, day column 2: start_hour = -6 is "
      "outside its range [-1, 24]"]),
    ("reservoir rule on week day 8", "control.txt",
     replace_text("WeekDays = 1234567 12345", "WeekDays = 1234567 12348"), RANGE,
     ["[abstraction_rule_reservoir_1], the WeekDays line, day column 2: WeekDays = 12348 is no "
      "list of week days (the digits 1 for Monday to 7 for Sunday)"]),
    ("abstraction rule season from day 400", "control.txt",
     abstraction_rule("2 1 182 ", "2 1 400 "), RANGE,
     ["[abstraction_rule_abstraction_1], line 1, day column 2: the first day of the season = "
      "400 is outside its range [1, 366]"]),
    ("abstraction rule stop hour 25", "control.txt", abstraction_rule("= 23 19", "= 23 25"),
     RANGE, ["[abstraction_rule_abstraction_1], the stop_hour line, day column 2: stop_hour = "
             "25 is outside its range [-1, 24]"]),
    # The river network.
    ("channel slope 0", "control.txt",
     replace_text("= 0.01 = 6000 = 43.875", "= 0 = 6000 = 43.875"), RANGE,
     ["(TG 2), OL 1, channel value 8: the slope = 0 is outside its range (0, inf)"]),
    ("channel Strickler coefficient 0", "control.txt",
     replace_text("= 1.0 = 30 = 15 = 0.01", "= 1.0 = 0 = 15 = 0.01"), RANGE,
     ["(TG 2), OL 1, channel value 6: the Strickler coefficient of the channel = 0 is outside "
      "its range (0, inf)"]),
    ("channel length 0", "control.txt",
     replace_text("= 0.01 = 6000 = 43.875", "= 0.01 = 0 = 43.875"), RANGE,
     ["(TG 2), OL 1, channel value 9: the channel length (m) = 0 is outside its range (0, inf)"]),
    ("largest specific discharge of the channel tables infinite", "control.txt",
     replace_text("1 1000 30 4", "1 inf 30 4"), 17,
     ["[routing_model], line ", ": the word \"inf\" is not a number"]),
    ("smallest specific discharge of the channel tables 0", "control.txt",
     replace_text("1 1000 30 4", "0 1000 30 4"), RANGE,
     ["[routing_model], line 3: smallest specific discharge of the channel tables (l/s/km2) = 0 "
      "is outside its range (0, inf)"]),
    ("smallest specific discharge of the channel tables 1e-9", "control.txt",
     replace_text("1 1000 30 4", "1e-9 1000 30 4"), RANGE,
     ["[routing_model], line 3 (smallest specific discharge 1e-09 l/s/km2, largest 1000), for TG "
      "2, channel 1 (from sub-basin 1, 6000 m): its water takes ", "these times lie at least "
      "10000 steps of 60 minutes apart, which the table would need as sub-channels"]),
    ("a billion routing sub-intervals per step", "control.txt",
     replace_text("1 1000 30 4", "1 1000 30 1000000000"), RANGE,
     ["[routing_model], line 3 (time step 60 minutes): routing sub-intervals per step = 1e+09 "
      "is outside its range [1, 3600]"]),
    ("sub-basin area TG 0", "control.txt", replace_text("TG 1 = 43.875 = 1.0", "TG 1 = 0 = 1.0"),
     RANGE, ["[routing_model], routing description 1 (TG 1): the area (km2) = 0 is outside its "
             "range (0, inf)"]),
    ("river-bed leakage below 0", "kolmation.asc", river_bed_leakage("-5e-05"), RANGE,
     ["[standard_grids], grid kolmation (./kolmation.asc), row ",
      ": kolmation = -5e-05 is outside its range [0, 1]"]),
    ("river-bed leakage 1e308", "kolmation.asc", river_bed_leakage("1e308"), RANGE,
     ["[standard_grids], grid kolmation (./kolmation.asc), row ",
      ": kolmation = 1e+308 is outside its range [0, 1]"]),
    # Land use, the sun and the interpolation.
    ("land-use albedo 1.5", "control.txt",
     replace_text("Albedo = 0.25 0.20 0.20 0.25;", "Albedo = 0.25 1.5 0.20 0.25;"), RANGE,
     ["[landuse_table], land use 10 (meadow), fix point 2: Albedo = 1.5 is outside its range "
      "[0, 1]"]),
    ("roughness length 0", "control.txt",
     replace_text("Z0 = 0.02 0.1 0.08 0.03;", "Z0 = 0.02 0 0.08 0.03;"), RANGE,
     ["[landuse_table], land use 10 (meadow), fix point 2: Z0 = 0 is outside its range "
      "(0, inf)"]),
    ("longitude 370", "control.txt", replace_text("8.0     longitude", "370     longitude"), RANGE,
     ["[coordinates]: longitude = 370 is outside its range [-180, 180]"]),
    ("inverse-distance weight -2", "control.txt",
     in_section("[precipitation]", "2               idw-weight", "-2              idw-weight"),
     RANGE, ["[precipitation]: idw-weight = -2 is outside its range [0, inf)"]),
    ("clear-sky transmissivity 2", "control.txt",
     replace_text("0.75 0.05   clear-sky", "2 0.05      clear-sky"), RANGE,
     [": clear-sky transmissivity tauA = 2 is outside its range [0, 1]"]),
    ("clear-sky transmissivity swinging above 1", "control.txt",
     replace_text("0.75 0.05   clear-sky", "0.75 0.3    clear-sky"), RANGE,
     ["(tauA 0.75): clear-sky transmissivity tauB = 0.3 is outside its range [-0.25, 0.25]"]),
    ("precipitation scaling factor -1", "control.txt",
     in_section("[precipitation]", "1.0             scaling", "-1.0            scaling factor"),
     RANGE, ["[precipitation]: scaling factor = -1 is outside its range [0, inf)"]),
    ("gauge-catch factor of rain -1.02", "control.txt",
     replace_text("1.02    rain: constant b", "-1.02   rain: constant b"), RANGE,
     ["[precipitation_correction]: rain: constant b = -1.02 is outside its range [0, inf)"]),
    # Groundwater, heat and glaciers.
    ("groundwater relaxation factor 2", "control.txt",
     in_section("[groundwater_flow]", "1.5 ", "2       relaxation factor"), RANGE,
     ["[groundwater_flow]: sor-parameter = 2 is outside its range (-inf, 2)"]),
    ("groundwater sweeps 0", "control.txt",
     in_section("[groundwater_flow]", "500 ", "0       most sweeps per step"), RANGE,
     ["[groundwater_flow]: maxiter = 0 is outside its range [1, inf)"]),
    ("groundwater tolerance -1e-6", "control.txt",
     in_section("[groundwater_flow]", "1e-6 ", "-1e-6   largest head change"), RANGE,
     ["[groundwater_flow]: maxerror_allowed = -1e-06 is outside its range [0, inf)"]),
    ("longest heat step shorter than the shortest", "control.txt",
     replace_text("1800    dTModLongestStep", "30      dTModLongestStep"), RANGE,
     ["[heat_transfer] (dTModShortestStep 60): dTModLongestStep = 30 is outside its range "
      "[60, inf)"]),
    ("unfrozen share counted as frozen 1.5", "control.txt",
     replace_text("0.5     dTModSEForStat", "1.5     dTModSEForStat"), RANGE,
     ["[heat_transfer]: dTModSEForStat = 1.5 is outside its range [0, 1]"]),
    ("albedo of fresh snow below that of old snow", "control.txt",
     replace_text("0.85    ALBsnow_max", "0.3     ALBsnow_max"), RANGE,
     [", [snow_model] (ALBsnow_min 0.45): ALBsnow_max = 0.3 is outside its range "
      "[0.45, 1]"]),
    ("open-water albedo 8", "control.txt",
     replace_text("0.08    Albedo_OpenWater", "8       Albedo_OpenWater"), RANGE,
     ["[lake_model], line 3: Albedo_OpenWater = 8 is outside its range [0, 1]"]),
    ("negative volume-area constant", "control.txt",
     replace_text("28.5 1.36 3 0   volume-area", "-28.5 1.36 3 0  volume-area"), RANGE,
     [", [ice_firn]: VAscaling = -28.5 is outside its range (0, inf)"]),
    ("0 elevation bands", "control.txt",
     replace_text("28.5 1.36 3 0   volume-area", "28.5 1.36 0 0   volume-area"), RANGE,
     [", [ice_firn]: numElevBands = 0 is outside its range [1, inf)"]),
    ("ice storage recession constant -24 h", "control.txt",
     replace_text("24      kice_els", "-24     kice_els"), RANGE,
     [", [ice_firn]: kice_els = -24 is outside its range [0, inf)"]),
    ("debris scaling -1", "control.txt",
     replace_text("1       debris scaling", "-1      debris scaling"), RANGE,
     [", [ice_firn]: debris scaling = -1 is outside its range [0, inf)"]),
    ("initial firn per level -2 mm per m", "control.txt",
     replace_text("3 1900 2        firn levels", "3 1900 -2       firn levels"), RANGE,
     [": initial firn per level (mm per m above the firn base) = -2 is outside its range "
      "[0, inf)"]),
    ("new glaciers covering no part of their cell", "control.txt",
     replace_text("1000 0.25       snow pack", "1000 0          snow pack"), RANGE,
     [", [ice_firn]: relSizeNewGlacier = 0 is outside its range (0, 1]"]),
    ("snow pack that starts a glacier -1000 mm", "control.txt",
     replace_text("1000 0.25       snow pack", "-1000 0.25      snow pack"), RANGE,
     [", [ice_firn]: maxSnowPackToCreateGlacier = -1000 is outside its range [0, inf)"]),
    # The soil model's sub-basin rows and its clay layer.
    ("direct-runoff recession constant -10 h", "control.txt",
     replace_text("10 10   kelsqd", "-10 10  kelsqd"), RANGE,
     [SUB_BASIN + "1: kelsqd = -10 is outside its range [0, inf)"]),
    ("drainage density -0.2", "control.txt",
     replace_text("0.2 0.2 drainage density", "0.2 -0.2 drainage density"), RANGE,
     [SUB_BASIN + "2: drainage density = -0.2 is outside its range [0, inf)"]),
    ("maximum baseflow -0.08", "control.txt",
     replace_text("0.08 0.08 maximum baseflow", "-0.08 0.08 maximum baseflow"), RANGE,
     [SUB_BASIN + "1: maximum baseflow = -0.08 is outside its range [0, inf)"]),
    ("snow-cover runoff share 1.2", "control.txt",
     replace_text("0.2 0.2 share of the input", "1.2 0.2 share of the input"), RANGE,
     [SUB_BASIN + "1: SR_Anteil = 1.2 is outside its range [0, 1]"]),
    ("clay layer of conductivity 0", "control.txt", clay_layer("0"), RANGE,
     ["[unsatzon_model] (with a clay layer): k_sat of a clay layer = 0 is outside its range (0, inf)"]),
    # Interception.
    ("interception storage per unit LAI -0.2 mm", "control.txt",
     replace_text("0.2     storage per unit LAI", "-0.2    storage per unit LAI"), RANGE,
     ["[interception_model]: storage per unit LAI (mm) = -0.2 is outside its range [0, inf)"]),
    ("land-use interception capacity -0.5", "control.txt",
     replace_text("10 meadow method = VariableDayCount {",
                  "10 meadow method = VariableDayCount { IntercepCap = -0.5;"), RANGE,
     ["[landuse_table], land use 10 (meadow): IntercepCap = -0.5 is outside its range "
      "[0, inf)"]),
    ("snow canopy from an LAI sum of -2", None,
     canopy_snow("2       minimum LAI sum", "-2      minimum LAI sum"), RANGE,
     ["[interception_model]: minimum LAI sum of a snow canopy = -2 is outside its range "
      "[0, inf)"]),
    ("snow canopy from a roughness length of -0.5 m", None,
     canopy_snow("0.5     minimum roughness length", "-0.5    minimum roughness length"), RANGE,
     ["[interception_model]: minimum roughness length of a snow canopy (m) = -0.5 is outside "
      "its range [0, inf)"]),
    # The meteorological inputs and the evapotranspiration's daily temperature course.
    ("station nodata value -999", "control.txt",
     in_section("[temperature]", "999             nodata", "-999            nodata value"), RANGE,
     ["[temperature]: nodata value = -999 is outside its range (0, inf)"]),
    ("maximum distance -30000 m", "control.txt",
     in_section("[precipitation]", "30000 ", "-30000          maximum distance in m"), RANGE,
     ["[precipitation]: maximum distance in m = -30000 is outside its range (0, inf)"]),
    ("temperature correction by exposition scaled by -1", "control.txt",
     replace_text("1.0     H, K per unit of ln(f)", "-1.0    H, K per unit of ln(f)"), RANGE,
     ["[radiation_correction]: scaling factor H of the temperature correction = -1 is outside "
      "its range [0, inf)"]),
    ("altitude scale of the temperature amplitude 0", "control.txt",
     replace_text("2000        altitude scale", "0           altitude scale"), RANGE,
     ["[evapotranspiration]: altitude scale of the temperature amplitude H0 (m) = 0 is outside "
      "its range (0, inf)"]),
    ("daily temperature amplitude -8 K", "control.txt",
     replace_text("8 8 9 10 10 11 11 11 10 9 8 8   daily", "8 8 9 10 10 11 11 11 10 9 8 -8  daily"),
     RANGE, ["[evapotranspiration], month 12: daily temperature amplitude (K) = -8 is outside "
             "its range [0, inf)"]),
    # The surface routing and silting-up (switched on in the basin without its glaciers).
    ("surface routing velocity iterations 0", None,
     surface_routing("20      most iterations for the velocity",
                     "0       most iterations for the velocity"), RANGE,
     ["[SurfaceRoutingModel], line 15: most iterations for the velocity = 0 is outside its range "
      "[1, inf)"]),
    ("surface routing velocity tolerance -0.001", None,
     surface_routing("0.001   largest change of the velocity",
                     "-0.001  largest change of the velocity"), RANGE,
     ["[SurfaceRoutingModel], line 14: largest change of the velocity (m/s) = -0.001 is outside its "
      "range [0, inf)"]),
    ("surface routing crop depth -0.05 m", None,
     surface_routing("0.05    smallest flow depth", "-0.05   smallest flow depth"), RANGE,
     ["[SurfaceRoutingModel], line 18: smallest flow depth of the crops' roughness (m) = -0.05 is "
      "outside its range [0, inf)"]),
    ("surface routing concentration factor 0.5", None,
     surface_routing("1       concentration factor", "0.5     concentration factor"), RANGE,
     ["[SurfaceRoutingModel], line 19: concentration factor = 0.5 is outside its range [1, inf)"]),
    ("surface routing shortest sub time step 0", None,
     surface_routing("10      shortest sub time step", "0       shortest sub time step"), RANGE,
     ["[SurfaceRoutingModel], line 16: shortest sub time step (s) = 0 is outside its range (0, inf)"]),
    ("surface routing longest sub time step below the shortest", None,
     surface_routing("3600    longest sub time step", "5       longest sub time step"), RANGE,
     ["[SurfaceRoutingModel], line 17 (shortest sub time step 10): longest sub time step (s) = 5 is "
      "outside its range [10, inf)"]),
    ("silting-up method 2 with an initial infiltration capacity of -65 mm/h", None,
     switched_on(lambda text: mc.ex.silting_up_control(text).replace(
         "1       method: the built-in parameters",
         "2       method: the parameters below", 1),
         "0       the own grids start at 0 (1: read them from the grid files above)\n",
         "0       the own grids start at 0\n-65\n12.2\n0.52\n-0.64\n0.013\n-1.03\n0.7\n"
         "-0.19\n"), RANGE,
     ["[SiltingUpModel], method 2: parameter A (I_0, mm/h) = -65 is outside its range "
      "[0, inf)"]),
    ("silting-up rain pause -2 days", None,
     silting_up("1 2     sub-basin codes, then their minimum rain pauses in days\n2 2",
                "1 2     sub-basin codes, then their minimum rain pauses in days\n2 -2"), RANGE,
     ["[SiltingUpModel], sub-basin 2: minimum rain pause (days) = -2 is outside its range "
      "[0, inf)"]),
]


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--bindir", required=True)
    a = ap.parse_args()
    mc.CASES = CASES  # the checks of malformed_check.py walk its table
    with concurrent.futures.ThreadPoolExecutor(2) as pool:
        results = list(pool.map(lambda case: mc.run_case(a.bindir, case), CASES))
    # Every case ends with an error: the reference statistics are not compared.
    mc.check_cases(results, None)
    print("%d failed" % len(mc.FAILURES))
    sys.exit(1 if mc.FAILURES else 0)


if __name__ == "__main__":
    main()
