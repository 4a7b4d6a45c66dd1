"""One harness for the example checks: lay out a run folder, run a control text under one of the
three programs, compare two output folders, compare a restart's second half with the unbroken
run, force a cut at chosen rows, and split a control text into the two halves of a restart.

Run folders
    station_files(work, kind)    the station files of "examples/make_example.py <kind>" ("stations"
                                 hourly, "daily") made once into work/_<kind>; returns the folder
    lay_out(d, stations, grids=BASIN, prepare=None, speed_file=False)
                                 a new run folder d: the .asc grids of grids, the station files of
                                 stations, empty out/ and out2/; prepare(d) then changes what it
                                 needs (a grid of its own); speed_file writes "MpiSpeedFactor.dat"
                                 of 1 (equal speeds: the same cut at every run of a count)

Runs
    Setting(program, count=1, weights=None)
                                 how a text runs: program "serial" (talvovzo64 at count threads),
                                 "ompi" (talvompi64) or "mpich" (talvompich64) at count processes,
                                 weights the forced cut ("TALVO_PROCESS_WEIGHTS", process 0 first;
                                 then count is their number); .label names it ("mpich 3
                                 processes 86,139,1817"), .folder a folder name made of it
    run(bindir, d, name, text, setting=SERIAL, timeout=RUN_TIMEOUT)
                                 text written into d/name and run there: None when the run ends
                                 with exit 0, "reached end of simulation" and no FATAL line, else
                                 the failure ("exit <code>: <first FATAL line or the output's end>",
                                 "timed out"); the output of the last run of d is in d/run.log

Comparisons (run sums aside; the files of one process always aside: PER_PROCESS)
    same_bytes(a, b)             (names, differ): every output of out folder a, and those b writes
                                 otherwise or not at all (per-process files aside)
    continues(whole, second, first_step, daily=False)
                                 (names, differ) of a restart's second half (out folder second)
                                 against the unbroken run (whole): a file with dated lines must
                                 hold the unbroken run's lines from first_step ((month, day, hour))
                                 on, any other file the same bytes; an output the unbroken run
                                 writes and the second half does not is a difference
                                 ("<name> (not written by the second half)") unless it belongs to
                                 the first half alone (a date-stamped grid or a month's file
                                 before first_step); a file the unbroken run does not write is one
                                 too ("<name> (not in the unbroken run)"). Run sums (RUN_SUMS:
                                 sums, means and extremes over the run, the tracers' run sums and
                                 budgets, the aquifer's boundary sums of every layer
                                 "gwhead<n>_<t>_boundary", what snow and interception gave the ice)
                                 start with each run and are not compared; a month's file is.

Cuts
    row_cells(zones)             the basin cells of each row (from 1) of a zone grid (.asc)
    cut_weights(rows, zones)     the forced weights (cell counts, process 0 first) that cut the
                                 bands after the rows given (ascending): the highest process takes
                                 rows 1 to rows[0], the next to rows[1], process 0 the rest; the
                                 scan hands out river links whole, so a cut may move by a few
                                 cells: bands() of the run says where it fell
    owners(out), bands(own)      the owner of each cell from the partition a run wrote
                                 ("MPIRegions_0", text or 8-byte grid) and the rows of each
                                 process's band ("32-40")

Restarts (the recipe of examples/make_variants.py: STATE_WRITES, STATE_NAMES, STATE_READS,
GRID_STATE)
    period(text, start, end)     text with its period from start to end ((month, day, hour), YEAR)
    after(step, daily)           the first step of a second half after step
    unbroken(text, extra=VARIANT_STATE)
                                 text (its period set) writing the restart state at the run end
                                 into out/, as the halves do
    halves(text, start, cut, end, daily, extra=VARIANT_STATE)
                                 (first, second): the first half from start to cut writing its
                                 state into the run folder ("../" from out/), the second from the
                                 step after cut reading it and writing into out2/; extra: the
                                 variant's own state grids and stacks (the canopy snow, the snow
                                 temperatures, the layered pack, irrigation's root zone)
"""

import datetime
import filecmp
import functools
import os
import re
import shutil
import subprocess
import sys
import threading

HERE = os.path.dirname(os.path.abspath(__file__))
TOP = os.path.normpath(os.path.join(HERE, "..", ".."))
EXAMPLES = os.path.join(TOP, "examples")
BASIN = os.path.join(EXAMPLES, "basin")
sys.path.insert(0, EXAMPLES)
import make_variants as mv  # noqa: E402  (the restart recipe)

YEAR = 2001
PROGRAMS = {"serial": "talvovzo64", "ompi": "talvompi64", "mpich": "talvompich64"}
RUNNERS = {"ompi": ["mpirun.openmpi", "--oversubscribe", "-np"], "mpich": ["mpiexec.mpich", "-np"]}
RUN_TIMEOUT = 1800
# The netCDF library is not safe to call from several threads at once: checks that run
# variants on threads read netCDF files one at a time.
NETCDF_LOCK = threading.Lock()

# Files each process writes of its own: notes, partition, lower boundary, state file.
PER_PROCESS = re.compile(r"^(modell_\d+\.log|MPIRegions_\d+.*|T_Lower_Boundary_Condition_\d+.*"
                         r"|soil_state_\d+)$")
# Outputs summed, averaged or bounded from the run's start (a month's or a year's file counts as
# well, see month_file), the tracers' run sums and budgets, the aquifer's boundary sums of every
# layer, what the snow cover and interception gave the ice at the glaciers' evaluations and what
# irrigation pumped, per tracer.
RUN_SUMS = re.compile(r"(\.(sum|mit|min|max)(\.nc)?$)|(^gwhead\d*_[a-z_0-9]{3}_boundary(\.nc)?$)"
                      r"|(^[a-z_0-9]{3}(aqex|snin|inin|snet|inet|soet|soro|sndc|indc|sodc|aqdc"
                      r"|rbudget|zbudget|srbudget|snic|inic|sopu)\.)")


# --- run folders -----------------------------------------------------------------------------

def station_files(work, kind="stations"):
    folder = os.path.join(work, "_" + kind)
    if not os.path.isdir(folder):
        subprocess.run(["/usr/bin/python3", os.path.join(EXAMPLES, "make_example.py"), kind,
                        folder], check=True, stdout=subprocess.DEVNULL)
    return folder


def lay_out(d, stations, grids=BASIN, prepare=None, speed_file=False, reuse=False):
    if reuse and os.path.isdir(os.path.join(d, "out")):
        return
    os.makedirs(os.path.join(d, "out"))
    os.mkdir(os.path.join(d, "out2"))
    for f in os.listdir(grids):
        if f.endswith(".asc"):
            shutil.copy(os.path.join(grids, f), d)
    for f in os.listdir(stations):
        shutil.copy(os.path.join(stations, f), d)
    if speed_file:
        with open(os.path.join(d, "MpiSpeedFactor.dat"), "w") as f:
            f.write("1\n")
    if prepare:
        prepare(d)


# --- runs ------------------------------------------------------------------------------------

class Setting:
    def __init__(self, program="serial", count=1, weights=None):
        self.program, self.weights = program, tuple(weights) if weights else None
        self.count = len(self.weights) if self.weights else count

    @property
    def label(self):
        if self.program == "serial":
            return "serial %d thread%s" % (self.count, "s" if self.count > 1 else "")
        return "%s %d processes%s" % (self.program, self.count, " " + ",".join(
            "%g" % w for w in self.weights) if self.weights else "")

    @property
    def folder(self):
        return re.sub(r"[^A-Za-z0-9_.-]", "_", self.label.replace(",", "-"))

    def __repr__(self):
        return self.label


SERIAL = Setting()


def finished(d, name, text):
    """Whether d holds a run of text under name that ended well (its marker, or the run log of
    the folder's last run written after it)."""
    path, log = os.path.join(d, name), os.path.join(d, "run.log")
    if not os.path.exists(path):
        return False
    with open(path) as f:
        if f.read() != text:
            return False
    if os.path.exists(path + ".done"):
        return True
    if not os.path.exists(log) or os.path.getmtime(log) < os.path.getmtime(path):
        return False
    with open(log) as f:
        out = f.read()
    return "reached end of simulation sucessfully" in out and "FATAL" not in out


def run(bindir, d, name, text, setting=SERIAL, timeout=RUN_TIMEOUT, reuse=False):
    if reuse and finished(d, name, text):
        return None
    with open(os.path.join(d, name), "w") as f:
        f.write(text)
    exe = os.path.join(os.path.abspath(bindir), PROGRAMS[setting.program])
    cmd = [exe, name]
    env = dict(os.environ, OMP_WAIT_POLICY="passive",
               OMP_NUM_THREADS=str(setting.count if setting.program == "serial" else 1),
               OMPI_ALLOW_RUN_AS_ROOT="1", OMPI_ALLOW_RUN_AS_ROOT_CONFIRM="1")
    env.pop("TALVO_PROCESS_WEIGHTS", None)
    if setting.program != "serial":
        cmd = RUNNERS[setting.program] + [str(setting.count)] + cmd
        if setting.weights:
            env["TALVO_PROCESS_WEIGHTS"] = ",".join("%g" % w for w in setting.weights)
    try:
        p = subprocess.run(cmd, cwd=d, env=env, stdout=subprocess.PIPE,
                           stderr=subprocess.STDOUT, timeout=timeout)
    except subprocess.TimeoutExpired:
        return "timed out after %d s" % timeout
    out = p.stdout.decode("utf-8", "replace")
    with open(os.path.join(d, "run.log"), "w") as f:
        f.write(out)
    if p.returncode != 0 or "FATAL" in out or "reached end of simulation sucessfully" not in out:
        fatal = [line for line in out.splitlines() if "FATAL" in line]
        return "exit %d: %s" % (p.returncode, fatal[0][:300] if fatal else
                                " | ".join(out.splitlines()[-4:])[:400])
    with open(os.path.join(d, name + ".done"), "w") as f:
        f.write(setting.label + "\n")
    return None


# --- comparisons -----------------------------------------------------------------------------

def same_bytes(a, b):
    names = sorted(n for n in os.listdir(a) if not PER_PROCESS.match(n))
    return names, [n for n in names if not os.path.exists(os.path.join(b, n)) or
                   not filecmp.cmp(os.path.join(a, n), os.path.join(b, n), shallow=False)]


def month_file(name):
    """A file of one month's (or a year's) sums, means or extremes ("etp_200109.sum")."""
    return re.search(r"_%d\d\d\.|_%02d00\." % (YEAR, YEAR % 100), name) is not None


def run_sum(name):
    return RUN_SUMS.search(name) is not None and not month_file(name)


def dated(path):
    with open(path, "rb") as f:
        return [line for line in f.read().split(b"\n") if line.startswith(b"%d" % YEAR)]


def step_of(line):
    """(month, day, hour) of a dated line, or None for a line that only begins with the year."""
    w = line.split()
    try:
        return (int(w[1]), int(w[2]), int(w[3]) if len(w) > 3 else 24)
    except (IndexError, ValueError):
        return None


def before(name, first_step):
    """Whether the output name belongs to steps before first_step alone: a grid or stack stamped
    with an earlier date, a month's file of an earlier month."""
    m = re.search(r"_%d(\d\d)(\d\d)\.(\d\d)" % YEAR, name)
    if m:
        return (int(m.group(1)), int(m.group(2)), int(m.group(3))) < first_step
    m = re.search(r"_%d(\d\d)\." % YEAR, name)
    return bool(m) and int(m.group(1)) < first_step[0]


def continues(whole, second, first_step, daily=False):
    compared = lambda n: not PER_PROCESS.match(n) and not run_sum(n)  # noqa: E731
    names = sorted(n for n in os.listdir(second) if compared(n))
    differ = ["%s (not written by the second half)" % n for n in sorted(os.listdir(whole))
              if compared(n) and not os.path.exists(os.path.join(second, n))
              and not before(n, first_step)]
    for n in names:
        a, b = os.path.join(whole, n), os.path.join(second, n)
        if not os.path.exists(a):
            differ.append(n + " (not in the unbroken run)")
            continue
        lines, whole_lines = dated(b), dated(a)
        if (lines or whole_lines) and None not in map(step_of, lines + whole_lines):
            same = [x for x in whole_lines if step_of(x) >= first_step] == lines
        else:
            same = filecmp.cmp(a, b, shallow=False)
        if not same:
            differ.append(n)
    return names, differ


# --- cuts ------------------------------------------------------------------------------------

def ascii_values(path):
    with open(path) as f:
        words = f.read().split()
    head = dict(zip((w.lower() for w in words[0:12:2]), words[1:12:2]))
    ncols, nrows = int(head["ncols"]), int(head["nrows"])
    values = [float(v) for v in words[12:12 + ncols * nrows]]
    return [values[r * ncols:(r + 1) * ncols] for r in range(nrows)], float(head["nodata_value"])


def row_cells(zones=os.path.join(BASIN, "zones.asc")):
    rows, nodata = ascii_values(zones)
    return [sum(1 for v in row if v != nodata) for row in rows]


def cut_weights(rows, zones=os.path.join(BASIN, "zones.asc")):
    cells = row_cells(zones)
    edges = [0] + list(rows) + [len(cells)]
    counts = [sum(cells[a:b]) for a, b in zip(edges, edges[1:])]
    return tuple(reversed(counts))


def owners(out):
    """The owner of every cell (rows of columns; -1 outside the basin) from the partition
    "MPIRegions_0" a run wrote into out (in any grid form), or None."""
    names = sorted(n for n in os.listdir(out) if n.startswith("MPIRegions_0"))
    if not names:
        return None
    return [[-1 if v is None else int(v) for v in row]
            for row in read_grid(os.path.join(out, names[0]))]


def bands(own):
    out = []
    for p in range(max(max(row) for row in own) + 1):
        rows = [r + 1 for r, row in enumerate(own) if p in row]
        out.append("%d-%d" % (rows[0], rows[-1]))
    return out


# --- restarts --------------------------------------------------------------------------------

def calendar_days(month):
    return ((datetime.date(YEAR, month % 12 + 1, 1) if month < 12 else datetime.date(YEAR + 1, 1, 1))
            - datetime.timedelta(days=1)).day


def after(step, daily):
    m, d, h = step
    if daily or h == 24:
        t = datetime.date(YEAR, m, d) + datetime.timedelta(days=1)
        return (t.month, t.day, 24 if daily else 1)
    return (m, d, h + 1)


def period(text, start, end):
    for key, value in (("start hour", start[2]), ("start day", start[1]),
                       ("start month", start[0]), ("end hour", end[2]), ("end day", end[1]),
                       ("end month", end[0])):
        text, n = re.subn(r"^\d+ +(%s)$" % key, r"%-8d\1" % value, text, count=1, flags=re.M)
        if n != 1:
            raise ValueError("no %s line" % key)
    return text


# State grids and stacks of the variants beside those of the restart recipe: the canopy snow
# model's, the energy balance's snow temperatures, the layered snow model's stacks and the root
# zone's water that irrigation's next step reads (sb05). Each is written at the run end (3); the
# first half writes it into the run folder, where the second half reads it.
VARIANT_STATE = mv.VARIANT_STATE
# The aquifer's heads of every layer: state under the groundwater flow.
HEADS = ("gwhead", "gwhead2")


def writes(text):
    """The restart recipe's state writes that text holds."""
    return functools.reduce(lambda t, w: t.replace(w[0], w[1], 1),
                            [w for w in mv.STATE_WRITES if w[0] in text], text)


def variant_state(text, extra, folder=""):
    """text with the grids and stacks of extra it names written at the run end, under folder."""
    for name in extra:
        text = re.sub(r"^%s([ \t][^\n]*)?\n[0-9]+([ \t][^\n]*)?\n" % re.escape(name),
                      lambda m: "%s%s%s\n3%s\n" % (folder, name, m.group(1) or "",
                                                    m.group(2) or ""), text,
                      count=1, flags=re.M)
    return text


def unbroken(text, extra=VARIANT_STATE):
    text = writes(text)
    for name in HEADS[1:]:
        text = re.sub(r"^(%s[ \t][^\n]*\n)[0-9]+" % name, r"\g<1>3", text, count=1, flags=re.M)
    return variant_state(text, extra)


def halves(text, start, cut, end, daily, extra=VARIANT_STATE):
    first = unbroken(period(text, start, cut), ())
    for name in mv.STATE_NAMES + list(HEADS):
        m = re.compile(r"^%s(?=\s)" % re.escape(name), re.M).search(first)
        if m:
            first = first[:m.start()] + "../" + first[m.start():]
    second = unbroken(period(text, after(cut, daily), end), ())
    for old, new in mv.STATE_READS:
        second = second.replace(old, new, 1)
    for line, written, read in mv.GRID_STATE:
        if line in text:
            first = mv.replace(first, written, written.replace("outname = ", "outname = ../"))
            second = mv.replace(second, written, read)
    heads = "0       start heads from the soil model's groundwater table (1: from the head grids)"
    if heads in second:
        second = mv.replace(second, heads, "1       start heads from the head grids")
    return variant_state(first, extra, "../"), variant_state(second, extra)


# --- runs that are to fail, and the state a first half leaves ----------------------------------

def outcome(bindir, d, name, text, setting=SERIAL, timeout=RUN_TIMEOUT):
    """run, for a check that looks at how a run ends (an exit code it expects, a text the console
    must hold): (the exit code, what the run printed); the code is None when the run timed out,
    and what it printed is then run's failure."""
    failure = run(bindir, d, name, text, setting, timeout)
    if failure and failure.startswith("timed out"):
        return None, failure
    return (int(re.match(r"exit (-?\d+)", failure).group(1)) if failure else 0), printed(d)


def state_files(src, dst):
    """What a first half in the run folder src wrote there (the state file and grids; not the
    control texts, notes, logs and markers of finished runs) into the run folder dst, where a
    second half reads it."""
    for f in os.listdir(src):
        path = os.path.join(src, f)
        if os.path.isfile(path) and not os.path.exists(os.path.join(dst, f)) and \
                not f.endswith((".txt", ".xml", ".intern", ".log", ".done")):
            shutil.copy(path, dst)


def outputs(out):
    """The outputs of the output folder out that a run at any thread or process count writes
    alike (those same_bytes compares): the files of one process (PER_PROCESS) aside."""
    return sorted(n for n in os.listdir(out) if not PER_PROCESS.match(n))


def printed(d):
    """What the last run in the run folder d printed ("" when it wrote nothing: timed out)."""
    path = os.path.join(d, "run.log")
    if not os.path.exists(path):
        return ""
    with open(path) as f:
        return f.read()


def continues_state(whole, second, first_step, daily=False):
    """continues, and the state file "soil_state_0" the same bytes as the unbroken run's (a second
    half that runs as one process, as the unbroken run does: the state file then holds every
    cell); a state file either run does not write is a difference."""
    names, differ = continues(whole, second, first_step, daily)
    a, b = os.path.join(whole, "soil_state_0"), os.path.join(second, "soil_state_0")
    names.append("soil_state_0")
    if not (os.path.exists(a) and os.path.exists(b) and filecmp.cmp(a, b, shallow=False)):
        differ.append("soil_state_0")
    return names, differ


def read_grid(path):
    """The values of a grid written in any form (rows of columns, from the first row; None for
    nodata): text (six header lines), 8-byte binary (twelve header values) or netCDF."""
    with open(path, "rb") as f:
        head = f.read(5)
    if head.lower() == b"ncols":
        rows, nodata = ascii_values(path)
        return [[None if x == nodata else x for x in row] for row in rows]
    import numpy
    if head[:3] in (b"CDF", b"\x89HDF"[:3]) or path.endswith(".nc"):
        import netCDF4
        with NETCDF_LOCK, netCDF4.Dataset(path) as nc:
            # The grid's variable: dimensions (t,) x, y in some order; its last time.
            var = next(v for v in nc.variables.values()
                       if "x" in v.dimensions and "y" in v.dimensions)
            values = numpy.ma.filled(numpy.ma.masked_equal(
                numpy.ma.asarray(var[:]).astype(float), -9999.0), numpy.nan)
            dims = list(var.dimensions)
            if "t" in dims:
                values = values[-1] if dims.index("t") == 0 else values[..., -1]
                dims.remove("t")
            if dims == ["x", "y"]:
                values = values.T
            y = nc.variables["y"][:]
            if len(y) > 1 and y[0] < y[-1]:
                values = values[::-1]
    else:
        a = numpy.fromfile(path, dtype="<f8")
        ncols, nrows = int(a[0]), int(a[1])
        values = numpy.where(a[12:12 + ncols * nrows] == a[5], numpy.nan,
                             a[12:12 + ncols * nrows]).reshape(nrows, ncols)
    return [[None if numpy.isnan(x) else float(x) for x in row] for row in values]


def _grid_values(path):
    """(header of 12 values, values per cell and level as a 2-D array) of a grid or stack written
    as text or netCDF, or None for another file."""
    import numpy
    with open(path, "rb") as f:
        head = f.read(11)
    if head.lower().startswith(b"ncols") or head.lower().startswith(b"stack_ncols"):
        with open(path) as f:
            words = f.read().split()
        pairs = 6 if head.lower().startswith(b"ncols") else 12
        header = [float(words[2 * i + 1]) for i in range(pairs)] + [0.0] * (12 - pairs)
        values = numpy.array(words[2 * pairs:], dtype=float)
        cells = int(header[0]) * int(header[1])
        return header, values.reshape(cells, values.size // cells)
    if not path.endswith(".nc") or not head.startswith((b"CDF", b"\x89HDF")):
        return None
    import netCDF4
    with NETCDF_LOCK, netCDF4.Dataset(path) as nc:
        var = next(v for v in nc.variables.values()
                   if "x" in v.dimensions and "y" in v.dimensions)
        data = numpy.ma.asarray(var[:]).astype(float)
        nodata = float(getattr(var, "missing_value", -9999.0))
        data = numpy.ma.filled(data, nodata)
        dims = list(var.dimensions)
        if "t" not in dims:
            data, dims = data[numpy.newaxis], ["t"] + dims
        data = numpy.transpose(data, [dims.index("t"), dims.index("y"), dims.index("x")])
        x, y = nc.variables["x"][:], nc.variables["y"][:]
        if len(y) > 1 and y[0] < y[-1]:
            data = data[:, ::-1, :]
        levels, nrows, ncols = data.shape
        cellsize = float(getattr(var, "default_cellsize", abs(x[1] - x[0]) if len(x) > 1 else 1))
        header = [ncols, nrows, float(numpy.min(x)) - cellsize / 2,
                  float(numpy.min(y)) - cellsize / 2, cellsize, nodata, 0, 0, 0, 0, 0, levels - 1]
        return header, data.reshape(levels, nrows * ncols).T


def as_doubles(src, dst, keep=()):
    """dst: a view of the run folder src and its out/ in which every grid and stack written as
    text or netCDF ("<name>.nc" becomes "<name>") is an 8-byte grid or stack, as a run with
    "WriteDoubleGrids = 1" writes it; the files named in keep (the input grids) and every other
    file are links to src's."""
    import numpy
    for sub in ("", "out"):
        os.makedirs(os.path.join(dst, sub), exist_ok=True)
        for name in os.listdir(os.path.join(src, sub)):
            path = os.path.join(src, sub, name)
            if not os.path.isfile(path):
                continue
            grid = None if name in keep else _grid_values(path)
            target = os.path.join(dst, sub, name[:-3] if grid and name.endswith(".nc") else name)
            if grid is None:
                if not os.path.exists(target):
                    os.symlink(path, target)
                continue
            header, values = grid
            numpy.concatenate([numpy.array(header, dtype="<f8"),
                               values.astype("<f8").ravel()]).tofile(target)
    return dst
