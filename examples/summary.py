#!/usr/bin/python3
"""Prints a short summary of an example run from its statistics files:

    summary.py <output folder>          the number of steps, the mean temperature, the
                                        precipitation total, the peak snow water equivalent
                                        and the snowmelt outflow total of every sub-basin and
                                        the basin
    summary.py --stations <folder>      the same figures at the stations, for comparison
"""

import os
import sys


def read_statistics(path):
    """Zone names, area shares and the value columns of a statistics file (three header lines,
    then year, month, day, hour and one value per zone and the basin total)."""
    with open(path) as f:
        head = f.readline().split("\t")
        f.readline()
        shares = [float(v) for v in f.readline().split("\t")[4:]]
        rows = [[float(v) for v in line.split("\t")[4:]] for line in f if line.strip()]
    names = [h.strip().strip('"') for h in head[4:]]
    columns = list(zip(*rows)) if rows else [[] for _ in names]
    return names, shares, columns


def read_stations(path):
    """Station names and value columns of a station file, missing values (-9999) left out."""
    with open(path) as f:
        lines = f.readlines()
    names = lines[4].split()[4:]
    values = [[] for _ in names]
    for line in lines[5:]:
        for k, v in enumerate(line.split()[4:]):
            if float(v) > -999:
                values[k].append(float(v))
    return names, values


def label(name):
    return "whole basin" if name == "tot_average" else "sub-basin " + name


def stations(folder):
    names, temp = read_stations(os.path.join(folder, "temperature.txt"))
    _, prec = read_stations(os.path.join(folder, "precipitation.txt"))
    for k, name in enumerate(names):
        print("  %-14s %10s %16.2f %18.1f" % (name, "", sum(temp[k]) / len(temp[k]),
                                              sum(prec[k])))


def main():
    if len(sys.argv) == 3 and sys.argv[1] == "--stations":
        return stations(sys.argv[2])
    if len(sys.argv) != 2:
        sys.exit(__doc__)
    out = sys.argv[1]
    names, shares, temp = read_statistics(os.path.join(out, "temperature.stat"))
    _, _, prec = read_statistics(os.path.join(out, "precipitation.stat"))
    steps = len(temp[0])
    # The snow model's statistics: snow water equivalent (mm, one line per step) and the
    # outflow from the snow cover in steps with melt (mm per step).
    _, _, swe = read_statistics(os.path.join(out, "snow_storage.stat"))
    _, _, melt = read_statistics(os.path.join(out, "snow_melt.stat"))
    print("  %d hourly steps (%.1f days)" % (steps, steps / 24.0))
    print("  %-14s %10s %16s %18s %16s %14s" % ("", "area share", "mean temp degC",
                                                 "precipitation mm", "peak snow mm w.e.",
                                                 "snowmelt mm"))
    for k, name in enumerate(names):
        print("  %-14s %10.3f %16.2f %18.1f %16.1f %14.1f"
              % (label(name), shares[k], sum(temp[k]) / steps, sum(prec[k]), max(swe[k]),
                 sum(melt[k])))


if __name__ == "__main__":
    main()
