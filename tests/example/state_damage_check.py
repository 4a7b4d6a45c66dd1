#!/usr/bin/python3
"""A damaged state file of this version ends the restart: a state file that ends with its record
"[state_file]" holds every section its run wrote, so a section that is missing (deleted, or its
header line changed) or a block whose header or values are damaged ends the second half of a
restart with an error naming the file, the section and the line, where an older file (no
record) would be read as one that lacks the section.

- The restart pair of malformed_check.py (examples/basin/restart_1.txt, then restart_2.txt, 5 and
  6 September): the evapotranspiration's section deleted, the snow model's header changed.
- The surface routing variant with the canopy snow model and three tracers below 0 (min_conc
  -50) of restart_processes_check.py, split after 23 September 03:00 (in the rain: water on the
  land): the canopy's section deleted, its day of air temperatures from a run of half the step
  (48 values where a day has 24), the land block's header with one byte changed, 1e9 mm of
  water on the land, a land tracer below its min_conc, a row of 1e300.

The first process's state file lists its sections and the state grids and stacks with their
sizes and checksums ("[state_list]"), so a state that lacks what its run wrote, or holds another
run's file, ends the restart naming it; a state grid the run reads only when it is there, which
the first half did not write, is named in a WARNING:

- The pair: the open sums of the month deleted ("[open_sums]", which the list names).
- examples/basin/irrigation.txt split after 2 July 11:00 by the restart recipe of
  examples/make_variants.py (its second half continues the unbroken run exactly): the soil's
  theta stack copied from the pair's state, the root zone's water sb05 deleted; and a first half
  whose recipe did not write sb05 (the run goes on, and says so).

    state_damage_check.py --bindir <build>
"""

import argparse
import os
import re
import shutil
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import harness as h  # noqa: E402  (run folders, runs, the state a first half leaves)
import malformed_check as mc  # noqa: E402
import restart_processes_check as rp  # noqa: E402

SECTION_MISSING = 71  # errc::StateSectionMissing
CONTENT = 71          # errc::StateContentMismatch
OUT_OF_RANGE = 1533   # errc::StateValueOutOfRange
GRID_CHANGED = 1534   # errc::StateGridChanged

mv = h.mv
IRRIGATION_START, IRRIGATION_CUT, IRRIGATION_END = (7, 1, 1), (7, 2, 11), (7, 2, 24)


def header_changed(section, new):
    def change(lines):
        i = lines.index(section)
        lines[i] = new
    return change


def section_deleted(section):
    """The section's header and its lines up to the next section."""
    def change(lines):
        i = lines.index(section)
        j = next(k for k in range(i + 1, len(lines)) if lines[k].startswith("["))
        del lines[i:j]
    return change


def line_starting(prefix, field, value):
    """The first line starting with prefix, its field-th word set to value."""
    def change(lines):
        i = next(k for k, line in enumerate(lines) if line.startswith(prefix))
        words = lines[i].split(" ")
        words[field] = value
        lines[i] = " ".join(words)
    return change


def half_hour_day(lines):
    """The canopy's day of air temperatures as a run of half-hour steps writes it: 48 values a
    cell (each hour's twice), where a day of this run's hourly step has 24."""
    i = lines.index("[interception_model]")
    count = int(lines[i + 1].split()[0])
    lines[i + 1] = lines[i + 1].replace(str(count), str(2 * count), 1)
    k = i + 3
    while k < len(lines) and lines[k] and not lines[k].startswith("["):
        words = lines[k].split()
        lines[k] = " ".join(words[:3] + [w for w in words[3:] for _ in (0, 1)])
        k += 1
    assert k > i + 3, "no cell rows in [interception_model]"


def land_cell(field, value):
    """The land block's first cell line (it must hold one), its field-th number set to value."""
    def change(lines):
        i = next(k for k, line in enumerate(lines) if line.startswith("land "))
        assert int(lines[i].split()[1]) > 0, "no water on the land at the split"
        words = lines[i + 1].split(" ")
        words[field] = value
        lines[i + 1] = " ".join(words)
    return change


def in_state(change):
    """change(lines) applied to the state file soil_state_0 of the run folder."""
    return lambda d, halves: mc.edit_lines(os.path.join(d, "soil_state_0"), change)


def copied(pair, name):
    """The state file name of another pair's first half copied over this one's."""
    return lambda d, halves: shutil.copy(os.path.join(halves[pair][0], name), d)


def removed(name):
    return lambda d, halves: os.remove(os.path.join(d, name))


def unwritten(text, name):
    """A first half's text that does not write name at its end (its write code digit 1 of 0,
    no "../"): the restart recipe before it wrote the variants' state."""
    m = re.compile(r"^\.\./(%s)((?:\s[^\n]*)?\n)([0-9]+)" % re.escape(name), re.M).search(text)
    assert m, "no line ../%s" % name
    code = int(m.group(3))
    return text[:m.start()] + name + m.group(2) + str(code - code % 10) + text[m.end():]


# (what, pair, change(run folder, halves), code, texts the console holds).
CASES = [
    ("[evapotranspiration_model] deleted", "pair",
     in_state(section_deleted("[evapotranspiration_model]")), SECTION_MISSING,
     ["soil_state_0 holds no section [evapotranspiration_model], which the evapotranspiration "
      "(its night-time sunshine) reads at this restart, though it is a file of this version (its "
      "record [state_file] in line "]),
    ("[snow_model] header changed", "pair",
     in_state(header_changed("[snow_model]", "[snow_modle]")), SECTION_MISSING,
     ["soil_state_0 holds no section [snow_model], which the snow model (its glacier storages) "
      "reads at this restart"]),
    ("[interception_model] deleted", "surface",
     in_state(section_deleted("[interception_model]")), SECTION_MISSING,
     ["soil_state_0 holds no section [interception_model], which the canopy snow model (its "
      "day of air temperatures) reads at this restart"]),
    ("the canopy's day of a half-hour step", "surface",
     in_state(half_hour_day), CONTENT,
     ["error in storage file content reading the number of air temperatures: 48 values of the "
      "last day, where a day of this run's step has 24 (a state written with another time step) "
      "of section [interception_model] in line "]),
    ("land header with one byte changed", "surface", in_state(line_starting("land ", 0, "lend")),
     CONTENT,
     ["the land block of section [SurfaceRoutingModel] in line ", "where \"land <cells> ...\" "
      "belongs (the file is of this version: its record [state_file] is there)"]),
    ("1e9 mm of water on the land", "surface", in_state(land_cell(2, "1e9")), OUT_OF_RANGE,
     ["the land block of section [SurfaceRoutingModel]: the water on the land of row ",
      " is 1e+09 mm, above 1e+06 (no state a run writes) in line "]),
    ("a land tracer below its min_conc", "surface", in_state(land_cell(11, "-100")), OUT_OF_RANGE,
     ["the concentration of tracer 1 in the water on the land of row ", " is -100, below -50 "
      "(the tracer's min_conc, or 0) in line "]),
    ("a land row of 1e300", "surface", in_state(land_cell(0, "1e300")), OUT_OF_RANGE,
     ["the land block of section [SurfaceRoutingModel]: row 1e+300, column ",
      " is no cell of the grid in line "]),
    ("[open_sums] deleted", "pair", in_state(section_deleted("[open_sums]")), SECTION_MISSING,
     ["soil_state_0 holds no section [open_sums], which its run wrote (it is named in the list "
      "[state_list] (line "]),
    ("the theta stack of another run", "irrigation", copied("pair", "theta"), GRID_CHANGED,
     ["theta (read for ", "it is no file of that state (copied from another run, or changed "
      "since)"]),
    ("sb05 deleted", "irrigation", removed("sb05"), GRID_CHANGED,
     ["sb05 of SB_1_grid is missing, though the run that wrote the state wrote it"]),
    ("a first half that did not write sb05", "irrigation_without_sb05", lambda d, halves: None, 0,
     ["holds no SB_1_grid, which this run holds as state (it reads ",
      "the run that writes the state writes it at its end (write code 3)"]),
]


def first_halves(bindir, work, stations):
    """Each pair's first half run once: {pair: (folder with its state, the second half's
    control text)}."""
    halves = {}
    _, first, second = mc.state_pair()
    source = os.path.join(work, "pair_first")
    h.lay_out(source, stations, speed_file=True)
    code, out = h.outcome(bindir, source, "restart_1.txt", first)
    mc.check(code == 0, "the restart pair's first half: exit 0 (got %s)" % code, out)
    halves["pair"] = (source, "restart_2.txt", second)
    _, first, second = rp.surface_halves(rp.SURFACE_START, (23, 3), rp.SURFACE_END)
    source = os.path.join(work, "surface_first")
    h.lay_out(source, stations, speed_file=True)
    code, out = h.outcome(bindir, source, "first.txt", first)
    mc.check(code == 0, "the surface routing variant's first half: exit 0 (got %s)" % code, out)
    halves["surface"] = (source, "second.txt", second)
    # The irrigation variant by the restart recipe, and by a recipe that did not write sb05.
    with open(os.path.join(h.BASIN, "irrigation.txt")) as f:
        text = f.read()
    first = mv.first_half(h.period(text, IRRIGATION_START, IRRIGATION_CUT))
    second = mv.second_half(h.period(text, h.after(IRRIGATION_CUT, False), IRRIGATION_END))
    for pair, text in (("irrigation", first), ("irrigation_without_sb05", unwritten(first, "sb05"))):
        source = os.path.join(work, pair + "_first")
        h.lay_out(source, stations, speed_file=True)
        code, out = h.outcome(bindir, source, "first.txt", text)
        mc.check(code == 0, "the %s variant's first half: exit 0 (got %s)" % (pair, code), out)
        halves[pair] = (source, "second.txt", second)
    return halves


def irrigation_continues(bindir, work, stations, halves):
    """The second half of the irrigation split from the recipe's state equals the unbroken
    run."""
    with open(os.path.join(h.BASIN, "irrigation.txt")) as f:
        text = mv.state_writes(h.period(f.read(), IRRIGATION_START, IRRIGATION_END), False)
    whole = os.path.join(work, "irrigation_unbroken")
    h.lay_out(whole, stations, speed_file=True)
    code, out = h.outcome(bindir, whole, "whole.txt", mv.variant_state(text))
    mc.check(code == 0, "the irrigation variant unbroken: exit 0 (got %s)" % code, out)
    names, differ = h.continues(os.path.join(whole, "out"),
                                os.path.join(work, "irrigation_unchanged", "out2"),
                                h.after(IRRIGATION_CUT, False))
    mc.check(len(names) > 20 and not differ, "the irrigation split after 2 July 11:00: all %d "
             "outputs of the second half equal the unbroken run's (differ: %s)"
             % (len(names), differ[:12]))


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--bindir", required=True)
    a = ap.parse_args()
    with tempfile.TemporaryDirectory() as work:
        stations = h.station_files(work)
        halves = first_halves(a.bindir, work, stations)
        # The second halves from the unchanged states run through.
        for pair, (source, name, second) in sorted(halves.items()):
            if pair == "irrigation_without_sb05":
                continue  # a case below
            d = os.path.join(work, pair + "_unchanged")
            h.lay_out(d, stations, speed_file=True)
            h.state_files(source, d)
            code, out = h.outcome(a.bindir, d, name, second)
            mc.check(code == 0, "%s: the second half from the unchanged state: exit 0 (got %s)"
                     % (pair, code), out)
        irrigation_continues(a.bindir, work, stations, halves)
        for what, pair, change, code, texts in CASES:
            source, name, second = halves[pair]
            d = os.path.join(work, re.sub(r"\W+", "_", what))
            h.lay_out(d, stations, speed_file=True)
            h.state_files(source, d)
            change(d, halves)
            got, out = h.outcome(a.bindir, d, name, second)
            mc.check(got == mc.status(code), "%s: exit %d (got %s)" % (what, mc.status(code), got),
                     out)
            mc.check(("reached end of simulation sucessfully" in out) == (code == 0),
                     "%s: %s" % (what, "a successful end" if code == 0 else "no successful end"),
                     out)
            for text in texts:
                mc.check(text in out, "%s: the console holds %r" % (what, text), out)
            print("%s: exit %s" % (what, got))
    print("%d failed" % len(mc.FAILURES))
    sys.exit(1 if mc.FAILURES else 0)


if __name__ == "__main__":
    main()
