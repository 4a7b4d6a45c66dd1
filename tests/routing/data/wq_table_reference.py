#!/usr/bin/python3
"""Writes the water-level/discharge table of one channel, computed here from the channel's
description, independently of the model's code: the reference (golden) file of the routing test.

    wq_table_reference.py > wq_table_sample.txt

The channel: sub-basin 1 to the outlet of sub-basin 3, storage constants 0.1 h and 0.4 h,
widths 10.5 m and 20 m, bankfull depth 1.2 m, Strickler coefficients 25 and 15, slope 0.005,
length 900 m, catchment 45.2 km2; 1 to 1000 l/s/km2 in 30 intervals, 4 sub-intervals of an
hourly step. Velocities by Manning-Strickler (v = k R^0.66667 sqrt(S)) with a fixed-point
iteration from the velocity of the next larger discharge (tolerance 0.005 m/s, 50 evaluations);
above the bankfull depth the flow is moved between channel and flood plain until the water
surfaces agree within 0.01 m.
"""
import math

K_MAIN, K_FLOOD, W, WF, BANK, KM, KF, SLOPE, LENGTH, AREA = (
    0.1, 0.4, 10.5, 20.0, 1.2, 25.0, 15.0, 0.005, 900.0, 45.2)
QMIN, QMAX, R, S, DT, FACTOR = 1.0, 1000.0, 30, 4, 60.0, 1.0


def velocity(q, width, v, k, sqs):
    depth = radius = 0.0
    for _ in range(50):
        a = q / v if v > 0 else 0.0
        depth = a / width
        p = width + 2 * depth
        radius = a / p if p > 0 else 0.0
        new = radius ** 0.66667 * k * sqs if radius > 0 else 0.0
        done = abs(v - new) <= 0.005
        v = new
        if done:
            break
    return v, depth, radius


def table():
    sqs = math.sqrt(SLOPE)
    step = math.log(QMAX / QMIN) / R
    rows = {}
    vm = 1.0
    for j in range(R + 1, 0, -1):
        q = QMAX * math.exp(-(R + 1 - j) * step)
        big_q = q / 1000 * AREA / FACTOR
        qm, qf, vf, df, rf = big_q, 0.0, 0.0, 0.0, 0.0
        vm, dm, rm = velocity(qm, W, vm, KM, sqs)
        if dm > BANK:
            vf = vm
            for _ in range(50):
                new = (dm + df + BANK) / 2
                change = new - dm
                df = new - BANK
                moved = min(abs(change) * W * vm, abs(change) * WF * vf)
                if change < 0:
                    qm, qf = qm - moved, qf + moved
                else:
                    qm, qf = qm + moved, qf - moved
                vm, dm, rm = velocity(qm, W, vm, KM, sqs)
                vf, df, rf = velocity(qf, WF, vf, KF, sqs)
                if abs(dm - df - BANK) <= 0.01:
                    break
        v = qm / (qm + qf) * vm + qf / (qm + qf) * vf
        rows[j] = dict(q=q, qmm=0.0036 * q * DT / 60, Q=big_q, dm=dm, df=df, v=v, vm=vm, vf=vf,
                       t=LENGTH / v / 3600, share=qf / (qf + qm))
    m = 1
    while rows[1]["t"] / m > rows[R + 1]["t"] / m + DT / 60:
        m += 1
    for row in rows.values():
        row["delay"] = int(row["t"] / m / DT * 60 * S)
    elements = (S + max(0, max(r["delay"] for r in rows.values()))) * m
    return rows, m, elements


def main():
    rows, m, elements = table()
    back = lambda k: -1 / math.log(math.exp(-1 / k))
    out = ["waterlevel-discharge-table for the channel of subbasin 1 to the outlet of subbasin 3",
           "input parameters from the control file:",
           "------------------------------------------",
           "storage constant mean channel [h] : %7.2f" % back(K_MAIN),
           "storage constant flood plain [h]  : %7.2f" % back(K_FLOOD),
           "width of the mean channel [m]     : %7.2f" % W,
           "width of flood plains  [m]        : %7.2f" % WF,
           "depth of mean channel  [m]        : %7.2f" % BANK,
           "Manning-coef. mean chan[m^(1/3)/s]: %7.2f" % KM,
           "Manning-ceof. flood pl.[m^(1/3)/s]: %7.2f" % KF,
           "slope angle            [1/1]      : %7.4f" % (math.sqrt(SLOPE) ** 2),
           "channel length         [m]        : %7.1f" % LENGTH,
           "catchment area         [km^2]     : %7.2f" % AREA,
           "min. specific disch.   [l/s/km^2] : %7.1f" % QMIN,
           "max. specific disch.   [l/s/km^2] : %7.1f" % QMAX,
           "intervals for w-q-table[-]        : %7.0f" % (R + 1),
           "sub-intervals (time)   [-]        : %7d  " % S,
           "number of sub-channels            : %7.0f" % m,
           "total number of storage elements  : %7d  " % (S + elements),
           "-" * 79,
           "  #    q      q       Q     dm    df     v      vm     vf     t   delta   Qm/Q ",
           "     [mm]  l/s/km2 [m^3/s]  [m]   [m]   [m/s]  [m/s]  [m/s]  [h]  [Int]   [1/1]",
           "-" * 79]
    for j in range(1, R + 2):
        r = rows[j]
        out.append("%3d  %5.3f %6.1f %7.2f  %5.2f %5.2f %5.2f  %5.2f  %5.2f  %5.2f  %3d   %5.3f" % (
            j, r["qmm"], r["q"], r["Q"], r["dm"], r["df"], r["v"], r["vm"], r["vf"], r["t"],
            r["delay"], 1 - r["share"]))
    print("\n".join(out))


if __name__ == "__main__":
    main()
