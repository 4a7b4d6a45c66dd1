#!/usr/bin/python3
"""docs/control-file.md covers every section of the control file that the code reads: every
section name the sources look up (a string literal "[name]" in the code of the model's folders,
comments left out; the sub-models' section names that the driver hands them, "...Block("name")";
the rule sections "[abstraction_rule_..._" whose number follows) has a
heading "## [name]" (a numbered one "## [name<...>]") in the reference, and every heading names
a section that the code reads (or the meteorological inputs' "[<meteo name>]"), so that the
reference can neither miss a section nor keep one the code no longer reads. The example's
control file and its variants hold only sections of the reference.

    control_reference_check.py
"""

import os
import re
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
TOP = os.path.normpath(os.path.join(HERE, "..", ".."))
FOLDERS = ["core", "config", "tables", "app", "meteo", "surface", "snow", "soil", "routing",
           "submodel"]
REFERENCE = os.path.join(TOP, "docs", "control-file.md")
# The sections named after the items of "[meteo_names]".
METEO = "[<meteo name>]"


def without_comments(text):
    """C++ text without // and /* */ comments (string literals holding "//" are kept whole)."""
    out, i, n = [], 0, len(text)
    while i < n:
        c = text[i]
        if c == '"':
            j = i + 1
            while j < n and text[j] != '"':
                j += 2 if text[j] == "\\" else 1
            out.append(text[i:j + 1])
            i = j + 1
        elif text.startswith("//", i):
            i = text.find("\n", i)
            i = n if i < 0 else i
        elif text.startswith("/*", i):
            i = text.find("*/", i + 2)
            i = n if i < 0 else i + 2
        else:
            out.append(c)
            i += 1
    return "".join(out)


def looked_up():
    """(whole section names, prefixes of numbered section names) in the sources."""
    names, prefixes = set(), set()
    for folder in FOLDERS:
        for root, _, files in os.walk(os.path.join(TOP, folder)):
            for f in files:
                if not f.endswith((".cpp", ".h")):
                    continue
                with open(os.path.join(root, f), encoding="utf-8", errors="replace") as h:
                    code = without_comments(h.read())
                names.update(re.findall(r'"(\[[A-Za-z][A-Za-z_0-9]*\])"', code))
                # The driver hands each sub-model the name of its section, without brackets.
                names.update("[%s]" % n for n in
                             re.findall(r'\b\w*Block\("([A-Za-z][A-Za-z_0-9]*)"\)', code))
                prefixes.update(re.findall(r'"(\[[A-Za-z][A-Za-z_0-9]*_)"', code))
    return names, prefixes


def main():
    failures = []

    def check(cond, what):
        print(("ok:   " if cond else "FAIL: ") + what)
        if not cond:
            failures.append(what)

    with open(REFERENCE) as f:
        headings = re.findall(r"^## (\[[^\]]+\])\s*$", f.read(), re.M)
    names, prefixes = looked_up()
    check(len(names) > 30, "the sources look up %d sections by name" % len(names))
    for name in sorted(names):
        check(name in headings, "the reference describes %s" % name)
    for prefix in sorted(prefixes):
        check(any(h.startswith(prefix + "<") for h in headings),
              "the reference describes the numbered sections %s<n>]" % prefix)
    for h in headings:
        known = (h in names or h == METEO or
                 any(h.startswith(p + "<") for p in prefixes))
        check(known, "the reference's %s is a section the code reads" % h)
    check(len(headings) == len(set(headings)), "each section is described once")
    # The example's control file and its variants: every section header they hold.
    basin = os.path.join(TOP, "examples", "basin")
    with open(os.path.join(basin, "control.txt")) as f:
        meteo = re.search(r"^\[meteo_names\]\n((?:[^\[#\n].*\n)+)", f.read(), re.M).group(1)
    meteo_names = {"[%s]" % line.split()[0] for line in meteo.splitlines() if line.split()}
    for f in sorted(os.listdir(basin)):
        if not f.endswith(".txt"):
            continue
        with open(os.path.join(basin, f)) as h:
            sections = set(re.findall(r"^(\[[^\]\s]+\])", h.read(), re.M))
        unknown = [s for s in sorted(sections) if s not in headings and s not in meteo_names and
                   not any(s.startswith(p) for p in prefixes)]
        check(not unknown, "examples/basin/%s holds only sections of the reference%s"
              % (f, (" (not: %s)" % ", ".join(unknown)) if unknown else ""))
    if failures:
        print("%d failure(s)" % len(failures))
        sys.exit(1)


if __name__ == "__main__":
    main()
