#!/usr/bin/python3
"""Whole runs of talvovzo64 on the reference basin (five daily steps): several control files on one
command line, errors of the set-up, spin-up and the temperature pre-spin-up, the coupling with an
external model (a shell script) through the running loop, Ctrl-C at the semaphore wait, and the
station regression of interpolation method 10. Every run must also leave no report of the
sanitizers, so in the sanitized build the same runs check for errors and leaks."""

import argparse
import calendar
import glob
import os
import re
import signal
import subprocess
import sys
import tempfile
import threading
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import programs_check as pc  # noqa: E402
from programs_check import check  # noqa: E402

HERE = os.path.dirname(os.path.abspath(__file__))
ENV = dict(os.environ, OMP_NUM_THREADS="2", OMP_WAIT_POLICY="passive")
SANITIZER_REPORTS = ("AddressSanitizer", "LeakSanitizer", "runtime error:")
EXE = None
# The launcher of a distributed program and its options, in front of EXE (empty: talvovzo64).
RUNNER = []
SCHEMA = None
NODATA = -9999.0
# The longest a run, or a line it is waited for, may take: a sanitized build on a loaded 2-core
# machine runs many times slower than a quiet one.
RUN_TIMEOUT = 600


def status(code):
    """The exit status the shell sees for an error code (its low 8 bits, 255 where those are 0)."""
    return code & 255 or (255 if code else 0)


def no_sanitizer_report(what, err):
    check(not any(r in err for r in SANITIZER_REPORTS), what + ": no sanitizer report", err)


def talvo(d, args, stdin=b""):
    p = subprocess.run(RUNNER + [EXE] + args, cwd=d, env=ENV, input=stdin, stdout=subprocess.PIPE,
                       stderr=subprocess.PIPE, timeout=RUN_TIMEOUT)
    out, err = p.stdout.decode("utf-8", "replace"), p.stderr.decode("utf-8", "replace")
    no_sanitizer_report(" ".join(args), err)
    return p.returncode, out


def variant(d, name, edits=(), extra=""):
    """Writes control file name in d: the basin's control.txt with edits (old, new) and extra
    sections appended."""
    text = open(os.path.join(d, "control.txt")).read()
    for old, new in edits:
        check(old in text, "%s: control file holds %r" % (name, old))
        text = text.replace(old, new)
    open(os.path.join(d, name), "w").write(text + extra)
    return name


def progress_days(out):
    return re.findall(r"^ +temperature (\d)\.1\.2000 24\. h $", out, re.MULTILINE)


def stat_lines(d):
    """The data lines of the temperature statistics: (day, zone 1, zone 2) per line."""
    path = os.path.join(d, "out", "temperature.stat")
    if not os.path.exists(path):
        return []
    return [(int(m[0]), float(m[1]), float(m[2])) for m in
            re.findall(r"^2000\t 1\t +(\d)\t24\t(\S+)\t(\S+)\t", open(path).read(), re.MULTILINE)]


def read_grid(path):
    """The values of a text grid, row by row."""
    lines = open(path).read().split("\n")
    return [[float(v) for v in line.split()] for line in lines[6:] if line.strip()]


def valid_cells():
    zones = read_grid(os.path.join(HERE, "..", "config", "data", "basin", "zones.asc"))
    return [[z != NODATA for z in row] for row in zones]


def grid_holds(path, value, what, outside=NODATA):
    """The grid holds value at every valid cell and outside elsewhere (None: not checked)."""
    if not os.path.exists(path):
        check(False, what + ": %s written" % path)
        return
    got = read_grid(path)
    valid = valid_cells()
    ok = len(got) == len(valid) and all(
        len(got[r]) == len(valid[r]) and
        all(abs(got[r][c] - (value if valid[r][c] else outside)) < 1e-6
            for c in range(len(valid[r])) if valid[r][c] or outside is not None)
        for r in range(len(valid)))
    check(ok, "%s: %s holds %g at the valid cells" % (what, os.path.basename(path), value),
          open(path).read())


# --- several control files and the set-up ------------------------------------------------------

NO_SNOW = ("[snow_model]\n", "[no_snow_model]\n")

# Sub-model sections that are switched on although the sub-model is not built yet, with the code
# (the surface routing: the grid it misses first; groundwater flow: its section of two lines
# lacks the method, code 17); special output switched on without its file count, and data
# assimilation with a reservoir rule while the channel routing (and so every reservoir) is off.
NOT_BUILT = [
    ("SurfaceRoutingModel", 33), ("groundwater_flow", 17),
    ("special_output", 104), ("data_assimilation", 1220),
]


def coupling_section(letter="M", semaphore="to_talvo.sem", inform="from_talvo.sem", reads=(),
                     writes=(), stats=(("t_now.txt", "temperature", "Now"),)):
    text = ("[ExternalCoupling]\n1        coupled\n%s   semaphore file\n50       wait interval "
            "in ms\n%s        coupling letter\n1440     external time step in minutes\n"
            % (semaphore, letter))
    for entries, what in ((reads, "read"), (writes, "write"), (stats, "statistics")):
        text += "%d        external %s entries\n" % (len(entries), what)
        text += "".join(" ".join(str(v) for v in e) + "\n" for e in entries)
    return text + "%s   inform file\nCommand=Continue;   inform content\n" % inform


def several_control_files(d):
    """The exit status is that of the last run; a run that fails ends the program, so the control
    files after it are not run."""
    variant(d, "nosnow.ctl", [NO_SNOW])
    variant(d, "finish.ctl", extra=coupling_section(semaphore="finish.sem", inform="done.sem"))
    cases = [
        (["control.txt", "nosnow.ctl"], 17, 1),
        (["nosnow.ctl", "control.txt"], 17, 0),
        (["finish.ctl", "control.txt"], 0, 2),
        (["control.txt", "finish.ctl"], 99, 2),
    ]
    for files, code, runs in cases:
        what = "control files %s" % files
        open(os.path.join(d, "finish.sem"), "w").write("Command=Finish;\n")
        got, out = talvo(d, files)
        check(got == status(code), "%s exit %d (got %d)" % (what, code, got), out)
        check(out.count("reached end of simulation sucessfully") == runs,
              "%s: %d complete runs" % (what, runs), out)
        check(out.count("exceptions in ModellApplication::init() caught!") == (code == 17),
              what + ": one failed initialisation at most", out)
        check(("exitcode %d\n" % code in out) == (code != 17),
              what + ": the exit code entry after a run that did not fail", out)


def setup_errors(d):
    cases = [
        ("no snow section", [variant(d, "nosnow.ctl", [NO_SNOW])], 17,
         "error in control file, [snow_model]; (EOF)not found!"),
        ("dump count in letters", ["control.txt", "-dumpmode:abc"], 1061,
         "Error in argument list: invalid number of max dumpfiles given in argument "
         "-dumpmode:abc"),
        ("dump count 25", ["control.txt", "-dumpmode:25"], 0,
         "max dumpfiles given in argument -dumpmode:25 read as 25 ("),
    ]
    for section, code in NOT_BUILT:
        edits = []
        if section == "data_assimilation":
            edits.append(("[data_assimilation]\n0       switched off\n1440    time step in minutes\n",
                          "[data_assimilation]\n1       switched on\n1440    time step in minutes\n"
                          "1       rule\nreservoir {\n  lake-ID = 1; AverageWaterTable = 0; "
                          "listfilename = levels.txt;\n}\n"))
            entry = "reservoir 1 as defined for data assimilation not found in the actual model " \
                    "configuration"
        else:
            edits.append(("[%s]\n0       switched off" % section,
                          "[%s]\n1       switched on" % section))
            entry = "the sub-model %s (" % section
            if section == "special_output":
                entry = "Error in section [special_output]: no item"
            if section == "SurfaceRoutingModel":
                # The surface routing is built up to its set-up; it needs the silting-up model's
                # surface storage (and the soil model's runoff grids) before it gets that far.
                entry = "SurfStorSiltingUp not found in memory"
            if section == "groundwater_flow":
                # Built: a section of only the switch and the time step lacks the method.
                entry = "method in groundwater_flow"
        cases.append((section + " switched on", [variant(d, section + ".ctl", edits)], code,
                      entry))
    # The channel routing is built up to its set-up; without a soil model it has no runoff to
    # route.
    routing = ("[routing_model]\n0       switched off\n1440    time step in minutes\n",
               "[routing_model]\n1       switched on\n1440    time step in minutes\n"
               "1 1000 30 4\nrouted.stat 2001\nobserved.txt\n0\n0\n")
    cases.append(("routing_model switched on", [variant(d, "routing_model.ctl", [routing])], 43,
                  "No valid discharges for discharge routing!"))
    for what, args, code, entry in cases:
        diag = "diag.xml"
        got, out = talvo(d, args + ["-diagfile:" + diag])
        check(got == status(code), "%s: exit %d (got %d)" % (what, code, got), out)
        check(entry in out, "%s: entry %r" % (what, entry), out)
        xml = open(os.path.join(d, diag)).read()
        pc.validate(os.path.join(d, diag), SCHEMA, what)
        if code == 0:
            check('<line level="3" description= "' + entry in xml,
                  what + ": INFO entry in the diagnostics file", xml)
            check(progress_days(out) == ["1", "2", "3", "4", "5"], what + ": the run goes on",
                  out)
        else:
            check("Exception %d caught at top level!" % code in out and
                  "exceptions in ModellApplication::init() caught!" in out,
                  what + ": FATAL path with code %d" % code, out)
            check(re.search(r'<line level="0" description= "[^"]*' + re.escape(entry), xml),
                  what + ": the entry is FATAL in the diagnostics file", xml)


# --- spin-up -----------------------------------------------------------------------------------

def spin_up(d):
    spin_off = "[SpinUp]\n0       spin-up off\n0 1 "
    repetition = ("SpinUp reached end of defined time range for run #%d, resetting inputs and "
                  "starting again now (repetition %d of 3)")
    pre_lines = ["temperature pre-SpinUp %d.1.2000 24:0 h \n" % k for k in range(1, 6)]
    pre_end = ("pre-SpinUp reached end of defined time range. Soil-temperatures are going to be "
               "set now.")
    days = ["1", "2", "3", "4", "5"]
    # (name, switch, pre-spin-up, repetitions, progress days, statistics days, pre-spin-up runs)
    cases = [
        ("three repetitions", 1, 0, 3, days * 3, list(range(1, 6)) * 3, False),
        ("switch 2 runs once", 2, 0, 3, days, list(range(1, 6)), False),
        ("no repetition", 1, 0, 0, [], [], False),
        # The temperature input steps and writes through the period in the pre-spin-up too.
        ("pre-spin-up", 1, 1, 1, days * 2, list(range(1, 6)) * 2, True),
        ("pre-spin-up without spin-up", 0, 1, 1, days, list(range(1, 6)), False),
    ]
    for what, switch, pre, repeat, progress, stats, pre_runs in cases:
        for f in glob.glob(os.path.join(d, "out", "*")):
            os.remove(f)
        ctl = variant(d, "spin.ctl", [(spin_off, "[SpinUp]\n%d\n%d %d " % (switch, pre, repeat))])
        code, out = talvo(d, [ctl])
        check(code == 0, "%s: exit 0 (got %d)" % (what, code), out)
        check(progress_days(out) == progress, "%s: progress lines %s" % (what, progress_days(out)),
              out)
        check([s[0] for s in stat_lines(d)] == stats, what + ": statistics lines", out)
        infos = re.findall(r"SpinUp reached end of defined time range for run #[^\n]*", out)
        want = [repetition % (n, n + 1) for n in (1, 2)] if what == "three repetitions" else []
        check(infos == want, "%s: repetition entries %s" % (what, infos), out)
        at = [out.find(line) for line in pre_lines + [pre_end]]
        if pre_runs:
            check(-1 not in at and at == sorted(at) and progress_days(out[at[-1]:]) == days,
                  what + ": a line per day, its end, then the run", out)
        else:
            check("pre-SpinUp" not in out, what + ": no pre-spin-up", out)
    # Hourly records over two days: the pre-spin-up marks the last step of each day, hour 24
    # when the hours 1 to 24 mark the ends of the steps, hour 23 when 0 to 23 mark their starts.
    for shift, hours in ((0, range(1, 25)), (60, range(0, 24))):
        what = "hourly pre-spin-up, hours %d to %d" % (hours[0], hours[-1])
        rows = "".join("2000 01 %02d %02d 1 2 3\n" % (day, h) for day in (1, 2) for h in hours)
        open(os.path.join(d, "hourly.txt"), "w").write(
            "station data\nYYYY MM DD HH 400 600 900\nYYYY MM DD HH 1150 1550 1850\n"
            "YYYY MM DD HH 2150 2250 2450\nYY MM DD HH s1 s2 s3\n" + rows)
        edits = [("24    report interval in hours", "1     report interval in hours"),
                 ("0     min_to_int_end in minutes", "%d    min_to_int_end in minutes" % shift),
                 ("24      start hour", "%d      start hour" % hours[0]),
                 ("24      end hour\n5       end day", "%d      end hour\n2       end day"
                  % hours[-1]),
                 (spin_off, "[SpinUp]\n1\n1 1 "),
                 ("$dir//temperature.txt", "$dir//hourly.txt"),
                 ("1440    time step in minutes", "60      time step in minutes")]
        code, out = talvo(d, [variant(d, "hourly.ctl", edits)])
        marks = re.findall(r"^temperature pre-SpinUp [^\n]*", out, re.MULTILINE)
        last = hours[-1]
        check(code == 0 and marks == ["temperature pre-SpinUp %d.1.2000 %d:0 h " % (day, last)
                                      for day in (1, 2)] and pre_end in out,
              "%s: one line per day at hour %d (got %d, %s)" % (what, last, code, marks), out)
    ctl = variant(d, "spin.ctl", [
        (spin_off, "[SpinUp]\n1\n1 1 "), ("[meteo_names]\ntemperature\n", "[meteo_names]\n"
                                          "Temperature\n"), ("[temperature]\n", "[Temperature]\n")])
    code, out = talvo(d, [ctl])
    check(code == status(1035) and
          "temperature interpolation not found. This is required for pre-SpinUp! (no regions "
          "should be used for pre-SpinUp)\nException in Modellapplication::run() caught!" in out,
          "pre-spin-up needs an input named temperature (got %d)" % code, out)


# --- station regression ------------------------------------------------------------------------

def station_regression(d):
    """Method 10 fits the elevation profile to the current station values every step, in the
    pre-spin-up as in the loop: with station values on a straight line of altitude every cell gets
    that line at its altitude. Under spin-up each response unit takes the value of its master
    cell, the first cell of its class in row order: classes of 1 m of altitude keep every cell's
    own value, classes of soil type give each cell the value at its master's altitude."""
    dem = read_grid(os.path.join(d, "dem.asc"))
    soil = read_grid(os.path.join(d, "soil.asc"))
    valid = valid_cells()
    # Stations at 400, 600 and 900 m: day k gives k + 0.01 per m above 400 m.
    rows = "".join("2000 01 %02d 24 %d %d %d\n" % (k, k, k + 2, k + 5) for k in range(1, 6))
    open(os.path.join(d, "linear.txt"), "w").write(
        "station data\nYYYY MM DD HH 400 600 900\nYYYY MM DD HH 1150 1550 1850\n"
        "YYYY MM DD HH 2150 2250 2450\nYY MM DD HH s1 s2 s3\n" + rows)
    for classes, key_grid in (("elevation_model 1 lin", dem), ("soil_types 1 lin", soil)):
        master_altitude = {}
        zone_altitudes = ([], [])
        for r in range(6):
            for c in range(10):
                if valid[r][c]:
                    altitude = master_altitude.setdefault(int(key_grid[r][c]), dem[r][c])
                    zone_altitudes[0 if c < 5 else 1].append(altitude)
        mean_altitude = [sum(a) / len(a) for a in zone_altitudes]
        for f in glob.glob(os.path.join(d, "out", "*")):
            os.remove(f)
        ctl = variant(d, "regression.ctl", [
            ("[SpinUp]\n0       spin-up off\n0 1 ", "[SpinUp]\n1\n1 1 "),
            ("2       class grids\nsoil_types 1 lin\nelevation_model 100 sqrt",
             "1 class grid\n" + classes),
            # Lower inversion 1000 m above every station, no cluster: one straight line.
            ("[temperature]\n1\n$dir//temperature.txt\nregression.txt\n",
             "[temperature]\n10\n$dir//linear.txt\n1000 3000 100 0 0\n")])
        what = "method 10, response units by " + classes
        code, out = talvo(d, [ctl])
        check(code == 0, "%s: exit 0 (got %d)" % (what, code), out)
        lines = stat_lines(d)
        check([s[0] for s in lines] == list(range(1, 6)) * 2,
              what + ": pre-spin-up and run write five days each", out)
        for day, z1, z2 in lines:
            want = [day + 0.01 * (a - 400) for a in mean_altitude]
            check(abs(z1 - want[0]) < 2e-3 and abs(z2 - want[1]) < 2e-3,
                  "%s, day %d: zone means %s (want %s)" % (what, day, (z1, z2), want))


# --- coupling ----------------------------------------------------------------------------------

def zone_values(d):
    """Zone 1 and zone 2 temperatures per day from the statistics of a finished run."""
    return {day: (z1, z2) for day, z1, z2 in stat_lines(d)}


def statistics_file(path, day, values, what):
    """The statistics file for the external model: date and hour of the step, the statistic's name
    cut at 150 characters, the number of zones, a line per zone and the area-weighted average
    (two zones of equal area)."""
    if not os.path.exists(path):
        check(False, what + ": %s written" % path)
        return
    text = open(path).read()
    lines = text.split("\n")
    ok = (len(lines) == 7 and lines[0] == "date: 2000-01-%02d" % day and lines[1] == "hour: 24h"
          and lines[2].startswith("temperature interpolated with idw from ")
          and lines[2].endswith("...; 2 zones") and len(lines[2]) == 150 + len("...; 2 zones")
          and lines[6] == "")
    if ok:
        got = [lines[3].split("\t"), lines[4].split("\t"), lines[5].split("\t")]
        want = [["1", values[0]], ["2", values[1]], ["average", (values[0] + values[1]) / 2]]
        ok = all(len(g) == 2 and g[0] == w[0] and len(g[1].replace(".", "").lstrip("0")) <= 6
                 and abs(float(g[1]) - w[1]) < 2e-3 for g, w in zip(got, want))
    check(ok, "%s: %s" % (what, os.path.basename(path)), text)


def coupled_with_partner(d):
    """Letter I: the run waits for the partner and informs it in every step; the partner's grids
    are read, then renamed or deleted; grids and statistics are written every step as their
    write codes ask, dated copies at the ends of day, month and year."""
    ctl = variant(d, "coupled.ctl", extra=coupling_section(
        letter="I",
        reads=[("ext_alb.asc", "irrigation_codes", 0, 1), ("ext_tmp.asc", "temperature", 0, 0)],
        writes=[("now.asc", "irrigation_codes", "Now"), ("sum.asc", "irrigation_codes", "Sum"),
                ("mean.asc", "irrigation_codes", "Mean"),
                ("total.asc", "irrigation_codes", "SumTotal_DMY"),
                ("month.asc", "irrigation_codes", "SumTotal_M")],
        stats=[("t_now.txt", "temperature", "Now"), ("t_sum.txt", "temperature", "Sum"),
               ("t_total.txt", "temperature", "SumTotal"), ("t_mean.txt", "temperature", "Mean")]))
    commands = ["Continue", "Continue", "SaveAndContinue", "Continue", "Continue"]
    partner = subprocess.Popen(["/bin/sh", os.path.join(HERE, "partner.sh")] + commands, cwd=d,
                               stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
    code, out, partner_out = None, "", ""
    try:
        code, out = talvo(d, [ctl])
    except subprocess.TimeoutExpired as e:
        out = "time-out: the coupled run did not end within %d s" % e.timeout
    try:
        partner_out = partner.communicate(timeout=30)[0].decode()
    except subprocess.TimeoutExpired:
        partner_out = "time-out: the partner did not end within 30 s"
    finally:
        if partner.poll() is None:
            partner.kill()
            partner.wait()
    check(code == 0 and partner.returncode == 0, "coupled run and partner end with 0 (got %s, %s)"
          % (code, partner.returncode), out + partner_out)
    if code is None:
        return
    check(out.count("waiting for external synchronisation file to_talvo.sem...found it! \n") == 5,
          "coupled run: five waits, each one entry", out)
    check(not os.path.exists(os.path.join(d, "to_talvo.sem")), "the semaphore file is deleted")
    for day in range(1, 6):
        renamed = glob.glob(os.path.join(d, "ext_alb.asc_2000_01_%02d_24_*" % day))
        check(len(renamed) == 1 and re.fullmatch(r".*_24_\d+", renamed[0]),
              "external grid of day %d renamed with the clock (got %s)" % (day, renamed))
    check(not glob.glob(os.path.join(d, "ext_tmp*")), "external grid with rename code 0 deleted")
    values = zone_values(d)
    check(sorted(values) == [1, 2, 3, 4, 5], "coupled run: five days of statistics", out)
    if sorted(values) != [1, 2, 3, 4, 5]:
        return
    for k in range(1, 6):
        s = os.path.join(d, "step%d" % k)
        what = "coupled step %d" % k
        inform = os.path.join(s, "from_talvo.sem")
        text = open(inform).read() if os.path.exists(inform) else None
        check(text == ("Command=Finish;" if k == 5 else "Command=Continue;"),
              "%s: inform file (got %r)" % (what, text))
        # The current grid is written as it is; outside the zones it holds what the partner's
        # file held there on one process, and the nodata value where processes gather it.
        grid_holds(os.path.join(s, "now.asc"), k, what, outside=None)
        for name, value in (("sum", k), ("mean", k), ("total", k * (k + 1) / 2),
                            ("month", k * (k + 1) / 2)):
            grid_holds(os.path.join(s, name + ".asc"), value, what)
        dated = sorted(os.path.basename(f) for f in glob.glob(os.path.join(s, "SumTotal_EndOf_*")))
        want = ["SumTotal_EndOf_Day_2000_01_%02d_total.asc" % j for j in range(1, k + 1)]
        if k == 5:
            want += ["SumTotal_EndOf_Month_2000_01_month.asc",
                     "SumTotal_EndOf_Month_2000_01_total.asc",
                     "SumTotal_EndOf_Year_2000_total.asc"]
        check(dated == sorted(want), "%s: dated copies %s" % (what, dated))
        statistics_file(os.path.join(s, "t_now.txt"), k, values[k], what)
        statistics_file(os.path.join(s, "t_sum.txt"), k, values[k], what)
        statistics_file(os.path.join(s, "t_mean.txt"), k, values[k], what)
        statistics_file(os.path.join(s, "t_total.txt"), k,
                        [sum(values[j][z] for j in range(1, k + 1)) for z in (0, 1)], what)
    for day in range(1, 6):
        grid_holds(os.path.join(d, "out", "SumTotal_EndOf_Day_2000_01_%02d_total.asc" % day),
                   day * (day + 1) / 2, "day copy")
    for name in ("SumTotal_EndOf_Month_2000_01_month.asc", "SumTotal_EndOf_Month_2000_01_total.asc",
                 "SumTotal_EndOf_Year_2000_total.asc"):
        grid_holds(os.path.join(d, "out", name), 15, "month and year copies")
    done = os.path.join(d, "from_talvo.sem_Done")
    check(os.path.exists(done) and open(done).read() == "Command=Finish;",
          "the end is told twice, in the inform file and its _Done copy")
    # "SaveAndContinue" in step 3 flushes the buffered statistics of days 1 and 2.
    saved = {}
    for k in (2, 3):
        path = os.path.join(d, "step%d" % k, "temperature.stat")
        text = open(path).read() if os.path.exists(path) else ""
        saved[k] = [int(m) for m in re.findall(r"^2000\t 1\t +(\d)\t", text, re.MULTILINE)]
    check(saved == {2: [], 3: [1, 2]},
          "SaveAndContinue in step 3 writes the buffered days 1 and 2 (got %s)" % saved)


def write_grid(path, value):
    rows = "".join(" ".join([str(value)] * 10) + "\n" for _ in range(6))
    open(path, "w").write("ncols 10\nnrows 6\nxllcorner 1000\nyllcorner 2000\ncellsize 100\n"
                          "NODATA_value -9999\n" + rows)


def coupling_commands(d):
    """Letter M over five days of one month: one wait in the first step, whose semaphore file may
    hold a command. Continue runs the period and informs the partner once, at the end, with the
    interval's sums and means; Finish ends after the step with 99 and tells the partner twice;
    StopWithoutSaving ends at once with 98 and writes nothing. A read grid with rename code 2
    stays in place."""
    ctl = variant(d, "once.ctl", extra=coupling_section(
        letter="M", reads=[("ext_alb.asc", "irrigation_codes", 0, 2)],
        writes=[("sum.asc", "irrigation_codes", "Sum"), ("mean.asc", "irrigation_codes", "Mean")],
        stats=[("t_now.txt", "temperature", "Now"), ("t_sum.txt", "temperature", "Sum"),
               ("t_mean.txt", "temperature", "Mean")]))
    for command, code in (("Continue", 0), ("Finish", 99), ("StopWithoutSaving", 98)):
        for f in (glob.glob(os.path.join(d, "out", "*")) + glob.glob(os.path.join(d, "*.sem*")) +
                  glob.glob(os.path.join(d, "t_*.txt"))):
            os.remove(f)
        write_grid(os.path.join(d, "ext_alb.asc"), 2)
        open(os.path.join(d, "to_talvo.sem"), "w").write("Command=%s;\n" % command)
        got, out = talvo(d, [ctl])
        what = "semaphore command " + command
        check(got == code, "%s: exit %d (got %d)" % (what, code, got), out)
        check(out.count("waiting for external synchronisation file") == 1, what + ": one wait",
              out)
        informed = [open(os.path.join(d, f)).read() if os.path.exists(os.path.join(d, f)) else None
                    for f in ("from_talvo.sem", "from_talvo.sem_Done")]
        lines = stat_lines(d)
        days = [s[0] for s in lines]
        if command == "StopWithoutSaving":
            check(informed == [None, None] and days == [] and
                  "program manually killed by pressing Ctrl-C and selecting 2!" in out and
                  "reached end of simulation" not in out,
                  what + ": nothing written, no inform", out)
            continue
        check(os.path.exists(os.path.join(d, "ext_alb.asc")), what + ": rename code 2 keeps it")
        check(informed == ["Command=Finish;"] * 2, what + ": the end told twice", out)
        n = 5 if command == "Continue" else 1
        check(days == list(range(1, n + 1)) and "exitcode %d" % code in out,
              what + ": %d steps, all written" % n, out)
        if days != list(range(1, n + 1)):
            continue
        # The grid read in the first step stays 2 at the valid cells through the interval.
        grid_holds(os.path.join(d, "out", "sum.asc"), 2 * n, what)
        grid_holds(os.path.join(d, "out", "mean.asc"), 2, what)
        total = [sum(s[z] for s in lines) for z in (1, 2)]
        statistics_file(os.path.join(d, "t_now.txt"), n, lines[-1][1:], what)
        statistics_file(os.path.join(d, "t_sum.txt"), n, total, what)
        statistics_file(os.path.join(d, "t_mean.txt"), n, [t / n for t in total], what)


class Console:
    """A run of talvovzo64 whose standard output is followed while it runs, with the answers to
    its menus typed on a terminal (a pseudo-terminal as standard input: only a terminal answers
    the menu)."""

    def __init__(self, d, args, answers):
        self.terminal, console = os.openpty()
        self.p = subprocess.Popen(RUNNER + [EXE] + args, cwd=d, env=ENV, stdin=console,
                                  stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        os.close(console)
        os.write(self.terminal, answers.encode())
        self.chunks, self.errors = [], []
        # What did not happen in time, if anything: reported as a time-out by finish().
        self.late = None
        self.readers = [
            threading.Thread(target=lambda: self.chunks.extend(iter(self.p.stdout.readline, b""))),
            threading.Thread(target=lambda: self.errors.append(self.p.stderr.read()))]
        for r in self.readers:
            r.start()

    def text(self):
        return b"".join(self.chunks).decode("utf-8", "replace")

    def wait_for(self, text, seconds=RUN_TIMEOUT):
        end = time.time() + seconds
        while time.time() < end and self.p.poll() is None and text not in self.text():
            time.sleep(0.01)
        if text not in self.text() and self.p.poll() is None and self.late is None:
            self.late = "%r not printed within %d s" % (text, seconds)
        return text in self.text()

    def interrupt_after_init(self):
        """Ctrl-C once initialisation is over (the handler is armed right after it)."""
        if self.wait_for("end of initialization reached..."):
            time.sleep(0.2)
            self.p.send_signal(signal.SIGINT)
            return True
        return False

    def finish(self, what):
        try:
            code = self.p.wait(timeout=RUN_TIMEOUT)
        except subprocess.TimeoutExpired:
            self.p.kill()
            code = self.p.wait()
            self.late = self.late or "the run did not end within %d s" % RUN_TIMEOUT
        for r in self.readers:
            r.join()
        os.close(self.terminal)
        check(self.late is None, "%s: time-out: %s" % (what, self.late), self.text()[-3000:])
        no_sanitizer_report(what, self.errors[0].decode("utf-8", "replace") if self.errors else "")
        return code, self.text()


def interrupt_at_wait(d):
    """Ctrl-C while the run waits for the partner: the answer 2 takes the FATAL path with 98; 1
    finishes after the step (99); 3 flushes and goes on to the end (0)."""
    ctl = variant(d, "wait.ctl", extra=coupling_section(letter="M"))
    menu = "Ctrl-C pressed while waiting for to_talvo.sem\nCancel the model? \n"
    for answer, code, days in (("2", 98, None), ("1", 99, [1]), ("3", 0, [1, 2, 3, 4, 5])):
        what = "Ctrl-C at the wait, answer " + answer
        for f in glob.glob(os.path.join(d, "out", "*")) + glob.glob(os.path.join(d, "*.sem*")):
            os.remove(f)
        run = Console(d, [ctl], answer + "\n")
        if run.interrupt_after_init() and run.wait_for(menu) and answer != "2":
            # A first line without a command leaves the answer as the control state.
            open(os.path.join(d, "to_talvo.sem"), "w").write("ready\n")
        got, out = run.finish(what)
        check(got == code, "%s: exit %d (got %d)" % (what, code, got), out)
        check("Cntr-C pressed! please wait..." in out and menu in out, what + ": the menu", out)
        if code == 98:
            check("Exception in Modellapplication::WaitForFile() caught!\n"
                  "Exception in Modellapplication::run() caught!\n" in out and
                  "no step is complete, nothing is written\nException 98 caught at top level!\n"
                  in out, what + ": FATAL path", out)
        else:
            check([s[0] for s in stat_lines(d)] == days and "exitcode %d" % code in out,
                  what + ": days %s written" % days, out)


def interrupt_in_pre_spin_up(d):
    """Ctrl-C and 1 during the temperature pre-spin-up: the inputs end at the current record of
    the first one, so the pre-spin-up ends after this step; the run proper then goes through the
    shortened period and ends normally (its first agreement clears the finishing state), with
    one input as with two (the second, which does not step in the pre-spin-up, ends at the same
    date)."""
    # Twenty years of hourly records: the pre-spin-up is still running when Ctrl-C comes, also
    # when a loaded machine lets this script see the first day late (five years ran out before
    # the signal came, on a machine loaded by a second suite).
    years = 20
    rows = []
    for year in range(2000, 2000 + years):
        for month in range(1, 13):
            # Every day of the calendar: the station file must hold every step of the model time.
            for day in range(1, calendar.monthrange(year, month)[1] + 1):
                rows += ["%d %02d %02d %02d 1 2 3\n" % (year, month, day, h) for h in range(1, 25)]
    open(os.path.join(d, "long.txt"), "w").write(
        "station data\nYYYY MM DD HH 400 600 900\nYYYY MM DD HH 1150 1550 1850\n"
        "YYYY MM DD HH 2150 2250 2450\nYY MM DD HH s1 s2 s3\n" + "".join(rows))
    precipitation = ("[precipitation]\n1\n$dir//long.txt\nregression.txt\n"
                     "$dir//out/precipitation.grid\n0\n1.0\n$dir//out/precipitation.stat 2001\n"
                     "9999\n2\n0.5\n50000\n0\n1\n-100\n-50\n100\n50\n0\n")
    for inputs in (1, 2):
        edits = [
            ("24      start hour", "1       start hour"),
            ("24      end hour\n5       end day\n1       end month\n2000",
             "24      end hour\n28      end day\n12      end month\n%d" % (2000 + years - 1)),
            ("[SpinUp]\n0       spin-up off\n0 1 ", "[SpinUp]\n1\n1 1 "),
            ("$dir//temperature.txt", "$dir//long.txt"),
            ("1440    time step in minutes", "60      time step in minutes")]
        if inputs == 2:
            edits.append(("[meteo_data_count]\n1\n[meteo_names]\ntemperature\n",
                          "[meteo_data_count]\n2\n[meteo_names]\ntemperature\nprecipitation\n"))
        ctl = variant(d, "long.ctl", edits, precipitation if inputs == 2 else "")
        what = "Ctrl-C and 1 in the pre-spin-up, %d input(s)" % inputs
        run = Console(d, [ctl], "1\n")
        # Ctrl-C as soon as the first pre-spin-up day is reported, whatever the machine's speed.
        if run.wait_for("temperature pre-SpinUp "):
            run.p.send_signal(signal.SIGINT)
        code, out = run.finish(what)
        end = "pre-SpinUp reached end of defined time range."
        check(code == 0 and out.count("Ctrl-C: cancel the model? ") == 1 and end in out,
              "%s: the menu once, the pre-spin-up ends, the run ends with 0 (got %d)"
              % (what, code), out[-3000:])
        pre, proper = out[:out.find(end)], out[out.find(end):]
        days_pre = re.findall(r"^ +temperature (\d+\.\d+\.\d+) 24\. h $", pre, re.MULTILINE)
        days_run = re.findall(r"^ +temperature (\d+\.\d+\.\d+) 24\. h $", proper,
                              re.MULTILINE)
        check(0 < len(days_pre) < years * 12 * 28 and days_run == days_pre,
              "%s: the run proper ends on the day the pre-spin-up was stopped (%d and %d days)"
              % (what, len(days_pre), len(days_run)), out[-3000:])


def main():
    global EXE, SCHEMA
    ap = argparse.ArgumentParser()
    ap.add_argument("--bindir", required=True)
    ap.add_argument("--schema", required=True)
    a = ap.parse_args()
    EXE = os.path.abspath(os.path.join(a.bindir, "talvovzo64"))
    SCHEMA = a.schema
    for case in (several_control_files, setup_errors, spin_up, station_regression,
                 coupled_with_partner, coupling_commands, interrupt_at_wait,
                 interrupt_in_pre_spin_up):
        with tempfile.TemporaryDirectory() as d:
            pc.basin_run_folder(d)
            start = time.time()
            case(d)
            print("%s: %.1f s" % (case.__name__, time.time() - start))
    print("%d failed" % len(pc.FAILURES))
    sys.exit(1 if pc.FAILURES else 0)


if __name__ == "__main__":
    main()
