#!/usr/bin/python3
"""The efficiency blocks of a routed-discharge statistic, computed here from the statistic's
routed values and the observed-discharge file, independently of the model's code.

    efficiency_reference.py routed.stat observed.txt offset

The statistic holds one line per step ("YYYY MM DD HH v1 .. vn", sub-basins in column order);
the observed file is a time-series table whose value column k belongs to sub-basin k. From the
step after the first `offset` steps on, each sub-basin's routed value q of a step is compared with
the observed value o of the record `shift` steps later (shift -10..+10); observed values of 0 and
below are left out, and so are steps with q <= 0 in the logarithmic measures. Printed per shift:
    lin. R-square   1 - sum (q - o)^2 / sum (o - mean o)^2         (Nash and Sutcliffe 1970)
    log. R-square   the same of ln q and ln o
    coeff.var.lin   1 - var(q - o) / var(o)
    coeff.var.log   the same of the logarithms
"""
import sys

import numpy as np


def read_routed(path):
    rows = []
    for line in open(path):
        items = line.split()
        if len(items) > 4 and items[0].isdigit() and len(items[0]) == 4:
            rows.append([int(x) for x in items[:4]] + [float(x) for x in items[4:]])
    return rows


def read_observed(path):
    records = []
    for line in open(path):
        items = line.split()
        if items and items[0].isdigit():
            records.append([int(x) for x in items[:4]] + [float(x) for x in items[4:]])
    return records


def measures(q, o):
    r2 = 1.0 - np.sum((q - o) ** 2) / np.sum((o - o.mean()) ** 2)
    cv = 1.0 - np.var(q - o, ddof=1) / np.var(o, ddof=1)
    return r2, cv


def main():
    routed = read_routed(sys.argv[1])
    observed = read_observed(sys.argv[2])
    offset = int(sys.argv[3])
    start = next(k for k, r in enumerate(observed) if r[:4] == routed[0][:4])
    zones = len(routed[0]) - 4
    blocks = {name: [] for name in ("lin. R-square", "log. R-square", "coeff.var.lin",
                                    "coeff.var.log")}
    for shift in range(-10, 11):
        lin = {"r2": [], "cv": []}
        log = {"r2": [], "cv": []}
        for z in range(zones):
            pairs = []
            for n in range(offset, len(routed)):
                k = start + n + shift
                # Records past the file's end (or before its start) are no observation.
                o = observed[k][4 + z] if 0 <= k < len(observed) else -9999.0
                if o > 0:
                    pairs.append((routed[n][4 + z], o))
            q, o = np.array(pairs).T
            r2, cv = measures(q, o)
            lin["r2"].append(r2)
            lin["cv"].append(cv)
            positive = q > 0
            r2, cv = measures(np.log(q[positive]), np.log(o[positive]))
            log["r2"].append(r2)
            log["cv"].append(cv)
        blocks["lin. R-square"].append((shift, lin["r2"]))
        blocks["log. R-square"].append((shift, log["r2"]))
        blocks["coeff.var.lin"].append((shift, lin["cv"]))
        blocks["coeff.var.log"].append((shift, log["cv"]))
    for name, rows in blocks.items():
        for shift, values in rows:
            print(name + "\t" + str(shift) + "".join("\t%.9f" % v for v in values))


main()
