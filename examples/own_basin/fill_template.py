#!/usr/bin/python3
"""Fills examples/own_basin/template.txt for a basin whose grids examples/own_basin/derive.sh
made: the sub-basin codes, the centre's latitude and longitude, the period, the observed
discharge's columns and the river network of network.txt.

    fill_template.py <template> <network.txt> <control file> --lat <deg> --lon <deg>
                     --year <YYYY> --start <DD.MM> --end <DD.MM>

Each outlet of network.txt gets a "TG" line (its code, the area upstream of it in km2, factor
1), and after the outlet it drains into, an "OL" channel line from it: storage constants of
0.5 h (channel) and 2 h (flood plain), widths of 8 m and 30 m, a bankfull depth of 1 m,
Strickler coefficients 30 and 15, a slope of 0.01, the straight distance between the two
outlets as its length, and the upstream outlet's area. The observed discharge's column k is
the k-th outlet of network.txt.
"""

import argparse
import math
import re
import sys


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    ap.add_argument("template")
    ap.add_argument("network")
    ap.add_argument("control")
    ap.add_argument("--lat", type=float, required=True)
    ap.add_argument("--lon", type=float, required=True)
    ap.add_argument("--year", type=int, required=True)
    ap.add_argument("--start", required=True, help="first day, DD.MM")
    ap.add_argument("--end", required=True, help="last day, DD.MM")
    a = ap.parse_args()
    outlets = []
    with open(a.network) as f:
        for line in f:
            x, y, code, receiver, area = line.split()
            outlets.append((float(x), float(y), int(code), int(receiver), float(area)))
    codes = sorted(o[2] for o in outlets)
    routing = []
    for x, y, code, receiver, area in outlets:
        routing.append("TG %d = %g = 1.0\n" % (code, area))
        for ux, uy, up, into, uarea in outlets:
            if into == code:
                length = math.hypot(x - ux, y - uy)
                routing.append("OL %d = 0.5 = 2.0 = 8 = 30 = 1.0 = 30 = 15 = 0.01 = %.0f = %g\n"
                               % (up, length, uarea))
    start_day, start_month = (int(v) for v in a.start.split("."))
    end_day, end_month = (int(v) for v in a.end.split("."))
    values = {
        "ZONE_COUNT": str(len(codes)),
        "ZONE_LINES": "".join("%d\n" % c for c in codes),
        "ZONE_CODES": " ".join(str(c) for c in codes),
        "LATITUDE": "%.4f" % a.lat, "LONGITUDE": "%.4f" % a.lon,
        "YEAR": str(a.year), "START_DAY": str(start_day), "START_MONTH": str(start_month),
        "END_DAY": str(end_day), "END_MONTH": str(end_month),
        "OBSERVED_LINES": "".join("%d %d\n" % (o[2], k + 1) for k, o in enumerate(outlets)),
        "WARMUP": "48",
        "ROUTING_LINES": "".join(routing),
    }
    with open(a.template) as f:
        text = f.read()

    def fill(m):
        key = m.group(1)
        if key.startswith("EACH:"):
            return " ".join([key[5:]] * len(codes))
        if key not in values:
            sys.exit("fill_template.py: no value for @%s@" % key)
        return values[key]

    text = re.sub(r"@([A-Z_]+(?::[^@]+)?)@", fill, text)
    with open(a.control, "w") as f:
        f.write(text)


if __name__ == "__main__":
    main()
