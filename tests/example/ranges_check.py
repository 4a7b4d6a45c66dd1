#!/usr/bin/python3
"""Every value of the shipped control files beyond its range ends the set-up with a message that
names it: the cases are generated from the table of value ranges (tables/value_ranges.cpp, as
the tool value_ranges_print prints it), not listed by hand. For each value of
examples/basin/*.txt that the table places ("line 6" of a section, "AL line, word 7", ...), a
copy of the control file (cut to its first step) gets the value

  - below its range and above it (where the range has that end): the set-up ends with code 1524
    and a message naming the section or the routing entry, the line where the table gives one,
    and the range; a value the table marks as possible but odd instead runs with a WARNING that
    names it;
  - with a decimal comma ("1,5") and with a unit glued to it ("600s"): the set-up ends with
    code 17 naming the section or entry and the word;
  - and an abstraction's unit word "m3/s" as "l/s": code 17 naming the unit.

No input file of the run folder may change. The check prints how many values it found and how
many cases it ran, and lists the failures; a failure listed in EXPECTED (with its reason) is
reported but does not fail the check.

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
UNREADABLE = {"[irrigation_table]": 29}
# Ranges a reader narrows by another value: the suction at which irrigation ends lies between 0
# and the one at which it starts, a reservoir's start concentration between the tracer's
# min_conc and max_conc. The message gives the narrowed range.
# Codes older than the table that its readers keep: a reservoir's sub-step dTmin (35).
OWN_CODE = {("[routing_model]", "SP line, after dTmin ="): 35}
# The soil model's method (91), its and the groundwater flow's control cell (8 the row, 9 the
# column), its sub-basin codes (10) and the sub-step counter (17). The cell and the codes lie
# within the grids, which narrow the range.
OWN_CODE.update({("[unsatzon_model]", "line 3"): 91,
                 ("[unsatzon_model]", "line 74"): 8, ("[unsatzon_model]", "line 74, word 2"): 9,
                 ("[groundwater_flow]", "line 10"): 8,
                 ("[groundwater_flow]", "line 10, word 2"): 9,
                 ("[unsatzon_model]", "line 81, one word per sub-basin"): 10,
                 ("[soil_surface_groundwater_substeps]", "line 1"): 17})
# The soil model's sub-basin code line and rows name the row, the sub-basin and the word of a
# number that cannot be read with code 10.
UNREADABLE.update({("[unsatzon_model]", "line %d, one word per sub-basin" % n): 10
                   for n in range(81, 88)})
NARROWED = {("[irrigation_table]", "type line, word 6 (method 3)"),
            ("[routing_model]", "SP line, after C0 =")}
NARROWED |= {("[unsatzon_model]", "line 74"), ("[unsatzon_model]", "line 74, word 2"),
             ("[groundwater_flow]", "line 10"), ("[groundwater_flow]", "line 10, word 2"),
             ("[unsatzon_model]", "line 81, one word per sub-basin")}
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


def value_line_words(lines, secs, section, n):
    """(line index, words before a "#") of the n-th value line (from 1) of section, or None."""
    value_lines = secs.get(section, [])
    if n < 1 or len(value_lines) < n:
        return None
    i = value_lines[n - 1]
    return i, lines[i].split("#")[0].split()


def locate_line_words(lines, secs, e):
    """"line N, word W" (the W-th word of the N-th value line) and "line N, one word per
    sub-basin" (the numbers that open the N-th value line, before its comment)."""
    m = re.fullmatch(r"line (\d+), (?:word (\d+)|one word per sub-basin)", e["where"])
    if not m:
        return None
    at = value_line_words(lines, secs, e["section"], int(m.group(1)))
    if not at:
        return []
    i, words = at
    if m.group(2):
        w = int(m.group(2)) - 1
        return [(i, w)] if w < len(words) and is_number(words[w]) else []
    places = []
    for w, word in enumerate(words):
        if not is_number(word):
            break
        places.append((i, w))
    return places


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


def locate_key(lines, secs, e):
    """"key K": the value of the section's lines "K = value"."""
    m = re.fullmatch(r"key (\S+)", e["where"])
    if not m:
        return None
    places = []
    for i in secs.get(e["section"], []):
        words = lines[i].split("#")[0].split()
        if len(words) >= 3 and words[0] == m.group(1) and words[1] == "=" and is_number(words[2]):
            places.append((i, 2))
    return places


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


LOCATORS += [locate_line_words, locate_every_second_line, locate_key, locate_lines_word]


def numeric_values(lines):
    """The numbers of a control file that its readers take: the first word of every value line
    and every number of the routing descriptions."""
    count = 0
    for s, idx in sections(lines).items():
        for i in idx:
            words = lines[i].split("#")[0].split()
            if s == "[routing_model]" and words and words[0] in ("TG", "OL", "SP", "AL", "ZL"):
                count += sum(1 for w in words[1:] if is_number(w))
            elif words and is_number(words[0]):
                count += 1
    return count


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
    """line with its word w (from 0) replaced, the spacing around kept."""
    spans = [m.span() for m in re.finditer(r"\S+", line)]
    a, b = spans[w]
    return line[:a] + new + line[b:]


def head_of(lines, i, e):
    """What the message must name: the section, or for the routing descriptions the item."""
    words = lines[i].split()
    if e["section"] == "[routing_model]" and words[0] == "SP":
        return "reservoir %s" % words[1]
    if e["section"] == "[routing_model]" and words[0] == "AL":
        return "AL %s" % words[1]
    if e["section"] == "[routing_model]" and words[0] in ("TG", "OL"):
        return "routing description"
    if e["section"] == "[<meteo name>]":
        s = [k for k in range(i, -1, -1) if lines[k].startswith("[")][0]
        return lines[s].split()[0]
    return e["section"]


def cases_of(e, name, lines, i, w):
    """(kind, new line, expected code, texts the console must hold) of one value."""
    word = lines[i].split()[w]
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


def digest(d):
    sums = {}
    for f in sorted(os.listdir(d)):
        p = os.path.join(d, f)
        if os.path.isfile(p) and not f.endswith(".intern"):
            sums[f] = hashlib.sha256(open(p, "rb").read()).hexdigest()
    return sums


def run_case(bindir, bases, case):
    name, e, where, kind, i, text, code, texts = case
    with tempfile.TemporaryDirectory() as d:
        base = bases[FILES[name]]
        for f in os.listdir(base):
            shutil.copy(os.path.join(base, f), d)
        for sub in ("out", "out2"):
            os.mkdir(os.path.join(d, sub))
        with open(os.path.join(d, name), "w") as f:
            f.write(text)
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
    if code == 0:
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
    for name in sorted(FILES):
        lines = texts[name].split("\n")
        values += numeric_values(lines)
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
    # Each file unchanged, cut to its first step: it runs (else its cases prove nothing).
    cases += [(name, {"section": "", "where": "unchanged"}, "unchanged", "baseline", 0,
               texts[name], 0, []) for name in sorted(FILES)]
    if a.only:
        cases = [c for c in cases if re.search(a.only, "%s %s %s" % (c[1]["section"], c[2], c[3]))]
    not_located = [e for e in entries if (e["section"], e["where"]) not in located]
    print("numbers in the shipped control files (%d files, %s not run): %d" %
          (len(FILES), ", ".join(NOT_RUN), values))
    print("values with a range in the table: %d" % places)
    print("table entries: %d, placed in a shipped file: %d; not placed (no such value in the "
          "files, or a place the check does not read): %s" %
          (len(entries), len(located),
           "; ".join("%s %s" % (e["section"], e["where"]) for e in not_located) or "none"))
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
            results = list(pool.map(lambda c: run_case(bindir, bases, c), cases))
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
