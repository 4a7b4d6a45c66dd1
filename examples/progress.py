#!/usr/bin/python3
"""One progress line per simulated month, with the share of the run done and the time left, from
the console of a run (the program writes a line per input and sub-model per simulated day):

    talvovzo64 control.txt 2>&1 | tee run.log | examples/progress.py control.txt

Everything the program writes stays in run.log. The share is the simulated time since the start
of "[model_time]" over the whole period; the time left is the time so far times the share still
to run over the share done. The period is read from the control file's "[model_time]" (eight
values: start hour, day, month, year, end hour, day, month, year; or the ten keys of steps
shorter than an hour). The program's error and end lines ("Exception ...", "Program aborted
...", "the end.") are passed on as they come; the console shows no level, so warnings are read in
the diagnostics file (Talvo_Diag.xml), as scripts/run-example.sh does.
"""

import datetime
import re
import sys
import time

STAMP = re.compile(r"^(?:\(mpi-rank +\d+\) )?\s*\S.*? (\d{1,2})\.(\d{1,2})\.(\d{4}) +(\d{1,2})\. h")
PASS_ON = re.compile(r"^the end\.|reached end of simulation|ERROR|FATAL|WARNING|Exception|aborted")


def model_time(path):
    """(start, end) of the run: the start of its first step and the end of its last."""
    text = open(path, errors="replace").read()
    m = re.search(r"^\[model_time\][^\n]*\n(.*?)(?=^\[|\Z)", text, re.M | re.S)
    if not m:
        sys.exit("progress.py: no [model_time] in %s" % path)
    lines = [line.split("#")[0].strip() for line in m.group(1).splitlines()]
    lines = [line for line in lines if line]
    keys = dict(re.findall(r"^(\w+)\s*=\s*(\S+)", "\n".join(lines), re.M))
    if "startyear" in keys:
        get = lambda k: int(float(keys[k]))
        start = datetime.datetime(get("startyear"), get("startmonth"), get("startday")) + \
            datetime.timedelta(hours=get("starthour"), minutes=get("startminute"))
        end = datetime.datetime(get("endyear"), get("endmonth"), get("endday")) + \
            datetime.timedelta(hours=get("endhour"), minutes=get("endminute"))
        return start, end
    v = [int(float(line.split()[0])) for line in lines[:8]]
    # A date marks the end of its step: the first step begins one step before the start date
    # (an hour for hourly steps, a day for daily steps ending at hour 24).
    first = datetime.datetime(v[3], v[2], v[1]) + datetime.timedelta(hours=v[0])
    step = datetime.timedelta(days=1) if v[0] == 24 else datetime.timedelta(hours=1)
    end = datetime.datetime(v[7], v[6], v[5]) + datetime.timedelta(hours=v[4])
    return first - step, end


def clock(seconds):
    seconds = int(round(seconds))
    h, rest = divmod(seconds, 3600)
    return "%d:%02d:%02d" % (h, rest // 60, rest % 60)


def main(argv):
    if len(argv) != 2 or argv[1].startswith("-"):
        sys.exit(__doc__)
    start, end = model_time(argv[1])
    whole = max((end - start).total_seconds(), 1.0)
    began = time.monotonic()
    month, latest, shown = None, None, None

    def report(when, label):
        done = min(max((when - start).total_seconds() / whole, 0.0), 1.0)
        spent = time.monotonic() - began
        left = spent * (1 - done) / done if done > 0 else 0.0
        print("  %s simulated: %5.1f %% of the run, %s so far, about %s left"
              % (label, 100 * done, clock(spent), clock(left)))
        sys.stdout.flush()
    for line in sys.stdin:
        if PASS_ON.search(line):
            sys.stdout.write(line)
            sys.stdout.flush()
            continue
        m = STAMP.match(line)
        if not m:
            continue
        day, mon, year, hour = (int(v) for v in m.groups())
        when = datetime.datetime(year, mon, day) + datetime.timedelta(hours=hour)
        latest = max(latest, when) if latest else when
        # The month is done at its last day's end (hour 24, or 0 of the next day).
        if when.day != 1 or when.hour != 0 or (when.year, when.month) == month:
            continue
        month = (when.year, when.month)
        shown = when
        last = when - datetime.timedelta(hours=1)
        report(when, "%04d-%02d" % (last.year, last.month))
    if latest and latest != shown:
        report(latest, "up to %s" % (latest - datetime.timedelta(minutes=1)).strftime("%Y-%m-%d"))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
