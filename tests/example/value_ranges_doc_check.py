#!/usr/bin/python3
"""docs/control-file.md shows the table of value ranges (tables/value_ranges.cpp) as the tool
value_ranges_print prints it, between the lines "<!-- value ranges begin -->" and
"<!-- value ranges end -->": the check fails when the two differ, naming the first line that
does. With --write it puts the printed table into the reference instead.

    value_ranges_doc_check.py --bindir <build> [--write]
"""

import argparse
import os
import subprocess
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
REFERENCE = os.path.normpath(os.path.join(HERE, "..", "..", "docs", "control-file.md"))
BEGIN, END = "<!-- value ranges begin -->\n", "<!-- value ranges end -->\n"


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--bindir", required=True)
    ap.add_argument("--write", action="store_true")
    a = ap.parse_args()
    printed = subprocess.run([os.path.join(a.bindir, "value_ranges_print"), "--markdown"],
                             check=True, stdout=subprocess.PIPE).stdout.decode()
    text = open(REFERENCE).read()
    if text.count(BEGIN) != 1 or text.count(END) != 1:
        sys.exit("FAIL: %s holds the markers %r and %r once each" % (REFERENCE, BEGIN, END))
    head, rest = text.split(BEGIN)
    shown, tail = rest.split(END)
    if a.write:
        open(REFERENCE, "w").write(head + BEGIN + printed + END + tail)
        return
    if shown == printed:
        print("the reference shows the %d lines of the table" % printed.count("\n"))
        return
    ours, theirs = shown.split("\n"), printed.split("\n")
    i = next(i for i in range(max(len(ours), len(theirs)))
             if i >= len(ours) or i >= len(theirs) or ours[i] != theirs[i])
    print("FAIL: the reference's table of value ranges differs from the code's at its line %d:"
          % (i + 1))
    print("  reference: %r" % (ours[i] if i < len(ours) else "(ends)"))
    print("  code:      %r" % (theirs[i] if i < len(theirs) else "(ends)"))
    print("(tests/example/value_ranges_doc_check.py --bindir <build> --write puts the code's in)")
    sys.exit(1)


if __name__ == "__main__":
    main()
