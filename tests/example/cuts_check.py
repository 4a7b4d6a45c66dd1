#!/usr/bin/python3
"""Results that do not depend on where the process bands are cut: the example with growing
glaciers (tracer_check.py's growth variant: the precipitation tripled, slow melt, a snow pack
above 5 mm starts a glacier), the groundwater flow, the lake and three tracers, 21 September to
1 October 12:00. The yearly evaluation at the end of 30 September starts glaciers in 40 cells
(rows 2 and 32 to 39), on both sides of every cut. The threaded program at two threads is the reference; both
MPI programs at 2, 3 and 4 processes, with cuts forced by "TALVO_PROCESS_WEIGHTS" (one weight
a process; the program then neither reads nor measures a speed) at two different places for 3
processes, must write every output with the same bytes. Each forced run must cut through new
glacier cells: a cell that starts a glacier next to a cell of another process (the groundwater
flow reads the glacier shares of the neighbours across the cut). A run at 4 processes without
forced weights cuts by the soil work per row of a "MpiRowWork.dat" made from the threaded run's
(the iterations of the first 20 rows made 30 times as many, so that the highest process, which
takes the first rows, keeps less than 0.6 of the quarter of the cells the equal cut gives it) and must write the same bytes too. Every run writes the same row work
as the threaded run, whatever its cut, and the same open sums in the first process's state file
(which the processes format in shares).

    cuts_check.py --bindir <build> [--runner ompi|mpich ...] [--keep <folder>]
"""

import argparse
import filecmp
import numpy
import os
import shutil
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
import harness as h  # noqa: E402  (runs, comparisons, the partition a run wrote)
import tracer_check  # noqa: E402  (growth_folder, double_grid)

FAILURES = []
# The forced weights (process 0 first), as cell counts of the example's 2042 cells. The scan
# gives the first rows to the highest process, so process 0 takes the last cells. The glaciers
# start in rows 32 to 39: the cuts lie in row 35 (2 processes), rows 32 and 36, rows 34 and 37
# (3), rows 31, 34 and 36 (4). Each run checks that it cuts through new glacier cells
# (new_glaciers_at_cuts).
CUTS = [(176, 1866), (130, 197, 1715), (86, 139, 1817), (130, 95, 155, 1662)]


def check(cond, what):
    print(("ok:   " if cond else "FAIL: ") + what)
    if not cond:
        FAILURES.append(what)


# The window: 21 September (the snow the glaciers start from builds up over the days of
# tripled precipitation) to 1 October 12:00 (the outputs of the old program parted from 02:00 on).
LAST, LAST_HOUR = (1, 10), 12


def work_folder(keep, prefix):
    """The folder the runs go into: keep (made afresh, and kept after the check) when given,
    else a new temporary folder named from prefix (the caller removes it)."""
    if keep:
        shutil.rmtree(keep, ignore_errors=True)
        os.makedirs(keep)
    return keep or tempfile.mkdtemp(prefix=prefix)


def make(d):
    """tracer_check's growth variant over the window."""
    os.mkdir(d)
    tracer_check.growth_folder(d, LAST, LAST_HOUR)


def run(bindir, d, setting=h.Setting("serial", 2)):
    """Runs the control file of d under setting (by default the threaded program at 2 threads);
    None, or the failure and the end of what the run printed."""
    with open(os.path.join(d, "control.txt")) as f:
        failure = h.run(bindir, d, "control.txt", f.read(), setting)
    return failure and "%s\n%s" % (failure, h.printed(d)[-3000:])


def any_grid(path):
    """A text grid (six header lines) or an 8-byte grid: its values, nodata as NaN."""
    with open(path, "rb") as f:
        text = f.read(5) == b"ncols"
    if not text:
        header = numpy.fromfile(path, dtype="<f8", count=2)
        return tracer_check.double_grid(path).reshape(int(header[1]), int(header[0]))
    with open(path) as f:
        header = [f.readline().split() for _ in range(6)]
    g = numpy.loadtxt(path, skiprows=6)
    return numpy.where(g == float(header[5][1]), numpy.nan, g)


def owners(d, out="out"):
    """The owner of every cell (the partition the run wrote into d's output folder out, -1
    outside the basin) as an array, or None."""
    own = h.owners(os.path.join(d, out))
    return None if own is None else numpy.array(own)


def new_glacier_cells(reference):
    """Cells without glacier in the input that the evaluation made glacier cells."""
    before = any_grid(os.path.join(reference, "glaciers.asc"))
    after = any_grid(os.path.join(reference, "out", "glaciers_end.grd"))
    return (numpy.nan_to_num(before) <= 0) & (numpy.nan_to_num(after) > 0)


def new_glaciers_at_cuts(own, new):
    """The new glacier cells that have a neighbour (of the four) of another process."""
    at = numpy.zeros_like(new)
    for dr, dc in ((1, 0), (-1, 0), (0, 1), (0, -1)):
        other = numpy.full_like(own, -1)
        rows, cols = own.shape
        other[max(dr, 0):rows + min(dr, 0), max(dc, 0):cols + min(dc, 0)] = \
            own[max(-dr, 0):rows + min(-dr, 0), max(-dc, 0):cols + min(-dc, 0)]
        at |= (own >= 0) & (other >= 0) & (other != own)
    return int(numpy.sum(at & new))


def skewed_row_work(source, target, rows=20, factor=30):
    """The row work of source with the iterations of its first rows (that hold cells) made
    factor times as many."""
    with open(source) as f:
        lines = f.read().splitlines()
    out, seen = [lines[0]], 0
    for line in lines[1:]:
        v = line.split()
        if int(v[1]) > 0 and seen < rows:
            seen += 1
            v[4] = str(int(v[4]) * factor)
        out.append(" ".join(v))
    with open(target, "w") as f:
        f.write("\n".join(out) + "\n")


def same_row_work(reference, d, what):
    check(filecmp.cmp(os.path.join(reference, "MpiRowWork.dat"), os.path.join(d, "MpiRowWork.dat"),
                      shallow=False), what + ": the same row work (MpiRowWork.dat) as at 2 threads")


def open_sums(d):
    """The open sums' section of the first process's state file: every process count writes it
    alike (the rest of that file holds the first process's own cells)."""
    with open(os.path.join(d, "out", "soil_state_0"), "rb") as f:
        text = f.read()
    start = text.find(b"[open_sums]")
    end = text.find(b"\n[", start + 1)
    return text[start:end if end >= 0 else len(text)] if start >= 0 else b""


def same_open_sums(reference, d, what):
    ref = open_sums(reference)
    check(len(ref) > 1000 and open_sums(d) == ref,
          what + ": the open sums of the state the same bytes as at 2 threads (%d bytes)" % len(ref))


def same_as_reference(reference, d, what):
    """The run in d wrote every output, its row work and its open sums as the threaded run did."""
    names, differ = h.same_bytes(os.path.join(reference, "out"), os.path.join(d, "out"))
    check(len(names) > 50 and not differ,
          "%s: all %d outputs the same bytes as at 2 threads (%d differ: %s)"
          % (what, len(names), len(differ), " ".join(differ[:8])))
    same_row_work(reference, d, what)
    same_open_sums(reference, d, what)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--bindir", required=True)
    ap.add_argument("--runner", action="append", choices=("ompi", "mpich"))
    ap.add_argument("--keep", help="run in this folder (made afresh) and keep it")
    a = ap.parse_args()
    runners = a.runner or ["ompi", "mpich"]
    work = work_folder(a.keep, "cuts_check_")
    try:
        reference = os.path.join(work, "threads")
        make(reference)
        failure = run(a.bindir, reference)
        check(not failure, "talvovzo64 at 2 threads runs the growth window")
        if failure:
            print(failure)
            sys.exit(1)
        new = new_glacier_cells(reference)
        check(new.sum() >= 20, "the evaluation starts glaciers in %d cells" % new.sum())
        for runner in runners:
            for weights in CUTS:
                what = "%s at %d processes, weights %s" % (
                    h.PROGRAMS[runner], len(weights), ",".join(map(str, weights)))
                d = os.path.join(work, "%s_%s" % (runner, "_".join(map(str, weights))))
                make(d)
                failure = run(a.bindir, d, h.Setting(runner, weights=weights))
                check(not failure, what + ": runs to its end")
                if failure:
                    print(failure)
                    continue
                own = owners(d)
                if own is None:
                    check(False, what + ": writes its partition (MPIRegions_0)")
                    continue
                cut = new_glaciers_at_cuts(own, new)
                check(own.max() == len(weights) - 1 and cut > 0,
                      "%s: bands %s; %d new glacier cells beside a cell of another process"
                      % (what, " ".join(h.bands(own)), cut))
                same_as_reference(reference, d, what)
            # The cut by the soil work of the rows, read from the working directory.
            what = "%s at 4 processes cut by a row work" % h.PROGRAMS[runner]
            d = os.path.join(work, "%s_row_work" % runner)
            make(d)
            with open(os.path.join(d, "MpiSpeedFactor.dat"), "w") as f:
                f.write("1\n")
            skewed_row_work(os.path.join(reference, "MpiRowWork.dat"),
                            os.path.join(d, "MpiRowWork.dat"))
            failure = run(a.bindir, d, h.Setting(runner, 4))
            check(not failure and h.printed(d).count("MPI work weight (MpiRowWork.dat)") == 4,
                  what + ": runs to its end and names the work weights")
            if failure:
                print(failure)
                continue
            own = owners(d)
            counts = [int((own == p).sum()) for p in range(4)] if own is not None else []
            check(len(counts) == 4 and 0 < counts[3] < 0.6 * sum(counts) / 4 and min(counts) > 0,
                  "%s: the highest process keeps fewer cells (%s; bands %s)"
                  % (what, counts, " ".join(h.bands(own)) if own is not None else "-"))
            same_as_reference(reference, d, what)
    finally:
        if not a.keep:
            shutil.rmtree(work, ignore_errors=True)
    if FAILURES:
        print("%d failure(s)" % len(FAILURES))
        sys.exit(1)
    print("all checks passed")


if __name__ == "__main__":
    main()
