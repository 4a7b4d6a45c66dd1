#!/usr/bin/python3
"""Prints a short summary of an example run from its statistics files:

    summary.py <output folder>          the number of steps, the mean temperature, the mean
                                        wind speed and the precipitation total (corrected for
                                        the gauge catch losses) of every sub-basin and the
                                        basin, and the mean temperature of the points of
                                        points.txt
    summary.py --stations <folder>      the same figures at the stations as measured (the
                                        precipitation not corrected), for comparison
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


def read_points(path):
    """Column labels (symbol/x/y of the third header line) and value columns of a special-output
    file; -9999 marks a point without value."""
    with open(path) as f:
        f.readline()
        f.readline()
        labels = f.readline().rstrip("\n").split("\t")[4:]
        rows = [[float(v) for v in line.split("\t")[4:]] for line in f if line.strip()]
    return labels, list(zip(*rows)) if rows else [[] for _ in labels]


def label(name):
    return "whole basin" if name == "tot_average" else "sub-basin " + name


def stations(folder):
    names, temp = read_stations(os.path.join(folder, "temperature.txt"))
    _, prec = read_stations(os.path.join(folder, "precipitation.txt"))
    wind = None
    if os.path.exists(os.path.join(folder, "wind_speed.txt")):
        _, wind = read_stations(os.path.join(folder, "wind_speed.txt"))
    for k, name in enumerate(names):
        u = "%14.2f" % (sum(wind[k]) / len(wind[k])) if wind else "%14s" % ""
        print("  %-14s %10s %16.2f %s %18.1f" % (name, "", sum(temp[k]) / len(temp[k]), u,
                                                 sum(prec[k])))


def main():
    if len(sys.argv) == 3 and sys.argv[1] == "--stations":
        return stations(sys.argv[2])
    if len(sys.argv) != 2:
        sys.exit(__doc__)
    out = sys.argv[1]
    names, shares, temp = read_statistics(os.path.join(out, "temperature.stat"))
    _, _, prec = read_statistics(os.path.join(out, "precipitation.stat"))
    wind = None
    if os.path.exists(os.path.join(out, "wind_speed.stat")):
        _, _, wind = read_statistics(os.path.join(out, "wind_speed.stat"))
    steps = len(temp[0])
    print("  %d hourly steps (%.1f days)" % (steps, steps / 24.0))
    print("  %-14s %10s %16s %14s %18s" % ("", "area share", "mean temp degC", "mean wind m/s",
                                           "precipitation mm"))
    for k, name in enumerate(names):
        u = "%14.2f" % (sum(wind[k]) / steps) if wind else "%14s" % ""
        print("  %-14s %10.3f %16.2f %s %18.1f" % (label(name), shares[k],
                                                  sum(temp[k]) / steps, u, sum(prec[k])))
    print("  (precipitation corrected for the catch losses of the gauges)")
    points = os.path.join(out, "points.txt")
    if os.path.exists(points):
        labels, columns = read_points(points)
        for lab, col in zip(labels, columns):
            symbol, x, y = lab.split("/")[:3]
            values = [v for v in col if v != -9999]
            if symbol == "T" and values:
                print("  point at x = %s, y = %s: mean temperature %.2f degC" %
                      (x, y, sum(values) / len(values)))


if __name__ == "__main__":
    main()
