#!/usr/bin/python3
"""The commands README.md and docs/own-basin.md give, run as a user types them.

Every command of the two pages' code blocks is read from the pages themselves. A script the
pages run by its path (examples/..., scripts/...) must be there and executable. The walk-through
of the README's "Your own basin" runs in one fresh folder, in the pages' order, with the build's
programs first on PATH and examples/ beside it (a link to the tree's), on the example's
elevation model, gauges and station files: GRASS GIS derives the grids, the lake and glaciers
are drawn, the template is filled, the first step and the run go, then the summary and the
pictures; then the commands of docs/own-basin.md (station files of several years, the lake
recipe, the study's derivation and filling). Each must end with 0; the station files of several
years must hold every step from 2001 to their last year in order (29 February in leap years),
2001's records those of the one-year files. Only what a user must choose is put in
(SUBSTITUTIONS: the run folder, a short window on the example's year, the optional options
taken); each substitution must still match a command of the pages. A command the check does not run is named in NOT_RUN
with the reason; a command in neither is a failure, so a new command on a page is not passed
over.

    guide_commands_check.py --bindir <build> [--keep <folder>]
"""

import argparse
import os
import re
import shutil
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
TOP = os.path.normpath(os.path.join(HERE, "..", ".."))
sys.path.insert(0, HERE)
import harness as h  # noqa: E402  (station_files)

PAGES = ("README.md", os.path.join("docs", "own-basin.md"))
# What a user puts in for the pages' placeholders: the run folder is the folder the commands
# run in; two days of the example's year (its station files cover 2001) in place of the pages'
# two years; the optional options of fill_template.py taken, so that the lake and glaciers drawn
# before run (hourly: the example's station files are hourly).
SUBSTITUTIONS = (
    ("<folder>", "."),
    ("<run folder>", "."),
    ("--start 2002-10-01 --end 2004-09-30", "--start 2001-05-01 --end 2001-05-02"),
    ("[--step daily] ", ""),
    ("[--glaciers]", "--glaciers"),
    ("[--lake 1]", "--lake 1"),
)
# Commands not run (by their first word, or the whole command), and why.
NOT_RUN = {
    "scripts/run-example.sh": "builds the three programs with profile-guided optimisation; the "
                              "example's checks run the example",
    "scripts/test.sh": "builds everything and runs the whole suite",
    "gdalwarp": "needs the user's own elevation model",
    "gdal_translate": "needs the user's own elevation model",
    "export": "the variables OpenMPI needs as root",
    "mpirun.openmpi": "the MPI checks run the programs under OpenMPI",
    "mpiexec.mpich": "the MPI checks run the programs under MPICH",
    "OMP_NUM_THREADS=4 talvovzo64 control.txt": "the threaded run below, with a thread limit",
    "talvovzo64 control.txt": "run below through progress.py",
    # The steps derive.sh takes, shown as they stand inside it.
    "r.in.gdal": "a step inside derive.sh", "g.region": "a step inside derive.sh",
    "r.watershed": "a step inside derive.sh", "r.stream.extract": "a step inside derive.sh",
    "r.water.outlet": "a step inside derive.sh", "r.mapcalc": "a step inside derive.sh",
    "r.cost": "a step inside derive.sh", "r.patch": "a step inside derive.sh",
    "r.out.gdal": "a step inside derive.sh",
}
# Words that begin a command line of a code block (the blocks also hold station files, grids
# and control-file lines, which are no commands).
PROGRAMS = re.compile(r"^(?:[A-Z_]+=\S+ )*(examples/|scripts/|grass |talvo|mpirun|mpiexec|mkdir "
                      r"|export |gdal|r\.|g\.)")
FAILURES = []


def check(cond, what):
    print(("ok:   " if cond else "FAIL: ") + what)
    if not cond:
        FAILURES.append(what)


def commands(page):
    """The command lines of the page's code blocks (indented four spaces more than the text
    around them), in their order: continuation lines joined, comments after "#" cut."""
    with open(os.path.join(TOP, page)) as f:
        lines = f.read().split("\n")
    out, prev_blank, in_block, text_indent, pending = [], True, False, 0, ""
    for line in lines:
        indent = len(line) - len(line.lstrip(" "))
        if not line.strip():
            prev_blank = True
            continue
        if (prev_blank or in_block) and indent >= text_indent + 4:
            in_block = True
            code = re.sub(r"\s+#.*$", "", line.strip()) if not line.strip().startswith("#") else ""
            if pending:
                code = pending + " " + code
                pending = ""
            if code.endswith("\\"):
                pending = code[:-1].rstrip()
            elif code and PROGRAMS.match(code):
                out.append(re.sub(r"\s+", " ", code))
        else:
            in_block = False
            text_indent = indent if not re.match(r"^\s*(\d+\.|-) ", line) else indent + 3
        prev_blank = False
    return out


def first_word(command):
    return re.sub(r"^(?:[A-Z_]+=\S+ )*", "", command).split()[0]


def scripts_named(command):
    """The tree's scripts a command runs: its first word, and a script "bash" is given."""
    words = command.split()
    named = [first_word(command)]
    named += [words[i + 1] for i, w in enumerate(words[:-1]) if w == "bash"]
    return [w for w in named if w.startswith(("examples/", "scripts/"))]


def several_years(d, single, daily, last):
    """Station files of several years: every step from 2001 to the last year in order (24
    hourly records a day, or one at hour 24; 29 February in leap years), and 2001's records
    those of the one-year files."""
    import datetime
    step = datetime.timedelta(days=1) if daily else datetime.timedelta(hours=1)
    first = datetime.datetime(2001, 1, 1) + step
    count = int((datetime.datetime(last + 1, 1, 1) - datetime.datetime(2001, 1, 1)) / step)
    for name in sorted(os.listdir(single)):
        with open(os.path.join(d, name)) as f:
            rows = [line for line in f if line[:1].isdigit()]
        with open(os.path.join(single, name)) as f:
            year = [line for line in f if line[:1].isdigit()]
        dates = [tuple(int(v) for v in line.split()[:4]) for line in rows]
        expected = [(t.year, t.month, t.day, t.hour) if t.hour else
                    ((t - step).year, (t - step).month, (t - step).day, 24)
                    for t in (first + k * step for k in range(count))]
        check(dates == expected and rows[:len(year)] == year,
              "%s of 2001 to %d (%s): %d records, every step in order, 2001 as the one-year "
              "file's" % (name, last, "daily" if daily else "hourly", len(rows)))


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--bindir", required=True)
    ap.add_argument("--keep", help="run in this folder (made afresh) and keep it")
    a = ap.parse_args()
    listed = [(page, c) for page in PAGES for c in commands(page)]
    check(len(listed) >= 10, "%d commands read from %s" % (len(listed), " and ".join(PAGES)))

    for page, c in listed:
        for script in scripts_named(c):
            path = os.path.join(TOP, script)
            check(os.path.isfile(path) and os.access(path, os.X_OK),
                  "%s: %s is there and executable" % (page, script))

    work = a.keep or tempfile.mkdtemp(prefix="guide_commands_")
    if a.keep:
        shutil.rmtree(work, ignore_errors=True)
        os.makedirs(work)
    d = os.path.join(work, "basin")
    os.makedirs(d)
    os.symlink(os.path.join(TOP, "examples"), os.path.join(d, "examples"))
    shutil.copy(os.path.join(TOP, "examples", "basin", "dem.asc"), d)
    shutil.copy(os.path.join(TOP, "examples", "own_basin", "outlets.txt"), d)
    for f in os.listdir(h.station_files(work)):
        shutil.copy(os.path.join(work, "_stations", f), d)
    env = dict(os.environ, PATH=os.path.abspath(a.bindir) + os.pathsep + os.environ["PATH"],
               OMP_NUM_THREADS="2", OMP_WAIT_POLICY="passive")

    used, done = set(), []
    try:
        for page, c in listed:
            run_it = c
            for old, new in SUBSTITUTIONS:
                if old in run_it:
                    used.add(old)
                    run_it = run_it.replace(old, new)
            reason = NOT_RUN.get(c) or NOT_RUN.get(first_word(c))
            if reason:
                print("      not run: %s (%s)" % (c, reason))
                continue
            if run_it in done:
                print("      run before: %s" % c)
                continue
            if re.search(r"<[a-z][^>]*>|\[-|\s\.\.\.(\s|$)", run_it):
                check(False, "%s: %r can be run as written (a placeholder or an elision the "
                      "check does not fill)" % (page, c))
                continue
            p = subprocess.run(["bash", "-o", "pipefail", "-c", run_it], cwd=d, env=env,
                               stdout=subprocess.PIPE, stderr=subprocess.STDOUT, timeout=900)
            out = p.stdout.decode("utf-8", "replace")
            done.append(run_it)
            check(p.returncode == 0, "%s: `%s` ends with 0 (got %d)%s"
                  % (page, run_it, p.returncode,
                     "" if p.returncode == 0 else "\n" + out[-2000:]))
            m = re.match(r"examples/make_example\.py (stations|daily) \S+ (\d+)$", run_it)
            if m and p.returncode == 0:
                several_years(d, h.station_files(work, m.group(1)), m.group(1) == "daily",
                              int(m.group(2)))
            if run_it.startswith("examples/summary.py"):
                m = re.search(r"^  residual +\S+ +\S+ +(\S+)", out, re.M)
                check(m is not None, "the summary prints the basin's water budget")
            if p.returncode != 0 and not run_it.startswith(("examples/summary", "examples/plot")):
                break
        for old, _ in SUBSTITUTIONS:
            check(old in used, "the pages still hold %r, which the check fills" % old)
        check(os.path.exists(os.path.join(d, "pictures", "hydrograph.png")),
              "plot.py drew the hydrograph into pictures/")
    finally:
        if not a.keep:
            shutil.rmtree(work, ignore_errors=True)
    if FAILURES:
        print("%d failure(s)" % len(FAILURES))
        sys.exit(1)
    print("all checks passed")


if __name__ == "__main__":
    main()
