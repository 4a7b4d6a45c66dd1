#!/usr/bin/python3
"""Every value of the shipped control files beyond its range ends the set-up with a message that
names it: the cases are generated from the table of value ranges (tables/value_ranges*.cpp, as
the tool value_ranges_print prints it), not listed by hand. For each value of
examples/basin/*.txt that the table places ("line 6" of a section, "AL line, word 7", ...), a
copy of the control file (cut to its first step) gets the value

  - below its range and above it (where the range has that end): the set-up ends with code 1524
    and a message naming the section or the routing entry, the line where the table gives one,
    and the range; a value the table marks as possible but odd instead runs with a WARNING that
    names it;
  - with a decimal comma ("1,5") and with a unit glued to it ("600s"): the set-up ends with
    code 17 naming the section or entry and the word;
  - and an abstraction's unit word "m3/s" as "l/s": code 17 naming the unit;
  - a special output point moved far outside the grid: code 1008 naming the line and the
    grid's extent.

The input grids: for each "grid <identifier>" entry a few basin cells of the grid (one in the
short form) are written below and above the range (code 1524 naming the grid, its file, the cell
and the range) and with a decimal comma (the grid reader's code 22 naming the file and the
cell); each code grid gets a code no table knows (refused, naming the grid and the code).

A value in a section that its file switches off ("[SiltingUpModel]", "[SurfaceRoutingModel]",
"[SpinUp]") is tried in a copy that switches the section on (SWITCH_ON: the switch set, and what
the section needs besides); that copy unchanged must run its set-up.

No input file of the run folder may change. The check prints how many values it found and how
many cases it ran, counts every number of the shipped files' value lines and lists, per section,
those that no entry of the table places, and lists the failures; a failure listed in EXPECTED
(with its reason) is reported but does not fail the check.

    ranges_check.py --bindir <build> [--all] [--jobs N] [--only EXPRESSION]

Without --all a fixed sample runs (every entry of the table once, on its first value), the
short form of the CI; with --all every value of every file.
"""

import argparse
import concurrent.futures
import hashlib
import os
import re
import shutil
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
TOP = os.path.normpath(os.path.join(HERE, "..", ".."))
BASIN = os.path.join(TOP, "examples", "basin")
# The shipped control files and the station files each runs on.
FILES = {"control.txt": "stations", "daily.txt": "daily", "canopy_snow.txt": "stations",
         "irrigation.txt": "stations", "layered_snow.txt": "stations",
         "restart_1.txt": "stations", "snow_energy.txt": "stations",
         "surface_routing.txt": "stations"}
# Not run: the second half of the restart pair reads the state that restart_1.txt writes at its
# end, which a run of one step does not reach.
NOT_RUN = {"restart_2.txt": "reads the state of restart_1.txt's last step"}
RANGE, ENTRY = 1524, 17
# The code of a number that cannot be read where a reader has its own: the irrigation table
# names the type, the line and the word with code 29.
UNREADABLE = {"[irrigation_table]": 29,
              # its count is read as a control-file value (code 17)
              ("[irrigation_table]", "line 1"): ENTRY}
# The same for one entry: method 12's parameter line of a meteorological input (49).
UNREADABLE.update({("[<meteo name>]", "line 3, word %d (method 12)" % w): 49 for w in (1, 2, 3)})
# Ranges a reader narrows by another value: the suction at which irrigation ends lies between 0
# and the one at which it starts, a reservoir's start concentration between the tracer's
# min_conc and max_conc. The message gives the narrowed range.
# Codes older than the table that its readers keep: a reservoir's sub-step dTmin (35).
OWN_CODE = {("[routing_model]", "SP line, after dTmin ="): 35}
# The irrigation table's count, and each type's code, method, origin and number of events
# (code 29, which names the type and the word).
OWN_CODE.update({("[irrigation_table]", where): 29 for where in (
    "line 1", "type line, word 1 (every method)", "type line, word 3 (every method)",
    "type line, word 4 (every method)", "type line, word 7 (method 1)")})
# The snow model's time step (1522), its slides' and long-wave corrections' ranges (405 to 408),
# and the glacier and permafrost methods (80).
OWN_CODE.update({("[snow_model]", "line 2"): 1522, ("[snow_model]", "line 59"): 405,
                 ("[snow_model]", "line 60"): 406, ("[snow_model]", "line 61"): 407,
                 ("[snow_model]", "line 62"): 408, ("[snow_model]", "line 63"): 408,
                 ("[snow_model]", "line 64"): 408, ("[ice_firn]", "line 1"): 80,
                 ("[permafrost]", "line 1"): 80})
# The routing's: a time step of 0 or below (1522), an unknown surface-routing method (10) or lake
# initialization method (215), an abstraction rule without rows and a rule row's negative
# outflow (29).
OWN_CODE.update({("[routing_model]", "line 2"): 1522, ("[SurfaceRoutingModel]", "line 2"): 1522,
                 ("[SurfaceRoutingModel]", "line 3 (switched on)"): 10,
                 ("[lake_model]", "line 2"): 215,
                 # A sub-basin code below 0 or a factor of the area not above 0 (41), an inflow
                 # number below 1 (42).
                 ("[routing_model]", "TG line, word 2"): 41,
                 ("[routing_model]", "TG line, word 6"): 41,
                 ("[routing_model]", "OL line, word 2"): 41,
                 ("[routing_model]", "SUMTRIB line, word 2"): 41,
                 ("[routing_model]", "ZL line, word 2"): 42,
                 ("[abstraction_rule_abstraction_<n>]", "line 1, word 1"): 29,
                 ("[abstraction_rule_reservoir_<code>]", "table rows, words 2 on"): 29,
                 ("[abstraction_rule_abstraction_<n>]", "table rows, words 2 on"): 29})
NARROWED = {("[irrigation_table]", "type line, word 6 (method 3)"),
            ("[routing_model]", "SP line, after C0 ="),
            # The largest specific discharge not below the smallest, the sub-intervals at most 60
            # x the time step, the column descriptors at most one per sub-basin.
            ("[routing_model]", "line 3, word 2"), ("[routing_model]", "line 3, word 4"),
            ("[routing_model]", "line 6")}
# The global and meteorological sections: an unknown interpolation method (53), the anisotropy
# ellipse (54), the tracer count (58), the model time (1521), the output switches (1563), a
# sub-model's time step (1522), the radiation correction's splittings (17), the
# evapotranspiration's method (46), diffuse share a0 and day share (10).
OWN_CODE.update({("[<meteo name>]", "line 1"): 53,
                 ("[<meteo name>]", "line 12 (methods 1, 3 to 8, 10 to 12)"): 54,
                 ("[<meteo name>]", "line 13 (methods 1, 3 to 8, 10 to 12)"): 54,
                 ("[substance_transport]", "line 1"): 58,
                 ("[radiation_correction]", "line 12"): 17,
                 ("[evapotranspiration]", "line 3"): 46,
                 ("[evapotranspiration]", "line 26, word 1"): 10,
                 ("[evapotranspiration]", "line 31, word 1"): 10})
OWN_CODE.update({("[model_time]", "line %d" % n): 1521 for n in range(1, 9)})
OWN_CODE.update({("[output_interval]", "key " + k): 1563
                 for k in ("WriteAsciiGrids", "WriteDoubleGrids", "WriteNetcdfGrids")})
OWN_CODE.update({(s, "line 2"): 1522 for s in ("[RegionalSuperposition]", "[special_output]",
                                               "[data_assimilation]", "[radiation_correction]",
                                               "[evapotranspiration]")})
NARROWED |= {("[evapotranspiration]", "line 28, word 2"),
            ("[evapotranspiration]", "line 31, word 2")}
# The soil model's method (91), its and the groundwater flow's control cell (8 the row, 9 the
# column), its sub-basin codes (10) and the sub-step counter (17). The cell and the codes lie
# within the grids, which narrow the range.
OWN_CODE.update({("[unsatzon_model]", "line 3"): 91,
                 ("[unsatzon_model]", "line 74"): 8, ("[unsatzon_model]", "line 74, word 2"): 9,
                 ("[groundwater_flow]", "line 10"): 8,
                 ("[groundwater_flow]", "line 10, word 2"): 9,
                 ("[unsatzon_model]", "line 81, one word per sub-basin"): 10,
                 ("[soil_surface_groundwater_substeps]", "line 1"): 17,
                 # Their time steps, checked with every sub-model's (1522).
                 ("[unsatzon_model]", "line 2"): 1522, ("[groundwater_flow]", "line 2"): 1522})
# The interception's, the irrigation's and the silting-up's time steps (1522, as every
# sub-model's) and an unknown interception method (1161).
OWN_CODE.update({("[interception_model]", "line 2"): 1522, ("[irrigation]", "line 2"): 1522,
                 ("[SiltingUpModel]", "line 2"): 1522,
                 ("[interception_model]", "line 3"): 1161})
# The soil model's sub-basin code line and rows name the row, the sub-basin and the word of a
# number that cannot be read with code 10.
UNREADABLE.update({("[unsatzon_model]", "line %d, one word per sub-basin" % n): 10
                   for n in range(81, 88)})
NARROWED |= {("[unsatzon_model]", "line 74"), ("[unsatzon_model]", "line 74, word 2"),
             ("[groundwater_flow]", "line 10"), ("[groundwater_flow]", "line 10, word 2"),
             ("[unsatzon_model]", "line 81, one word per sub-basin")}
# The silting-up's time step (1522), method (10), and its sub-basin list: a code outside the
# zone grid's codes (the range narrowed to them) and a code or rain pause that cannot be read
# (10, naming the word).
OWN_CODE.update({("[SiltingUpModel]", "line 2"): 1522,
                 ("[SiltingUpModel]", "line 3 (switch on)"): 10,
                 ("[SiltingUpModel]", "sub-basin code line, every word"): 10})
NARROWED.add(("[SiltingUpModel]", "sub-basin code line, every word"))
UNREADABLE.update({("[SiltingUpModel]", "sub-basin %s line, every word" % w): 10
                   for w in ("code", "values")})
# The standard grids' count: the pool's own code for more grids than it holds (12). A special
# output point outside the grid (1008): the coordinates' range is the zone grid's extent, so a
# point moved far beyond it is tried ("outside") instead of values below and above a range.
OWN_CODE.update({("[standard_grids]", "line 1"): 12,
                 ("[special_output]", "item Xcoords"): 1008,
                 ("[special_output]", "item Ycoords"): 1008})
EXTENT = {("[special_output]", "item Xcoords"), ("[special_output]", "item Ycoords")}
# Failures known on this program: (file, entry where, case kind) -> reason.
EXPECTED = {
}


def status(code):
    return code & 255 or (255 if code else 0)


def table(bindir):
    out = subprocess.run([os.path.join(bindir, "tests", "value_ranges_print"), "--tsv"],
                         check=True, stdout=subprocess.PIPE).stdout.decode()
    rows = []
    for line in out.splitlines():
        f = line.split("\t")
        rows.append({"section": f[0], "where": f[1], "name": f[2], "unit": f[3],
                     "low": float(f[4]), "lowIn": f[5] == "1", "high": float(f[6]),
                     "highIn": f[7] == "1",
                     "odd": (float(f[8]), float(f[9])) if f[8] else None})
    return rows


def range_text(e):
    def bound(v):
        return "inf" if v == float("inf") else "-inf" if v == float("-inf") else "%g" % v
    return ("[" if e["lowIn"] else "(") + bound(e["low"]) + ", " + bound(e["high"]) + \
        ("]" if e["highIn"] else ")")


# --- where the values stand -----------------------------------------------------------------

def sections(lines):
    """{section: [indices of its value lines]}: lines that are neither empty nor comments."""
    out, current = {}, None
    for i, line in enumerate(lines):
        words = line.split("#")[0].split()
        if not words:
            continue
        if words[0].startswith("[") and words[0].endswith("]"):
            current = words[0]
            out.setdefault(current, [])
            continue
        if current is not None and not line.lstrip().startswith("#"):
            out[current].append(i)
    return out


def is_number(word):
    try:
        float(word)
        return True
    except ValueError:
        return False


def meteo_names(lines, secs):
    count = secs.get("[meteo_data_count]")
    names = secs.get("[meteo_names]")
    if not count or not names:
        return []
    n = int(lines[count[0]].split()[0])
    return [lines[i].split()[0] for i in names[:n]]


def locate(lines, e):
    """The places (line index, word index from 0) of the values of entry e in a control file."""
    secs = sections(lines)
    where = e["where"]
    m = re.fullmatch(r"line (\d+)(?: of the input (\S+))?(?: \(methods? ([0-9, to]+)\))?", where)
    if m:
        n = int(m.group(1))
        methods = set()
        for part in (m.group(3) or "").split(", "):
            if " to " in part:
                a, b = part.split(" to ")
                methods |= {str(k) for k in range(int(a), int(b) + 1)}
            elif part:
                methods.add(part)
        if e["section"] == "[<meteo name>]":
            names = [m.group(2)] if m.group(2) else meteo_names(lines, secs)
            targets = ["[%s]" % name for name in names]
        else:
            targets = [e["section"]]
        places = []
        for s in targets:
            value_lines = secs.get(s, [])
            if methods and (not value_lines or lines[value_lines[0]].split()[0] not in methods):
                continue
            if len(value_lines) >= n and is_number(lines[value_lines[n - 1]].split()[0]):
                places.append((value_lines[n - 1], 0))
        return places
    m = re.fullmatch(r"(\S+) line, (?:word (\d+)|after (\S+) =)", where)
    if m:
        places = []
        for i in secs.get(e["section"], []):
            words = lines[i].split("#")[0].split()
            if not words or words[0] != m.group(1):
                continue
            if m.group(2):
                w = int(m.group(2)) - 1
            else:
                if m.group(3) not in words:
                    continue
                w = words.index(m.group(3)) + 2
            if w < len(words) and is_number(words[w]):
                places.append((i, w))
        return places
    m = re.fullmatch(r"type line, word (\d+) \(method (\d+)\)", where)
    if m:
        value_lines = secs.get(e["section"], [])
        places = []
        for i in value_lines[1:]:
            words = lines[i].split()
            w = int(m.group(1)) - 1
            if len(words) > w and words[2] == m.group(2) and is_number(words[w]):
                places.append((i, w))
        return places
    for locator in LOCATORS:
        places = locator(lines, secs, e)
        if places is not None:
            return places
    return []


# Locators of further forms of "where": each takes (lines, sections, entry) and returns the
# places of the entry's values, or None when the form is not its own.
LOCATORS = []


# The table blocks "<code> <name> ... { key = value; ... }" and one-line rows of these sections.
BLOCK_SECTIONS = ("[landuse_table]", "[soil_table]", "[multilayer_landuse]")


def locate_block_key(lines, secs, e):
    """"key K" of a table block: every number of the item "K = v1 v2 ...;" (a list may run
    over lines)."""
    m = re.fullmatch(r"key (\S+)", e["where"])
    if not m or e["section"] not in BLOCK_SECTIONS:
        return None
    places, taking = [], False
    for i in secs.get(e["section"], []):
        words = lines[i].split()
        for w, word in enumerate(words):
            if taking:
                if is_number(word.rstrip(";")):
                    places.append((i, w))
                taking = not word.endswith(";") and "}" not in word
            elif word.lstrip("{") == m.group(1) and words[w + 1:w + 2] == ["="]:
                taking = True  # the "=" that follows is no number
    return places


def locate_entry_head(lines, secs, e):
    """"entry head, word 1": the code that begins each entry of a table (after the count line),
    outside the blocks."""
    if e["where"] != "entry head, word 1":
        return None
    places, inside = [], False
    for i in secs.get(e["section"], [])[1:]:
        words = lines[i].split()
        if not inside and words and is_number(words[0]):
            places.append((i, 0))
        if "{" in lines[i] or inside:
            inside = "}" not in lines[i]
    return places


def locate_method_line(lines, secs, e):
    """"line N (methods a to b of line M)": the N-th value line where the M-th is a method from
    a to b."""
    m = re.fullmatch(r"line (\d+) \(methods (\d+) to (\d+) of line (\d+)\)", e["where"])
    if not m:
        return None
    n, low, high, at = (int(g) for g in m.groups())
    value_lines = secs.get(e["section"], [])
    if len(value_lines) < max(n, at) or value_lines and lines[value_lines[0]].split()[0] == "0":
        return []
    method = lines[value_lines[at - 1]].split()[0]
    if not (method.isdigit() and low <= int(method) <= high):
        return []
    return [(value_lines[n - 1], 0)] if is_number(lines[value_lines[n - 1]].split()[0]) else []


def locate_every_type(lines, secs, e):
    """"type line, word W (every method)": the W-th word of every type of a table read word by
    word."""
    m = re.fullmatch(r"type line, word (\d+) \(every method\)", e["where"])
    if not m:
        return None
    w = int(m.group(1)) - 1
    return [(i, w) for i in secs.get(e["section"], [])[1:]
            if len(lines[i].split()) > w and is_number(lines[i].split()[w])]


LOCATORS += [locate_block_key, locate_entry_head, locate_method_line, locate_every_type]


def words_of(line):
    return line.split("#")[0].split()


def method_holds(lines, value_lines, methods):
    """Whether the section's first value line (its method) is one of methods ("11 to 13")."""
    if not methods:
        return True
    allowed = set()
    for part in methods.split(", "):
        a, _, b = part.partition(" to ")
        allowed |= {str(k) for k in range(int(a), int(b or a) + 1)}
    return bool(value_lines) and words_of(lines[value_lines[0]])[:1] in ([m] for m in allowed)


def locate_line_words(lines, secs, e):
    """"line N, word W [(methods M)]", and "line N, each word" or "line N, one word per
    sub-basin": the numbers that open the line."""
    m = re.fullmatch(r"line (\d+), (?:word (\d+)|(each word|one word per sub-basin))"
                     r"(?: \(methods? ([0-9, to]+)\))?", e["where"])
    # Sections named by a placeholder ("[<meteo name>]", "[abstraction_rule_reservoir_<code>]")
    # are found by the locators below.
    if not m or "<" in e["section"]:
        return None
    value_lines = secs.get(e["section"], [])
    n = int(m.group(1))
    if len(value_lines) < n or not method_holds(lines, value_lines, m.group(4)):
        return []
    i = value_lines[n - 1]
    words = words_of(lines[i])
    if m.group(2):
        w = int(m.group(2)) - 1
        return [(i, w)] if w < len(words) and is_number(words[w]) else []
    places = []
    for w, word in enumerate(words):
        if not is_number(word):
            break
        places.append((i, w))
    return places


def locate_codes(lines, secs, e):
    """"write code lines": the number on the line after a grid's name (a line of one name, the
    rest a comment); "statistic lines, word 2": the code after a statistics file's name."""
    if e["where"] not in ("write code lines", "statistic lines, word 2"):
        return None
    value_lines = secs.get(e["section"], [])
    places = []
    for k, i in enumerate(value_lines):
        words = words_of(lines[i])
        if not words:
            continue
        if e["where"] == "statistic lines, word 2":
            if not is_number(words[0]) and len(words) > 1 and re.fullmatch(r"\d+", words[1]):
                places.append((i, 1))
            continue
        before = words_of(lines[value_lines[k - 1]]) if k > 0 else []
        if (re.fullmatch(r"\d+", words[0]) and before and not is_number(before[0]) and
                (len(before) < 2 or not is_number(before[1]))):
            places.append((i, 0))
    return places


def locate_blocks(lines, secs, e):
    """In a table of blocks (a line per type: its code, then "key = value;" items): "type line,
    code", the code, and "key K", every number of K."""
    m = re.fullmatch(r"type line, code|key (\S+)", e["where"])
    if not m or e["section"] != "[LayeredSnowProperties]":
        return None
    places = []
    for i in secs.get(e["section"], [])[1:]:
        words = lines[i].split()
        if not m.group(1):
            if words and is_number(words[0]):
                places.append((i, 0))
            continue
        for w in range(len(words) - 2):
            if words[w] == m.group(1) and words[w + 1] == "=":
                for v in range(w + 2, len(words)):
                    if not is_number(words[v].rstrip(";")):
                        break
                    places.append((i, v))
                    if words[v].endswith(";"):
                        break
    return places


LOCATORS += [locate_line_words, locate_codes, locate_blocks]


def sections_named(secs, section):
    """The sections a table section names: itself, or for a placeholder ("<code>") every section
    of the file that the placeholder matches."""
    if "<" not in section:
        return [section] if section in secs else []
    pattern = re.escape(section[:section.index("<")]) + r"[^\]]+\]"
    return [s for s in secs if re.fullmatch(pattern, s)]


def switched_on(lines, value_lines):
    words = lines[value_lines[0]].split() if value_lines else []
    return bool(words) and is_number(words[0]) and float(words[0]) > 0


def locate_routing_lines(lines, secs, e):
    """The routing's forms of a line: "line N, word W", "line N (switched on)" (read only when the
    section's switch, its first line, is on), "line 7 to 6+k, word W" (the k lines after line 6),
    "line 7+k" and a rule section's "line 1, words 2 on"."""
    m = re.fullmatch(r"line (\d+|7 to 6\+k|7\+k)(?:, (?:word (\d+)|words (\d+) on))?"
                     r"( \(switched on\))?", e["where"])
    if not m or not (m.group(2) or m.group(3) or m.group(4) or "k" in m.group(1)):
        return None
    places = []
    for s in sections_named(secs, e["section"]):
        value_lines = secs[s]
        if m.group(4) and not switched_on(lines, value_lines):
            continue
        if "k" in m.group(1):
            if len(value_lines) < 6 or not is_number(lines[value_lines[5]].split()[0]):
                continue
            k = int(float(lines[value_lines[5]].split()[0]))
            rows = range(7, 7 + k) if m.group(1) == "7 to 6+k" else [7 + k]
        else:
            rows = [int(m.group(1))]
        for n in rows:
            if len(value_lines) < n:
                continue
            i = value_lines[n - 1]
            words = lines[i].split("#")[0].split()
            first = int(m.group(2) or m.group(3) or 1) - 1
            last = first + 1
            if m.group(3):
                last = first
                while last < len(words) and is_number(words[last]):
                    last += 1
            places += [(i, w) for w in range(first, last) if w < len(words) and
                       is_number(words[w])]
    return places


LOCATORS.append(locate_routing_lines)


def locate_rule_sections(lines, secs, e):
    """The rule sections' "table rows, word W" / "words W on" (the rows after line 1, as many as
    its first number) and "key K" (the numbers after "K =")."""
    if not e["section"].startswith("[abstraction_rule_"):
        return None
    places = []
    for s in sections_named(secs, e["section"]):
        value_lines = secs[s]
        m = re.fullmatch(r"table rows, (?:word (\d+)|words (\d+) on)", e["where"])
        if m and value_lines and is_number(lines[value_lines[0]].split()[0]):
            n = int(float(lines[value_lines[0]].split()[0]))
            for i in value_lines[1:1 + max(n, 0)]:
                words = lines[i].split("#")[0].split()
                if m.group(1):
                    ws = [int(m.group(1)) - 1]
                else:
                    ws = range(int(m.group(2)) - 1, len(words))
                places += [(i, w) for w in ws if w < len(words) and is_number(words[w])]
        m = re.fullmatch(r"key (\S+)", e["where"])
        if m:
            for i in value_lines:
                words = lines[i].split("#")[0].split()
                if "=" not in words or m.group(1) not in words[:words.index("=")]:
                    continue
                w = words.index("=") + 1
                while w < len(words) and is_number(words[w]):
                    places.append((i, w))
                    w += 1
    return places


LOCATORS.append(locate_rule_sections)


def locate_further_c0(lines, secs, e):
    """A reservoir's further start concentrations: the numbers after the first one after "C0 =".
    """
    if e["where"] != "SP line, further values after C0 =":
        return None
    places = []
    for i in secs.get(e["section"], []):
        words = lines[i].split("#")[0].split()
        if words[:1] != ["SP"] or "C0" not in words:
            continue
        w = words.index("C0") + 3
        while w < len(words) and is_number(words[w]):
            places.append((i, w))
            w += 1
    return places


LOCATORS.append(locate_further_c0)


def _section_targets(lines, secs, e, name=None):
    """The sections an entry's value lines lie in: its own, or every meteorological input's."""
    if e["section"] == "[<meteo name>]":
        return ["[%s]" % n for n in ([name] if name else meteo_names(lines, secs))]
    return [e["section"]]


def _numbers(text):
    """The line numbers of "8, 11, 14" or "2 to 4" (from 1)."""
    out = []
    for part in text.split(", "):
        if " to " in part:
            a, b = part.split(" to ")
            out += list(range(int(a), int(b) + 1))
        else:
            out.append(int(part))
    return out


def locate_words_of_lines(lines, secs, e):
    """"line N, word W", "line N, words A to B", "lines A, B, C[, word W]", "line N and the lines
    below", each with an optional condition "(method M)", "(methods ...)" on the section's first
    value, or "(switch on)" (the first value not 0)."""
    m = re.fullmatch(r"(?:line (\d+)(?:, words? ([0-9 to]+))?|lines ([0-9, ]+?)(?:, word (\d+))?"
                     r"|line (\d+) and the lines below)"
                     r"(?: of the input (\S+))?(?: \((?:methods? ([0-9, to]+)|(switch on))\))?",
                     e["where"])
    if not m or (m.group(1) and not m.group(2) and not m.group(7) and not m.group(8)):
        return None
    methods = set(str(k) for k in _numbers(m.group(7))) if m.group(7) else set()
    places = []
    for s in _section_targets(lines, secs, e, m.group(6)):
        value_lines = secs.get(s, [])
        if not value_lines:
            continue
        first = lines[value_lines[0]].split()[0]
        if methods and first not in methods:
            continue
        if m.group(8) and (not is_number(first) or float(first) == 0):
            continue
        if m.group(1):
            wanted = [(int(m.group(1)), w - 1) for w in
                      (_numbers(m.group(2)) if m.group(2) else [1])]
        elif m.group(3):
            wanted = [(n, int(m.group(4) or 1) - 1) for n in _numbers(m.group(3))]
        else:
            wanted = [(n, 0) for n in range(int(m.group(5)), len(value_lines) + 1)]
        for n, w in wanted:
            if n > len(value_lines):
                continue
            words = lines[value_lines[n - 1]].split("#")[0].split()
            if w < len(words) and is_number(words[w]):
                places.append((value_lines[n - 1], w))
    return places


def locate_key(lines, secs, e):
    """"key K": the word after "K =" on the key lines of the section."""
    m = re.fullmatch(r"key (\S+)", e["where"])
    if not m:
        return None
    places = []
    for i in secs.get(e["section"], []):
        words = lines[i].split("#")[0].split()
        if len(words) >= 3 and words[0] == m.group(1) and words[1] == "=" and is_number(words[2]):
            places.append((i, 2))
    return places


LOCATORS += [locate_words_of_lines, locate_key]


def value_line_words(lines, secs, section, n):
    """(line index, words before a "#") of the n-th value line (from 1) of section, or None."""
    value_lines = secs.get(section, [])
    if n < 1 or len(value_lines) < n:
        return None
    i = value_lines[n - 1]
    return i, lines[i].split("#")[0].split()


def locate_every_second_line(lines, secs, e):
    """"every second line from A to B[, line C][, 8 lines on for each further layer]": the
    first word of value lines A, A + 2, ..., B (and C); with layers, the same lines 8 further on
    as long as they hold a number."""
    m = re.fullmatch(r"every second line from (\d+) to (\d+)(?:, line (\d+))?"
                     r"(, 8 lines on for each further layer)?", e["where"])
    if not m:
        return None
    numbers = list(range(int(m.group(1)), int(m.group(2)) + 1, 2))
    if m.group(3):
        numbers.append(int(m.group(3)))
    places = []
    shift = 0
    while True:
        found = []
        for n in numbers:
            at = value_line_words(lines, secs, e["section"], n + shift)
            if at and at[1] and is_number(at[1][0]):
                found.append((at[0], 0))
        places += found
        if not m.group(4) or len(found) < len(numbers):
            return places
        shift += 8


def locate_lines_word(lines, secs, e):
    """"lines A to B[ and C], word W": the W-th word of value lines A to B (and C)."""
    m = re.fullmatch(r"lines (\d+) to (\d+)(?: and (\d+))?, word (\d+)", e["where"])
    if not m:
        return None
    numbers = list(range(int(m.group(1)), int(m.group(2)) + 1))
    if m.group(3):
        numbers.append(int(m.group(3)))
    w = int(m.group(4)) - 1
    places = []
    for n in numbers:
        at = value_line_words(lines, secs, e["section"], n)
        if at and w < len(at[1]) and is_number(at[1][w]):
            places.append((at[0], w))
    return places


LOCATORS += [locate_every_second_line, locate_lines_word]


# The silting-up's sub-basin codes (on the line after its fifth write code, ending with the
# largest zone code), the minimum rain pauses on the line after them, and the read flag after
# those: the shipped files give the codes on one line.
SILTING_LINES = {"sub-basin code line, every word": 16, "sub-basin values line, every word": 17,
                 "read flag line": 18}


def locate_silting_lines(lines, secs, e):
    """The silting-up's lines of the sub-basin list and the read flag: the numbers that open
    them."""
    if e["section"] != "[SiltingUpModel]" or e["where"] not in SILTING_LINES:
        return None
    at = value_line_words(lines, secs, e["section"], SILTING_LINES[e["where"]])
    if not at or not switched_on(lines, secs[e["section"]]):
        return []
    places = []
    for w, word in enumerate(at[1]):
        if not is_number(word):
            break
        places.append((at[0], w))
    return places


LOCATORS.append(locate_silting_lines)


def locate_tracer_lines(lines, secs, e):
    """"tracer lines, after K =": the number after "K =" on each tracer line of
    "[substance_transport]" (the lines after the count, as many as it gives)."""
    m = re.fullmatch(r"tracer lines, after (\S+) =", e["where"])
    if not m:
        return None
    value_lines = secs.get(e["section"], [])
    if not value_lines or not is_number(lines[value_lines[0]].split()[0]):
        return []
    count = int(float(lines[value_lines[0]].split()[0]))
    places = []
    for i in value_lines[1:1 + max(count, 0)]:
        words = lines[i].split("#")[0].split()
        for w in range(len(words) - 2):
            if words[w] == m.group(1) and words[w + 1] == "=" and is_number(words[w + 2]):
                places.append((i, w + 2))
    return places


LOCATORS.append(locate_tracer_lines)


def locate_grid_lines(lines, secs, e):
    """The grid lines of "[standard_grids]" (the value lines after its count): "every grid line,
    fillcode" (the word after "fillcode =", or the third word of a line of the older form),
    "every grid line, after K =" (the word after "K ="), and for an entry "grid ID" of the
    section the word after "defaultValue =" on the line of grid ID ("<layer>": a layer's
    number). A defaultValue of a grid without an entry has no place of its own here: no shipped
    file gives one."""
    m = re.fullmatch(r"every grid line, (?:(fillcode)|after (\S+) =)|grid (\S+)", e["where"])
    if not m or e["section"] != "[standard_grids]":
        return None
    key = m.group(1) or m.group(2) or "defaultValue"
    identifier = m.group(3) and re.escape(m.group(3)).replace(re.escape("<layer>"), r"\d+")
    places = []
    for i in secs.get("[standard_grids]", [])[1:]:
        words = words_of(lines[i])
        if len(words) < 3 or (identifier and not re.fullmatch(identifier, words[1])):
            continue
        if key in words[2:-2] and words[words.index(key, 2) + 1] == "=":
            w = words.index(key, 2) + 2
        elif m.group(1) and is_number(words[2]):
            w = 2
        else:
            continue
        if is_number(words[w]):
            places.append((i, w))
    return places


def locate_items(lines, secs, e):
    """"item K" of "[special_output]": every number of the items "K = v1 v2 ...;" (the item may
    run over lines; a comma or a blank separates the values)."""
    m = re.fullmatch(r"item (\S+)", e["where"])
    if not m or e["section"] != "[special_output]":
        return None
    places, taking = [], False
    for i in secs.get(e["section"], []):
        words = words_of(lines[i])
        for w, word in enumerate(words):
            if taking:
                if is_number(word.rstrip(";,")):
                    places.append((i, w))
                taking = not word.endswith(";") and "}" not in word
            elif word == m.group(1) and words[w + 1:w + 2] == ["="]:
                taking = True  # the "=" that follows is no number
    return places


LOCATORS += [locate_grid_lines, locate_items]


def numeric_values(lines):
    """The numbers of a control file's value lines that its readers take: {(line index, word
    index): section}. A line's numbers are those that open it (the words after them describe the
    value: "0.5  CRFR: refreezing coefficient (methods 3 and 4)"), on a line of items those after
    each "K =" up to the item's end, and on the routing's description lines every number."""
    out = {}
    for s, idx in sections(lines).items():
        for i in idx:
            words = lines[i].split("#")[0].split()
            routing = words[:1] and words[0] in ("TG", "OL", "SP", "AL", "ZL", "SUMTRIB")
            taking = True
            for w, word in enumerate(words):
                if routing:
                    taking = True
                elif word == "=":
                    taking = True
                    continue
                number = is_number(word.rstrip(";"))
                if taking and number:
                    out[(i, w)] = s
                elif not number:
                    taking = False
                if word.endswith(";"):
                    taking = False
    return out


# --- the cases --------------------------------------------------------------------------------

def one_step(text):
    """The control file cut to its first step: the end of [model_time] set to its start."""
    lines = text.split("\n")
    i = next(k for k, line in enumerate(lines) if line.split()[:1] == ["[model_time]"])
    value_lines = [k for k in range(i + 1, len(lines))
                   if lines[k].strip() and not lines[k].lstrip().startswith("#")][:8]
    for a, b in zip(value_lines[:4], value_lines[4:]):
        lines[b] = lines[a].split()[0] + " " + " ".join(lines[b].split()[1:])
    return "\n".join(lines)


def replace_word(line, w, new):
    """line with its word w (from 0) replaced, the spacing around kept (and the ";" that ends a
    block item's value)."""
    spans = [m.span() for m in re.finditer(r"\S+", line)]
    a, b = spans[w]
    # A block item's last value keeps the ";" that ends the item.
    if line[a:b].endswith(";") and not new.endswith(";"):
        new += ";"
    return line[:a] + new + line[b:]


def head_of(lines, i, e):
    """What the message must name: the section, or for the routing descriptions the item."""
    words = lines[i].split()
    if e["where"] in ("SP line, word 2", "AL line, word 2"):
        return words[0]  # the number itself is the value tried
    if e["section"] == "[routing_model]" and words[0] == "SP":
        return "reservoir %s" % words[1]
    if e["section"] == "[routing_model]" and words[0] == "AL":
        return "AL %s" % words[1]
    if e["section"] == "[routing_model]" and words[0] in ("TG", "OL"):
        return "routing description"
    if e["section"] == "[<meteo name>]" or "_<" in e["section"]:
        s = [k for k in range(i, -1, -1) if lines[k].startswith("[")][0]
        return lines[s].split()[0]
    return e["section"]


def cases_of(e, name, lines, i, w):
    """(kind, new line, expected code, texts the console must hold) of one value."""
    word = lines[i].split()[w].rstrip(";")
    head = head_of(lines, i, e)
    line_text = ["line"] if e["where"].startswith(("line", "type line")) else []
    out = []
    low, high = e["low"], e["high"]
    tries = []
    if low != float("-inf"):
        tries.append(("below", low - (abs(low) or 1) if e["lowIn"] else low))
    if high != float("inf"):
        tries.append(("above", high + (abs(high) or 1) if e["highIn"] else high))
    if e["odd"]:
        lo, hi = e["odd"]
        tries.append(("odd", lo if lo == hi else max(lo, 100)))
    for kind, v in tries:
        text = "%g" % v
        if kind == "odd":
            out.append((kind, replace_word(lines[i], w, text), 0,
                        [head, e["name"] + " = " + text]))
        else:
            shown = "is outside its range " + ("" if (e["section"], e["where"]) in NARROWED
                                               else range_text(e))
            out.append((kind, replace_word(lines[i], w, text),
                        OWN_CODE.get((e["section"], e["where"]), RANGE),
                        [head, shown] + line_text))
    if (e["section"], e["where"]) in EXTENT:
        out.append(("outside", replace_word(lines[i], w, "%g" % (float(word) + 1e7)),
                    OWN_CODE[(e["section"], e["where"])], [head, "lies outside the grid's extent",
                                                           "line"]))
    comma = word.replace(".", ",") if "." in word else word + ",5"
    unreadable = UNREADABLE.get((e["section"], e["where"]), UNREADABLE.get(e["section"], ENTRY))
    out.append(("comma", replace_word(lines[i], w, comma), unreadable, [head, comma]))
    # The entry's unit glued to the number where it is one, else "mm".
    first = e["unit"].split()[0] if e["unit"] else ""
    unit = first if first in ("m", "m3", "km2", "h", "s", "mm", "m/m", "degrees", "m3/s") else "mm"
    glued = word + unit
    out.append(("unit", replace_word(lines[i], w, glued), unreadable, [head, glued]))
    words = lines[i].split()
    if words[0] == "AL" and "m3/s" in words and w == len(words) - 2:
        out.append(("unit word", replace_word(lines[i], words.index("m3/s"), "l/s"), ENTRY,
                    [head, "l/s"]))
    return out


def with_grid(line):
    """A text -> text function that adds line to "[standard_grids]" (and counts it)."""
    def add(text):
        lines = text.split("\n")
        count = sections(lines)["[standard_grids]"][0]
        lines[count] = replace_word(lines[count], 0, str(int(lines[count].split()[0]) + 1))
        lines.insert(count + 1, line)
        return "\n".join(lines)
    return add


def no_glaciers(text):
    """The control file without its glaciers (the grids GlacierizedCells and GlacierCodes, and
    "[ice_firn]"), as the shipped surface_routing.txt is made."""
    lines = text.split("\n")
    secs = sections(lines)
    grids = secs.get("[standard_grids]", [])
    drop = [i for i in grids[1:] if words_of(lines[i])[1:2] in (["GlacierizedCells"],
                                                                ["GlacierCodes"])]
    if not drop:
        return text
    lines[grids[0]] = replace_word(lines[grids[0]], 0, str(int(lines[grids[0]].split()[0]) -
                                                            len(drop)))
    ice = secs.get("[ice_firn]")
    if ice:
        start = next(k for k in range(ice[0], -1, -1) if lines[k].startswith("[ice_firn]"))
        drop += range(start, ice[-1] + 1)
    return "\n".join(line for k, line in enumerate(lines) if k not in set(drop))


# Sections that shipped files switch off, and how a copy switches one on so that the set-up
# reads its values: the word its switch line gets, and what the section needs besides (text ->
# text, applied to the copy last). The silting-up and the surface routing refuse to run beside
# glaciers; a spin-up without class grids classifies the cells by the grid
# HydrologicResponseUnits (here one class, made from its default value). Each file with only the
# switch set and these changes must run its set-up (else its cases prove nothing).
SWITCH_ON = {"[SiltingUpModel]": ("1", no_glaciers),
             "[SurfaceRoutingModel]": ("1", no_glaciers),
             "[SpinUp]": ("1", with_grid("$data//hru.asc HydrologicResponseUnits fillcode = 0 "
                                         "readcode = 0 defaultValue = 1"))}


def switched_copies(lines, entries, placed):
    """For each section of SWITCH_ON that lines switch off: (section, the lines with its switch
    set, [(entry, line, word)] of the values that the switch makes the program read and that no
    entry places in lines as they are)."""
    out = []
    for s, (word, _) in SWITCH_ON.items():
        idx = sections(lines).get(s)
        if not idx or switched_on(lines, idx):
            continue
        on = list(lines)
        on[idx[0]] = replace_word(on[idx[0]], 0, word)
        found = [(e, i, w) for e in entries for i, w in locate(on, e)
                 if i in idx and (i, w) not in placed]
        out.append((s, on, found))
    return out


def digest(d):
    sums = {}
    for f in sorted(os.listdir(d)):
        p = os.path.join(d, f)
        if os.path.isfile(p) and not f.endswith(".intern"):
            sums[f] = hashlib.sha256(open(p, "rb").read()).hexdigest()
    return sums


def run_case(bindir, bases, case, files=None):
    """files: further files of the case (name: text), written into the run folder."""
    name, e, where, kind, i, text, code, texts = case
    with tempfile.TemporaryDirectory() as d:
        base = bases[FILES[name]]
        for f in os.listdir(base):
            shutil.copy(os.path.join(base, f), d)
        for sub in ("out", "out2"):
            os.mkdir(os.path.join(d, sub))
        with open(os.path.join(d, name), "w") as f:
            f.write(text)
        for other, content in (files or {}).items():
            with open(os.path.join(d, other), "w") as f:
                f.write(content)
        before = digest(d)
        env = dict(os.environ, OMP_NUM_THREADS="1", OMP_WAIT_POLICY="passive")
        try:
            p = subprocess.run([os.path.join(bindir, "talvovzo64"), name], cwd=d, env=env,
                               stdout=subprocess.PIPE, stderr=subprocess.STDOUT, timeout=600)
            got, out = p.returncode, p.stdout.decode("utf-8", "replace")
        except subprocess.TimeoutExpired:
            got, out = -1, "timed out"
        after = digest(d)
    changed = [f for f in before if after.get(f) != before[f]]
    problems = []
    if code is None:
        if got in (0, -1):
            problems.append("exit %d, not a code" % got)
    elif code == 0:
        if got != 0:
            problems.append("exit %d, not 0" % got)
    elif got != status(code):
        problems.append("exit %d, not %d" % (got, status(code)))
    missing = [t for t in texts if t not in out]
    if missing:
        problems.append("the console lacks %s" % ", ".join(repr(t) for t in missing))
    if changed:
        problems.append("input files changed: " + " ".join(changed))
    fatal = [line for line in out.splitlines() if "FATAL" in line or "WARNING" in line]
    return problems, (fatal[0][:300] if fatal else out[-300:])


# --- the input grids --------------------------------------------------------------------------
# Each "grid ID" entry of the table ("<layer>" read as layer 1): the grid of the first shipped
# file that lists it (control.txt first), a copy of it with a few basin cells (in row order,
# evenly over the cells that hold a value, those other than 0 first) set below and above the
# range and written with a decimal comma. A grid made from its defaultValue is written out with
# that value and read instead; a grid that no shipped file lists is added to "[standard_grids]"
# of the file that holds the entry's section, with a value inside the range. The code grids get
# a code that no table, zone or reservoir knows.
# (GlacierCodes is none: any whole number names a glacier of its own.)
CODE_GRIDS = ("landuse", "zonegrid_soilmodel", "soil_types", "irrigation_codes", "lake_codes",
              "river_links")
UNKNOWN_CODE = "777"
# What the message of an unknown code names ({file}, {code}, {row}, {column}).
CODE_TEXTS = {
    "landuse": ["land use {code} in grid ./{file} (landuse)", "not present in the land use table"],
    "soil_types": ["soil type {code} in grid ./{file} (soil_types)"],
    "irrigation_codes": ["{code} in grid ./{file} (irrigation_codes)",
                         "not present in the irrigation table"],
    "lake_codes": ["the lake_codes grid ./{file} holds the code {code} in row {row}, column "
                   "{column}"],
    # The soil model's sub-basin rows of "[unsatzon_model]" are read up to the largest code of
    # its zone grid (a message that names neither the grid nor the cell).
    "zonegrid_soilmodel": ["the largest zone code, {code}, of the zone grid"],
    "river_links": ["the river_links grid ./{file} holds the code {code} in row {row}, column "
                    "{column}"],
}
# An unreadable cell of a text grid: the grid reader's own code, naming the file and the cell.
GRID_FORMAT = 22
GRID_CELLS = 4


def read_grid(path):
    lines = open(path).read().split("\n")
    header = lines[:6]
    nodata = float(header[5].split()[1])
    return header, [line.split() for line in lines[6:] if line.strip()], nodata


def write_grid(header, rows):
    return "\n".join(header + [" ".join(row) for row in rows]) + "\n"


def grid_line(lines, gid):
    """(line index, file, readcode) of the grid gid in a control file, or None."""
    secs = sections(lines)
    if gid.startswith("["):
        idx = secs.get(gid, [])
        return (idx[0], lines[idx[0]].split()[0], 1) if idx else None
    for i in secs.get("[standard_grids]", [])[1:]:
        words = lines[i].split("#")[0].split()
        if len(words) > 1 and words[1] == gid:
            m = re.search(r"readcode\s*=\s*(\S+)", lines[i])
            return i, words[0], int(m.group(1)) if m else 1
    return None


def grid_cases(entries, texts, every):
    """The cases of the grids: (case, the files it writes), as run_case takes them."""
    zheader, zrows, znodata = read_grid(os.path.join(BASIN, "zones.asc"))
    basin = [(r, c) for r, row in enumerate(zrows) for c, v in enumerate(row)
             if float(v) != znodata]
    wanted = [(e, e["where"][5:].replace("<layer>", "1")) for e in entries
              if e["where"].startswith("grid ")]
    wanted += [(None, gid) for gid in CODE_GRIDS]
    out = []
    order = ["control.txt"] + sorted(n for n in FILES if n != "control.txt")
    for e, gid in wanted:
        name = next((n for n in order if grid_line(texts[n].split("\n"), gid)), None)
        if name is None and e is not None:
            name = next((n for n in order if e["section"] in sections(texts[n].split("\n"))),
                        None)
        if name is None:
            continue
        lines = texts[name].split("\n")
        found = grid_line(lines, gid)
        # The copy has a name of its own: a file may serve two grids (zones.asc).
        gfile = "range_%s.asc" % re.sub(r"\W", "", gid)
        if found and found[2] == 1:
            i, word, _ = found
            header, rows, nodata = read_grid(
                os.path.join(BASIN, os.path.basename(word.replace("$data//", ""))))
            lines[i] = replace_word(lines[i], 0, "$data//" + gfile)
        else:
            # Made from its defaultValue, or not listed: a file of the value on the basin cells.
            if found:
                i = found[0]
                value = re.search(r"defaultValue\s*=\s*(\S+)", lines[i]).group(1)
            else:
                lo, hi = e["low"], e["high"]
                value = "%g" % ((lo + hi) / 2 if hi != float("inf") else max(lo, 0) + 10)
                count = sections(lines)["[standard_grids]"][0]
                lines[count] = replace_word(lines[count], 0, str(int(lines[count].split()[0]) + 1))
                lines.insert(count + 1, "")
                i = count + 1
            lines[i] = "$data//%s %s fillcode = 0 readcode = 1" % (gfile, gid)
            header, nodata = zheader, znodata
            rows = [[value if float(v) != znodata else v for v in row] for row in zrows]
        # Cells that hold a value other than 0 first (the river, lake and glacier cells).
        held = [(r, c) for r, c in basin if float(rows[r][c]) not in (nodata, 0)] or \
            [(r, c) for r, c in basin if float(rows[r][c]) != nodata] or basin
        n = min(GRID_CELLS if every else 1, len(held))
        for r, c in [held[(2 * k + 1) * len(held) // (2 * n)] for k in range(n)]:
            word = rows[r][c]
            where = "grid %s, row %d, column %d" % (gid, r + 1, c + 1)
            # The console names every file it reads: the texts are those of the message.
            tries = []
            if e is None:
                tries.append(("code", UNKNOWN_CODE, None,
                              [t.format(file=gfile, code=UNKNOWN_CODE, row=r + 1, column=c + 1)
                               for t in CODE_TEXTS[gid]]))
            else:
                named = ["grid %s (./%s), row %d, column %d" % (gid, gfile, r + 1, c + 1),
                         "is outside its range " + range_text(e)]
                if e["low"] != float("-inf"):
                    tries.append(("below", "%g" % (e["low"] - (abs(e["low"]) or 1)
                                                   if e["lowIn"] else e["low"]), RANGE, named))
                if e["high"] != float("inf"):
                    tries.append(("above", "%g" % (e["high"] + (abs(e["high"]) or 1)
                                                   if e["highIn"] else e["high"]), RANGE, named))
            comma = word.replace(".", ",") if "." in word else word + ",5"
            tries.append(("comma", comma, GRID_FORMAT,
                          ["grid ./%s in ASCII-Format in row %d, col %d" % (gfile, r + 1, c + 1)]))
            for kind, value, code, want in tries:
                changed = [list(row) for row in rows]
                changed[r][c] = value
                case = (name, e or {"section": "[standard_grids]", "where": "grid " + gid},
                        where, kind, i, "\n".join(lines), code, want)
                out.append((case, {gfile: write_grid(header, changed)}))
    return out


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--bindir", required=True)
    ap.add_argument("--all", action="store_true")
    ap.add_argument("--jobs", type=int, default=2)
    ap.add_argument("--only", help="runs the cases whose entry or kind matches this expression")
    a = ap.parse_args()
    bindir = os.path.abspath(a.bindir)
    entries = table(bindir)
    texts = {name: one_step(open(os.path.join(BASIN, name)).read()) for name in FILES}
    values, places, cases, located = 0, 0, [], set()
    seen = set()
    unplaced = {}  # section -> [(file, line, word)] of the numbers no entry places
    switched = []  # (file, section, lines with its switch set, [(entry, line, word)])
    for name in sorted(FILES):
        lines = texts[name].split("\n")
        numbers = numeric_values(lines)
        values += len(numbers)
        placed = set()
        for e in entries:
            for i, w in locate(lines, e):
                placed.add((i, w))
        for s, on, found in switched_copies(lines, entries, placed):
            placed |= {(i, w) for _, i, w in found}
            switched.append((name, s, on, found))
        for (i, w), s in sorted(numbers.items()):
            if (i, w) not in placed:
                unplaced.setdefault(s, []).append((name, i + 1, w + 1))
        for e in entries:
            for i, w in locate(lines, e):
                places += 1
                key = (e["section"], e["where"])
                located.add(key)
                if not a.all and key in seen:
                    continue
                seen.add(key)
                for kind, new, code, want in cases_of(e, name, lines, i, w):
                    changed = list(lines)
                    changed[i] = new
                    cases.append((name, e, e["where"], kind, i, "\n".join(changed), code, want))
    # The values of the switched-off sections, in copies that switch them on (after the values
    # that the files' own switches let the program read: the short form tries an entry there).
    for name, s, on, found in switched:
        needs = SWITCH_ON[s][1]
        before = len(cases)
        for e, i, w in found:
            places += 1
            key = (e["section"], e["where"])
            located.add(key)
            if not a.all and key in seen:
                continue
            seen.add(key)
            for kind, new, code, want in cases_of(e, name, on, i, w):
                changed = list(on)
                changed[i] = new
                cases.append((name, e, e["where"], kind, i, needs("\n".join(changed)), code,
                              want))
        if len(cases) > before:
            cases.append((name, {"section": s, "where": "switched on"}, "switched on",
                          "baseline", sections(on)[s][0], needs("\n".join(on)), 0, []))
    # Each file unchanged, cut to its first step: it runs (else its cases prove nothing).
    cases += [(name, {"section": "", "where": "unchanged"}, "unchanged", "baseline", 0,
               texts[name], 0, []) for name in sorted(FILES)]
    grids = grid_cases(entries, texts, a.all)
    located |= {(c[1]["section"], c[1]["where"]) for c, _ in grids} & \
        {(e["section"], e["where"]) for e in entries}
    files = [None] * len(cases) + [f for _, f in grids]
    cases += [c for c, _ in grids]
    if a.only:
        keep = [k for k, c in enumerate(cases)
                if re.search(a.only, "%s %s %s" % (c[1]["section"], c[2], c[3]))]
        cases, files = [cases[k] for k in keep], [files[k] for k in keep]
    not_located = [e for e in entries if (e["section"], e["where"]) not in located]
    print("numbers in the shipped control files (%d files, %s not run): %d" %
          (len(FILES), ", ".join(NOT_RUN), values))
    print("values with a range in the table: %d, of them in sections switched on in the copy "
          "(%s): %d" % (places, ", ".join(sorted(SWITCH_ON)),
                        sum(len(found) for _, _, _, found in switched)))
    print("numbers no entry of the table places: %d" % sum(len(v) for v in unplaced.values()))
    for s in sorted(unplaced):
        first = unplaced[s][0]
        print("  %s: %d (first: %s line %d, word %d)" % ((s, len(unplaced[s])) + first))
    print("table entries: %d, placed in a shipped file: %d; not placed (no such value in the "
          "files, or a place the check does not read): %s" %
          (len(entries), len(located),
           "; ".join("%s %s" % (e["section"], e["where"]) for e in not_located) or "none"))
    tried = [c for c in cases if c[1]["where"].startswith("grid ")]
    codes = {c[1]["where"] for c in tried if c[3] == "code"}
    print("input grids tried: %d with a range, %d of codes; cells: %d, cases: %d" %
          (len({c[1]["where"] for c in tried} - codes), len(codes), len({c[2] for c in tried}),
           len(tried)))
    with tempfile.TemporaryDirectory() as work:
        bases = {}
        for kind in set(FILES.values()):
            base = os.path.join(work, kind)
            os.mkdir(base)
            subprocess.run(["/usr/bin/python3", os.path.join(TOP, "examples", "make_example.py"),
                            kind, base], check=True, stdout=subprocess.DEVNULL)
            for f in os.listdir(BASIN):
                if f.endswith(".asc"):
                    shutil.copy(os.path.join(BASIN, f), base)
            bases[kind] = base
        with concurrent.futures.ThreadPoolExecutor(a.jobs) as pool:
            results = list(pool.map(lambda k: run_case(bindir, bases, cases[k], files[k]),
                                    range(len(cases))))
    failures, expected = [], []
    for (name, e, where, kind, i, text, code, want), (problems, said) in zip(cases, results):
        if not problems:
            continue
        label = "%s, %s %s (line %d), %s" % (name, e["section"], where, i + 1, kind)
        reason = EXPECTED.get((name, where, kind)) or EXPECTED.get(("*", where, kind))
        entry = "%s: %s\n    the program said: %s" % (label, "; ".join(problems), said)
        (expected if reason else failures).append(entry + ("\n    expected: " + reason
                                                           if reason else ""))
    print("cases tried: %d (%s form), failed: %d, of them expected: %d" %
          (len(cases), "long" if a.all else "short", len(failures) + len(expected),
           len(expected)))
    for f in expected:
        print("EXPECTED:", f)
    for f in failures:
        print("FAIL:", f)
    sys.exit(1 if failures else 0)


if __name__ == "__main__":
    main()
