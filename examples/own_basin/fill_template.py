#!/usr/bin/python3
"""Fills examples/own_basin/template.txt for a basin whose grids examples/own_basin/derive.sh
made: the sub-basin codes, the centre's latitude and longitude, the period and its steps, the
observed discharge's columns and the river network of network.txt.

    fill_template.py <template> <network.txt> <control file> --lat <deg> --lon <deg>
                     --start <YYYY-MM-DD> --end <YYYY-MM-DD> [--step hourly|daily]
                     [--columns <code>,<code>,...] [--first-step]

The period is the whole days from --start to --end (both included; any number of years), in
hourly steps (the first step ends at 01:00 of the first day) or daily steps (one per day; the
station files then hold one record per day marked at its end, "2003 01 01 24"). --columns names
the sub-basin whose outlet each column of observed.txt measures, in the file's order (0: a
column of no outlet); by default column k is the k-th outlet of network.txt. --first-step
writes the control file of the first step alone, from the same cold start, into the output
folder first/ (the precipitation and baseflow summed over it): examples/summary.py draws the
water budget of the whole run from that step's end (summary.py out --start first).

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


def routing_lines(outlets, hours_per_step):
    """The TG and OL lines of the river network, upstream first."""
    lines = []
    for x, y, code, _, area, _, _ in outlets:
        lines.append("TG %d = %g = 1.0\n" % (code, area))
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
                    help="the first step alone, into first/ (the water budget's start)")
    a = ap.parse_args()
    first, last = period(a.start, "--start"), period(a.end, "--end")
    if last < first:
        sys.exit("fill_template.py: the period ends (%s) before it starts (%s)" % (last, first))
    outlets = read_network(a.network)
    codes = sorted(o[2] for o in outlets)
    hours = 24 if a.step == "daily" else 1
    count, observed = observed_lines(outlets, a.columns)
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
        "ROUTING_LINES": routing_lines(outlets, hours),
    }
    if a.first_step:
        last = first
    values.update({
        "END_HOUR": str(hours) if a.first_step else "24", "END_DAY": str(last.day),
        "END_MONTH": str(last.month), "END_YEAR": str(last.year),
        "OUTPUT_DIRECTORY": "first/" if a.first_step else "out/",
        "SUM_WRITE_CODE": "13" if a.first_step else "30",
    })
    with open(a.template) as f:
        text = f.read()

    def fill(m):
        key = m.group(1)
        if key.startswith("EACH:"):
            return " ".join([key[5:]] * len(codes))
        if key not in values:
            sys.exit("fill_template.py: no value for @%s@" % key)
        return values[key]

    # Comment lines keep their words: the template's header names every fill word, and a
    # filled list of several lines there would stand outside the comment.
    text = "".join(line if line.startswith("#") else
                   re.sub(r"@([A-Z_]+(?::[^@]+)?)@", fill, line)
                   for line in text.splitlines(keepends=True))
    with open(a.control, "w") as f:
        f.write(text)


if __name__ == "__main__":
    main()
