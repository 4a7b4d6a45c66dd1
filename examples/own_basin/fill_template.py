#!/usr/bin/python3
"""Fills examples/own_basin/template.txt for a basin whose grids examples/own_basin/derive.sh
made: the sub-basin codes, the centre's latitude and longitude, the period and its steps, the
observed discharge's columns and the river network of network.txt.

    fill_template.py <template> <network.txt> <control file> --lat <deg> --lon <deg>
                     --start <YYYY-MM-DD> --end <YYYY-MM-DD> [--step hourly|daily]
                     [--columns <code>,<code>,...] [--first-step] [--glaciers]
                     [--lake <code>] [--groundwater] [--irrigation river|groundwater]
                     [--tracer <name> <mg/l>]... [--lake-c0 <mg/l>[,<mg/l>...]]

The period is the whole days from --start to --end (both included; any number of years), in
hourly steps (the first step ends at 01:00 of the first day) or daily steps (one per day; the
station files then hold one record per day marked at its end, "2003 01 01 24"). --columns names
the sub-basin whose outlet each column of observed.txt measures, in the file's order (0: a
column of no outlet); by default column k is the k-th outlet of network.txt. --first-step
also writes first.txt beside the control file: the first step alone, from the same cold start,
into the output folder first/ (the precipitation and baseflow summed over it), from whose end
examples/summary.py draws the water budget of the whole run (summary.py out --start first). A
control file named first.txt is then that step alone.

Parameters given per step are converted, so that a daily run describes the same basin as an
hourly one: the channels' storage constants (the template's 0.5 h and 2 h: in days for daily
steps), the maximum baseflow (0.08 mm per hour: 1.92 mm per day) and the upper limit of the
precipitation (200 mm per hour: 4800 mm per day, a bound that never bites) and of the global
radiation. The recession constants of direct runoff and interflow (kelsqd, kelsqi) and those of
the glacier runoff's storages count hours whatever the step, and stay.

--glaciers switches on the glaciers (docs/own-basin.md, section 9) of glaciers.asc and glacier_codes.asc
in the run folder: the dynamic glacier model of the example ("[ice_firn]"), the glacier grid
written at the run end (out/glaciers_end.grd) and the statistics the summary reads. --lake
<code> switches on the lake model for a lake of reservoir code 1 on the cells of lake_codes.asc
(max_ponding.asc: the bowl's depth in m; initialization method 2, the elevation model flat over
the lake), which must lie in sub-basin <code>: its "SP 1" description after that sub-basin's
"TG" line, starting full to its rim (V0 = the bowl's volume), and the operating rule of a
natural lake: nothing flows out below the rim, and above it the outflow of a weir 8 m wide
(1.7 x 8 x h^1.5 m3/s, h m above the rim), linear between the rule's rows and along the last
row's slope beyond. The lake's grids are read from the folder of network.txt.

--groundwater switches on the groundwater flow of one aquifer layer (default thickness,
conductivity and storage coefficient) with the heads held fixed where gw_fixed_heads.asc of the
folder of network.txt gives one (derive.sh writes it: the basin's outlet cells). --irrigation
switches irrigation on for the arable land (land-use codes 40 and 41 of landuse.asc, which
derive.sh --arable-below makes) from the rivers or the groundwater: it writes
irrigation_codes.asc (type 1 on the arable cells, 0 elsewhere) beside network.txt, and type 1
irrigates when the suction in the root zone passes 0.5 m, up to 0.1 m (method 3), at any time
of the year. Irrigation runs on one process only (talvompi64 and talvompich64 on several end
with code 60). --tracer <name> <c> (up to 9 times) adds a solute that neither evaporates nor
decays, at c mg/l in the precipitation (a grid of that value), in the soil and the groundwater
at the start; the lake of --lake starts at the precipitation's concentration of each tracer
unless --lake-c0 gives its own (one value per tracer, separated by commas).

Words in comment lines (those beginning with "#": the template's header, which lists the fill
words) are left as they stand. Each outlet of network.txt gets a "TG" line (its code, the area upstream of it in km2, factor
1), and after the outlet it drains into, an "OL" channel line from it: storage constants of
0.5 h (channel) and 2 h (flood plain; in days for daily steps, since they count in steps),
widths of 8 m and 30 m, a bankfull depth of 1 m, Strickler coefficients 30 and 15, and the
length and slope of the stream between the two outlets that derive.sh measured (a network.txt
without them: the straight distance between the outlets and a slope of 0.01), and the
upstream outlet's area.
"""

import argparse
import datetime
import math
import os
import re
import sys


def period(text, what):
    try:
        return datetime.datetime.strptime(text, "%Y-%m-%d").date()
    except ValueError:
        sys.exit("fill_template.py: %s %r is no date YYYY-MM-DD" % (what, text))


def read_network(path):
    """(x, y, code, receiver, area km2, length m or None, slope or None) per outlet."""
    outlets = []
    with open(path) as f:
        for line in f:
            words = line.split()
            if not words:
                continue
            if len(words) not in (5, 7):
                sys.exit("fill_template.py: %s: a line of 5 or 7 words expected, got %r"
                         % (path, line.strip()))
            x, y, code, receiver, area = words[:5]
            length, slope = (float(words[5]), float(words[6])) if len(words) == 7 else (None, None)
            outlets.append((float(x), float(y), int(code), int(receiver), float(area), length,
                            slope))
    return outlets


def routing_lines(outlets, hours_per_step, lake=None):
    """The TG and OL lines of the river network, upstream first; lake: (sub-basin code, its SP
    line), which follows the sub-basin's TG line."""
    lines = []
    for x, y, code, _, area, _, _ in outlets:
        lines.append("TG %d = %g = 1.0\n" % (code, area))
        if lake and lake[0] == code:
            lines.append(lake[1])
        for ux, uy, up, into, uarea, length, slope in outlets:
            if into != code:
                continue
            if length is None:
                length, slope = math.hypot(x - ux, y - uy), 0.01
            lines.append("OL %d = %g = %g = 8 = 30 = 1.0 = 30 = 15 = %g = %.0f = %g\n"
                         % (up, 0.5 / hours_per_step, 2.0 / hours_per_step, slope, length,
                            uarea))
    return "".join(lines)


def observed_lines(outlets, columns):
    """"<code> <column>" per gauged outlet and their count."""
    codes = [o[2] for o in outlets]
    if columns is None:
        pairs = [(c, k + 1) for k, c in enumerate(codes)]
    else:
        try:
            given = [int(v) for v in columns.split(",")]
        except ValueError:
            sys.exit("fill_template.py: --columns takes sub-basin codes separated by commas")
        unknown = sorted({c for c in given if c and c not in codes})
        twice = sorted({c for c in given if c and given.count(c) > 1})
        if unknown or twice:
            sys.exit("fill_template.py: --columns: %s" % "; ".join(
                ["no outlet of code %s in the network" % c for c in unknown] +
                ["sub-basin %s given twice" % c for c in twice]))
        pairs = [(c, k + 1) for k, c in enumerate(given) if c]
    return len(pairs), "".join("%d %d\n" % p for p in pairs)


def read_grid(path):
    """Header keys and values (row by row) of a text grid."""
    with open(path) as f:
        lines = f.read().splitlines()
    keys = {line.split()[0].lower(): float(line.split()[1]) for line in lines[:6]}
    return keys, [float(v) for line in lines[6:] for v in line.split()]


def lake_lines(folder, code, c0):
    """The lake of reservoir code 1 in sub-basin code: its "SP" line (c0: the tracers' initial
    concentrations, "0" without tracers), the operating rule and "[lake_model]" (method 2),
    from lake_codes.asc, max_ponding.asc and zones.asc of folder."""
    try:
        keys, lake = read_grid(os.path.join(folder, "lake_codes.asc"))
        _, bowl = read_grid(os.path.join(folder, "max_ponding.asc"))
        _, zones = read_grid(os.path.join(folder, "zones.asc"))
    except (OSError, ValueError, IndexError) as e:
        sys.exit("fill_template.py: --lake: %s" % e)
    cells = [k for k, v in enumerate(lake) if v == 1]
    if not cells or len(bowl) != len(lake) or len(zones) != len(lake):
        sys.exit("fill_template.py: --lake: lake_codes.asc holds no cell of code 1, or the "
                 "grids differ in size")
    outside = [k for k in cells if zones[k] != code]
    if outside:
        sys.exit("fill_template.py: --lake: %d of the lake's %d cells lie outside sub-basin %d "
                 "(the lake must lie in the sub-basin of the TG line its SP line follows)"
                 % (len(outside), len(cells), code))
    area = len(cells) * keys["cellsize"] ** 2
    full = sum(bowl[k] for k in cells) * keys["cellsize"] ** 2
    # Rows of the rule: empty, full to the rim, and 0.5 m and 1 m above the rim (a weir of
    # 8 m: 1.7 x 8 x h^1.5 m3/s).
    rows = [(0.0, 0.0), (full, 0.0)] + [(full + area * h, 1.7 * 8 * h ** 1.5) for h in (0.5, 1.0)]
    sp = "SP 1 file = reservoir_1.txt V0 = %.6g C0 = %s dTmin = 600\n" % (full, c0)
    rule = ("[abstraction_rule_reservoir_1]\n"
            "%d 1 182     rows, first day of each season (the same rule all year)\n" % len(rows)
            + "".join("%-12.6g %-10.4g %.4g\n" % (v, q, q) for v, q in rows)
            # No cap, week days or hours: a natural lake's rule applies at every step.
            + "[lake_model]\n1       switched on\n"
            "2       initialization method: lower the terrain by the bowl\n"
            "0.08    Albedo_OpenWater\n0.001   z0_OpenWater, m\n"
            "0       readgrids: the lake starts from its description's V0\n")
    return sp, rule


def read_tracers(given):
    """(name, concentration text) of each --tracer, checked."""
    if len(given) > 9:
        sys.exit("fill_template.py: --tracer: at most 9 tracers")
    out = []
    for name, value in given:
        try:
            ok = float(value) >= 0
        except ValueError:
            ok = False
        if not ok or not re.match(r"^[A-Za-z][A-Za-z0-9_]*$", name):
            sys.exit("fill_template.py: --tracer %s %s: a name of letters, digits and _ and a "
                     "concentration of 0 mg/l or more" % (name, value))
        out.append((name, "%g" % float(value)))
    return out


def lake_concentrations(given, tracers, lake):
    """The "C0" words of the lake: --lake-c0's values, else the tracers' concentrations in the
    precipitation ("0" without tracers)."""
    if given is None:
        return " ".join(c for _, c in tracers) or "0"
    if lake is None:
        sys.exit("fill_template.py: --lake-c0 needs --lake")
    try:
        values = ["%g" % float(v) for v in given.split(",")]
    except ValueError:
        values = []
    if len(values) != len(tracers) or any(float(v) < 0 for v in values):
        sys.exit("fill_template.py: --lake-c0: one concentration of 0 or more per --tracer (%d)"
                 % len(tracers))
    return " ".join(values) or "0"


def tracer_lines(tracers):
    """The count line of "[substance_transport]" and a line per tracer: a solute that neither
    evaporates nor decays, starting in the soil and the groundwater at its concentration in the
    precipitation, its statistics every step."""
    return "%d   tracers\n" % len(tracers) + "".join(
        "%s non_radioactive non_evaporating min_conc = 0 max_conc = %g mg/l soilini = %s "
        "gwini = %s statcode = 2001 gridcode = 3 path = ./ statext = sta gridext = asc\n"
        % (name, max(100.0, 10 * float(c)), c, c) for name, c in tracers)


def irrigation_sections(origin):
    """The statistics of "[irrigation]" and the table of one type: method 3 from the rivers
    (origin 2) or the groundwater (1), from 0.5 m suction up to 0.1 m."""
    return ("irrig_gw.stat 4001      water taken from the groundwater per sub-basin, mm\n"
            "irrig_sw.stat 4001      water taken from the rivers per sub-basin, mm\n"
            "[irrigation_table]\n1\n1 fields 3 %d 0.5 0.1\n" % (2 if origin == "river" else 1))


def irrigation_grid(folder):
    """irrigation_codes.asc in folder from its landuse.asc: type 1 on the arable land (codes 40
    and 41), 0 on the other basin cells."""
    path = os.path.join(folder, "landuse.asc")
    try:
        with open(path) as f:
            lines = f.read().splitlines()
    except OSError as e:
        sys.exit("fill_template.py: --irrigation: %s" % e)
    header, rows = lines[:6], lines[6:]
    nodata = header[5].split()[1]
    out, arable = header[:], 0
    for row in rows:
        values = [v if v == nodata else ("1" if v in ("40", "41") else "0") for v in row.split()]
        arable += values.count("1")
        out.append(" ".join(values))
    if not arable:
        sys.exit("fill_template.py: --irrigation: %s holds no arable land (codes 40 and 41; "
                 "derive.sh --arable-below or --landuse gives them)" % path)
    with open(os.path.join(folder, "irrigation_codes.asc"), "w") as f:
        f.write("\n".join(out) + "\n")


GLACIER_GRIDS = ("$data//glaciers.asc GlacierizedCells fillcode = 0 readcode = 1 writecode = 3 "
                 "outname = glaciers_end.grd\n"
                 "$data//glacier_codes.asc GlacierCodes fillcode = 0 readcode = 1\n")

# The example's dynamic glaciers (examples/basin/control.txt explains each line).
ICE_FIRN = """[ice_firn]
11      Glacier-Method: dynamic glaciers, temperature index
8.0     DDFice, mm/(d K)
6.0     DDFfirn, mm/(d K)
4.0     DDFsnow: snow on the glacier, mm/(d K)
2.0     MF (radiation methods only)
0       Aice_min (radiation methods only)
0       Aice_max
0       Asnow_min
0       Asnow_max
24      kice_els: recession constant of the ice storage, h (hours whatever the step)
200     kfirn_els: firn storage, h
100     ksnow_els: storage of snow melting on ice, h
0       initial Qice_els
0       initial Qfirn_els
0       initial Qsnow_els
glacier_firn_melt.grd   melt of firn, mm per step
0                       not written
qfirn.stat 4001         firn melt of every sub-basin
glacier_ice_melt.grd    melt of ice
0
qice.stat 4001          ice melt of every sub-basin
qglac.stat 4001         glacier runoff of every sub-basin
qsgl.stat 4001          melt of snow lying on ice of every sub-basin
0       take the firn, mass balance and glacier snow grids from files (1) or start them here (0)
3 1900 2        firn levels; firn base, m; initial firn per level, mm per m above the base
30 9            day and month of the yearly evaluation
28.5 1.36 3 0   volume-area relation c and g, elevation bands per glacier, extra weight of band 0
firn.stk        firn levels
3               write code: at the run end
firn.stat 4001  firn water equivalent of every sub-basin, mm
gmb.grd         cumulative mass balance, mm
0
gmb_old.grd     mass balance at the last evaluation
0
gmb.stat 4001   mass balance of the glaciers over every sub-basin, mm since the start
gmb_glacier.stat 2001   mass balance of the glacier part of every sub-basin, mm
1       debris scaling (no debris grid)
snow_without_glaciers.stat 4001  snow storage off the glaciers of every sub-basin, mm
glacier_snow_solid.grd
0
glacier_snow_liquid.grd
0
glacier_snow_total.grd
0
glacier_snow_melt.grd
0
glacier_surftemp.grd
0
glacier_snowtemp.grd
0
glacier_snow_evaporation.grd
0
1000 0.25       snow pack that starts a glacier (mm) and the part of a cell a new glacier covers
"""


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    ap.add_argument("template")
    ap.add_argument("network")
    ap.add_argument("control")
    ap.add_argument("--lat", type=float, required=True)
    ap.add_argument("--lon", type=float, required=True)
    ap.add_argument("--start", required=True, help="first day, YYYY-MM-DD")
    ap.add_argument("--end", required=True, help="last day, YYYY-MM-DD")
    ap.add_argument("--step", choices=("hourly", "daily"), default="hourly")
    ap.add_argument("--columns", help="the sub-basin code of each column of observed.txt")
    ap.add_argument("--first-step", action="store_true",
                    help="also first.txt beside the control file: the first step alone, into "
                    "first/ (the water budget's start)")
    ap.add_argument("--glaciers", action="store_true",
                    help="glaciers of glaciers.asc and glacier_codes.asc (docs/own-basin.md, section 9)")
    ap.add_argument("--lake", type=int, metavar="CODE",
                    help="a lake of lake_codes.asc and max_ponding.asc in sub-basin CODE")
    ap.add_argument("--groundwater", action="store_true",
                    help="groundwater flow, the heads fixed where gw_fixed_heads.asc gives one")
    ap.add_argument("--irrigation", choices=("river", "groundwater"),
                    help="irrigation of the arable land (land use 40, 41) from the rivers or the "
                    "groundwater, whenever the root zone is dry (one process only)")
    ap.add_argument("--tracer", nargs=2, action="append", metavar=("NAME", "MG_L"), default=[],
                    help="a solute at MG_L mg/l in the precipitation (up to 9)")
    ap.add_argument("--lake-c0", metavar="MG_L,...",
                    help="the lake's initial concentration of each tracer (default: the "
                    "precipitation's)")
    a = ap.parse_args()
    folder = os.path.dirname(os.path.abspath(a.network))
    tracers = read_tracers(a.tracer)
    c0 = lake_concentrations(a.lake_c0, tracers, a.lake)
    first, last = period(a.start, "--start"), period(a.end, "--end")
    if last < first:
        sys.exit("fill_template.py: the period ends (%s) before it starts (%s)" % (last, first))
    outlets = read_network(a.network)
    codes = sorted(o[2] for o in outlets)
    hours = 24 if a.step == "daily" else 1
    count, observed = observed_lines(outlets, a.columns)
    lake = None
    if a.lake is not None:
        if a.lake not in codes:
            sys.exit("fill_template.py: --lake: no outlet of code %d in the network" % a.lake)
        lake = (a.lake,) + lake_lines(folder, a.lake, c0)
    if a.groundwater and not os.path.exists(os.path.join(folder, "gw_fixed_heads.asc")):
        sys.exit("fill_template.py: --groundwater: no gw_fixed_heads.asc beside %s (derive.sh "
                 "writes it)" % a.network)
    if a.irrigation:
        irrigation_grid(folder)
    values = {
        "ZONE_COUNT": str(len(codes)),
        "ZONE_LINES": "".join("%d\n" % c for c in codes),
        "ZONE_CODES": " ".join(str(c) for c in codes),
        "LATITUDE": "%.4f" % a.lat, "LONGITUDE": "%.4f" % a.lon,
        "START_HOUR": str(hours), "START_DAY": str(first.day), "START_MONTH": str(first.month),
        "START_YEAR": str(first.year), "STEP_MINUTES": str(60 * hours),
        # Potential evapotranspiration: daily sums of the hourly steps, or one line per day.
        "ETP_STATISTIC": "4024" if hours == 1 else "4001",
        # Global radiation, Wh/m2 per step: an hour's or a day's at most.
        "RADIATION_LIMIT": "1400" if hours == 1 else "12000",
        "DESCRIPTOR_COUNT": str(count),
        "OBSERVED_LINES": observed,
        # The routing's efficiency sums start after two days.
        "WARMUP": str(48 // hours),
        "ROUTING_LINES": routing_lines(outlets, hours, lake[:2] if lake else None),
        # Per step: 0.08 mm per hour at most, 200 mm per hour at most.
        "MAX_BASEFLOW": " ".join(["%g" % (0.08 * hours)] * len(codes)),
        "PRECIPITATION_LIMIT": "%g" % (200 * hours),
        "GRID_COUNT": str(17 + (2 if a.glaciers else 0) + (1 if lake else 0)
                          + (1 if a.irrigation else 0) + len(tracers)),
        "GROUNDWATER_SWITCH": "1       switched on" if a.groundwater else "0       switched off",
        "FIXED_HEADS": ("$data//gw_fixed_heads.asc gw_boundary_fix_h_1 fillcode = 0 readcode = 1\n"
                        if a.groundwater else "$data//aquifer.asc gw_boundary_fix_h_1 fillcode = 0 "
                        "readcode = 0 defaultValue = -9999\n"),
        "IRRIGATION_SWITCH": "1       switched on (one process only)" if a.irrigation
        else "0       switched off",
        "IRRIGATION_GRID": "$data//irrigation_codes.asc irrigation_codes fillcode = 0 "
        "readcode = 1\n" if a.irrigation else "",
        "IRRIGATION_SECTIONS": irrigation_sections(a.irrigation) if a.irrigation else "",
        "TRACERS": tracer_lines(tracers),
        "TRACER_GRIDS": "".join("$data//%s_input.asc concflux_tracer_%d_input fillcode = 0 "
                                "readcode = 0 defaultValue = %s\n" % (name, k, c)
                                for k, (name, c) in enumerate(tracers, 1)),
        "GLACIER_GRIDS": GLACIER_GRIDS if a.glaciers else "",
        "LAKE_GRID": "$data//lake_codes.asc lake_codes fillcode = 0 readcode = 1\n" if lake
        else "",
        "PONDING_READ": "1" if lake else "0",
        "ICE_FIRN": ICE_FIRN if a.glaciers else "",
        "LAKE_SECTIONS": lake[2] if lake else "",
    }
    with open(a.template) as f:
        template = f.read()
    # With --first-step the control file named holds the whole period and first.txt beside it
    # the first step alone; a control file named first.txt is that step alone.
    files = [(a.control, False)]
    if a.first_step:
        beside = os.path.join(os.path.dirname(a.control), "first.txt")
        if os.path.basename(a.control) == "first.txt":
            files = []
        files.append((beside, True))
    for path, alone in files:
        end = first if alone else last
        values.update({
            "END_HOUR": str(hours) if alone else "24", "END_DAY": str(end.day),
            "END_MONTH": str(end.month), "END_YEAR": str(end.year),
            "OUTPUT_DIRECTORY": "first/" if alone else "out/",
            "SUM_WRITE_CODE": "13" if alone else "30",
            "BASEFLOW_WRITE_CODE": "13" if alone else "33",
        })
        with open(path, "w") as f:
            f.write(filled(template, values, len(codes)))


def filled(template, values, count):
    """The template with its fill words replaced by values ("@EACH:x@": x once per sub-basin)."""
    def fill(m):
        key = m.group(1)
        if key.startswith("EACH:"):
            return " ".join([key[5:]] * count)
        if key not in values:
            sys.exit("fill_template.py: no value for @%s@" % key)
        return values[key]

    # Comment lines keep their words: the template's header names every fill word, and a
    # filled list of several lines there would stand outside the comment.
    return "".join(line if line.startswith("#") else
                   re.sub(r"@([A-Z_]+(?::[^@]+)?)@", fill, line)
                   for line in template.splitlines(keepends=True))


if __name__ == "__main__":
    main()
