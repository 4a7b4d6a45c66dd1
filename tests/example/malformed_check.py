#!/usr/bin/python3
"""Wrong input never ends in success: the example basin (shortened to three days, as in
example_check.py) with one mistake each, of the kinds a new user makes first. Every mistake that
would change the results must end the run with a non-zero exit status and a message naming the
file and the place; a mistake the model can run past (a misspelt optional section) ends with exit
0, the same results as the run without it, and a warning in the diagnostics file. A run that
fails in a step (a grid re-read during the run is missing) keeps the statistics lines and the
per-step files of its complete steps and leaves an earlier state in its folder as it was. A
state value that no run writes (the restart pair's state with one value changed) ends the
restart naming the file, the place and the value.

    malformed_check.py --bindir <build>
"""

import argparse
import concurrent.futures
import datetime
import os
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import threading
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import example_check as ex  # noqa: E402
import harness as h  # noqa: E402  (run folders, runs, the state a first half leaves)

FAILURES = []


def check(cond, what, output=None):
    if not cond:
        FAILURES.append(what)
        print("FAIL:", what)
        if output is not None:
            print("---- output ----\n" + output[-3000:] + "\n----")


def status(code):
    """The exit status the shell sees for an error code (its low 8 bits, 255 where those are 0)."""
    return code & 255 or (255 if code else 0)


def edit_lines(path, change):
    """Rewrites the file path with change(lines) (lines without their line ends)."""
    with open(path) as f:
        lines = f.read().split("\n")
    change(lines)
    with open(path, "w") as f:
        f.write("\n".join(lines))


def set_line(index, text):
    def change(lines):
        lines[index] = text
    return change


def replace_in(path, old, new):
    text = open(path).read()
    check(old in text, "%s holds %r" % (os.path.basename(path), old))
    open(path, "w").write(text.replace(old, new))


def in_section(section, prefix, text):
    """Rewrites the first line after the header section that starts with prefix."""
    def change(lines):
        start = lines.index(section)
        i = next(i for i in range(start + 1, len(lines)) if lines[i].startswith(prefix))
        lines[i] = text
    return change


def replace_text(old, new):
    """Replaces the first occurrence of old in the file's text."""
    def change(lines):
        text = "\n".join(lines)
        check(old in text, "the file holds %r" % old)
        lines[:] = text.replace(old, new, 1).split("\n")
    return change


def append_to_line(index, text):
    def change(lines):
        lines[index] = lines[index].rstrip() + text
    return change


def append_line(text):
    def change(lines):
        while lines and lines[-1] == "":
            lines.pop()
        lines.append(text)
    return change


def data_row(lines, day, hour):
    """The index of the station-file row of 2001-09-<day> <hour>."""
    key = "2001 09 %02d %02d " % (day, hour)
    return next(i for i, line in enumerate(lines) if line.startswith(key))


def bad_value(lines):
    i = data_row(lines, 29, 5)
    words = lines[i].split()
    words[6] = words[6].replace(".", ",") if "." in words[6] else words[6] + ",5"
    lines[i] = " ".join(words)


def wrong_hour(lines):
    i = data_row(lines, 29, 5)
    lines[i] = lines[i].replace("2001 09 29 05 ", "2001 09 29 04 ", 1)


def short_row(lines):
    i = data_row(lines, 28, 7)
    lines[i] = " ".join(lines[i].split()[:-1])


def drop_last_altitude(lines):
    lines[1] = " ".join(lines[1].split()[:-1])


def extra_value(lines):
    i = data_row(lines, 29, 5)
    words = lines[i].split()
    lines[i] = " ".join(words[:4] + ["0.0"] + words[4:])


def drop_row(lines):
    del lines[data_row(lines, 29, 10)]


def glacier_on_lake(d):
    """A glacier (code 99, share 0.5) on every cell of the example's lake ("lake_codes" above
    0)."""
    with open(os.path.join(d, "lake_codes.asc")) as f:
        lake = f.read().split("\n")

    def on_lake(value):
        def change(lines):
            for r in range(6, min(len(lines), len(lake))):
                codes = lake[r].split()
                lines[r] = " ".join(value if k < len(codes) and float(codes[k]) > 0 else w
                                    for k, w in enumerate(lines[r].split()))
        return change
    edit_lines(os.path.join(d, "glaciers.asc"), on_lake("0.5"))
    edit_lines(os.path.join(d, "glacier_codes.asc"), on_lake("99"))


# (name, file, edit, exit code, texts the console must hold). The data rows edited lie inside the
# shortened period, so that a mistake read as data would change the results.
CASES = [
    ("elevation model moved 10 km east", "dem.asc", set_line(2, "xllcorner 610000"), 1480,
     ["the grid ./dem.asc (corner 610000, 200000, cell size 250, 60 x 40 cells) does not have "
      "the model's geometry (corner 600000, 200000, cell size 250, 60 x 40 cells)",
      "the elevation model ./dem.asc holds no value for "]),
    ("elevation model of 200 m cells", "dem.asc", set_line(4, "cellsize 200"), 1480,
     ["the grid ./dem.asc (corner 600000, 200000, cell size 200",
      "the elevation model ./dem.asc holds no value for "]),
    ("elevation model moved 100 m north", "dem.asc", set_line(3, "yllcorner 200100"), 1480,
     ["the grid ./dem.asc (corner 600000, 200100", "the first in row "]),
    ("zone grid of 39 rows", "zones.asc",
     lambda lines: (lines.__setitem__(1, "nrows 39"), lines.__delitem__(6)), 1480,
     ["the grid ./dem.asc (corner 600000, 200000, cell size 250, 60 x 40 cells) does not have "
      "the model's geometry (corner 600000, 200000, cell size 250, 60 x 39 cells)",
      "(the model's geometry is that of the zone grid ./zones.asc)"]),
    ("land-use grid of another corner", "landuse.asc", set_line(2, "xllcorner 600250"), None,
     ["the grid ./landuse.asc (corner 600250, 200000"]),
    ("decimal comma in temperature.txt", "temperature.txt", bad_value, 49,
     ["error reading station file ./temperature.txt, line ", ", column 7: the word "]),
    ("hour repeated in temperature.txt", "temperature.txt", wrong_hour, 49,
     ["error reading station file ./temperature.txt, line ", "does not follow the date of the "
      "row before it"]),
    ("short row in precipitation.txt", "precipitation.txt", short_row, 49,
     ["error reading station file ./precipitation.txt, line ", "the row ends after 8 of its 9 "
      "columns"]),
    ("a value more than stations in precipitation.txt", "precipitation.txt", extra_value, 49,
     ["error reading station file ./precipitation.txt, line ", ", column 10: the number "]),
    ("four of five altitudes in temperature.txt", "temperature.txt", drop_last_altitude, 49,
     ["error reading the header of the station file ./temperature.txt, line 3 (x coordinates): "
      "5 values after the 4 leading heads, where line 2 names 4 stations"]),
    ("row missing in temperature.txt", "temperature.txt", drop_row, 52,
     ["the station file ./temperature.txt, line ", ", holds the record of 2001-09-29 11:00 "
      "where the model's step of 2001-09-29 10:00 belongs"]),
    ("start year 2O01", "control.txt",
     lambda lines: lines.__setitem__(lines.index("2001    start year"), "2O01    start year"),
     17, ["(in [model_time], line ", "the word \"2O01\" is not a whole number)"]),
    ("maximum distance with a unit", "control.txt",
     lambda lines: lines.__setitem__(lines.index("50000           maximum distance in m "
                                                 "(not used)"), "50km maximum distance"),
     17, ["the word \"50km\" is not a number"]),
    ("letter O as additional-column count", "control.txt",
     lambda lines: lines.__setitem__(lines.index("$data//temperature.txt"),
                                     "$data//temperature.txt AdditionalColumns=O"),
     49, ["AdditionalColumns=O is not a whole number"]),
    ("lapse rate with its unit attached", "control.txt",
     lambda lines: lines.__setitem__(lines.index("-0.0065         lapse rate in K/m"),
                                     "-0.0065K/m lapse rate"),
     49, ["section [temperature], the parameter line \"-0.0065K/m lapse rate\": the word "
          "\"-0.0065K/m\" is not a number"]),
    ("lapse rate with a decimal comma", "control.txt",
     lambda lines: lines.__setitem__(lines.index("-0.0065         lapse rate in K/m"),
                                     "-0,0065         lapse rate in K/m"),
     49, ["section [temperature], the parameter line \"-0,0065         lapse rate in K/m\": the "
          "word \"-0,0065\" is not a number (the decimal separator is \".\")"]),
]

# Inputs that used to run to a wrong answer (or crash): time steps and dates, parameters out of
# range, text grids with rows of the wrong length or a wrong header. Each ends before the first
# step with its code and a message naming the file (or section and line) and the fault.
CASES += [
    ("snow model at daily steps on hourly data", "control.txt",
     in_section("[snow_model]", "60      time step", "1440    time step in minutes"), 1523,
     ["the time step of [snow_model] in control.txt, line ", "\"1440    time step in minutes\", "
      "1440 minutes, differs from the model's time step of 60 minutes (the record interval of "
      "./temperature.txt (input temperature))"]),
    ("radiation correction at 15-minute steps", "control.txt",
     in_section("[radiation_correction]", "60      time step", "15      time step"), 1523,
     ["the time step of [radiation_correction] in control.txt, line ", "\"15      time step\", "
      "15 minutes, differs from the model's time step of 60 minutes"]),
    ("snow model at a time step of 0", "control.txt",
     in_section("[snow_model]", "60      time step", "0       time step in minutes"), 1522,
     ["control.txt.intern, line ", ", [snow_model]: time step = 0 is outside its range (0, inf) "
      "(minutes)"]),
    ("start month 13", "control.txt", in_section("[model_time]", "9 ", "13       start month"),
     1521, ["in [model_time], line ", "\"13       start month\": start month = 13 is outside "
            "its range [1, 12]"]),
    ("29 February 2001", "control.txt",
     lambda lines: (in_section("[model_time]", "28 ", "29       start day")(lines),
                    in_section("[model_time]", "9 ", "2        start month")(lines)), 1521,
     ["\"29       start day\": the start day 29 is no day of 2/2001 (1 to 28)"]),
    ("end hour 25", "control.txt", in_section("[model_time]", "24 ", "25      end hour"), 1521,
     ["\"25      end hour\": end hour = 25 is outside its range [0, 24]"]),
    ("end before the start", "control.txt", in_section("[model_time]", "30 ", "27       end day"),
     1521, ["in [model_time], line ", "the end 27.9.2001 24:00 lies before the start "
            "28.9.2001 1:00"]),
    ("negative van Genuchten alpha", "control.txt", replace_text("alpha = 3.6;", "alpha = -3.6;"),
     1524, ["[soil_table], soil type 5 (loam): alpha = -3.6 is outside its range (0, inf)"]),
    ("van Genuchten n below 1", "control.txt", replace_text("Par_n = 1.89;", "Par_n = 0.9;"),
     1524, ["[soil_table], soil type 7 (sandy_loam): Par_n = 0.9 is outside its range (1, inf)"]),
    ("porosity above 1", "control.txt",
     replace_text("theta_sat = 0.43;", "theta_sat = 1.43;"), 1524,
     ["soil type 5 (loam): theta_sat = 1.43 is outside its range (0, 1]"]),
    ("negative conductivity", "control.txt",
     replace_text("ksat = 2.89e-6 2.0e-6 1.0e-6;", "ksat = 2.89e-6 -2.0e-6 1.0e-6;"), 1524,
     ["soil type 5 (loam), horizon 2: ksat = -2e-06 is outside its range (0, inf)"]),
    ("negative leaf-area index", "control.txt",
     replace_text("LAI = 1 4 3.5 1.5;", "LAI = 1 -4 3.5 1.5;"), 1524,
     ["[landuse_table], land use 10 (meadow), fix point 2: LAI = -4 is outside its range "
      "[0, inf)"]),
    ("relaxation factor 3", "control.txt",
     in_section("[groundwater_flow]", "1.5 ", "3       relaxation factor"), 1524,
     ["[groundwater_flow]: sor-parameter = 3 is outside its range (-inf, 2)"]),
    ("negative degree-day factor in December", "control.txt",
     replace_text("3.5 3.0 2.5 2.0   DDF in", "3.5 3.0 2.5 -2.0   DDF in"), 1524,
     ["control.txt.intern, line ", ", [snow_model], DDF of month 12: DDF = -2 is outside its "
      "range [0, inf)"]),
    ("negative aquifer conductivity", "control.txt",
     replace_text("gw_k_x_1 fillcode = 0 readcode = 0 defaultValue = 1e-4",
                  "gw_k_x_1 fillcode = 0 readcode = 0 defaultValue = -1e-4"), 1524,
     ["[standard_grids], grid gw_k_x_1, defaultValue: ",
      "gw_k_x_1 = -0.0001 is outside its range [0, inf) (m/s)"]),
    ("a basin cell without land use", "landuse.asc",
     lambda lines: lines.__setitem__(13, " ".join(
         w if i != 7 else "-9999" for i, w in enumerate(lines[13].split()))), 1481,
     ["the landuse grid ./landuse.asc holds no value for 1 cells of the zone grid ",
      ", the first in row 8, column 8"]),
    ("a basin cell without a flow travel time", "flow_times.asc",
     lambda lines: lines.__setitem__(13, " ".join(
         w if i != 7 else "-9999" for i, w in enumerate(lines[13].split()))), 1481,
     ["the flow_times grid ./flow_times.asc holds no value for 1 cells of the zone grid ",
      ", the first in row 8, column 8"]),
    ("aquifer thickness from a grid with nodata off the lakes", "control.txt",
     replace_text("aquifer.asc aquifer_thickness_1 fillcode = 0 readcode = 0 defaultValue = 20",
                  "lake_codes.asc aquifer_thickness_1 fillcode = 0 readcode = 1"), 1481,
     ["the aquifer_thickness_1 grid ./lake_codes.asc holds no value for 2033 cells of the zone "
      "grid ", ", the first in row 1, column 28"]),
    ("vegetation cover above 1", "control.txt",
     replace_text("VCF = 0.6 0.95 0.9 0.7;", "VCF = 0.6 1.95 0.9 0.7;"), 1524,
     ["[landuse_table], land use 10 (meadow), fix point 2: VCF = 1.95 is outside its range "
      "[0, 1]"]),
    ("negative degree-day factor of glacier ice", "control.txt",
     replace_text("8.0     DDFice", "-8.0    DDFice"), 1524,
     [", [ice_firn]: DDFice = -8 is outside its range [0, inf)"]),
    ("a value more than ncols in a row of landuse.asc", "landuse.asc", append_to_line(10, " 10"),
     22, ["error reading ascii grid ./landuse.asc: row 5 holds 61 values, the header's ncols "
          "is 60"]),
    ("a value less than ncols in a row of soil.asc", "soil.asc",
     lambda lines: lines.__setitem__(12, " ".join(lines[12].split()[:-1])), 22,
     ["error reading ascii grid ./soil.asc: row 7 holds 59 values, the header's ncols is 60"]),
    ("a row more than nrows in soil.asc", "soil.asc",
     lambda lines: append_line(lines[10])(lines), 22,
     ["error reading ascii grid ./soil.asc: more rows than the header's nrows 40 (row 41 holds "
      "60 values)"]),
    ("header keyword ncolz in landuse.asc", "landuse.asc", set_line(0, "ncolz 60"), 22,
     ["error reading ascii value #1 from ./landuse.asc: the header word \"ncolz\" where "
      "\"ncols\" belongs"]),
    ("zone grid declaring 4 million rows", "zones.asc", set_line(1, "nrows 4000000"), 22,
     ["the zone grid ./zones.asc declares 60 x 4000000 cells, more than the file can hold"]),
    # A method that needs more lines than its section holds names its own section, not a line
    # of the next one; a lake without the soil model names the section to switch on.
    ("snow method 5 without its additional lines", "control.txt",
     in_section("[snow_model]", "1       method", "5       method"), 404,
     ["cannot read additional parameters for snow model methods 5 to 11 from control.txt.intern: "
      "the section [snow_model] ends before them (the next section \"[ice_firn]\" follows); "
      "snow model method 5 needs the additional lines in [snow_model]"]),
    ("interception method 21 without its canopy lines", "control.txt",
     in_section("[interception_model]", "2       method", "21      method"), 17,
     ["the section [interception_model] ends before \"name sub-canopy temperature grid for "
      "interception_model\" (the next section \"[SiltingUpModel]\" follows); interception "
      "method 21 needs more lines in [interception_model]"]),
    ("glacier share on the lake", None, glacier_on_lake, 1550,
     ["the glacier grid \"GlacierizedCells\" (./glaciers.asc) gives lake cells of "
      "\"lake_codes\" (./lake_codes.asc) a glacier share, the first in row 18, column 22: the "
      "lake model books a lake's water through its volume and reads no glacier share"]),
    ("soil model off with a lake", "control.txt",
     in_section("[unsatzon_model]", "1       switched on", "0       switched off"), 28,
     ["LAKE-grid was found, but no POND-Grid.", "the pond grid \"ponding_storage\" is set up by "
      "the soil model: switch on [unsatzon_model] (or switch off [lake_model])"]),
]


STATION_FILES = ("temperature.txt", "precipitation.txt", "global_radiation.txt",
                 "air_humidity.txt", "wind_speed.txt")


def drop_hour(day, hour):
    def change(lines):
        del lines[data_row(lines, day, hour)]
    return change


def clock_change(lines):
    """29 September written in local summer time from 03 on: the clock jumps from 02 to 04, so
    the day has 23 records and the next days follow in step again."""
    i = data_row(lines, 29, 3)
    end = data_row(lines, 29, 24)
    for k in range(i, end):
        hour = int(lines[k].split()[3])
        lines[k] = lines[k].replace("2001 09 29 %02d " % hour, "2001 09 29 %02d " % (hour + 1), 1)
    del lines[end]


def end_after(day, hour):
    def change(lines):
        del lines[data_row(lines, day, hour) + 1:]
    return change


def all_missing(day, hour):
    def change(lines):
        i = data_row(lines, day, hour)
        words = lines[i].split()
        lines[i] = " ".join(words[:4] + ["-9999.0"] * (len(words) - 4))
    return change


def swap_x_and_y(lines):
    lines[2], lines[3] = lines[3], lines[2]


def second_section(section, body):
    """The control file with a second section header and its lines at its end."""
    return append_line(section + "\n" + body)


def zone_without_routing(d):
    """A third zone (the last four cells of sub-basin 2 in row order without a glacier, their
    runoff at the outlet within the first hour) with its soil parameters but no routing
    description."""
    path = os.path.join(d, "zones.asc")
    lines = open(path).read().split("\n")
    glaciers = open(os.path.join(d, "glacier_codes.asc")).read().split("\n")
    times_path = os.path.join(d, "flow_times.asc")
    times = open(times_path).read().split("\n")
    changed = 0
    for i in range(len(lines) - 1, 5, -1):
        words, ice, t = lines[i].split(), glaciers[i].split(), times[i].split()
        for k in range(len(words) - 1, -1, -1):
            if words[k] == "2" and float(ice[k]) < 0 and changed < 4:
                words[k], t[k] = "3", "0"
                changed += 1
        lines[i], times[i] = " ".join(words), " ".join(t)
    open(path, "w").write("\n".join(lines))
    open(times_path, "w").write("\n".join(times))
    path = os.path.join(d, "control.txt")
    lines = open(path).read().split("\n")
    i = next(k for k, line in enumerate(lines)
             if line.startswith("1 2     sub-basin codes; then per sub-basin"))
    lines[i] = "1 2 3" + lines[i][3:]
    for k in range(i + 1, i + 7):  # one value per sub-basin: zone 3 takes zone 2's
        words = lines[k].split(None, 2)
        lines[k] = " ".join([words[0], words[1], words[1], words[2]])
    open(path, "w").write("\n".join(lines))


# Inputs that ran to a wrong answer with exit 0: gaps in time that every input shares, data that
# end before the model, a step without any station value, stations out of reach, sections given
# twice and a zone that no routing description takes. Each ends before the first step.
CASES += [
    ("hour 29 Sept 10 deleted from every station file", STATION_FILES, drop_hour(29, 10), 52,
     ["the input temperature: the station file ./temperature.txt, line ", ", holds the record "
      "of 2001-09-29 11:00 where the model's step of 2001-09-29 10:00 belongs"]),
    ("clock change 02 -> 04 on 29 Sept in every station file", STATION_FILES, clock_change, 52,
     ["the input temperature: the station file ./temperature.txt, line ", ", holds the record "
      "of 2001-09-29 04:00 where the model's step of 2001-09-29 03:00 belongs"]),
    ("every station file ends on 29 Sept", STATION_FILES, end_after(29, 24), 1415,
     ["the input temperature ends before the model's end: the station file ./temperature.txt "
      "ends with the record of 2001-09-29 24:00 (line ", "the model ends on 2001-09-30 24:00"]),
    ("precipitation.txt alone ends on 29 Sept", "precipitation.txt", end_after(29, 24), 1415,
     ["the input precipitation ends before the model's end: the station file "
      "./precipitation.txt ends with the record of 2001-09-29 24:00"]),
    ("every precipitation station missing on 29 Sept 05", "precipitation.txt",
     all_missing(29, 5), 1416,
     ["the input precipitation: the station file ./precipitation.txt, line ", ", 2001-09-29 "
      "05:00: the value of every station is missing"]),
    ("every temperature station missing on 29 Sept 05", "temperature.txt", all_missing(29, 5),
     1416, ["the input temperature: the station file ./temperature.txt, line "]),
    ("x and y lines of precipitation.txt swapped", "precipitation.txt", swap_x_and_y, 1417,
     ["the input precipitation: ", " basin cells lie beyond the search radius of 30000 m of "
      "every station of ./precipitation.txt, the first in row "]),
    ("[snow_model] twice", "control.txt",
     second_section("[snow_model]", "1       switched on\n60      time step in minutes\n"), 1403,
     ["the control file control.txt holds the section [snow_model] twice, in line "]),
    ("[model_time] twice", "control.txt",
     second_section("[model_time]", "1\n1\n1\n2001\n24\n31\n12\n2001\n"), 1403,
     ["holds the section [model_time] twice, in line "]),
    ("a zone without a routing description", None, zone_without_routing, 1441,
     ["zone 3 of the zone grid has no routing description in [routing_model]: neither \"TG 3\" "
      "nor a channel (OL, SUMTRIB) takes its runoff in"]),
]


def glacier_grid_written_over_input(folder):
    """The glacier grid's line without its own output name, read from and written into the same
    file: with "$set $data" the absolute run folder (folder None), or with the run folder as the
    output folder (folder "./", the same file by another spelling)."""
    def change(d):
        path = os.path.join(d, "control.txt")
        replace_in(path, " outname = glaciers_end.grd\n", "\n")
        if folder is None:
            replace_in(path, "$set $data = ./\n", "$set $data = %s/\n" % d)
        else:
            replace_in(path, "DefaultOutputDirectory = out/\n",
                       "DefaultOutputDirectory = %s\n" % folder)
    return change


# An output written over an input: the set-up ends before the file is touched.
CASES += [
    ("glacier grid written over its input ($data absolute)", None,
     glacier_grid_written_over_input(None), 1540,
     ["/glaciers.asc of the grid GlacierizedCells (write code 3 in its last digit) would be "
      "written over /", "/glaciers.asc, read as input by defaults; give the output a name of its "
      "own (\"outname =\" on a line of [standard_grids])"]),
    ("glacier grid written over its input (output folder ./)", None,
     glacier_grid_written_over_input("./"), 1540,
     ["the output ././glaciers.asc of the grid GlacierizedCells (write code 3 in its last digit) "
      "would be written over ./glaciers.asc, read as input by defaults"]),
]


def data_values(change):
    """Rewrites every value of the station file's data rows (from line 6 on) with change(v)."""
    def edit(lines):
        for i in range(5, len(lines)):
            words = lines[i].split()
            if len(words) > 4:
                lines[i] = " ".join(words[:4] + ["%.6g" % change(float(w)) for w in words[4:]])
    return edit


def station_marker(day, column, marker):
    """A logger's own missing-value marker in one station column for a whole day."""
    def edit(lines):
        for hour in range(1, 25):
            i = data_row(lines, day, hour)
            words = lines[i].split()
            words[3 + column] = marker
            lines[i] = " ".join(words)
    return edit


def glaciers_in_percent(lines):
    for i in range(6, len(lines)):
        lines[i] = " ".join(w if float(w) <= 0 else "%g" % (100 * float(w))
                            for w in lines[i].split())


def zones_averaged_on_the_border(lines):
    """The cells of zone 1 next to zone 2 as 1.5, as an average in a GIS would leave them."""
    grid = [line.split() for line in lines[6:] if line.strip()]
    for r, row in enumerate(grid):
        for c, w in enumerate(row):
            if w == "1" and any(0 <= r + dr < len(grid) and 0 <= c + dc < len(row)
                                and grid[r + dr][c + dc] == "2"
                                for dr, dc in ((-1, 0), (1, 0), (0, -1), (0, 1))):
                row[c] = "1.5"
    for r, row in enumerate(grid):
        lines[6 + r] = " ".join(row)


def standard_grid_count(delta):
    def change(lines):
        i = lines.index("[standard_grids]") + 1
        lines[i] = str(int(lines[i]) + delta)
    return change


def observed_row(lines, day, hour):
    key = "2001 09 %02d %02d " % (day, hour)
    return next(i for i, line in enumerate(lines) if line.startswith(key))


def observed_hour_repeated(lines):
    i = observed_row(lines, 29, 6)
    lines.insert(i + 1, lines[i])


# Inputs the model ran past without a word: values the limit lines replaced, codes that are no
# whole numbers, a standard-grid count that disagrees with its lines, observed discharge read by
# position, and stations out of reach of some cells. A run that goes on (exit 0) says so in one
# WARNING per input (its texts below); the others end before the first step.
CASES += [
    ("relative humidity in percent", "air_humidity.txt", data_values(lambda v: 100 * v), 0,
     ["the input air_humidity (./air_humidity.txt): on 2001-09-28 01:00 the limit lines replaced "
      "2042 of the 2042 basin cells' values: 2042 above the upper limit 1 (up to ",
      "Most of the input's values lie beyond its limits: suspect the units of "
      "./air_humidity.txt",
      "the input air_humidity (./air_humidity.txt): the limit lines replaced 147024 values in 72 "
      "steps of the run, 147024 above the upper limit 1"]),
    ("temperature in kelvin", "temperature.txt", data_values(lambda v: v + 273.15), 0,
     ["the input temperature (./temperature.txt): on 2001-09-28 01:00 the limit lines replaced "
      "2042 of the 2042 basin cells' values: 2042 above the upper limit 60 (up to ",
      "suspect the units of ./temperature.txt"]),
    ("a logger's -99 at one precipitation station on 29 Sept", "precipitation.txt",
     station_marker(29, 2, "-99"), 0,
     ["the input precipitation (./precipitation.txt): on 2001-09-29 01:00 the limit lines "
      "replaced ", " below the lower limit 0 (down to -1", ") by 0; the station values beyond "
      "the limits: station 2 (x 608500, y 205300) -1"]),
    ("glacier fractions in percent", "glaciers.asc", glaciers_in_percent, 1524,
     ["[standard_grids], grid GlacierizedCells (./glaciers.asc), row ",
      " (its basin cells hold 0 to 100): GlacierizedCells = ",
      " is outside its range [0, 1] (share of the cell)"]),
    ("zone grid averaged along the border of zones 1 and 2", "zones.asc",
     zones_averaged_on_the_border, 1482,
     ["the code grid [zone_grid] (./zones.asc) holds the value 1.5, which is not a whole number, "
      "in row "]),
    ("[standard_grids] count one higher than its lines", "control.txt", standard_grid_count(1),
     17, ["the section [standard_grids] of ", " counts 21 grids (line ",
          "but its list ends after 20 grid lines, at line ", " \"[variable_grids]\""]),
    ("a grid line after the counted ones in [standard_grids]", "control.txt",
     standard_grid_count(-1), 17,
     ["the section [standard_grids] of ", " counts 19 grids (line ",
      "max_ponding_storage fillcode = 0 readcode = 1\" follows its last grid line"]),
    ("an hour repeated in observed.txt", "observed.txt", observed_hour_repeated, 203,
     ["the observed discharge file observed.txt, line ", ", holds the record of 2001-09-29 "
      "06:00, which does not follow the record of 2001-09-29 06:00 (line "]),
    ("a precipitation search radius of 3000 m", "control.txt",
     replace_text("30000           maximum distance in m\n", "3000 maximum distance in m\n"), 0,
     ["the input precipitation: 515 of the 2042 basin cells lie beyond the search radius of "
      "3000 m of every station of ./precipitation.txt, the first in row ",
      ": in every step they take the lower replacement 0 of the limit lines"]),
]


def grid_cells(path):
    """The header lines and the cells (lists of words) of a text grid."""
    lines = open(path).read().split("\n")
    return lines[:6], [line.split() for line in lines[6:] if line.strip()]


def write_grid(path, header, cells):
    open(path, "w").write("\n".join(header + [" ".join(row) for row in cells]) + "\n")


def lake_code_without_reservoir(d):
    """Two cells beside the lake of reservoir 1 coded 2, a lake that no reservoir has."""
    path = os.path.join(d, "lake_codes.asc")
    header, cells = grid_cells(path)
    r, c = next((r, c) for r, row in enumerate(cells) for c, w in enumerate(row) if w == "1")
    cells[r][c - 1] = cells[r][c - 2] = "2"
    write_grid(path, header, cells)


def negative_bowl(d):
    """The bowl of the lake's cells in max_ponding.asc given as negative depths."""
    lakes = grid_cells(os.path.join(d, "lake_codes.asc"))[1]
    path = os.path.join(d, "max_ponding.asc")
    header, cells = grid_cells(path)
    for r, row in enumerate(lakes):
        for c, w in enumerate(row):
            if w == "1":
                cells[r][c] = "%g" % -abs(float(cells[r][c]))
    write_grid(path, header, cells)


def netcdf_dem(cut, gdal=None):
    """The elevation model as a classic netCDF file dem.nc (time, y, x; y from north to south),
    the last cut bytes cut off (a copy that stopped early). gdal: as GDAL writes a grid instead,
    one variable "Band1" over (y, x) with y from south to north, named in the control file as
    gdal ("dem.nc<Band1>0", or "dem.nc" alone)."""
    def change(d):
        script = (
            "import netCDF4, sys\n"
            "rows = [[float(w) for w in line.split()] for line in open(sys.argv[1]).read()"
            ".split('\\n')[6:] if line.strip()]\n"
            "gdal = sys.argv[3] == '1'\n"
            "f = netCDF4.Dataset(sys.argv[2], 'w', format='NETCDF3_CLASSIC')\n"
            "f.createDimension('y', len(rows)); f.createDimension('x', len(rows[0]))\n"
            "x = f.createVariable('x', 'f8', ('x',)); y = f.createVariable('y', 'f8', ('y',))\n"
            "x[:] = [600125 + 250 * i for i in range(len(rows[0]))]\n"
            "if gdal:\n"
            "    y[:] = [200125 + 250 * i for i in range(len(rows))]\n"
            "    f.createVariable('Band1', 'f4', ('y', 'x'))[:] = rows[::-1]\n"
            "else:\n"
            "    f.createDimension('time', 1)\n"
            "    y[:] = [209875 - 250 * i for i in range(len(rows))]\n"
            "    f.createVariable('dem', 'f4', ('time', 'y', 'x'))[0] = rows\n"
            "f.close()\n")
        subprocess.run(["/usr/bin/python3", "-c", script, os.path.join(d, "dem.asc"),
                        os.path.join(d, "dem.nc"), "1" if gdal else "0"], check=True)
        path = os.path.join(d, "dem.nc")
        data = open(path, "rb").read()
        open(path, "wb").write(data[:len(data) - cut])
        replace_in(os.path.join(d, "control.txt"), "[elevation_model]\n$data//dem.asc",
                   "[elevation_model]\n$data//" + (gdal or "dem.nc"))
    return change


def station_line(index, column, value):
    """Line index of a station file's header (1 altitudes, 2 x, 3 y), station column (1..5)
    set to value."""
    def change(lines):
        words = lines[index].split()
        words[3 + column] = value
        lines[index] = " ".join(words)
    return change


def same_station_twice(lines):
    """Station 5 a copy of station 4: altitude, x and y."""
    for index in (1, 2, 3):
        words = lines[index].split()
        words[8] = words[7]
        lines[index] = " ".join(words)


def coordinates_in_degrees(lines):
    """The stations' x and y written as longitudes and latitudes."""
    for index, base in ((2, 8.0), (3, 47.0)):
        words = lines[index].split()
        lines[index] = " ".join(words[:4] + ["%.4f" % (base + 0.01 * k)
                                             for k in range(len(words) - 4)])


def irrigation_on(table):
    """Irrigation switched on with the "[irrigation_table]" text table (the count and the
    types) and every basin cell of "irrigation_codes" 1 (made from its defaultValue)."""
    def change(d):
        path = os.path.join(d, "control.txt")
        text = open(path).read()
        count = int(re.search(r"\[standard_grids\]\n(\d+)\n", text).group(1))
        replace_in(path, "[standard_grids]\n%d\n" % count,
                   "[standard_grids]\n%d\n$data//irrcodes.asc irrigation_codes fillcode = 0 "
                   "readcode = 0 defaultValue = 1\n" % (count + 1))
        replace_in(path, "[irrigation]\n0       switched off\n60      time step in minutes\n",
                   "[irrigation]\n1       switched on\n60      time step in minutes\n"
                   "irr_gw.stat 1001\nirr_sw.stat 1001\n[irrigation_table]\n" + table)
    return change


def limits_swapped(lines):
    i = lines.index("[temperature]")
    low = next(k for k in range(i, len(lines)) if lines[k].startswith("-60             lower"))
    lines[low] = "60              lower limit of results"
    lines[low + 2] = "-60             upper limit of results"


# Inputs that ran to a changed answer with exit 0, and some that passed for none: a grid
# whose extent misses the basin, a netCDF grid cut short, lake and reservoir inputs, tables out of
# order or range, duplicates, stations out of place and control-file values that cannot be
# meant. Each ends in its set-up naming the file (or section) and the place; a station far
# outside the grid and an observed-discharge file that cannot be opened are WARNINGs; a grid
# one rounding unit off the model's is the model's grid.
CASES += [
    ("leakage grid 200 km off", "kolmation.asc", set_line(2, "xllcorner 800000"), 1481,
     ["the kolmation grid ./kolmation.asc (corner 800000, 200000, cell size 250, 60 x 40 cells) "
      "covers no cell of the basin of the zone grid ./zones.asc (corner 600000, 200000, cell "
      "size 250, 60 x 40 cells): is its corner or cell size wrong?"]),
    ("elevation model of cell size 250.00000000000003", "dem.asc",
     set_line(4, "cellsize 250.00000000000003"), 0, []),
    ("netCDF elevation model cut short by two rows", None, netcdf_dem(2 * 60 * 4), 22,
     ["the netCDF file ./dem.nc is shorter than its header says: it holds ", " bytes, where the "
      "data of its variable \"dem\" end at byte "]),
    ("netCDF elevation model whole", None, netcdf_dem(0), 0, []),
    ("netCDF elevation model as GDAL writes it, its variable named", None,
     netcdf_dem(0, "dem.nc<Band1>0"), 0, []),
    ("netCDF elevation model as GDAL writes it, no variable named", None,
     netcdf_dem(0, "dem.nc"), 26,
     ["the netCDF file \"./dem.nc\" holds no variable named after the file (\"dem\" or "
      "\"demnc\"); its variables: Band1, x, y: name the one to read as ./dem.nc<variable>0"]),
    ("lake code 2 that no reservoir has", None, lake_code_without_reservoir, 224,
     ["the lake_codes grid ./lake_codes.asc holds the code 2 in row ", " (2 basin cells hold "
      "codes of no lake), which no reservoir of [routing_model] has (its lakes: 1)"]),
    ("negative bowl depths on the lake", None, negative_bowl, 1524,
     ["[standard_grids], grid max_ponding_storage (./max_ponding.asc), row ",
      ": max_ponding_storage = -", " is outside its range [0, inf) (m)"]),
    ("lake start volume beyond its bowl", "control.txt", replace_text("V0 = 4e5", "V0 = 4e8"),
     35, ["for reservoir 1: the start volume V0 = 4e+08 m3 is more than the lake's bowl holds ("]),
    ("reservoir rule rows not sorted by volume", "control.txt",
     replace_text("2e5   0.5  1.0\n6e5   30   30", "6e5   30   30\n2e5   0.5  1.0"), 29,
     ["reading [abstraction_rule_reservoir_1], table row 3: its first value 200000 is not above "
      "that of row 2, 600000: the rows must be sorted by their first value, ascending"]),
    ("reservoir rule outflow below 0", "control.txt",
     replace_text("2e5   0.5  1.0", "2e5   -0.5 1.0"), 29,
     ["reading [abstraction_rule_reservoir_1], table row 2, column 2 (an outflow or amount in "
      "m3/s: \"2e5   -0.5 1.0\"): the outflow of a season = -0.5 is outside its range [0, inf)"]),
    ("abstraction share 20 meant as percent", "control.txt",
     replace_text("abstraction_2.txt 0.5 0.2 1.5", "abstraction_2.txt 0.5 20 1.5"), 1524,
     ["[routing_model], abstraction 1 (\"AL 1\"): the share of the excess = 20 is outside its "
      "range [0, 1]"]),
    ("phenology days not ascending", "control.txt",
     replace_text("JulDays = 110 170 250 300;", "JulDays = 110 170 300 250;"), 1524,
     ["[landuse_table], land use 10 (meadow): the fix-point days JulDays = 110 170 300 250 do "
      "not ascend: fix point 4, day 250, follows day 300"]),
    ("land-use code 40 given twice", "control.txt",
     replace_text("41 arable_mulch", "40 arable_mulch"), 29,
     ["[landuse_table]: the land-use code 40 is given twice, by entry 4 (arable_ploughed) and "
      "entry 5 (arable_mulch)"]),
    ("the same station twice in temperature.txt", "temperature.txt", same_station_twice, 49,
     ["the input temperature: the station file ./temperature.txt holds the same station twice: "
      "stations 4 and 5 (columns 8 and 9) stand at x 604500, y 201800, altitude 1533 m"]),
    ("a precipitation station with a digit too many in x", "precipitation.txt",
     station_line(2, 2, "6085000"), 0,
     ["the input precipitation: station 2 (column 6) of ./precipitation.txt at x "
      "6085000, y 205300 lies 5470000 m outside the grid, more than the grid's diagonal of "
      "18028 m"]),
    ("temperature stations in degrees (nearest station)", "temperature.txt",
     coordinates_in_degrees, 1417,
     ["the input temperature: every station of ./temperature.txt lies farther from the grid (x "
      "600000 to 615000, y 200000 to 210000) than the grid's diagonal of 18028 m, the nearest, "
      "station 5 at x 8.04, y 47.04, ", " m: are its coordinates in another system (degrees?)"]),
    ("observed-discharge column beyond the file's", "control.txt",
     replace_text("2       column descriptors\n1 1\n2 2", "2       column descriptors\n1 1\n2 5"),
     203, ["the column descriptor of sub-basin 2 in ", " names column 5 of the observed "
           "discharge file observed.txt, which holds 2 value columns after its date"]),
    ("observed-discharge file misspelt", "control.txt",
     replace_text("observed.txt\n2       column", "observd.txt\n2       column"), 0,
     ["error opening observd.txt (the observed discharge of 2 column descriptors of "]),
    ("latitude 147", "control.txt", replace_text("47.0    latitude", "147.0   latitude"), 1524,
     ["[coordinates]: latitude = 147 is outside its range [-90, 90]"]),
    ("one grid identifier twice in [standard_grids]", "control.txt",
     replace_text("aquifer.asc gw_k_y_1 ", "aquifer.asc gw_k_x_1 "), 17,
     ["the section [standard_grids] lists the grid gw_k_x_1 twice, as grid 10 (file "
      "./aquifer.asc) and as grid 11 (\"./aquifer.asc gw_k_x_1 fillcode = 0 readcode = 0 "
      "defaultValue = 1e-4\"): only the first would be used"]),
    ("irrigation from origin 3", None, irrigation_on("1\n1 sprinkler 3 3 30 5\n"), 29,
     ["[irrigation_table], irrigation type 1 (sprinkler), line ", " \"1 sprinkler 3 3 30 5\", "
      "column 4: the origin 3 is no source of water: it must be 1 (groundwater) or 2 (surface "
      "water)"]),
    ("irrigation method 7", None, irrigation_on("1\n1 sprinkler 7 1 30 5\n"), 29,
     ["[irrigation_table], irrigation type 1 (sprinkler), line ", " \"1 sprinkler 7 1 30 5\", "
      "column 3: the method 7 is no irrigation method: it must be 1 (dated events), 2 (rules in "
      "words), 3 (by suction) or 4 (by the ratio of real to potential evapotranspiration), or 0 "
      "for a type that is not irrigated"]),
    ("irrigation below an evapotranspiration ratio of 60 meant as percent", None,
     irrigation_on("1\n1 sprinkler 4 1 60\n"), 1524,
     ["[irrigation_table], irrigation type 1 (sprinkler), line ", ", column 5: min(ETR/ETP) = "
      "60 is outside its range [0, 1]"]),
    ("temperature limits swapped", "control.txt", limits_swapped, 1524,
     ["[temperature]: the lower limit of results 60 lies above the upper limit -60 (the four "
      "limit lines hold the lower limit, its replacement, the upper limit and its replacement, "
      "in this order)"]),
]


def dem_in_decimetres(lines):
    for i in range(6, len(lines)):
        lines[i] = " ".join(w if float(w) == -9999 else "%g" % (10 * float(w))
                            for w in lines[i].split())


def zones_outside_as_0(lines):
    """The cells outside the basin written as 0 under a header whose nodata value is -9999."""
    for i in range(6, len(lines)):
        lines[i] = " ".join("0" if w == "-9999" else w for w in lines[i].split())


def zone_without_parameters(code):
    """Four cells of sub-basin 2 without a glacier coded code in the zone grid alone: no
    section names that zone."""
    def change(d):
        path = os.path.join(d, "zones.asc")
        header, cells = grid_cells(path)
        glaciers = grid_cells(os.path.join(d, "glacier_codes.asc"))[1]
        changed = 0
        for r in range(len(cells) - 1, -1, -1):
            for c in range(len(cells[r]) - 1, -1, -1):
                if cells[r][c] == "2" and float(glaciers[r][c]) < 0 and changed < 4:
                    cells[r][c] = code
                    changed += 1
        write_grid(path, header, cells)
    return change


def dated_copy_off_the_basin(d):
    """The land-use grid re-read every day from dated copies, the copy of 29 September with its
    corner 200 km east (the basin's land uses would all become nodata in the run)."""
    dated_land_use(d, (28, 29, 30))
    edit_lines(os.path.join(d, "landuse.asc_2001092901"), set_line(2, "xllcorner 800000"))


CASES += [
    ("dated land-use copy 200 km off", None, dated_copy_off_the_basin, 1481,
     ["the landuse1 grid ./landuse.asc_2001092901 (corner 800000, 200000, cell size 250, 60 x 40 "
      "cells) covers no cell of the basin of the zone grid ./zones.asc"]),
]


# Messages that named nothing to fix: each names the section or file, the place and the fault.
CASES += [
    ("an output list naming zone 3", "control.txt",
     replace_text("[output_list]\n2\n1\n2", "[output_list]\n2\n1\n3"), 97,
     ["[output_list]: code 2, 3, is no zone of the zone grid ./zones.asc (its zones: 1, 2)"]),
    ("elevation model in decimetres", "dem.asc", dem_in_decimetres, 1524,
     ["[elevation_model], grid [elevation_model] (./dem.asc), row ",
      "; is the elevation model in another unit (decimetres, centimetres)?: elevation = ",
      " is outside its range [-500, 9000] (m above sea level)"]),
    ("zone grid with 0 outside the basin", "zones.asc", zones_outside_as_0, 1480,
     ["the elevation model ./dem.asc holds no value for ", " (zone 0) (does it cover the basin? "
      "see the warning on its geometry, if any); the zone grid's header gives the nodata value "
      "-9999: do its cells outside the basin hold 0 instead?"]),
    ("zone grid whose header names the nodata value 0", "zones.asc",
     set_line(5, "NODATA_value 0"), 1480,
     ["the elevation model ./dem.asc holds no value for 358 cells of the zone grid ./zones.asc, "
      "the first in row 1, column 1 (zone -9999)", "; the zone grid's header gives the nodata "
      "value 0: do its cells outside the basin hold -9999 instead?"]),
    ("[output_list] 1 with 2 codes", "control.txt",
     replace_text("[output_list]\n2\n1\n2", "[output_list]\n1\n1\n2"), 17,
     ["[output_list] counts 1 sub-basins, but the line \"2\" follows its last code: raise the "
      "count to include it, or remove it"]),
    ("[meteo_data_count] 6 with 5 names", "control.txt",
     replace_text("[meteo_data_count]\n5", "[meteo_data_count]\n6"), 17,
     ["[meteo_data_count] counts 6 meteorological inputs, but [meteo_names] lists 5 before the "
      "section [model_time]: set the count to the number of names"]),
    ("[meteo_data_count] 4 with 5 names", "control.txt",
     replace_text("[meteo_data_count]\n5", "[meteo_data_count]\n4"), 17,
     ["[meteo_data_count] counts 4 meteorological inputs, but [meteo_names] lists \"wind_speed\" "
      "after them: raise the count to include it, or remove the name"]),
    ("[landuse_table] 6 with 5 entries", "control.txt",
     replace_text("[landuse_table]\n5", "[landuse_table]\n6"), 29,
     ["[landuse_table] counts 6 land uses, but its list ends after 5, at the line "
      "\"[soil_table]\": set the count to the number of land uses"]),
    ("a soil value with a decimal comma", "control.txt",
     replace_text("theta_sat = 0.41;", "theta_sat = 0,41;"), 17,
     ["[soil_table], soil type 7 (sandy_loam), key theta_sat: the word \"0,41\" is no number "
      "(the decimal separator is \".\")"]),
    ("a soil value missing", "control.txt", replace_text("alpha = 7.5;", ""), 29,
     ["Soil table code 7 (sandy_loam): some values could not be read (alpha missing)"]),
    ("soil code 5 given twice", "control.txt", replace_text("7 sandy_loam", "5 sandy_loam"), 29,
     ["[soil_table]: the soil code 5 is given twice, by entry 1 (loam) and entry 2 (sandy_loam)"]),
    ("a data folder with a blank in its name", "control.txt",
     replace_text("$set $data = ./\n", "$set $data = ./my data/\n"), 21,
     ["control file control.txt, line ", " \"$set $data = ./my data/\": the value of $data is "
      "\"./my\" (a value ends at the first blank; the words after it are ignored: a path with a "
      "blank in it?)"]),
    ("zone code 0 on four cells", None, zone_without_parameters("0"), 61,
     ["in flow-travel-time grid: the first time zone of subbasin 0 has no cells! (./flow_times.asc "
      "gives none of its cells a travel time within the first step; its times begin in zone ",
      "Is zone 0 of the zone grid meant?)"]),
    ("a zone without soil-model parameters", None, zone_without_parameters("3"), 10,
     ["error reading code[2] for unsatzon_model (the sub-basin code line of [unsatzon_model], "
      "line ", ": after the codes \"1 2\" the word \"sub-basin\" is no code; the line lists "
      "sub-basin codes up to the largest zone code, 3, of the zone grid)"]),
]


def control_edits(*pairs):
    """Replaces each (old, new) pair once in control.txt of the run folder (a change of several
    lines)."""
    def change(d):
        for old, new in pairs:
            replace_in(os.path.join(d, "control.txt"), old, new)
    return change


def made_a_folder(name):
    """The input file name replaced by a folder of that name."""
    def change(d):
        os.remove(os.path.join(d, name))
        os.mkdir(os.path.join(d, name))
    return change


def altitudes_in_feet(lines):
    lines[1] = " ".join(lines[1].split()[:4] + ["%.0f" % (float(w) / 0.3048)
                                                for w in lines[1].split()[4:]])


OUTPUT_HERE = ("DefaultOutputDirectory = out/\n", "DefaultOutputDirectory = ./\n")

# An output written over an input, or two outputs into one file: the set-up ends naming both
# before the file is touched (run_case checks that no input file changed).
CASES += [
    ("grid output named like a station file", None,
     control_edits(OUTPUT_HERE, ("outname = glaciers_end.grd", "outname = temperature.txt")), 1540,
     ["the output ./temperature.txt of the grid GlacierizedCells (write code 3 in its last "
      "digit) would be written over ./temperature.txt, read as input by [temperature]"]),
    ("grid output named like the control file", None,
     control_edits(OUTPUT_HERE, ("outname = glaciers_end.grd", "outname = control.txt")), 1540,
     ["the output ./control.txt of the grid GlacierizedCells (write code 3 in its last digit) "
      "would be written over control.txt, read as input by the control file"]),
    ("statistics named ../control.txt", None,
     control_edits(("temperature.stat 2001", "../control.txt 2001")), 1540,
     ["the output out/../control.txt of the statistic ", " would be written over control.txt, "
      "read as input by the control file; give the output a name of its own"]),
    ("statistics named like an earlier input's station file", None,
     control_edits(("precipitation.stat 4001", "../temperature.txt 4001")), 1540,
     ["the output out/../temperature.txt of the statistic ", " would be written over "
      "./temperature.txt, read as input by [temperature]"]),
    ("statistics named like a later input's station file", None,
     control_edits(("temperature.stat 2001", "../wind_speed.txt 2001")), 1540,
     ["the output out/../wind_speed.txt of the statistic ", " would be written over "
      "./wind_speed.txt, read as input by [wind_speed]"]),
    ("special output named like the observed discharge", None,
     control_edits(("filename = points.txt;", "filename = ../observed.txt;")), 1540,
     ["the output out/../observed.txt of the special output would be written over observed.txt, "
      "read as input by the observed discharge of "]),
    ("interflow statistics named qd.stat", None, control_edits(("qi.stat 4001", "qd.stat 4001")),
     1561, ["the output out/qd.stat of the statistic ", " is the same file as the output "
            "out/qd.stat of the statistic ", "give each output a name of its own"]),
    ("snow melt statistics named like the snow outflow's", None,
     control_edits(("snow_melt.stat 4001", "snow_outflow.stat 4001")), 1561,
     ["the output out/snow_outflow.stat of the statistic ", " is the same file as the output "
      "out/snow_outflow.stat of the statistic "]),
    ("statistics named like the sum grid snowev.sum", None,
     control_edits(("snowev.stat 4001", "snowev.sum 4001")), 1561,
     [" is the same file as the output out/snowev.sum of the statistic "]),
    ("abstraction file named like the reservoir file", None,
     control_edits(("extern abstraction_2.txt", "extern reservoir_1.txt")), 1561,
     ["the output out/reservoir_1.txt of the abstraction 1 is the same file as the output "
      "out/reservoir_1.txt of the reservoir 1"]),
    ("two grids into one file", None,
     control_edits(("snow_melt.grd       the same outflow, in steps with melt only\n0",
                    "snow_outflow.grd\n10")), 1561,
     ["out/snow_outflow.sum of the grid ", " is the same file as the output out/snow_outflow.sum "
      "of the grid "]),
]

# The control cell's point files of the soil and groundwater models, written only by the
# process that holds the cell (row 20, column 30 at 3 processes is not the first's).
SOIL_POINT = ("0 0     no control point\nqbottom.txt", "20 30   control point\nqbottom.txt")
GW_POINT = ("0 0     no control point\ngwcontrol.txt", "20 30   control point\ngwcontrol.txt")
CASES += [
    ("soil point file named like a station file", None,
     control_edits(SOIL_POINT, ("\ntheta.txt\n", "\n../temperature.txt\n")), 1540,
     ["the output out/../temperature.txt of the theta point file of ", " would be written over "
      "./temperature.txt, read as input by [temperature]"]),
    ("two soil point files under one name", None,
     control_edits(SOIL_POINT, ("\nother.txt\n", "\nhhyd.txt\n")), 1561,
     ["the output out/hhyd.txt of the other-data point file of ", " is the same file as the "
      "output out/hhyd.txt of the hydraulic-head point file of "]),
    ("groundwater control-point file named like a statistics file", None,
     control_edits(GW_POINT, ("gwcontrol.txt   control-point", "qd.stat   control-point")), 1561,
     [" is the same file as the output out/qd.stat of the statistic "]),
    ("groundwater control-point file named like the control file", None,
     control_edits(GW_POINT, ("gwcontrol.txt   control-point", "../control.txt   control-point")),
     1540, ["the output out/../control.txt of the control-point file of ", " would be written "
            "over control.txt, read as input by the control file"]),
]


def with_a_tracer(name, ext, *pairs):
    """One tracer (tracer_check.py's table line) of short name name and statistics extension ext,
    with surface water interaction 1 (tracers refuse 2), and each (old, new) pair replaced once
    in control.txt."""
    def change(d):
        import tracer_check
        path = os.path.join(d, "control.txt")
        with open(path) as f:
            text = tracer_check.with_tracers(f.read(), ((name, "non_radioactive non_evaporating"),))
        text = text.replace("statext = sta", "statext = " + ext).replace(
            "2       surface water interaction 2", "1       surface water interaction 1")
        with open(path, "w") as f:
            f.write(text)
        control_edits(*pairs)(d)
    return change


def renamed_input(old, new):
    """The input file old of the run folder renamed new, and named so in control.txt."""
    def change(d):
        os.rename(os.path.join(d, old), os.path.join(d, new))
        replace_in(os.path.join(d, "control.txt"), "$data//" + old, "$data//" + new)
    return change


# The files written under fixed names into the working directory (the notes file, the channels'
# water-level/discharge tables, the lake's level-volume table, the rows' soil work) against
# inputs and outputs.
CASES += [
    ("statistics named like the notes file", None,
     control_edits(("temperature.stat 2001", "../modell_0.log 2001")), 1561,
     ["the output out/../modell_0.log of the statistic ", " is the same file as the output "
      "modell_0.log of the notes file of process 0"]),
    ("a grid read from the notes file", None, renamed_input("kolmation.asc", "modell_0.log"), 1540,
     ["the file ./modell_0.log, read as input by ", ", is the output modell_0.log of the notes "
      "file of process 0; give the output a name of its own"]),
    ("statistics named like a channel's table", None,
     control_edits(("temperature.stat 2001", "../wq_table.001 2001")), 1561,
     ["the output wq_table.001 of the water-level/discharge table of the channel of sub-basin 1 "
      "to the outlet of sub-basin 2 is the same file as the output out/../wq_table.001 of the "
      "statistic "]),
    ("a grid read from the lake's level-volume table", None,
     renamed_input("kolmation.asc", "W_V_Table_01.dat"), 1540,
     ["the output W_V_Table_01.dat of the level-volume table of lake 1 would be written over "
      "./W_V_Table_01.dat, read as input by "]),
    ("a grid read from the rows' soil work", None,
     renamed_input("kolmation.asc", "MpiRowWork.dat"), 1540,
     ["the file ./MpiRowWork.dat, read as input by ", ", is the output MpiRowWork.dat of the "
      "rows' soil work; give the output a name of its own"]),
]

# The tracers' files: the point file of the soil model's control cell (claimed by every
# process) and the budget files written at the run's end, claimed at set-up.
CASES += [
    ("tracer point file named like a station file", None,
     lambda d: (renamed_input("temperature.txt", "tempoint.txt")(d),
                with_a_tracer("tem", "txt", SOIL_POINT)(d)), 1540,
     ["the output ./tempoint.txt of the point file of tracer 1 (tem) of ", " would be written "
      "over ./tempoint.txt, read as input by [temperature]"]),
    ("tracer zones' budget file named like a statistics file", None,
     with_a_tracer("tem", "txt", ("temperature.stat 2001", "temzbudget.txt 2001")), 1561,
     ["the output out/temzbudget.txt of the zones' budget file of tracer 1 (tem) of ", " is the "
      "same file as the output out/temzbudget.txt of the statistic "]),
    ("tracer routing budget file named like a statistics file", None,
     with_a_tracer("tem", "txt", ("temperature.stat 2001", "temrbudget.txt 2001")), 1561,
     ["the output out/temrbudget.txt of the budget file of tracer 1 (tem) of ", " is the same "
      "file as the output out/temrbudget.txt of the statistic "]),
    ("routing water budget file named like a statistics file", None,
     control_edits(("temperature.stat 2001", "h2orbudget.sta 2001")), 1561,
     ["the output out/h2orbudget.sta of the water budget file of ", " is the same file as the "
      "output out/h2orbudget.sta of the statistic "]),
]


# Messages that name the section, the line and the word: a ratio beyond its range, a decimal
# comma and a value short in the soil model's sub-basin rows, an unknown interception method
# (1161, which the shell sees as 137), a spin-up class grid named like the land-use grids.
SPIN_UP = ("[SpinUp]\n0       spin-up off\n0 1     no temperature pre-spin-up, one repetition\n"
           "0       class grids\n")
CASES += [
    ("anisotropy ratio 1.5", "control.txt",
     replace_text("1               anisotropy ratio", "1.5             anisotropy ratio"), 54,
     [", [temperature]: anisotropy ratio = 1.5 is outside its range (0, 1]"]),
    ("soil sub-basin value with a decimal comma", "control.txt",
     replace_text("0.2 0.2 drainage density", "0,2 0.2 drainage density"), 10,
     ["error reading channel network density[1] for unsatzon_model (in [unsatzon_model], line ",
      " \"0,2 0.2 drainage density of the interflow\": the word \"0,2\" is not a number (the "
      "decimal separator is \".\")): the row holds 2 values, one for each code of the "
      "sub-basin code line, before its comment"]),
    ("soil sub-basin row a value short", "control.txt",
     replace_text("10 10   kelsqd", "10      kelsqd"), 10,
     ["error reading kelsqd[2] for unsatzon_model (in [unsatzon_model], line ",
      ": the word \"kelsqd:\" is not a number): the row holds 2 values"]),
    ("interception method 5", "control.txt",
     replace_text("2       method: bucket", "5       method: bucket"), 1161,
     ["[interception_model], line ", " \"5       method: bucket, evaporation from the potential "
      "interception evaporation\": method 5 is not supported in interception model"]),
    ("spin-up class grid named landuse", None,
     control_edits((SPIN_UP, "[SpinUp]\n1       spin-up on\n0 1\n1       class grids\n"
                             "landuse 1 linear\n")), 33,
     ["[SpinUp], line ", " \"landuse 1 linear\": the class grid landuse is no grid of the model "
      "(its grids named so: landuse1"]),
]


def extern_inflow(name, *pairs):
    """An "extern" inflow of the outlet of sub-basin 2 read from the file name (a copy of
    observed.txt), with the (old, new) pairs of control_edits."""
    def change(d):
        shutil.copy(os.path.join(d, "observed.txt"), os.path.join(d, name))
        control_edits(("AL 1 = extern abstraction_2.txt 0.5 0.2 1.5 m3/s",
                       "AL 1 = extern abstraction_2.txt 0.5 0.2 1.5 m3/s\nZL 1 = extern %s 0 1 "
                       "= 0.01 = 0.01 = 5 = 10 = 1 = 25 = 15 = 0.01 = 10 = 100" % name),
                      *pairs)(d)
    return change


def hard_link(input_name, output):
    """The output file output of the run folder made beforehand as a hard link of the input
    input_name."""
    def change(d):
        os.makedirs(os.path.dirname(os.path.join(d, output)), exist_ok=True)
        os.link(os.path.join(d, input_name), os.path.join(d, output))
    return change


# The routing's inputs named like an output (claimed before any file is written: the grids'
# notes, the statistics, the channel and lake tables), and an output that is a hard link of an
# input.
INFLOW = "read as input by the inflow ZL 1 (extern) of routing_model"
CASES += [
    ("extern inflow named like a channel's table", None, extern_inflow("wq_table.001"), 1540,
     ["the output wq_table.001 of the water-level/discharge table of the channel of sub-basin 1 "
      "to the outlet of sub-basin 2 would be written over wq_table.001, " + INFLOW]),
    ("extern inflow named like the lake's level-volume table", None,
     extern_inflow("W_V_Table_01.dat"), 1540,
     ["the output W_V_Table_01.dat of the level-volume table of lake 1 would be written over "
      "W_V_Table_01.dat, " + INFLOW]),
    ("extern inflow named like the notes file", None, extern_inflow("modell_0.log"), 1540,
     ["the file modell_0.log, " + INFLOW + ", is the output modell_0.log of the notes file of "
      "process 0"]),
    ("extern inflow named like a statistics file", None,
     extern_inflow("inflow.txt", ("temperature.stat 2001", "../inflow.txt 2001")), 1540,
     ["the output out/../inflow.txt of the statistic ", " would be written over inflow.txt, " +
      INFLOW]),
    ("observed discharge named like the notes file", None,
     lambda d: (os.rename(os.path.join(d, "observed.txt"), os.path.join(d, "modell_0.log")),
                control_edits(("observed.txt\n2       column", "modell_0.log\n2       column"))(d)),
     1540, ["the file modell_0.log, read as input by the observed discharge of routing_model, is "
            "the output modell_0.log of the notes file of process 0"]),
    ("a statistics file that is a hard link of a station file", None,
     hard_link("temperature.txt", "out/etr.stat"), 1540,
     ["the output out/etr.stat of the statistic ", " would be written over ./temperature.txt, "
      "read as input by [temperature]"]),
]

def coupled(writes=(), stats=(), reads=(), inform="from_talvo.sem"):
    """The example coupled to an external model with the letter M (one wait, at the first step,
    for the semaphore file to_talvo.sem, which is there): grids (file, grid, write code) and
    statistics (file, entity, write code) written for it at the run's end, and the inform file."""
    def change(d):
        text = ("\n[ExternalCoupling]\n1        coupled\nto_talvo.sem   semaphore file\n"
                "50       wait interval in ms\nM        coupling letter\n"
                "60       external time step in minutes\n")
        for entries, what in ((reads, "read"), (writes, "write"), (stats, "statistics")):
            text += "%d        external %s entries\n" % (len(entries), what)
            text += "".join(" ".join(str(v) for v in e) + "\n" for e in entries)
        text += "%s   inform file\nCommand=Continue;   inform content\n" % inform
        with open(os.path.join(d, "control.txt"), "a") as f:
            f.write(text)
        with open(os.path.join(d, "to_talvo.sem"), "w") as f:
            f.write("Command=Continue;\n")
    return change


# The files written for an external model: claimed at set-up like the model's own outputs (the
# dated copies of a "SumTotal_D" grid when written). The semaphore file the run waits for is an
# input of it: a file the run writes under that name would be taken for the external model's.
CASES += [
    ("coupling grid over a grid input", None,
     coupled(writes=[("../kolmation.asc", "kolmation", "Now")]), 1540,
     ["the output out/../kolmation.asc of the grid kolmation written for the external model "
      "(Now) ([ExternalCoupling]) would be written over ./kolmation.asc, read as input by "]),
    ("coupling statistics over a station file", None,
     coupled(stats=[("wind_speed.txt", "temperature", "Sum")]), 1540,
     ["the file ./wind_speed.txt, read as input by [wind_speed], is the output wind_speed.txt of "
      "the statistic temperature written for the external model (Sum) ([ExternalCoupling])"]),
    ("coupling grid named like a statistics file", None,
     coupled(writes=[("temperature.stat", "kolmation", "Mean")]), 1561,
     [" is the same file as the output out/temperature.stat of the grid kolmation written for "
      "the external model (Mean) ([ExternalCoupling])"]),
    ("coupling grid and statistics under one name", None,
     coupled(writes=[("k.asc", "kolmation", "Now")], stats=[("out/k.asc", "temperature", "Now")]),
     1561,
     ["the output out/k.asc of the statistic temperature written for the external model (Now) "
      "([ExternalCoupling]) is the same file as the output out/k.asc of the grid kolmation "
      "written for the external model (Now) ([ExternalCoupling])"]),
    ("coupling inform file named like the semaphore file", None,
     coupled(inform="to_talvo.sem"), 1540,
     ["the output to_talvo.sem of the semaphore file written to inform the external model "
      "([ExternalCoupling]) would be written over to_talvo.sem, read as input by the external "
      "model's semaphore file ([ExternalCoupling])"]),
    ("coupling inform file named like the control file", None,
     coupled(inform="control.txt"), 1540,
     ["the output control.txt of the semaphore file written to inform the external model "
      "([ExternalCoupling]) would be written over control.txt, read as input by the control "
      "file"]),
    ("coupling grid's dated copy over a grid input", None,
     lambda d: (renamed_input("kolmation.asc", "SumTotal_EndOf_Day_2001_09_30_k.asc")(d),
                coupled(writes=[("../k.asc", "kolmation", "SumTotal_D")])(d)), 1540,
     ["the output out/../SumTotal_EndOf_Day_2001_09_30_k.asc of a dated copy of the grid "
      "kolmation written for the external model (SumTotal_D) ([ExternalCoupling]) would be "
      "written over ./SumTotal_EndOf_Day_2001_09_30_k.asc, read as input by "]),
]

# The diagnostics file, created at the program's start: an output of its name, and a file of its
# name that an earlier run did not write (an input), which it would replace.
CASES += [
    ("statistics named like the diagnostics file", None,
     control_edits(("temperature.stat 2001", "../Talvo_Diag.xml 2001")), 1561,
     ["the output out/../Talvo_Diag.xml of the statistic ", " is the same file as the output "
      "Talvo_Diag.xml of the diagnostics file"]),
    ("a station file named like the diagnostics file", None,
     renamed_input("temperature.txt", "Talvo_Diag.xml"), 1540,
     ["FATAL: the diagnostics file Talvo_Diag.xml would be written over a file of that name that "
      "is no diagnostics file (an input?): give the diagnostics file a name of its own "
      "(-diagfile:<file>)"]),
]

# A file to read that is a directory ends the set-up at once naming it (the control file hung).
CASES += [
    ("control file a directory", None, made_a_folder("control.txt"), 1562,
     ["the control file control.txt (argument 1) is a directory, not a file"]),
    ("elevation model a directory", None, made_a_folder("dem.asc"), 1562,
     ["the grid file ./dem.asc (read for ", ") is a directory, not a file"]),
    ("station file a directory", None, made_a_folder("temperature.txt"), 1562,
     ["the station file ./temperature.txt of [temperature] is a directory, not a file"]),
]

# A line of a keyed section that holds no key, a switch with another value than 0 or 1, and a
# directory that the file names cannot be put into: each named with its line.
CASES += [
    ("DefaultOutputDir misspelt", "control.txt",
     replace_text("DefaultOutputDirectory = out/", "DefaultOutputDir = out/"), 1563,
     ["error in control file control.txt.intern, [output_interval], line 8 "
      "\"DefaultOutputDir = out/\": no key of the section (its keys: "
      "WriteAsciiGrids, WriteDoubleGrids, WriteNetcdfGrids, InitialStateDirectory, "
      "DefaultOutputDirectory, timestep; the key lines end at the first empty line)"]),
    ("WriteAsciiGrids = yes", "control.txt",
     replace_text("WriteAsciiGrids = 1", "WriteAsciiGrids = yes"), 1563,
     ["control.txt.intern, [output_interval], line 7 \"WriteAsciiGrids = yes\": the switch WriteAsciiGrids takes 0 "
      "or 1, not \"yes\""]),
    ("solver key misspelt", "control.txt",
     replace_text("max_iterations = 100", "max_iteration = 100"), 1563,
     ["[unsatzon_tuning]: the line \"max_iteration = 100\" holds no key of the section (its "
      "keys: max_error, max_iterations; the section ends at the first empty line)"]),
    ("output directory without its slash", "control.txt",
     replace_text("DefaultOutputDirectory = out/", "DefaultOutputDirectory = out"), 1563,
     ["\"DefaultOutputDirectory = out\": DefaultOutputDirectory = out: a directory ends with "
      "\"/\" (out/)"]),
    ("output directory with a blank", "control.txt",
     replace_text("DefaultOutputDirectory = out/", "DefaultOutputDirectory = my out/"), 1563,
     ["DefaultOutputDirectory = my is followed by \"out/\": a directory name holds no blank"]),
]

# Keys misspelt in the other keyed lines: a grid line, a reservoir's rule section, a special
# output entity and the evapotranspiration's closing key line.
CASES += [
    ("grid key outname misspelt", "control.txt",
     replace_text("outname = glaciers_end.grd", "outnam = glaciers_end.grd"), 1563,
     ["[standard_grids], grid ", "\"outnam\" is no key of a grid line (its keys: fillcode, "
      "readcode, defaultValue, writecode, outname, statfile, statcode, periodicity, "
      "persistent)"]),
    ("rule key stop_hour misspelt", "control.txt",
     replace_text("stop_hour = 23 20", "stophour = 23 20"), 1563,
     ["error in control file, [abstraction_rule_reservoir_1]: the line \"stophour = 23 20\" "
      "holds no key of the section (its keys after the table's rows: TargetCap, WeekDays, "
      "start_hour, stop_hour, TableIndex;"]),
    ("rule key TargetCap with letters behind it", "control.txt",
     replace_text("TargetCap = 50 50", "TargetCapp = 6 6"), 1563,
     ["error in control file, [abstraction_rule_reservoir_1]: the line \"TargetCapp = 6 6\" "
      "holds no key of the section"]),
    ("special output key Xcoords misspelt", "control.txt",
     replace_text("Xcoords = 614000 605875", "Xcoord = 614000 605875"), 1563,
     ["Error in section [special_output]: \"Xcoord\" is no key of an entity (its keys: ID, "
      "Symbol, Xcoords, Ycoords, Level)"]),
    ("HamonCorrectionOpenWater misspelt", "control.txt",
     replace_text("no cloudiness statistics\n",
                  "no cloudiness statistics\nHamonCorrectionOpenwater = 0.7\n"), 1563,
     ["[evapotranspiration], the line \"HamonCorrectionOpenwater = 0.7\" after the cloudiness "
      "statistics: no key of the section (its key there: HamonCorrectionOpenWater)"]),
]

# A key line below the empty line that ends a section's key lines (it was ignored, its default
# taken), a tuning value that is no whole word (read up to the comma), and a misspelt optional
# key of a reservoir's entry (its default sub-step taken).
CASES += [
    ("output directory below an empty line", "control.txt",
     replace_text("WriteAsciiGrids = 1\n", "WriteAsciiGrids = 1\n\n"), 1563,
     ["error in control file control.txt.intern, [output_interval], line ",
      " \"DefaultOutputDirectory = out/\": a key line after the empty line that ends the "
      "section's key lines, which would be ignored (remove the empty line above it)"]),
    ("solver iterations below an empty line", "control.txt",
     replace_text("max_error = 1e-5\nmax_iterations = 100",
                  "max_error = 1e-5\n\nmax_iterations = 20"), 1563,
     ["error in control file, [unsatzon_tuning], line ", " \"max_iterations = 20\": a key line "
      "after the empty line that ends the section's key lines"]),
    ("rule hours below an empty line", "control.txt",
     replace_text("WeekDays = 1234567 12345\n", "WeekDays = 1234567 12345\n\n"), 1563,
     ["error in control file, [abstraction_rule_reservoir_1], line ", " \"start_hour = 0 6\": a "
      "key line after the empty line that ends the section's key lines"]),
    ("evapotranspiration's closing key below an empty line", "control.txt",
     replace_text("no cloudiness statistics\n",
                  "no cloudiness statistics\n\nHamonCorrectionOpenWater = 0.7\n"), 1563,
     ["[evapotranspiration], line ", " \"HamonCorrectionOpenWater = 0.7\": a key line after the "
      "empty line that ends the section's key lines"]),
    ("solver tolerance with a decimal comma", "control.txt",
     replace_text("max_error = 1e-5", "max_error = 1,5e-5"), 17,
     ["error in control file, [unsatzon_tuning]: the value of max_error is no number in the "
      "line \"max_error = 1,5e-5\""]),
    ("reservoir key dTmin misspelt", "control.txt", replace_text("dTmin = 600", "dTmn = 600"),
     1563, ["error in control file, [routing_model], the entry of reservoir 1: \"dTmn\" is no "
            "key of a reservoir (its keys: file, V0, C0, dTmin, UseRunningAvg)"]),
]

CASES += [
    ("elevation model with a byte-order mark", "dem.asc",
     lambda lines: lines.__setitem__(0, "\ufeff" + lines[0]), 22,
     ["for ./dem.asc (it begins with a UTF-8 byte-order mark before its text: save the text grid "
      "without one)"]),
]

def flow_time_huge(lines):
    """One basin cell of the flow-time grid (zone grid row 20, the outlet's) at 1e308 s."""
    words = lines[6 + 19].split()
    words[56] = "1e308"
    lines[6 + 19] = " ".join(words)


CASES += [
    ("a flow time of 1e308 s", "flow_times.asc", flow_time_huge, 6,
     ["the flow-travel-time grid ./flow_times.asc gives a cell of sub-basin ", " a travel time of "
      "at least 1e+09 steps of 60 minutes, beyond 1e+06 steps: are its values in seconds, or is "
      "a nodata value in it that its header does not name?"]),
]

def two_digit_years(lines):
    for i in range(5, len(lines)):
        if lines[i].startswith("2001 "):
            lines[i] = "01 " + lines[i][5:]


def daily_records(lines):
    lines[5:] = [line for line in lines[5:] if line.split()[3:4] == ["24"]]


CASES += [
    ("two-digit years in temperature.txt", "temperature.txt", two_digit_years, 51,
     ["file ./temperature.txt does not contain the date ", "(its records run from 1901-01-01 "
      "01:00 to ", ", one every 60 minutes; their years have two digits, read as 19xx: write the "
      "years with four digits)"]),
    ("date heads Year Month Day Hour in temperature.txt", "temperature.txt",
     lambda lines: [lines.__setitem__(i, lines[i].replace("YY MM DD HH", "Year Month Day Hour"))
                    for i in range(1, 5)], 49,
     ["error reading the header of the station file ./temperature.txt, line 2: its first four "
      "words \"Year Month Day Hour\" are no date heads, which are written with the letters Y, M, "
      "D and H alone (\"YY MM DD HH\", then \"mm\" for a minute column)"]),
    ("one midnight written 00 in temperature.txt", "temperature.txt",
     lambda lines: lines.__setitem__(data_row(lines, 29, 24), lines[data_row(lines, 29, 24)]
                                     .replace("2001 09 29 24 ", "2001 09 30 00 ", 1)), 52,
     [", writes midnight as hour 0 (2001-09-30 00:00), where line ", " writes it as hour 24: one "
      "form for the whole file"]),
    ("a row of zeros in temperature.txt", "temperature.txt",
     lambda lines: lines.__setitem__(data_row(lines, 29, 10), " ".join(
         ["0"] * len(lines[data_row(lines, 29, 10)].split()))), 1415,
     ["the station file ./temperature.txt, line ", ", holds a row dated 0 0 0, which ends its "
      "records (an end mark), after the record of 2001-09-29 09:00 (line "]),
    ("daily temperature.txt among hourly files", "temperature.txt", daily_records, 51,
     ["file ./temperature.txt does not contain the date ", ", one every 1440 minutes; the model "
      "steps by 60 minutes (the time step of [radiation_correction], as [output_interval] gives "
      "no \"timestep =\"), and every input holds one record per step)"]),
    ("daily precipitation.txt among hourly files", "precipitation.txt", daily_records, 51,
     ["file ./precipitation.txt does not contain the date ", ", one every 1440 minutes; the "
      "model steps by 60 minutes (the record interval of ./temperature.txt, the first input's "
      "file), and every input holds one record per step)"]),
]

def fifty_minute_steps(d):
    """Every model step 50 minutes (the key forms of the model time), the station files given
    one record every 50 minutes from the model's start on (a minute column; each record the
    values of its hour), the observed discharge left hourly."""
    path = os.path.join(d, "control.txt")
    text = open(path).read()
    text = text.replace("DefaultOutputDirectory = out/\n",
                        "DefaultOutputDirectory = out/\ntimestep = 50\n", 1)
    text = re.sub(r"\[model_time\]\n(?:.*\n){8}",
                  "[model_time]\nstartminute = 0\nstarthour = 1\nstartday = 28\nstartmonth = 9\n"
                  "startyear = 2001\nendminute = 0\nendhour = 24\nendday = 30\nendmonth = 9\n"
                  "endyear = 2001\n\n", text, count=1)
    open(path, "w").write(text.replace("60      time step in minutes",
                                       "50      time step in minutes"))
    for name in ("air_humidity.txt", "global_radiation.txt", "precipitation.txt",
                 "temperature.txt", "wind_speed.txt"):
        lines = open(os.path.join(d, name)).read().split("\n")
        rows = {tuple(int(w) for w in line.split()[:4]): line.split()[4:]
                for line in lines[5:] if line.strip()}
        out = lines[:1] + [" ".join(h.split()[:4] + ["mm"] + h.split()[4:]) for h in lines[1:5]]
        for k in range(-60, 60 * 24 * 3 // 50 + 2):
            t = datetime.datetime(2001, 9, 28, 1) + datetime.timedelta(minutes=50 * k)
            day, hour = (t - datetime.timedelta(days=1), 24) if t.hour == 0 and t.minute == 0 \
                else (t, t.hour)
            values = rows.get((day.year, day.month, day.day, max(hour, 1)))
            if values:
                out.append("%d %02d %02d %02d %02d %s" % (day.year, day.month, day.day, hour,
                                                          t.minute, " ".join(values)))
        open(os.path.join(d, name), "w").write("\n".join(out) + "\n")


def decimal_comma_in_column_31(lines):
    """The elevation model's row 20, column 31 written with a decimal comma."""
    words = lines[6 + 19].split()
    words[30] += ",5"
    lines[6 + 19] = " ".join(words)


# A message names the file, the place and the fault as it is.
CASES += [
    ("50-minute steps with an hourly observed file", None, fifty_minute_steps, 203,
     ["the observed discharge file observed.txt, line ", ", holds the record of 2001-09-28 02:00, "
      "which lies between the model's steps of 50 minutes from 2001-09-28 01:00 (it comes 60 "
      "minutes after the record before it: the file holds records at another interval than the "
      "model's time step of 50 minutes)"]),
    ("OL 1 before TG 1", "control.txt",
     lambda lines: lines.insert(lines.index("TG 1 = 43.875 = 1.0"), lines.pop(next(
         i for i, line in enumerate(lines) if line.startswith("OL 1 = ")))), 41,
     ["[routing_model]: the routing descriptions begin with the line \"OL 1 = 0.5 = 2.0 = 8 = "
      "30 = 1.0 = 30 = 15 = 0.01 = 6000 = 43.875\", which names no outlet (\"TG <code>\")"]),
    ("decimal comma in column 31 of the elevation model", "dem.asc", decimal_comma_in_column_31,
     22, ["error reading ascii grid ./dem.asc in ASCII-Format in row 20, col 31: not a number"]),
]

# Station altitudes against the elevation model, a symbol set twice, one file for two inputs.
def layered_snow(*pairs):
    """The layered snow model switched on (example_check.py), with each (old, new) pair replaced
    once."""
    def change(d):
        path = os.path.join(d, "control.txt")
        with open(path) as f:
            text = ex.layered_snow_control(f.read())
        with open(path, "w") as f:
            f.write(text)
        control_edits(*pairs)(d)
    return change


# A key misspelt inside a block of a table (or a key of another method): the block's reader
# looks each key up by name, and would take the default of a key it does not find. The rules of
# an irrigation type are read by their words alike.
LANDUSE_KEYS = ("(its keys: method, RootDist, TReduWet, useInternalParameters, LimitReduWet, "
                "ETPHamonFactor, HReduDry, ")
CASES += [
    ("land-use key SoilTillage misspelt", "control.txt",
     replace_text("SoilTillage = 95 265; SR_ResidCovrg = 0 0", "SoilTilage = 95 265; "
                  "SR_ResidCovrg = 0 0"), 1563,
     ["error in control file, [landuse_table], land use 40 (arable_ploughed), line ",
      " \"    SoilTilage = 95 265; SR_ResidCovrg = 0 0 0 0; }\": \"SoilTilage\" is no key of a "
      "block of method VariableDayCount " + LANDUSE_KEYS, "SoilTillage, SR_cultivation, "]),
    ("land-use key of another phenology", "control.txt",
     replace_text("10 meadow method = VariableDayCount {",
                  "10 meadow method = VariableDayCount { F* = 200;"), 1563,
     ["[landuse_table], land use 10 (meadow), line ", ": \"F*\" is no key of a block of method "
      "VariableDayCount " + LANDUSE_KEYS]),
    ("soil key GrainSizeDist misspelt", "control.txt",
     replace_text("Par_n = 1.89; GrainSizeDist =", "Par_n = 1.89; GrainSizeDistr ="), 1563,
     ["error in control file, [soil_table], soil type 7 (sandy_loam), line ", " \"    Par_n = "
      "1.89; GrainSizeDistr = 0.65 0.25 0.10 0 0 0 0; }\": \"GrainSizeDistr\" is no key of a "
      "block of MultipleHorizons (its keys: method, layers, thickness, ksat, "]),
    ("soil block item without its =", "control.txt",
     replace_text("Par_n = 1.89; GrainSizeDist =", "Par_n = 1.89; MacroCapacity 5; "
                  "GrainSizeDist ="), 1563,
     ["[soil_table], soil type 7 (sandy_loam), line ", ": the item \"MacroCapacity 5\" holds no "
      "\"key = value\" of a block of MultipleHorizons"]),
    ("snow type key DryDensity misspelt", None,
     layered_snow(("DryDensity = 200;", "DryDensty = 200;")), 1563,
     ["error in control file, [LayeredSnowProperties], snow type 1 (fresh), line ",
      ": \"DryDensty\" is no key of a block of MultipleHorizons"]),
    ("irrigation rules with a second schedule misspelt", None,
     irrigation_on("1\n1 sprinkler 2 1 30 5 starting from 9 28 with 5 mm 2 times every 1 days; "
                   "strating from 9 30 with 5 mm 1 times every 1 days\n"), 1563,
     ["[irrigation_table], irrigation type 1 (sprinkler), line ", ", the rules \"starting from "
      "9 28 with 5 mm 2 times every 1 days; strating from 9 30 with 5 mm 1 times every 1 "
      "days\": \"strating\" is no word of a schedule (its words: starting from, with, mm, to, "
      "times, every, day, days, and numbers)"]),
    ("irrigation schedule without its start", None,
     irrigation_on("1\n1 sprinkler 2 1 30 5 starting from 9 28 with 5 mm 2 times every 1 days; "
                   "from 9 30 with 5 mm 1 times every 1 days\n"), 29,
     ["the schedule \"from 9 30 with 5 mm 1 times every 1 days\" does not begin with "
      "\"starting from\""]),
]

CASES += [
    ("station altitudes in feet", "temperature.txt", altitudes_in_feet, 0,
     ["the input temperature: station 1 (column 5) of ./temperature.txt at x 614000, "
      "y 205100 has the altitude 1722 m, where the elevation model gives its cell 525 m (more "
      "than 500 m apart: an altitude in another unit, feet say, or of another station?)",
      "station 4 (column 8) of ./temperature.txt at x 604500, y 201800 has the altitude 5030 m, "
      "where the elevation model gives its cell 1510 m"]),
    ("station beside the basin 1000 m above its highest cell", "temperature.txt",
     lambda lines: (station_line(2, 5, "616000")(lines), station_line(1, 5, "3312")(lines)), 0,
     ["the input temperature: station 5 (column 9) of ./temperature.txt at x 616000, y 208900 "
      "has the altitude 3312 m, outside the elevations of the basin's cells, 515 to 2312 m (more "
      "than 500 m apart: an altitude in another unit, feet say, or of another station?)"]),
    ("station altitude of 15000 m", "temperature.txt",
     lambda lines: lines.__setitem__(1, lines[1].replace(" 1533 ", " 15000 ")), 49,
     ["the input temperature: station 4 (column 8) of ./temperature.txt at x 604500, y 201800 "
      "has the altitude 15000 m, beyond the elevations of the Earth's land (-500 to 9000 m); "
      "the elevation model's basin cells lie at 515 to 2312 m"]),
    ("$data set twice", "control.txt",
     replace_text("$set $data = ./\n", "$set $data = ./\n$set $data = ./other/\n"), 1564,
     ["error in control file control.txt, line 11 \"$set $data = ./other/\": the symbol $data "
      "is set a second time (first in line 10, value ./); a symbol has one value for the whole "
      "file"]),
    ("wind speed read from the humidity file", "control.txt",
     replace_text("$data//wind_speed.txt", "$data//air_humidity.txt"), 0,
     ["the station file ./air_humidity.txt of [wind_speed] is read by [air_humidity] "
      "too: one file for two inputs"]),
]


def run(bindir, d):
    env = dict(os.environ, OMP_NUM_THREADS="2", OMP_WAIT_POLICY="passive")
    p = subprocess.run([os.path.join(os.path.abspath(bindir), "talvovzo64"), "control.txt"],
                       cwd=d, env=env, stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                       timeout=300)
    return p.returncode, p.stdout.decode("utf-8", "replace")


def statistics(d):
    return [open(os.path.join(d, "out", name)).read()
            for name in ("temperature.stat", "precipitation.stat")]


def input_files(d, names=None):
    """The bytes of the files of the run folder (its inputs before a run), by name."""
    files = {}
    for f in (names if names is not None else os.listdir(d)):
        try:
            files[f] = open(os.path.join(d, f), "rb").read()
        except OSError:
            pass
    return files


def run_case(bindir, case):
    """Runs the example with the mistake of a case of CASES: the exit status, the console and
    the statistics written (None when there are none)."""
    name, target, change, code, texts = case
    with tempfile.TemporaryDirectory() as d:
        ex.make_run_folder(d, (28, 9), (30, 9))
        if target is None:
            change(d)  # a change of several files
        else:
            for t in (target if isinstance(target, tuple) else (target,)):
                edit_lines(os.path.join(d, t), change)
        inputs = input_files(d)
        # The external model's semaphore file (coupled()) is deleted after the wait by design.
        inputs.pop("to_talvo.sem", None)
        got, out = run(bindir, d)
        changed = [f for f, data in inputs.items() if input_files(d, [f]).get(f) != data]
        if changed:
            out += "\nINPUT FILES CHANGED: " + " ".join(changed)
        try:
            written = statistics(d)
        except OSError:
            written = None
    return got, out, written


def check_cases(results, reference):
    """The checks of the cases of CASES on their results (run_case)."""
    for (name, target, change, code, texts), (got, out, written) in zip(CASES, results):
        if code is None:
            # Not fatal by itself: announced; the run may still fail later on the codes.
            check(got != 0 or written != reference, "%s: not the unchanged results" % name, out)
        elif code == 0:
            # The run goes on and says what it did.
            check(got == 0 and "reached end of simulation sucessfully" in out,
                  "%s: exit 0 (got %d)" % (name, got), out)
        else:
            check(got == status(code), "%s: exit %d (got %d)" % (name, status(code), got), out)
            check("reached end of simulation sucessfully" not in out,
                  "%s: no successful end" % name, out)
        for text in texts:
            check(text in out, "%s: the console holds %r" % (name, text), out)
        check("INPUT FILES CHANGED" not in out, "%s: no input file changed" % name, out)
        print("%s: exit %d" % (name, got))


def dated_land_use(d, days):
    """The land-use grid re-read at 1 h of every day (periodicity 1 D 1) from the dated copies
    landuse.asc_200109<day>01 of the given days (the same grid: the results do not change)."""
    path = os.path.join(d, "control.txt")
    line = "$data//landuse.asc landuse fillcode = 0 readcode = 1"
    replace_in(path, line, line + " periodicity = 1 D 1")
    for day in days:
        shutil.copy(os.path.join(d, "landuse.asc"), os.path.join(d, "landuse.asc_200109%02d01" % day))


# The launches of the failing-run check: the threaded program and OpenMPI at 1 and 2 processes.
LAUNCHES = (("threaded", None), ("1 process", 1), ("2 processes", 2))
# Files a run writes one line per step (reservoir, abstraction, special output).
PER_STEP_FILES = ("reservoir_1.txt", "abstraction_2.txt", "points.txt")


def launch(bindir, d, processes, options=(), mpich=False):
    """Runs control.txt in d (with options behind it): the threaded program (processes None),
    talvompi64 under mpirun.openmpi or (mpich) talvompich64 under mpiexec.mpich."""
    env = dict(os.environ, OMP_NUM_THREADS="2", OMP_WAIT_POLICY="passive",
               OMPI_ALLOW_RUN_AS_ROOT="1", OMPI_ALLOW_RUN_AS_ROOT_CONFIRM="1")
    bindir = os.path.abspath(bindir)
    if processes is None:
        cmd = [os.path.join(bindir, "talvovzo64")]
    elif mpich:
        cmd = ["mpiexec.mpich", "-n", str(processes), os.path.join(bindir, "talvompich64")]
    else:
        cmd = ["mpirun.openmpi", "--oversubscribe", "-np", str(processes),
               os.path.join(bindir, "talvompi64")]
    p = subprocess.run(cmd + ["control.txt"] + list(options), cwd=d, env=env,
                       stdout=subprocess.PIPE, stderr=subprocess.STDOUT, timeout=600)
    return p.returncode, p.stdout.decode("utf-8", "replace")


def observed_gap_is_missing(bindir):
    """Six hours missing from observed.txt (29 September 06 to 11): the efficiencies of
    routing.stat (summed from the first step) are those of the run in which these hours are
    written as missing values (-9999), not those of a series slid by six hours."""
    outputs = []
    for what in ("deleted", "written as missing"):
        with tempfile.TemporaryDirectory() as d:
            ex.make_run_folder(d, (28, 9), (30, 9))
            replace_in(os.path.join(d, "control.txt"),
                       "744     steps before the efficiency sums start",
                       "0       steps before the efficiency sums start")
            path = os.path.join(d, "observed.txt")
            with open(path) as f:
                lines = f.read().split("\n")
            for hour in range(11, 5, -1):
                i = observed_row(lines, 29, hour)
                if what == "deleted":
                    del lines[i]
                else:
                    lines[i] = " ".join(lines[i].split()[:4] + ["-9999", "-9999"])
            with open(path, "w") as f:
                f.write("\n".join(lines))
            code, out = run(bindir, d)
            check(code == 0, "observed.txt with six hours %s: exit 0 (got %d)" % (what, code), out)
            outputs.append(open(os.path.join(d, "out", "routing.stat")).read())
    check(outputs[0] == outputs[1], "six hours deleted from observed.txt: routing.stat as with "
          "the hours written as missing values")
    print("observed.txt with six hours deleted: %s" % ("as missing" if outputs[0] == outputs[1]
                                                        else "differs"))


def failing_run_keeps_its_steps(bindir):
    """A run that fails in a step keeps what its complete steps computed and leaves an earlier
    state alone, threaded and at 1 and 2 processes: the example runs 28 to 30 September with
    the land-use grid re-read every day from dated copies and writes its state into out/; the
    same run in the same folder then fails in its first step of 30 September (that day's copy
    missing: exit 21 after 48 steps). Every statistic and every per-step file holds its lines
    of 28 and 29 September, equal to the first run's; every other file of the first run (the
    state file, the state grids and stacks, every grid) is byte-identical afterwards; the
    console names the last complete step."""
    for launched, processes in LAUNCHES:
        if processes is not None and not (
                os.path.exists(os.path.join(bindir, "talvompi64")) and
                shutil.which("mpirun.openmpi")):
            print("%s: skipped (no talvompi64 or mpirun.openmpi)" % launched)
            continue
        with tempfile.TemporaryDirectory() as d:
            ex.make_run_folder(d, (28, 9), (30, 9))
            dated_land_use(d, (28, 29, 30))
            code, out = launch(bindir, d, processes)
            check(code == 0, "%s: the dated land-use grids of every day: exit 0 (got %d)"
                  % (launched, code), out)
            folder = os.path.join(d, "out")
            earlier = {}
            for name in os.listdir(folder):
                with open(os.path.join(folder, name), "rb") as f:
                    earlier[name] = f.read()
            os.remove(os.path.join(d, "landuse.asc_2001093001"))
            code, out = launch(bindir, d, processes)
            what = "%s, the land-use grid of 30 September missing" % launched
            check(code == status(21) and "reached end of simulation sucessfully" not in out,
                  "%s: exit %d (got %d)" % (what, status(21), code), out)
            check("the last complete step was 2001-09-29 24:00 (48 steps)" in out,
                  "%s: the console names the last complete step" % what, out)
            bad = []
            kept_files = sorted(n for n in earlier if n.endswith(".stat")) + list(PER_STEP_FILES)
            for name in kept_files:
                path = os.path.join(folder, name)
                kept = open(path).read().split("\n") if os.path.exists(path) else []
                whole = earlier.get(name, b"").decode().split("\n")
                # The header and the lines of 28 and 29 September (hourly or daily; the per-step
                # files write the month without its blank), not the efficiency block that ends
                # routing.stat.
                complete = [line for line in whole if re.match(r"2001\t ?9\t(28|29)\t", line)]
                header = 3 if name.endswith(".stat") else whole.index(complete[0]) if complete else 0
                if not complete or kept != whole[:header] + complete + [""]:
                    bad.append(name)
            check(len(kept_files) > 30 and not bad,
                  "%s: the %d statistics and per-step files hold their lines of 28 and 29 "
                  "September of the first run (differ: %s)" % (what, len(kept_files), bad), out)
            logs = r"(modell_\d+\.log|MPIRegions_\d+|T_Lower_Boundary_Condition_\d+)$"
            touched = []
            for name, data in sorted(earlier.items()):
                if name in kept_files or re.match(logs, name):
                    continue
                path = os.path.join(folder, name)
                if not os.path.exists(path) or open(path, "rb").read() != data:
                    touched.append(name)
            states = [n for n in earlier if re.match(r"soil_state_\d+$", n)]
            check(states and "theta" in earlier and not touched,
                  "%s: the earlier state (%s, theta and %d other files) byte-identical "
                  "(changed: %s)" % (what, " ".join(sorted(states)), len(earlier) - 2,
                                     touched), out)
            print("%s: exit %d" % (what, code))


def spin_up_failure_keeps_both_passes(bindir):
    """A run that fails in the second pass of a spin-up keeps the lines of both passes: the
    example 28 to 30 September run twice ([SpinUp] on, two repetitions), the dated land-use copy
    of 30 September removed as soon as the second pass begins (it ends with 21 after 120 steps).
    Every statistic and per-step file holds the lines of the whole first pass and those of 28
    and 29 September of the second, equal to the run with every copy."""
    spin_up = ("[SpinUp]\n0       spin-up off\n0 1     no temperature pre-spin-up, one repetition\n"
               "0       class grids\n",
               "[SpinUp]\n1       spin-up on\n0 2     no temperature pre-spin-up, two repetitions\n"
               "1       class grid (response units by soil type)\nsoil_types 1 lin\n")
    env = dict(os.environ, OMP_NUM_THREADS="2", OMP_WAIT_POLICY="passive")
    exe = os.path.join(os.path.abspath(bindir), "talvovzo64")
    with tempfile.TemporaryDirectory() as full, tempfile.TemporaryDirectory() as cut:
        for d in (full, cut):
            ex.make_run_folder(d, (28, 9), (30, 9))
            dated_land_use(d, (28, 29, 30))
            replace_in(os.path.join(d, "control.txt"), *spin_up)
        code, out = run(bindir, full)
        check(code == 0, "spin-up, every copy: exit 0 (got %d)" % code, out)
        p = subprocess.Popen([exe, "control.txt"], cwd=cut, env=env, stdin=subprocess.DEVNULL,
                             stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
        lines = []
        for raw in p.stdout:
            lines.append(raw.decode("utf-8", "replace"))
            if "starting again now (repetition 2 of 2)" in lines[-1]:
                os.remove(os.path.join(cut, "landuse.asc_2001093001"))
        code = p.wait(300)
        out = "".join(lines)
        what = "spin-up, the copy of 30 September removed in the second pass"
        check(code == status(21), "%s: exit %d (got %d)" % (what, status(21), code), out)
        check("the last complete step was 2001-09-29 24:00 (120 steps)" in out,
              "%s: the console names the last complete step" % what, out)
        names = sorted(n for n in os.listdir(os.path.join(full, "out")) if n.endswith(".stat"))
        bad = []
        for name in names + list(PER_STEP_FILES):
            path = os.path.join(cut, "out", name)
            kept = open(path).read().split("\n") if os.path.exists(path) else []
            whole = open(os.path.join(full, "out", name)).read().split("\n")
            data = [line for line in whole if re.match(r"2001\t ?9\t(28|29|30)\t", line)]
            first, second = data[:len(data) // 2], data[len(data) // 2:]
            complete = first + [line for line in second if not re.match(r"2001\t ?9\t30\t", line)]
            header = 3 if name.endswith(".stat") else whole.index(data[0]) if data else 0
            if len(first) != len(second) or not first or kept != whole[:header] + complete + [""]:
                bad.append(name)
        check(len(names) > 30 and not bad, "%s: the %d statistics and the per-step files hold "
              "the first pass and 28 and 29 September of the second (differ: %s)"
              % (what, len(names), bad), out)
        print("%s: exit %d" % (what, code))


def descendants(pid):
    """The process ids below pid (children, their children, ...)."""
    found = []
    for word in subprocess.run(["pgrep", "-P", str(pid)], stdout=subprocess.PIPE).stdout.split():
        found += [int(word)] + descendants(int(word))
    return found


def follow_output(p):
    """Reads p's output on a thread of its own: the lines read so far, an event set once the
    initialization has ended (or the output ended), and the thread."""
    lines = []
    started = threading.Event()

    def read():
        for raw in p.stdout:
            lines.append(raw.decode("utf-8", "replace"))
            if "end of initialization reached" in lines[-1]:
                started.set()
        started.set()

    reader = threading.Thread(target=read)
    reader.start()
    return lines, started, reader


def launchers_return_99(bindir):
    """A stop by signal under the launchers (two processes, the launcher's standard input a pipe
    left open, as from a script): SIGINT or SIGTERM to the processes ends every launcher with
    99. mpiexec.mpich hands the first process a pipe, which does not answer the Ctrl-C menu (the
    menu used to wait on it for good, or read its end as an answer)."""
    rows = [("mpiexec.mpich", "talvompich64", signal.SIGINT, True),
            ("mpiexec.mpich", "talvompich64", signal.SIGTERM, True),
            ("mpirun.openmpi", "talvompi64", signal.SIGINT, True)]
    env = dict(os.environ, OMP_NUM_THREADS="1", OMP_WAIT_POLICY="passive",
               OMPI_ALLOW_RUN_AS_ROOT="1", OMPI_ALLOW_RUN_AS_ROOT_CONFIRM="1")
    for launcher, program, sig, to_processes in rows:
        exe = os.path.join(os.path.abspath(bindir), program)
        what = "%s, %s to %s" % (launcher, signal.Signals(sig).name,
                                 "the processes" if to_processes else "the launcher")
        if not (os.path.exists(exe) and shutil.which(launcher)):
            print("%s: skipped (no %s)" % (what, program))
            continue
        with tempfile.TemporaryDirectory() as d:
            ex.make_run_folder(d, (1, 9), (30, 9))
            cmd = [launcher] + (["--oversubscribe"] if "openmpi" in launcher else [])
            p = subprocess.Popen(cmd + ["-np", "2", exe, "control.txt"], cwd=d, env=env,
                                 stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                 stderr=subprocess.STDOUT)
            lines, started, reader = follow_output(p)
            started.wait(300)
            time.sleep(1.0)  # into the time loop
            targets = ([k for k in descendants(p.pid)
                        if open("/proc/%d/comm" % k).read().strip() == program[:15]]
                       if to_processes else [p.pid])
            for target in targets:
                os.kill(target, sig)
            try:
                p.wait(300)
            except subprocess.TimeoutExpired:
                # A process waiting for a menu answer on the pipe never ends by itself.
                for k in descendants(p.pid) + [p.pid]:
                    try:
                        os.kill(k, signal.SIGKILL)
                    except ProcessLookupError:
                        pass
                p.wait()
            reader.join()
            p.stdin.close()
            out = "".join(lines)
            check(p.returncode == 99 and "exitcode 99" in out,
                  "%s: exit 99 (got %d)" % (what, p.returncode), out)
            print("%s: exit %d" % (what, p.returncode))


# ---- State values a restart reads: a damaged state ends the restart naming file, place, value ----

def state_pair():
    """The restart pair of the README (examples/basin/restart_1.txt, then restart_2.txt) over 5
    and 6 September, every grid and stack written as text so that a value can be changed."""
    sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__))))
    import restart_processes_check as rp  # noqa: E402  (the pair cut to days)
    binary = "WriteAsciiGrids = 0\nWriteDoubleGrids = 1\n"
    text = "WriteAsciiGrids = 1\nWriteDoubleGrids = 1\n"
    return (rp, rp.control("restart_1.txt", 5, 5).replace(binary, text),
            rp.control("restart_2.txt", 6, 6).replace(binary, text))


def state_line(label, field, value):
    """The state file's first line holding label with its field-th number (from 0) set."""
    def change(lines):
        i = next(i for i, line in enumerate(lines) if label in line)
        words = lines[i].split(" ")
        words[field] = value
        lines[i] = " ".join(words)
        return "line %d" % (i + 1)
    return change


def state_line_deleted(label):
    def change(lines):
        i = next(i for i, line in enumerate(lines) if label in line)
        del lines[i]
        return ""
    return change


def after_line(label, field, value):
    """The line after the state file's first line holding label, its field-th number set."""
    def change(lines):
        i = next(i for i, line in enumerate(lines) if label in line) + 1
        words = lines[i].split(" ")
        words[field] = value
        lines[i] = " ".join(words)
        return "line %d" % (i + 1)
    return change


def grid_cell(value):
    """A text grid's first cell in the basin (not nodata) set to value: "row r, column c"."""
    def change(lines):
        nodata = lines[5].split()[1]
        for r, line in enumerate(lines[6:], 1):
            words = line.split()
            for c, w in enumerate(words, 1):
                if float(w) != float(nodata):
                    words[c - 1] = value
                    lines[6 + r - 1] = " ".join(words)
                    return "row %d, column %d" % (r, c)
        raise AssertionError("no basin cell")
    return change


def stack_cell(value):
    """A text stack's first cell in the basin, its level 1 set to value: "row r, column c,
    layer 1" (12 header lines, then per cell its levels 0..n, row by row)."""
    def change(lines):
        levels = int(float(lines[11].split()[1])) + 1
        ncols = int(float(lines[0].split()[1]))
        for k, line in enumerate(lines[12:]):
            if line.strip() and float(line) != -9999 and k % levels == 0:
                lines[12 + k + 1] = value
                cell = k // levels
                return "row %d, column %d, layer 1" % (cell // ncols + 1, cell % ncols + 1)
        raise AssertionError("no basin cell")
    return change


def truncated(lines):
    del lines[len(lines) // 2:]
    return ""


# (what, the state file changed, its change (returns the place it names), the code, the texts the
# console holds: "{place}" stands for the place the change returns).
STATE_CASES = [
    ("interflow storage QIi 1e300", "soil_state_0", state_line("(QIi[0][1])", 0, "1e300"), 1533,
     ["the interflow storage QIi of sub-basin 1 = 1.0000000000000001e+300 lies outside 0 .. "
      "1000000 ({place} of the storage content file ", "soil_state_0)"]),
    ("negative flow-time-zone content", "soil_state_0", state_line("(zoneFZT_QD", 1, "-5"), 1533,
     ["the direct runoff in transit (zoneFZT_QD) of zone 1 of sub-basin 1 = -5 lies outside 0 .. ",
      "({place} of the storage content file "]),
    ("flow-time-zone content 1e300", "soil_state_0", state_line("(zoneFZT_QI", 1, "1e300"), 1533,
     ["the interflow in transit (zoneFZT_QI) of zone 1 of sub-basin 1 = 1.0000000000000001e+300 "
      "lies outside 0 .. ", "({place} of the storage content file "]),
    ("negative channel value", "soil_state_0", after_line("(tracer/flow index", 0, "-5"), 1533,
     ["the translation buffer of routing channel 1 of routing subbasin 2 = -5 lies outside 0 .. "
      "1000000 ({place} of the storage content file "]),
    ("channel flow 1e300", "soil_state_0", state_line("Qaus[subchannel 1]", 0, "1e300"), 1533,
     ["the outflow of sub-channel 1 of routing channel 1 of routing subbasin 2 = "
      "1.0000000000000001e+300 lies outside 0 .. 1000000 ({place} of the storage content file "]),
    ("sunshine memory 1e300", "soil_state_0", after_line("(rows of SSDTemp)", 3, "1e300"), 1533,
     ["the sunshine memory SSDTemp of row 1, column 28 in section [evapotranspiration_model] = "
      "1.0000000000000001e+300 lies outside 0 .. ", "({place} of the storage content file "]),
    ("QDd line deleted", "soil_state_0", state_line_deleted("(QDd[0][1])"), 71,
     ["error in storage file content reading ", " of the storage content file ",
      "soil_state_0:\nvalue in actual control is:"]),
    ("snow_solid.grd -50", "snow_solid.grd", grid_cell("-50"), 1533,
     ["the snow's water snowstorage_solid (mm) = -50 lies outside 0 .. 1000000 ({place} of the "
      "state grid snow_solid.grd)"]),
    ("snow_solid.grd 1e300", "snow_solid.grd", grid_cell("1e300"), 1533,
     ["the snow's water snowstorage_solid (mm) = 1.0000000000000001e+300 lies outside 0 .. "
      "1000000 ({place} of the state grid snow_solid.grd)"]),
    ("is.grd -5", "is.grd", grid_cell("-5"), 1533,
     ["the interception storage (mm) = -5 lies outside 0 .. 1000000 ({place} of the state grid "
      "is.grd)"]),
    ("pond -100", "pond", grid_cell("-100"), 1533,
     ["the ponding water (mm) = -100 lies outside 0 .. 1000000 ({place} of the state grid pond)"]),
    ("soiltemp 1e300", "soiltemp", stack_cell("1e300"), 1533,
     ["the soil temperature = 1.0000000000000001e+300 lies outside -90 .. 100 ({place} of the "
      "state stack soiltemp)"]),
    ("theta stack cut short", "theta", truncated, 22,
     ["error reading ascii stack ", "theta at row "]),
]


def state_values_are_checked(bindir):
    """Each row of STATE_CASES: the pair's second half from a state with that one value changed
    ends with the row's code, naming the file, the place and the value. Then the pair in netCDF:
    the second half that would write its albedo over the "albedo.grd.nc" it reads by the name
    "albedo.grd" ends with 1540 before the file is touched."""
    _, first, second = state_pair()
    with tempfile.TemporaryDirectory() as work:
        stations = h.station_files(work)
        source = os.path.join(work, "first")
        h.lay_out(source, stations, speed_file=True)
        code, out = h.outcome(bindir, source, "restart_1.txt", first)
        check(code == 0, "the restart pair's first half: exit 0 (got %s)" % code, out)
        if code != 0:
            return
        d = os.path.join(work, "second")
        h.lay_out(d, stations, speed_file=True)
        h.state_files(source, d)
        code, out = h.outcome(bindir, d, "restart_2.txt", second)
        check(code == 0, "the restart pair's second half from the unchanged state: exit 0 (got "
              "%s)" % code, out)
        for name, target, change, code, texts in STATE_CASES:
            d = os.path.join(work, re.sub(r"\W+", "_", name))
            h.lay_out(d, stations, speed_file=True)
            h.state_files(source, d)
            path = os.path.join(d, target)
            with open(path) as f:
                lines = f.read().split("\n")
            place = change(lines)
            with open(path, "w") as f:
                f.write("\n".join(lines))
            got, out = h.outcome(bindir, d, "restart_2.txt", second)
            check(got == status(code), "%s: exit %d (got %s)" % (name, status(code), got), out)
            for text in texts:
                text = text.replace("{place}", place)
                check(text in out, "%s: the console holds %r" % (name, text), out)
            print("%s: exit %s" % (name, got))
        # Written as netCDF ("albedo.grd.nc"), read by the plain name: a second half that
        # would write its albedo at the end over the one it reads ends before it is touched.
        netcdf = "WriteAsciiGrids = 1\nWriteNetcdfGrids = 1\n"
        source = os.path.join(work, "first_netcdf")
        h.lay_out(source, stations, speed_file=True)
        code, out = h.outcome(bindir, source, "restart_1.txt",
                             first.replace("WriteAsciiGrids = 1\nWriteDoubleGrids = 1\n", netcdf))
        check(code == 0 and os.path.exists(os.path.join(source, "albedo.grd.nc")),
              "the first half writing netCDF: exit 0, albedo.grd.nc written (got %s)" % code, out)
        d = os.path.join(work, "albedo_over_netcdf")
        h.lay_out(d, stations, speed_file=True)
        h.state_files(source, d)
        before = open(os.path.join(d, "albedo.grd.nc"), "rb").read()
        over = second.replace("WriteAsciiGrids = 1\nWriteDoubleGrids = 1\n", netcdf).replace(
            "albedo.grd albedo fillcode = 0 readcode = 1 writecode = 3",
            "albedo.grd albedo fillcode = 0 readcode = 1 writecode = 3 outname = ../albedo.grd")
        got, out = h.outcome(bindir, d, "restart_2.txt", over)
        check(got == status(1540) and "albedo.grd.nc, read as input by defaults" in out and
              open(os.path.join(d, "albedo.grd.nc"), "rb").read() == before,
              "the albedo written as netCDF over the one read: exit %d naming albedo.grd.nc, the "
              "file untouched (got %s)" % (status(1540), got), out)
        print("albedo written over its netCDF input: exit %s" % got)


def command_line_mistakes(bindir):
    """A misspelt option after the control file ends the program before any run (it was run as
    a second control file after a whole run), and a diagnostics file named like the control file
    ends it before the control file is touched."""
    program = os.path.join(os.path.abspath(bindir), "talvovzo64")
    for args, code, text in (
            (["control.txt", "-diaglevel=DEBUG"], 1565,
             "the argument 2, \"-diaglevel=DEBUG\", is no option of the program (its options: "
             "-diaglevel:<level>, "),
            (["-diagfile:control.txt", "control.txt"], 1540,
             "FATAL: the diagnostics file control.txt would be written over the control file "
             "control.txt: give it a name of its own (-diagfile:<file>)")):
        with tempfile.TemporaryDirectory() as d:
            ex.make_run_folder(d, (28, 9), (30, 9))
            before = input_files(d)
            p = subprocess.run([program] + args, cwd=d, stdout=subprocess.PIPE,
                               stderr=subprocess.STDOUT, timeout=300,
                               env=dict(os.environ, OMP_NUM_THREADS="2"))
            out = p.stdout.decode("utf-8", "replace")
            name = " ".join(args)
            check(p.returncode == status(code), "%s: exit %d (got %d)" % (name, status(code),
                                                                         p.returncode), out)
            check(text in out, "%s: the console holds %r" % (name, text), out)
            check(not os.path.exists(os.path.join(d, "out", "temperature.stat")),
                  "%s: no run" % name, out)
            check(input_files(d, list(before)) == before, "%s: no input file changed" % name, out)
            print("%s: exit %d" % (name, p.returncode))


# Statistics for the external model named like a station file (the first process claims both).
COUPLED_OVER_STATION = coupled(stats=[("wind_speed.txt", "temperature", "Sum")])
COUPLED_OVER_STATION_TEXT = ("the file ./wind_speed.txt, read as input by [wind_speed], is the "
                             "output wind_speed.txt of the statistic temperature written for the "
                             "external model")


def output_over_input_at_three_processes(bindir):
    """An output named like an input at three processes under OpenMPI: a statistics file
    (written by the first process) and the soil model's point file of a control cell that
    another process holds, named like a station file; the file of the partition's owner grid
    that the distributed programs write, as the elevation model's file or as a statistics file;
    statistics written for an external model named like a station file (under both MPIs).
    Every process ends with 1540 (1561 for two outputs) and the input stays as it was."""
    if not (os.path.exists(os.path.join(bindir, "talvompi64")) and shutil.which("mpirun.openmpi")):
        print("outputs over an input at 3 processes: skipped (no talvompi64)")
        return
    for name, change, code, text in [
            ("statistics over a station file at 3 processes",
             control_edits(("temperature.stat 2001", "../wind_speed.txt 2001")), 1540,
             "would be written over ./wind_speed.txt, read as input by [wind_speed]"),
            ("soil point file over a station file at 3 processes",
             control_edits(SOIL_POINT, ("\ntheta.txt\n", "\n../temperature.txt\n")), 1540,
             "would be written over ./temperature.txt, read as input by [temperature]"),
            ("tracer point file over a station file at 3 processes",
             lambda d: (renamed_input("temperature.txt", "tempoint.txt")(d),
                        with_a_tracer("tem", "txt", SOIL_POINT)(d)), 1540,
             "the output ./tempoint.txt of the point file of tracer 1 (tem) of "),
            ("the elevation model read from the partition grid's file at 3 processes",
             lambda d: (renamed_input("dem.asc", "MPIRegions_0")(d),
                        control_edits(OUTPUT_HERE)(d)), 1540,
             "the output ./MPIRegions_0 of the partition grid of the processes would be written "
             "over ./MPIRegions_0, read as input by "),
            ("a grid of [standard_grids] read from the partition grid's file at 3 processes",
             renamed_input("kolmation.asc", "out/MPIRegions_0"), 1540,
             "the file ./out/MPIRegions_0, read as input by "),
            ("statistics named like the partition grid's file at 3 processes",
             control_edits(("temperature.stat 2001", "MPIRegions_0 2001")), 1561,
             "the output out/MPIRegions_0 of the statistic "),
            # The second process's state file, written at the run's end.
            ("statistics named like the state file of the second process at 3 processes",
             control_edits(("temperature.stat 2001", "soil_state_1 2001")), 1561,
             "the output out/soil_state_1 of the state file is the same file as the output "
             "out/soil_state_1 of the statistic "),
            ("statistics named like the state file of the third process at 3 processes of MPICH",
             control_edits(("temperature.stat 2001", "soil_state_2 2001")), 1561,
             "the output out/soil_state_2 of the state file is the same file as the output "
             "out/soil_state_2 of the statistic "),
            ("coupling statistics over a station file at 3 processes", COUPLED_OVER_STATION,
             1540, COUPLED_OVER_STATION_TEXT),
            ("coupling statistics over a station file at 3 processes of MPICH",
             COUPLED_OVER_STATION, 1540, COUPLED_OVER_STATION_TEXT)]:
        mpich = name.endswith("of MPICH")
        if mpich and not (os.path.exists(os.path.join(bindir, "talvompich64")) and
                          shutil.which("mpiexec.mpich")):
            print("%s: skipped (no talvompich64)" % name)
            continue
        with tempfile.TemporaryDirectory() as d:
            ex.make_run_folder(d, (28, 9), (30, 9))
            change(d)
            before = input_files(d)
            before.update(input_files(d, ["out/MPIRegions_0"]))  # an input in the output folder
            got, out = launch(bindir, d, 3, mpich=mpich)
            check(got == status(code), "%s: exit %d (got %d)" % (name, status(code), got), out)
            check(text in out, "%s: the console names both" % name, out)
            if name.startswith("statistics named like the state file"):
                check(all("FATAL: process %d: %s" % (p, text) in out for p in (1, 2)),
                      "%s: every process ends with the message" % name, out)
            check(input_files(d, list(before)) == before, "%s: no input file changed" % name,
                  out)
            print("%s: exit %d" % (name, got))


# A soil dump file that the third of three processes writes in the first day of the snowy window
# with the layered snow model and "-dumpmode:3" (equal speed weights, as example_check.py runs it).
THIRD_PROCESS_DUMP = "MPI_2_heat(0)_dump_row_2_col_38_substep_1_2001022412.dmp"


def dump_over_input_at_three_processes(bindir):
    """A dump file of -dumpmode written by the third process, named like a grid input (read by
    the first process alone: 1540) or like a statistics file (written by the first process:
    1561): the run ends naming both, and the input or statistics file stays unwritten by the
    dump."""
    if not (os.path.exists(os.path.join(bindir, "talvompi64")) and shutil.which("mpirun.openmpi")):
        print("dump file over an input at 3 processes: skipped (no talvompi64)")
        return
    for name, change, code, text in [
            ("dump file over a grid input at 3 processes",
             renamed_input("kolmation.asc", THIRD_PROCESS_DUMP), 1540,
             "the output %s of a soil dump file would be written over ./%s, read as input by "
             % (THIRD_PROCESS_DUMP, THIRD_PROCESS_DUMP)),
            ("dump file named like a statistics file at 3 processes",
             control_edits(("temperature.stat 2001", "../%s 2001" % THIRD_PROCESS_DUMP)), 1561,
             "the output %s of a soil dump file is the same file as the output out/../%s of the "
             "statistic " % (THIRD_PROCESS_DUMP, THIRD_PROCESS_DUMP))]:
        with tempfile.TemporaryDirectory() as d:
            ex.make_run_folder(d, (24, 2), (24, 2), layered_snow=True)
            with open(os.path.join(d, "MpiSpeedFactor.dat"), "w") as f:
                f.write("1\n")
            change(d)
            before = input_files(d)
            got, out = launch(bindir, d, 3, ["-dumpmode:3"])
            check(got == status(code), "%s: exit %d (got %d)" % (name, status(code), got), out)
            check(text in out, "%s: the console names both" % name, out)
            check(input_files(d, list(before)) == before, "%s: no input file changed" % name,
                  out)
            if code == 1561:
                # The statistics file keeps what the first process wrote into it.
                written = open(os.path.join(d, THIRD_PROCESS_DUMP), "rb").read()
                check(written.startswith(b"YY\tMM\tDD\tHH"),
                      "%s: the statistics file is no dump" % name, out)
            print("%s: exit %d" % (name, got))


def coupling_exchange_file(bindir):
    """A grid written for the external model under the name of the grid it reads from it (a
    file the two take turns on): read at the wait and deleted (rename code 0), written back at
    the run's end; the run ends with 0."""
    with tempfile.TemporaryDirectory() as d:
        ex.make_run_folder(d, (28, 9), (30, 9))
        shutil.copy(os.path.join(d, "kolmation.asc"), os.path.join(d, "ext.asc"))
        coupled(reads=[("ext.asc", "kolmation", 0, 0)],
                writes=[("../ext.asc", "kolmation", "Now")])(d)
        got, out = run(bindir, d)
        check(got == 0 and os.path.exists(os.path.join(d, "ext.asc")) and
              os.path.exists(os.path.join(d, "from_talvo.sem_Done")) and
              not os.path.exists(os.path.join(d, "to_talvo.sem")),
              "a grid written back for the external model under the name it reads: exit 0, the "
              "grid and the inform files written, the semaphore file deleted (got %d)" % got, out)
        print("coupling exchange file: exit %d" % got)


def main():
    global CASES
    ap = argparse.ArgumentParser()
    ap.add_argument("--bindir", required=True)
    ap.add_argument("--only", help="runs only the cases of the table whose names match this "
                    "pattern, and none of the other checks (a quick check of a few cases)")
    a = ap.parse_args()
    if a.only:
        CASES = [c for c in CASES if re.search(a.only, c[0])]
    # The cases of CASES run three at a time beside the runs below (most end in their set-up, a
    # process of one busy thread); their checks come last, in the order of the table.
    pool = concurrent.futures.ThreadPoolExecutor(3)
    cases = [pool.submit(run_case, a.bindir, case) for case in CASES]
    with tempfile.TemporaryDirectory() as d:
        ex.make_run_folder(d, (28, 9), (30, 9))
        code, out = run(a.bindir, d)
        check(code == 0, "the unchanged example runs (exit %d)" % code, out)
        reference = statistics(d)
    if a.only:
        check_cases([case.result() for case in cases], reference)
        pool.shutdown()
        print("%d failed" % len(FAILURES))
        sys.exit(1 if FAILURES else 0)

    # Irrigation switched on (a one-type table, an "irrigation_codes" grid): without the soil
    # model, which provides "Max_Pumping" and the soil-moisture grids, the set-up ends with 33
    # naming it; with the soil model but no channel routing to take the water from, with 60;
    # with both the run irrigates to its end.
    with tempfile.TemporaryDirectory() as d:
        ex.make_run_folder(d, (28, 9), (30, 9))
        text = open(os.path.join(d, "control.txt")).read()
        soil_on = "[unsatzon_model]\n1" in text
        routing_on = "[routing_model]\n1" in text
        irrigation_on("1\n1 sprinkler 3 1 30 5\n")(d)
        got, out = run(a.bindir, d)
        if soil_on and routing_on:
            # Both there: the example irrigates (a suction type from groundwater) to its end.
            check(got == 0, "irrigation on: exit 0 (got %d)" % got, out)
            check(os.path.exists(os.path.join(d, "out", "irr_gw.stat")),
                  "irrigation on: its groundwater statistic written", out)
        else:
            code, text = ((60, "if irrigation is modelled, also routing has to be modelled!")
                          if soil_on else (33, "Max_Pumping"))
            check(got == status(code), "irrigation on: exit %d (got %d)" % (status(code), got),
                  out)
            check(text in out, "irrigation on: the console holds %r" % text, out)
        print("irrigation on: exit %d" % got)

    # A misspelt optional section: the run goes on with the same results and one warning.
    with tempfile.TemporaryDirectory() as d:
        ex.make_run_folder(d, (28, 9), (30, 9))
        replace_in(os.path.join(d, "control.txt"), "[SpinUp]", "[Spinup]")
        got, out = run(a.bindir, d)
        check(got == 0, "[Spinup]: exit 0 (got %d)" % got, out)
        check(statistics(d) == reference, "[Spinup]: the same statistics")
        xml = open(os.path.join(d, "Talvo_Diag.xml")).read()
        check(re.search(r'<line level="2" description= "sections of the control file '
                        r'control.txt that no part of the model read \(misspelt\?\): '
                        r'\[Spinup\]"', xml), "[Spinup]: one WARNING naming the section", xml)
        print("[Spinup]: exit %d" % got)
    # --help prints the usage and opens no file.
    with tempfile.TemporaryDirectory() as d:
        p = subprocess.run([os.path.join(os.path.abspath(a.bindir), "talvovzo64"), "--help"],
                           cwd=d, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, timeout=60)
        out = p.stdout.decode("utf-8", "replace")
        check(p.returncode == 0, "--help: exit 0 (got %d)" % p.returncode, out)
        check("usage: talvovz" in out and "error opening" not in out,
              "--help: the usage, no control file opened", out)
        print("--help: exit %d" % p.returncode)

    # A batch job (standard input no terminal) stopped by SIGTERM or SIGINT ends the step in
    # progress, writes the state file and every buffered statistic, and exits with 99.
    for sig in (signal.SIGTERM, signal.SIGINT):
        name = signal.Signals(sig).name
        with tempfile.TemporaryDirectory() as d:
            ex.make_run_folder(d, (1, 9), (30, 9))
            env = dict(os.environ, OMP_NUM_THREADS="2", OMP_WAIT_POLICY="passive")
            p = subprocess.Popen([os.path.join(os.path.abspath(a.bindir), "talvovzo64"),
                                  "control.txt"], cwd=d, env=env, stdin=subprocess.DEVNULL,
                                 stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
            lines, started, reader = follow_output(p)
            started.wait(120)
            time.sleep(1.0)  # into the time loop
            p.send_signal(sig)
            p.wait(300)
            reader.join()
            out = "".join(lines)
            check(p.returncode == 99, "%s: exit 99 (got %d)" % (name, p.returncode), out)
            check("reached end of simulation sucessfully" in out,
                  "%s: the run ends orderly" % name, out)
            rows = open(os.path.join(d, "out", "temperature.stat")).read().split("\n")
            data = [r for r in rows[3:] if r.strip()]
            check(0 < len(data) < 30 * 24, "%s: the statistics up to the end written (%d rows)"
                  % (name, len(data)), out)
            check(os.path.exists(os.path.join(d, "out", "soil_state_0")),
                  "%s: the state file written" % name, out)
            print("%s: exit %d after %d steps" % (name, p.returncode, len(data)))

    command_line_mistakes(a.bindir)
    output_over_input_at_three_processes(a.bindir)
    dump_over_input_at_three_processes(a.bindir)
    coupling_exchange_file(a.bindir)
    failing_run_keeps_its_steps(a.bindir)
    spin_up_failure_keeps_both_passes(a.bindir)
    launchers_return_99(a.bindir)
    observed_gap_is_missing(a.bindir)
    state_values_are_checked(a.bindir)

    check_cases([case.result() for case in cases], reference)
    pool.shutdown()
    print("%d failed" % len(FAILURES))
    sys.exit(1 if FAILURES else 0)


if __name__ == "__main__":
    main()
