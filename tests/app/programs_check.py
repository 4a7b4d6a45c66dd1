#!/usr/bin/python3
"""Runs the three programs as a user does and checks what they print, write and return."""

import argparse
import os
import shutil
import re
import subprocess
import sys
import tempfile

FAILURES = []


def check(cond, what, output=None):
    if not cond:
        FAILURES.append(what)
        print("FAIL:", what)
        if output is not None:
            print("---- output ----\n" + output + "\n----")


MPI_ENV = dict(os.environ, OMPI_ALLOW_RUN_AS_ROOT="1", OMPI_ALLOW_RUN_AS_ROOT_CONFIRM="1",
               OMP_NUM_THREADS="2")
RUNNERS = {
    "talvompi64": ["mpirun.openmpi", "--oversubscribe", "-np"],
    "talvompich64": ["mpiexec.mpich", "-np"],
}


# Each process's standard output into its own file, so that lines of different processes
# cannot interleave.
PER_PROCESS_OUTPUT = {
    "talvompi64": ["--output-filename", "procout"],
    "talvompich64": ["-outfile-pattern", "procout.%r.out", "-errfile-pattern", "procout.%r.err"],
}


def per_process_stdout(prog, d, np):
    outs = []
    for r in range(np):
        if prog == "talvompi64":
            path = os.path.join(d, "procout", "1", "rank.%d" % r, "stdout")
        else:
            path = os.path.join(d, "procout.%d.out" % r)
        outs.append(open(path, encoding="utf-8", errors="replace").read()
                    if os.path.exists(path) else "")
    return outs


def run(cmd, cwd):
    p = subprocess.run(cmd, cwd=cwd, env=MPI_ENV, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                       timeout=600)
    return p.returncode, p.stdout.decode("utf-8", "replace"), p.stderr.decode("utf-8", "replace")


SCHEMA_SKIP_NOTED = []


def validate(path, schema, what):
    """Validates the diagnostics file against the schema; where the schema is absent (a clone
    without ../shared), checks only that the file is well-formed XML and says so once."""
    command = ["xmllint", "--noout", "--nonet", path]
    if os.path.exists(schema):
        command[3:3] = ["--schema", schema]
    elif not SCHEMA_SKIP_NOTED:
        SCHEMA_SKIP_NOTED.append(schema)
        print("schema check skipped: %s not found; the diagnostics files are checked for "
              "well-formed XML only" % schema)
    p = subprocess.run(command, stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
    check(p.returncode == 0, "%s: %s %s (%s)" % (
        what, path, "validates" if os.path.exists(schema) else "is well-formed XML",
        p.stdout.decode()[:300]))


def no_arguments(bindir, schema):
    usage = "\nusage: talvovz[o]<32|64>|talvompi64 <1-st cntrl-file>"
    with tempfile.TemporaryDirectory() as d:
        code, out, _ = run([os.path.join(bindir, "talvovzo64")], d)
        check(code == 2, "talvovzo64 without arguments exits 2 (got %d)" % code)
        check(out.startswith("-" * 76 + "\nTalvo-ORV (OpenMP) \n64-bit Version on Linux \nVersion: "),
              "talvovzo64 banner")
        check(usage in out and "-dumpmode: if soil moisture" in out, "talvovzo64 usage entries")
        check("Exception 2 caught at top level!\nProgram aborted with exit code 2\n" in out,
              "talvovzo64 top-level failure lines")
        check("mpi-rank" not in out and "OpenMP thread" not in out,
              "talvovzo64 has no process prefix and no thread report")
        xml = os.path.join(d, "Talvo_Diag.xml")
        check(os.path.exists(xml), "talvovzo64 writes Talvo_Diag.xml")
        if os.path.exists(xml):
            validate(xml, schema, "talvovzo64")
            text = open(xml).read()
            check('<line level="0" description= "Exception 2 caught at top level!"/>' in text,
                  "talvovzo64 XML holds the fatal line")
            check('<line level="4" description= "--"/>' in text, "separator line shrinks to --")

    for prog, runner in RUNNERS.items():
        for np in (2, 3, 4):
            with tempfile.TemporaryDirectory() as d:
                code, _, _ = run(runner + [str(np)] + PER_PROCESS_OUTPUT[prog] +
                                 [os.path.join(bindir, prog)], d)
                outs = per_process_stdout(prog, d, np)
                what = "%s -np %d" % (prog, np)
                out = outs[0]
                check(code == 2, "%s exits 2 (got %d)" % (what, code))
                check(out.startswith("-" * 76 + "\n(mpi-rank  0) Talvo-ORV (MPI) \n(mpi-rank  0) "),
                      what + ": banner with prefix", out)
                check("(mpi-rank  0) \n this is the MPI-Version of Talvo, here is instance 1 of "
                      "%d\n(mpi-rank  0) " % np in out, what + ": instance line of process 0", out)
                for r in range(np):
                    o = outs[r]
                    if r > 0:
                        check(o.startswith("\n this is the MPI-Version of Talvo, here is instance "
                                           "%d of %d\n" % (r + 1, np)),
                              what + ": instance line of process %d" % r, o)
                        check("mpi-rank" not in o, what + ": process %d writes no log" % r, o)
                    check("*** There are 2 OpenMP threads total for MPI process %d\n" % r in o,
                          what + ": thread report of process %d" % r, o)
                    check(o.count("This is OpenMP thread 0\n") == 1 and
                          o.count("This is OpenMP thread 1\n") == 1,
                          what + ": per-thread lines of process %d" % r, o)
                check(out.endswith("(mpi-rank  0) Exception 2 caught at top level!\n"
                                   "(mpi-rank  0) Program aborted with exit code 2\n(mpi-rank  0) "),
                      what + ": top-level failure", out)
                files = sorted(f for f in os.listdir(d) if f.endswith(".xml"))
                check(files == ["Talvo_Diag_0.xml"], what + ": only Talvo_Diag_0.xml (got %s)" % files)
                if files:
                    validate(os.path.join(d, files[0]), schema, what)


def options(bindir, schema):
    exe = os.path.join(bindir, "talvovzo64")
    with tempfile.TemporaryDirectory() as d:
        # Only options: no run, exit 0, the closing entries.
        code, out, _ = run([exe, "-diagfile:run.diag.xml", "-diaglevel:warning"], d)
        check(code == 0, "only options exits 0 (got %d)" % code)
        check(out.endswith("exitcode 0\no.k.\n\nthe end.\n"), "only options: closing entries")
        xml = os.path.join(d, "run.diag.xml")
        validate(xml, schema, "options")
        text = open(xml).read()
        check("exitcode" not in text and "Talvo-ORV" not in text,
              "WARNING threshold keeps level-4 entries out of the file")

        # The same option twice: the earlier one would be a control file, and is refused as an
        # argument that begins with "-" and is no option (1565), before any run.
        code, out, _ = run([exe, "-diagfile:a.xml", "-diagfile:b.xml"], d)
        check(code == 1565 & 255, "option given twice fails with 29 (got %d)" % code)
        check("the argument 1, \"-diagfile:a.xml\", is no option of the program" in out,
              "option twice: the message names the argument")
        validate(os.path.join(d, "b.xml"), schema, "option twice")

        # A control file runs through the configuration's stages: the fixture of the global
        # sections has no "[zone_grid]", so stage 1 ends the run with its clear FATAL entry and
        # code, through init's and main's.
        fixture = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "config", "data",
                               "control.txt")
        shutil.copy(fixture, os.path.join(d, "basin.ctl"))
        code, out, _ = run([exe, "basin.ctl"], d)
        check(code == 17 and
              "error in control file, [zone_grid]; (EOF)not found!\n"
              "exceptions in ModellApplication::init() caught!\n"
              "Exception 17 caught at top level!" in out and
              "cannot run control files yet" not in out,
              "a control file without zone grid ends at the configuration's first grid stage with "
              "status 17 (got %d)" % code, out)

        # Bytes that are no UTF-8 in a file name still give a well-formed file.
        code, out, _ = run([exe, "-diagfile:bad.xml", b"\xff\x01<&>.ctl"], d)
        check(code == 28, "unreadable control file name fails with 28 (got %d)" % code)
        validate(os.path.join(d, "bad.xml"), schema, "odd bytes")

        # An unwritable diagnostics file name falls back to the default name.
        code, out, _ = run([exe, "-diagfile:/nonexistent-dir/x.xml"], d)
        check(code == 0 and "using default name Talvo_Diag.xml" in out, "fall-back name")
        validate(os.path.join(d, "Talvo_Diag.xml"), schema, "fall-back")


# The sub-models in the order the driver creates them.
MODULES = ["RegionalSuperposition", "radiation_correction", "evapotranspiration", "snow_model",
           "interception_model", "SiltingUpModel", "unsatzon_model", "SurfaceRoutingModel",
           "irrigation", "groundwater_flow", "routing_model", "special_output",
           "data_assimilation"]


def crop_grid(path, first_row, first_col, n):
    """Cuts the n x n cells from row first_row, column first_col (counted from 0 at the top left)
    out of the text grid at path, with the corner moved to match."""
    lines = open(path).read().split("\n")
    header = {}
    while lines and lines[0].split() and lines[0].split()[0].lower() in (
            "ncols", "nrows", "xllcorner", "yllcorner", "cellsize", "nodata_value"):
        key, value = lines.pop(0).split()[:2]
        header[key.lower()] = value
    rows = [line.split() for line in lines if line.strip()]
    cs = float(header["cellsize"])
    x = float(header["xllcorner"]) + first_col * cs
    y = float(header["yllcorner"]) + (int(header["nrows"]) - first_row - n) * cs
    text = "ncols %d\nnrows %d\nxllcorner %g\nyllcorner %g\ncellsize %g\nNODATA_value %s\n" % (
        n, n, x, y, cs, header["nodata_value"])
    text += "".join(" ".join(r[first_col:first_col + n]) + "\n"
                    for r in rows[first_row:first_row + n])
    open(path, "w").write(text)


def basin_run_folder(d, three_by_three=False):
    """Fills folder d with the reference basin and a control file for five daily steps: one
    input "temperature" (three stations, interpolated by inverse distances), spin-up off, every
    sub-model switched off. three_by_three cuts every grid down to 3 x 3 cells of both zones.
    Returns the control file's name."""
    basin = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "config", "data",
                         "basin")
    for f in os.listdir(basin):
        if f.endswith(".asc"):
            shutil.copy(os.path.join(basin, f), d)
            if three_by_three:
                crop_grid(os.path.join(d, f), 1, 3, 3)
    os.mkdir(os.path.join(d, "out"))
    text = open(os.path.join(basin, "control.txt")).read()
    # Daily records marked at the end of their day ("2000 01 01 24"): no shift, start and end
    # hour 24.
    edits = [
        ("60    min_to_int_end in minutes", "0     min_to_int_end in minutes"),
        ("[meteo_data_count]\n2\n[meteo_names]\ntemperature\nprecipitation\n",
         "[meteo_data_count]\n1\n[meteo_names]\ntemperature\n"),
        ("0       start hour", "24      start hour"),
        ("23      end hour\n31      end day\n12      end month",
         "24      end hour\n5       end day\n1       end month"),
        # These two sections are the sub-models' below (switch and time step).
        ("[radiation_correction]\n1\n", ""),
        ("[irrigation]\n1\n", ""),
        ("[SpinUp]\n1       spin-up on\n0 3 ", "[SpinUp]\n0       spin-up off\n0 1 "),
    ]
    for old, new in edits:
        check(old in text, "basin control file holds %r" % old)
        text = text.replace(old, new)
    text = "$set $dir = %s/\n" % d + text
    text += "[substance_transport]\n0   tracers\n[precipitation_correction]\n0\n0.5\n1\n0\n1\n0\n"
    for m in MODULES:
        text += "[%s]\n0       switched off\n1440    time step in minutes\n" % m
        if m == "unsatzon_model":
            text += "1\n0       no re-infiltration\n"
    text += ("[temperature]\n1\n$dir//temperature.txt\nregression.txt\n"
             "$dir//out/temperature.grid\n0\n1.0\n$dir//out/temperature.stat 2001\n9999\n"
             "2\n0.5\n50000\n0\n1\n-100\n-50\n100\n50\n0\n")
    open(os.path.join(d, "control.txt"), "w").write(text)
    rows = "".join("2000 01 %02d 24 %d %d %d\n" % (day, day, 10 + day, 20 + day)
                   for day in range(1, 6))
    open(os.path.join(d, "temperature.txt"), "w").write(
        "station data\nYYYY MM DD HH 400 600 900\nYYYY MM DD HH 1150 1550 1850\n"
        "YYYY MM DD HH 2150 2250 2450\nYY MM DD HH s1 s2 s3\n" + rows)
    return "control.txt"


def check_run(what, code, out, xml, schema, stat):
    """The closing entries, progress lines and files of a successful five-day run."""
    check(code == 0, "%s exits 0 (got %d)" % (what, code), out)
    days = re.findall(r"^(?:\(mpi-rank  0\) )? +temperature (\d)\.1\.2000 24\. h $", out,
                      re.MULTILINE)
    check(days == ["1", "2", "3", "4", "5"], "%s: five progress lines (got %s)" % (what, days), out)
    modules = re.findall(r"^(?:\(mpi-rank  0\) )?initializing module (\w+)$", out, re.MULTILINE)
    check(modules == MODULES, "%s: sub-models initialised in order (got %s)" % (what, modules))
    order = ["end of initialization reached...", "reached end of simulation sucessfully",
             "deleting modules...", "exitcode 0"]
    at = [out.find(e) for e in order]
    check(-1 not in at and at == sorted(at), "%s: closing entries in order %s" % (what, at), out)
    check(os.path.exists(xml), "%s writes %s" % (what, xml))
    if os.path.exists(xml):
        validate(xml, schema, what)
    check(os.path.exists(stat), "%s writes the temperature statistics" % what)
    return open(stat).read() if os.path.exists(stat) else ""


def end_to_end(bindir, schema):
    """One control file run by every program: threads only, and two processes under each MPI
    give the same interpolated temperatures."""
    with tempfile.TemporaryDirectory() as d:
        ctl = basin_run_folder(d)
        code, out, _ = run([os.path.join(bindir, "talvovzo64"), ctl], d)
        stat = os.path.join(d, "out", "temperature.stat")
        # The statistics name the run's folder in their header.
        serial = check_run("talvovzo64 run", code, out, os.path.join(d, "Talvo_Diag.xml"),
                           schema, stat).replace(d, "<dir>")
        # Zone means of the five days: zone 1 lies nearest station 1, zone 2 nearer stations 2
        # and 3; every day adds 1 at every station.
        means = re.findall(r"^2000\t 1\t [1-5]\t24\t(\S+)\t(\S+)\t", serial, re.MULTILINE)
        check(len(means) == 5 and all(abs(float(means[i][k]) - float(means[0][k]) - i) < 1e-3
                                      for i in range(5) for k in range(2))
              and float(means[0][0]) < float(means[0][1]),
              "talvovzo64 run: five daily zone means (got %s)" % means, serial)
    for prog, runner in RUNNERS.items():
        with tempfile.TemporaryDirectory() as d:
            ctl = basin_run_folder(d)
            code, _, err = run(runner + ["2"] + PER_PROCESS_OUTPUT[prog] +
                               [os.path.join(bindir, prog), ctl], d)
            out = per_process_stdout(prog, d, 2)[0]
            what = "%s -np 2 run" % prog
            got = check_run(what, code, out + err, os.path.join(d, "Talvo_Diag_0.xml"), schema,
                            os.path.join(d, "out", "temperature.stat")).replace(d, "<dir>")
            check(got == serial, what + ": same temperature statistics as talvovzo64", got)
    # The smallest basin: 3 x 3 cells of two zones, with threads and on one process under each
    # MPI. (Two processes would share a row of three cells, whose run list of owners does not
    # fit the row of "MPIHelper": such a run ends with code 120.)
    stats = {}
    for prog, runner in [("talvovzo64", [])] + list(RUNNERS.items()):
        with tempfile.TemporaryDirectory() as d:
            ctl = basin_run_folder(d, three_by_three=True)
            np = [] if not runner else runner + ["1"] + PER_PROCESS_OUTPUT[prog]
            code, out, err = run(np + [os.path.join(bindir, prog), ctl], d)
            if runner:
                out = per_process_stdout(prog, d, 1)[0] + err
            xml = os.path.join(d, "Talvo_Diag.xml" if not runner else "Talvo_Diag_0.xml")
            stats[prog] = check_run("%s 3 x 3 run" % prog, code, out, xml, schema,
                                    os.path.join(d, "out", "temperature.stat")).replace(d, "<dir>")
    check(len(set(stats.values())) == 1 and "\t 2\t" in stats["talvovzo64"],
          "3 x 3 runs: two zones, the same statistics from every program", str(stats))


def river_links_anywhere(bindir, schema):
    """A "river_links" grid turns the river cells of the partition on (re-infiltration switch 2)
    wherever it stands in the standard grids: listed first and listed fourth give the same
    partition (the counts of regular and river cells) and the same results, threaded and at 1
    to 3 processes under both MPIs."""
    results = {}
    for position in (0, 3):
        for prog, runner in [("talvovzo64", None)] + list(RUNNERS.items()):
            for np in ([1] if runner is None else [1, 2, 3]):
                with tempfile.TemporaryDirectory() as d:
                    ctl = basin_run_folder(d)
                    zones = [line.split() for line in
                             open(os.path.join(d, "zones.asc")).read().split("\n")[6:]
                             if line.strip()]
                    # Links 1 and 2 along columns 5 and 6, one per zone; 0 elsewhere.
                    rows = [" ".join("-9999" if z == "-9999" else
                                     {4: "1", 5: "2"}.get(c, "0") for c, z in enumerate(row))
                            for row in zones]
                    open(os.path.join(d, "links.asc"), "w").write(
                        "".join(open(os.path.join(d, "zones.asc")).readlines()[:6]) +
                        "\n".join(rows) + "\n")
                    text = open(os.path.join(d, ctl)).read()
                    lines = ("$dir//landuse.asc landuse fillcode = 0 readcode = 1\n",
                             "$dir//soil.asc soil_types fillcode = 0 readcode = 1\n",
                             "$dir//irrigation.asc irrigation_codes fillcode = 0 readcode = 1\n",
                             "$dir//regions.asc regression_regions fillcode = 0 readcode = 1\n",
                             "$dir//albedo.asc albedo fillcode = 0 readcode = 0 "
                             "defaultValue = 0.2\n")
                    listed = list(lines)
                    listed.insert(position, "$dir//links.asc river_links fillcode = 0 "
                                            "readcode = 1\n")
                    for old, new in (("[standard_grids]\n5\n" + "".join(lines),
                                      "[standard_grids]\n6\n" + "".join(listed)),
                                     ("0       no re-infiltration", "2       re-infiltration")):
                        check(old in text, "river links: control file holds %r" % old)
                        text = text.replace(old, new)
                    open(os.path.join(d, ctl), "w").write(text)
                    cmd = ([] if runner is None else
                           runner + [str(np)] + PER_PROCESS_OUTPUT[prog]) + \
                        [os.path.join(bindir, prog), ctl]
                    code, out, err = run(cmd, d)
                    if runner is not None:
                        out = per_process_stdout(prog, d, np)[0] + err
                    what = "river_links listed %s, %s at %d" % (
                        "first" if position == 0 else "fourth", prog, np)
                    xml = os.path.join(d, "Talvo_Diag.xml" if runner is None
                                       else "Talvo_Diag_0.xml")
                    stat = check_run(what, code, out, xml, schema,
                                     os.path.join(d, "out", "temperature.stat"))
                    counts = re.findall(r"MPI regular cells: (\d+)\n(?:\(mpi-rank  0\) )?"
                                        r"MPI river cells: (\d+)", out)
                    results[what] = (counts, stat.replace(d, "<dir>"))
    counts = {k: v[0] for k, v in results.items()}
    check(all(c == [("46", "12")] for c in counts.values()),
          "river links: 46 regular and 12 river cells in every run", str(counts))
    check(len({v[1] for v in results.values()}) == 1,
          "river links: the same statistics in every run", str(list(results)))


def coupled_processes(bindir):
    """The coupling through the running loop at two processes: only process 0 waits, reads the
    console and writes the semaphore and statistics files, the others follow through the
    agreement after the wait; the outputs are those of talvovzo64."""
    import runs_check
    for prog, runner in RUNNERS.items():
        runs_check.EXE = os.path.join(bindir, prog)
        runs_check.RUNNER = runner + ["2"]
        runs_check.ENV = dict(MPI_ENV, OMP_NUM_THREADS="1")
        with tempfile.TemporaryDirectory() as d:
            basin_run_folder(d)
            runs_check.coupled_with_partner(d)
    # The checks of runs_check count in this module's list when it runs as the main script.
    shared = runs_check.pc.FAILURES
    if shared is not FAILURES:
        FAILURES.extend(shared)
        del shared[:]


def exit_status(bindir):
    """A run ending with an error code exits with the code's low 8 bits, and with 255 where those
    are 0, through every transport and at one and several processes."""
    probes = [("serial", None), ("ompi", RUNNERS["talvompi64"]), ("mpich", RUNNERS["talvompich64"])]
    with tempfile.TemporaryDirectory() as d:
        for transport, runner in probes:
            exe = os.path.join(bindir, "tests", "exit_probe_" + transport)
            if not os.path.exists(exe):
                continue
            for np in ([1] if runner is None else [1, 3]):
                for code, status in ((3, 3), (1400, 120), (256, 255), (512, 255), (0, 0)):
                    cmd = ([exe] if runner is None else runner + [str(np), exe]) + [str(code)]
                    got, out, err = run(cmd, d)
                    check(got == status, "%s at %d processes: code %d exits with %d (got %d)"
                          % (transport, np, code, status, got), out + err)


def failure_on_one_process(bindir):
    """A failure that one process meets amid the exchanges of a round (failure_probe.cpp): the
    others stop at their next exchange with it instead of waiting there until the abort ends
    them, so every process writes what it holds before the run ends with the failure's status.
    Every process names the rounds complete on all of them (those before the failing one), the
    code, and the process whose failure stopped it."""
    for transport, runner in (("ompi", RUNNERS["talvompi64"]), ("mpich", RUNNERS["talvompich64"])):
        exe = os.path.join(bindir, "tests", "failure_probe_" + transport)
        if not os.path.exists(exe):
            continue
        # (processes, failing process, its failing round)
        for np, failing, round_ in ((2, 1, 1), (3, 1, 4), (3, 2, 2), (4, 2, 3), (4, 0, 2)):
            with tempfile.TemporaryDirectory() as d:
                got, out, err = run(runner + [str(np), exe, str(failing), str(round_), "45"], d)
                what = "%s, %d processes, process %d fails in round %d" % (
                    transport, np, failing, round_)
                check(got == 45, "%s: exits 45 (got %d)" % (what, got), out + err)
                for r in range(np):
                    path = os.path.join(d, "process_%d" % r)
                    said = open(path).read() if os.path.exists(path) else "nothing"
                    expected = "%d 45 %d\n" % (round_ - 1, -1 if r == failing else failing)
                    check(said == expected, "%s: process %d wrote %r (expected %r)"
                          % (what, r, said, expected), out + err)


def schema_fallback_check():
    """Without the schema, validate checks well-formedness: a well-formed diagnostics file
    passes, a broken one fails, and the skipped schema check is said."""
    with tempfile.TemporaryDirectory() as d:
        missing = os.path.join(d, "no", "pi_diag.xsd")
        good, bad = os.path.join(d, "good.xml"), os.path.join(d, "bad.xml")
        open(good, "w").write('<?xml version="1.0"?>\n<Diag version="1.2"><line level="2" '
                              'description= "a"/></Diag>\n')
        open(bad, "w").write('<?xml version="1.0"?>\n<Diag version="1.2"><line level="2">\n')
        import contextlib
        import io
        said = io.StringIO()
        with contextlib.redirect_stdout(said):
            validate(good, missing, "well-formed file")
            passed = list(FAILURES)
            validate(bad, missing, "broken file")
        check(not passed, "a well-formed file passes without the schema", said.getvalue())
        check(len(FAILURES) == 1, "a broken file fails without the schema", said.getvalue())
        check(("schema check skipped: %s not found" % missing) in said.getvalue(),
              "the skipped schema check is said", said.getvalue())
        if len(FAILURES) == 1:
            FAILURES.clear()


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--bindir", required=True)
    ap.add_argument("--schema")
    ap.add_argument("--schema-fallback-check", action="store_true")
    a = ap.parse_args()
    if a.schema_fallback_check:
        schema_fallback_check()
        print("%d failed" % len(FAILURES))
        sys.exit(1 if FAILURES else 0)
    if not a.schema:
        ap.error("--schema is required")
    no_arguments(a.bindir, a.schema)
    options(a.bindir, a.schema)
    end_to_end(a.bindir, a.schema)
    river_links_anywhere(a.bindir, a.schema)
    coupled_processes(a.bindir)
    exit_status(a.bindir)
    failure_on_one_process(a.bindir)
    print("%d passed, %d failed" % (0 if FAILURES else 1, len(FAILURES)))
    sys.exit(1 if FAILURES else 0)


if __name__ == "__main__":
    main()
