#!/usr/bin/env python3
"""The records that choose which unit tests run at several processes (tests/support/test_main.cpp).

With the probes of tests/core/records_probe_test.cpp: at one process the record of callers names
the tests that asked for the process count, exchanged, or whose suite's set-up exchanged, and not
the test that called nothing; at two processes, run from that record, the record of exchangers
names only those that exchanged. A run from a missing or unfinished record, or from one naming a
test the program does not have, fails.

    records_check.py --program <core_tests_ompi|core_tests_mpich> --runner "<launcher and options>"
"""

import argparse
import os
import subprocess
import sys
import tempfile

FAILURES = []


def check(cond, what):
    print(("ok   " if cond else "FAIL ") + what)
    if not cond:
        FAILURES.append(what)


def run(a, np, env, args=()):
    e = dict(os.environ, **env)
    p = subprocess.run(a.runner.split() + ["-np", str(np), a.program, *args], env=e,
                       capture_output=True, text=True, timeout=600)
    return p.returncode, p.stdout + p.stderr


def read(path):
    with open(path) as f:
        return f.read().split("\n")


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--program", required=True)
    ap.add_argument("--runner", required=True, help="the launcher and its options, one string")
    a = ap.parse_args()
    with tempfile.TemporaryDirectory() as d:
        callers = os.path.join(d, "callers.txt")
        exchangers = os.path.join(d, "exchangers.txt")
        rc, out = run(a, 1, {"TALVO_TEST_RECORD_CALLERS": callers},
                      ["--gtest_filter=RecordProbe*"])
        check(rc == 0, "one process: the probes pass")
        check(read(callers) == ["RecordProbe.AsksTheProcessCount", "RecordProbe.Exchanges",
                                "RecordProbeSuite.CallsNothingItself", "end", ""],
              "one process: the callers recorded, the test that calls nothing left out")
        rc, out = run(a, 2, {"TALVO_TEST_ONLY": callers,
                             "TALVO_TEST_RECORD_EXCHANGERS": exchangers})
        check(rc == 0 and "3 tests" in out, "two processes: the three callers run and pass")
        check(read(exchangers) == ["RecordProbe.Exchanges", "RecordProbeSuite.CallsNothingItself",
                                   "end", ""],
              "two processes: the exchangers recorded, the question of the count left out")
        rc, out = run(a, 2, {"TALVO_TEST_ONLY": os.path.join(d, "missing.txt")})
        check(rc != 0 and "no record" in out, "a missing record fails the run")
        with open(os.path.join(d, "unfinished.txt"), "w") as f:
            f.write("RecordProbe.Exchanges\n")
        rc, out = run(a, 2, {"TALVO_TEST_ONLY": os.path.join(d, "unfinished.txt")})
        check(rc != 0 and "unfinished" in out, "an unfinished record fails the run")
        with open(os.path.join(d, "other.txt"), "w") as f:
            f.write("RecordProbe.Exchanges\nRecordProbe.NoSuchTest\nend\n")
        rc, out = run(a, 2, {"TALVO_TEST_ONLY": os.path.join(d, "other.txt")})
        check(rc != 0 and "names 2 tests, this program has 1" in out,
              "a record naming a test the program lacks fails the run")
    print("%d failed" % len(FAILURES))
    sys.exit(1 if FAILURES else 0)


if __name__ == "__main__":
    main()
