#!/usr/bin/python3
"""docs/control-file.md shows the table of value ranges (tables/value_ranges.cpp) beside the
keys: each section's description ends with its ranges, as the tool value_ranges_print prints
them, between the lines "<!-- ranges [section] -->" and "<!-- end of ranges -->". The check
fails when a section of the table has no such block under its heading "## [section]", when a
block differs from the code's table (naming the first line that does), or when a block names a
section the table lacks. With --write it puts the code's ranges into the reference instead.

    value_ranges_doc_check.py --bindir <build> [--write]
"""

import argparse
import os
import re
import subprocess
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
REFERENCE = os.path.normpath(os.path.join(HERE, "..", "..", "docs", "control-file.md"))
BEGIN = "<!-- ranges %s -->\n"
END = "<!-- end of ranges -->\n"
BLOCK = re.compile(r"<!-- ranges (\[[^\]]*\]) -->\n(.*?)<!-- end of ranges -->\n", re.S)


def printed_sections(bindir):
    """{section: its block's text} in the table's order."""
    out = subprocess.run([os.path.join(bindir, "value_ranges_print"), "--markdown"],
                         check=True, stdout=subprocess.PIPE).stdout.decode()
    blocks = {}
    for part in out.split("### ")[1:]:
        head, _, body = part.partition("\n")
        blocks[head.strip()] = "Ranges of the values of %s:\n\n%s" % (head.strip(),
                                                                      body.strip("\n") + "\n")
    return blocks


def heading_end(text, section):
    """The index where the part under "## [section]" ends (the next heading of level 1 or 2, or
    the end of the text); None without such a heading."""
    m = re.search(r"^## %s\s*$" % re.escape(section), text, re.M)
    if not m:
        return None
    n = re.compile(r"^#{1,2} ", re.M).search(text, m.end())
    return n.start() if n else len(text)


def write(text, blocks):
    text = BLOCK.sub("", text)
    missing = []
    for section, body in blocks.items():
        end = heading_end(text, section)
        if end is None:
            missing.append(section)
            continue
        before = text[:end].rstrip("\n") + "\n\n"
        text = before + BEGIN % section + body + END + "\n" + text[end:]
    return text, missing


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--bindir", required=True)
    ap.add_argument("--write", action="store_true")
    a = ap.parse_args()
    blocks = printed_sections(a.bindir)
    text = open(REFERENCE).read()
    if a.write:
        text, missing = write(text, blocks)
        open(REFERENCE, "w").write(text)
        if missing:
            sys.exit("FAIL: no heading \"## <section>\" in %s for %s" % (REFERENCE,
                                                                      ", ".join(missing)))
        return
    shown = {m.group(1): (m.group(2), m.start()) for m in BLOCK.finditer(text)}
    failures = []
    for section, body in blocks.items():
        if section not in shown:
            failures.append("%s has no ranges under its heading \"## %s\"" % (section, section))
            continue
        ours, start = shown[section]
        end = heading_end(text, section)
        head = re.search(r"^## %s\s*$" % re.escape(section), text, re.M)
        if head is None or not head.end() < start < end or \
                re.compile(r"^#{1,2} ", re.M).search(text, head.end(), start):
            failures.append("the ranges of %s stand outside its part of the reference" % section)
        if ours != body:
            a_lines, b_lines = ours.split("\n"), body.split("\n")
            i = next(i for i in range(max(len(a_lines), len(b_lines)))
                     if i >= len(a_lines) or i >= len(b_lines) or a_lines[i] != b_lines[i])
            failures.append("the ranges of %s differ from the code's at their line %d:\n"
                            "  reference: %r\n  code:      %r" %
                            (section, i + 1, a_lines[i] if i < len(a_lines) else "(ends)",
                             b_lines[i] if i < len(b_lines) else "(ends)"))
    for section in shown:
        if section not in blocks:
            failures.append("the reference shows ranges of %s, which the code's table lacks"
                            % section)
    if failures:
        for f in failures:
            print("FAIL:", f)
        print("(tests/example/value_ranges_doc_check.py --bindir <build> --write puts the code's "
              "in)")
        sys.exit(1)
    print("the reference shows the ranges of the %d sections of the table, %d entries, each "
          "under its section" % (len(blocks), sum(b.count("\n| ") - 1 for b in blocks.values())))


if __name__ == "__main__":
    main()
