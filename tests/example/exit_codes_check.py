#!/usr/bin/python3
"""docs/exit-codes.md lists every error code of core/errors.h with the status the shell sees (the
code modulo 256, 255 where that is 0), and its table of the codes the shell cannot tell from a
signal (statuses 129 to 192, 128 + a signal's number) holds exactly the codes whose status lies
there, each under its status.

    exit_codes_check.py
"""

import collections
import os
import re
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
TOP = os.path.normpath(os.path.join(HERE, "..", ".."))
FAILURES = []


def check(cond, what):
    if not cond:
        FAILURES.append(what)
        print("FAIL:", what)


def main():
    codes = set(int(c) for c in re.findall(r"inline constexpr int \w+ = (\d+);",
                                           open(os.path.join(TOP, "core", "errors.h")).read()))
    text = open(os.path.join(TOP, "docs", "exit-codes.md")).read()
    listed = {}
    for code, status in re.findall(r"^\| (\d+) \| (\d+) \| `", text, re.M):
        listed[int(code)] = int(status)
    for code in sorted(codes - {0}):
        check(code in listed, "code %d of core/errors.h is in the table" % code)
        if code in listed:
            check(listed[code] == (code % 256 or 255),
                  "code %d: the status %d is the code modulo 256" % (code, listed[code]))
    section = text.split("## Codes the shell cannot tell from a signal", 1)
    check(len(section) == 2, "the section of the codes the shell cannot tell from a signal")
    shown = collections.defaultdict(set)
    for status, rest in re.findall(r"^\| (\d+) \| \d+ [^|]*\| (.*) \|$", section[-1], re.M):
        shown[int(status)] |= set(int(c) for c in re.findall(r"(\d+) \(`", rest))
    expected = collections.defaultdict(set)
    for code in codes - {0}:
        if 129 <= code % 256 <= 192:
            expected[code % 256].add(code)
    for status in sorted(set(shown) | set(expected)):
        check(shown[status] == expected[status], "status %d: the codes %s (listed: %s)"
              % (status, sorted(expected[status]), sorted(shown[status])))
    print("%d codes, %d seen as a signal's status; %d failed"
          % (len(codes - {0}), sum(len(v) for v in expected.values()), len(FAILURES)))
    sys.exit(1 if FAILURES else 0)


if __name__ == "__main__":
    main()
