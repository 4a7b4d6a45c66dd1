#!/usr/bin/python3
"""examples/summary.py's FAO-56 reference groups hourly steps by calendar day.

Hourly statistics from 1 March 2001 13:00 to 4 March 12:00 (71 steps): only 2 and 3 March are
whole days. Each day's values differ, so a grouping in blocks of 24 from the first step (13:00
to 12:00 of the next day) averages across two days and gives another total. The expected total
is worked here from the days' own means with the FAO-56 formula of summary.py, and the
half-days before and after are left out. The day a step belongs to is the day it ends in (hour
24 closes its day).

    summary_days_check.py
"""

import os
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "..", "examples"))
import summary  # noqa: E402

FAILURES = []


def check(cond, what):
    print(("ok:   " if cond else "FAIL: ") + what)
    if not cond:
        FAILURES.append(what)


# Per day of March: temperature (degC), global radiation (Wh/m2 per hour), relative humidity,
# wind speed (m/s); the same in every hour of the day.
WEATHER = {1: (2.0, 90.0, 0.9, 1.0), 2: (8.0, 200.0, 0.6, 3.0), 3: (14.0, 300.0, 0.4, 2.0),
           4: (-3.0, 40.0, 0.95, 0.5)}


def hourly_dates():
    dates = [(2001, 3, 1, h, 0) for h in range(13, 25)]
    for day in (2, 3):
        dates += [(2001, 3, day, h, 0) for h in range(1, 25)]
    return dates + [(2001, 3, 4, h, 0) for h in range(1, 13)]


def main():
    dates = hourly_dates()
    # The day each step ends in: hour 24 belongs to the day it closes.
    days = [d for _, _, d, _, _ in dates]
    with tempfile.TemporaryDirectory() as tmp:
        out = os.path.join(tmp, "out")
        os.mkdir(out)
        for k, name in enumerate(("temperature", "global_radiation", "air_humidity",
                                  "wind_speed")):
            with open(os.path.join(out, name + ".stat"), "w") as f:
                f.write('YY\tMM\tDD\tHH\t"1"\ttot_average\n')
                f.write("%s_test\n" % name)
                f.write("--\t--\t--\t--\t1.0\t1.0000\n")
                for (y, m, d, h, _), day in zip(dates, days):
                    v = WEATHER[day][k]
                    f.write("%d\t%d\t%d\t%d\t%.6f\t%.6f\n" % (y, m, d, h, v, v))
        got = summary.reference_et0(out, dates)
    # By hand: 2 and 3 March whole (days 61 and 62 of 2001), at the default 1000 m.
    expect = sum(summary.fao56_et0(doy, t, 24 * rs, rh, u, 1000.0)
                 for doy, (t, rs, rh, u) in ((61, WEATHER[2]), (62, WEATHER[3])))
    check(got is not None and len(got) == 2 and all(abs(g - expect) < 1e-9 for g in got),
          "ET0 over the whole calendar days 2 and 3 March: %s mm, by hand %.9f mm"
          % (got, expect))
    groups = summary.calendar_days(dates, 24)
    check([(doy, len(s)) for doy, s in groups] == [(61, 24), (62, 24)] and
          dates[groups[0][1][0]] == (2001, 3, 2, 1, 0) and
          dates[groups[0][1][-1]] == (2001, 3, 2, 24, 0),
          "steps grouped by the day they end in, part days left out")
    daily = [(2001, 3, d, 24, 0) for d in range(1, 5)]
    check([doy for doy, _ in summary.calendar_days(daily, 1)] == [60, 61, 62, 63],
          "daily steps: one day each")
    print("%d failed" % len(FAILURES))
    return 1 if FAILURES else 0


if __name__ == "__main__":
    sys.exit(main())
