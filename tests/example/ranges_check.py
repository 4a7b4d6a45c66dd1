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
UNREADABLE = {"[irrigation_table]": 29,
              # its count is read as a control-file value (code 17)
              ("[irrigation_table]", "line 1"): ENTRY}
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
NARROWED = {("[irrigation_table]", "type line, word 6 (method 3)"),
            ("[routing_model]", "SP line, after C0 =")}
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
    # A block item's last value keeps the ";" that ends the item.
    if line[a:b].endswith(";") and not new.endswith(";"):
        new += ";"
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
