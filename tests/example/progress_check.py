#!/usr/bin/python3
"""examples/progress.py on a made console: the stamp lines of three sub-models per simulated day
(hourly steps, "24 hours between progress lines") from 1 January to 31 March 2001, with a
WARNING among them. One line per month with the share of the run worked out by hand (31, 59
and 90 of 90 days: 34.4, 65.6 and 100.0 %), the WARNING and the program's last line passed on,
nothing else; a run ending within a month ends with a line up to its last day. The time figures
are not checked (they depend on the machine).

    progress_check.py
"""

import datetime
import os
import subprocess
import sys
import tempfile

TOP = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
PROGRESS = os.path.join(TOP, "examples", "progress.py")


def console(first, last):
    lines = ["initializing module snow_model\n"]
    day = first
    while day <= last:
        stamp = "%d.%d.%d 24. h" % (day.day, day.month, day.year)
        lines += ["%20s %s \n" % ("temperature", stamp),
                  "%20s %s (time of meteo data)\n" % ("snow_model", stamp),
                  "%20s %s (time of meteo data)+srf1\n" % ("unsatzon_model", stamp)]
        if day == datetime.date(2001, 2, 10):
            lines.append("WARNING: tracer 1 (d18) may lie below 0\n")
        day += datetime.timedelta(days=1)
    return "".join(lines) + "reached end of simulation sucessfully\nthe end.\n"


def run(end_day, end_month):
    with tempfile.TemporaryDirectory() as d:
        control = os.path.join(d, "control.txt")
        with open(control, "w") as f:
            f.write("[model_time]\n1 start hour\n1 start day\n1 start month\n2001 start year\n"
                    "24 end hour\n%d end day\n%d end month\n2001 end year\n[next]\n"
                    % (end_day, end_month))
        text = console(datetime.date(2001, 1, 1), datetime.date(2001, end_month, end_day))
        p = subprocess.run(["/usr/bin/python3", PROGRESS, control], input=text.encode(),
                           stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
        return p.returncode, [line.split(",")[0] for line in p.stdout.decode().splitlines()]


def main():
    failed = 0
    warning = "WARNING: tracer 1 (d18) may lie below 0"
    end = ["reached end of simulation sucessfully", "the end."]
    cases = [
        ((31, 3), [warning] + end + ["  2001-01 simulated:  34.4 % of the run",
                                     "  2001-02 simulated:  65.6 % of the run",
                                     "  2001-03 simulated: 100.0 % of the run"]),
        ((15, 2), [warning] + end + ["  2001-01 simulated:  67.4 % of the run",
                                     "  up to 2001-02-15 simulated: 100.0 % of the run"]),
    ]
    for (day, month), want in cases:
        status, got = run(day, month)
        # The lines come in the order of the console; the months' lines among the others.
        ok = status == 0 and sorted(got) == sorted(want) and len(got) == len(want)
        print("%s progress to %d/%d: %s" % ("ok  " if ok else "FAIL", day, month, got))
        failed += 0 if ok else 1
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
