#!/usr/bin/python3
"""examples/summary.py and examples/plot.py refuse a spin-up run's output with a message, and
read a run whose steps each come once.

A spin-up ("[SpinUp]" on) writes every repetition of its period into the same statistics files,
so the dates run through the period again; sums over those lines add the repetitions up (a
budget of thousands of mm, a groundwater flow the run never had). Cases on a small output folder
(precipitation.stat and temperature.stat of four daily steps, a control.txt beside it):

  spin-up, 2 repetitions  switch 1, the dates written twice       refused, both reasons said
  spin-up, 1 repetition   switch 1, the dates once                refused (one cell per class)
  dates repeat            switch 0, the dates go back             refused (the period again)
  plain run               switch 0, the dates once                read (plot.py then goes on
                                                                  to the hydrograph, which
                                                                  the folder lacks)

    summary_spinup_check.py
"""

import os
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
TOP = os.path.normpath(os.path.join(HERE, "..", ".."))
EXAMPLES = os.path.join(TOP, "examples")

FAILURES = []
CASES = (
    # name, spin-up switch, repetitions, times the dates are written, refused, words of the message
    ("spin-up, 2 repetitions", 1, 2, 2, True, ("[SpinUp]", "2 repetition", "go back after "
                                               "2001-01-04 24:00")),
    ("spin-up, 1 repetition", 1, 1, 1, True, ("[SpinUp]", "one cell per class")),
    ("dates repeat", 0, 1, 2, True, ("go back after 2001-01-04 24:00",)),
    ("plain run", 0, 1, 1, False, ()),
)


def check(cond, what):
    print(("ok:   " if cond else "FAIL: ") + what)
    if not cond:
        FAILURES.append(what)


def folder(d, switch, repetitions, times):
    out = os.path.join(d, "out")
    os.makedirs(out)
    with open(os.path.join(d, "control.txt"), "w") as f:
        f.write("[output_interval]\nDefaultOutputDirectory = out/\n[SpinUp]\n%d       spin-up\n"
                "0 %d     no temperature pre-spin-up, repetitions\n0       class grids\n"
                "[temperature]\n" % (switch, repetitions))
    for name, value in (("precipitation", 3.0), ("temperature", 1.5)):
        with open(os.path.join(out, name + ".stat"), "w") as f:
            f.write('YY\tMM\tDD\tHH\t"1"\ttot_average\n%s\n--\t--\t--\t--\t1.0\t1.0000\n' % name)
            for _ in range(times):
                for day in range(1, 5):
                    f.write("2001\t1\t%d\t24\t%.6f\t%.6f\n" % (day, value, value))
    return out


def main():
    with tempfile.TemporaryDirectory() as tmp:
        for k, (name, switch, repetitions, times, refused, words) in enumerate(CASES):
            d = os.path.join(tmp, "case%d" % k)
            out = folder(d, switch, repetitions, times)
            for script, args in (("summary.py", [out]), ("plot.py", [d, os.path.join(d, "p")])):
                p = subprocess.run(["/usr/bin/python3", os.path.join(EXAMPLES, script)] + args,
                                   stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
                text = p.stdout.decode("utf-8", "replace")
                said = "holds a spin-up run" in text and all(w in text for w in words)
                if refused:
                    check(p.returncode != 0 and said and "residual" not in text,
                          "%s: %s refuses with the reason (exit %d)%s"
                          % (name, script, p.returncode, "" if said else ": " + text[-600:]))
                else:
                    # plot.py goes on to the hydrograph, which this folder lacks.
                    ok = "spin-up" not in text and (script == "plot.py" or p.returncode == 0)
                    check(ok, "%s: %s reads it (exit %d)%s"
                          % (name, script, p.returncode, "" if ok else ": " + text[-600:]))
    print("%d failed" % len(FAILURES))
    return 1 if FAILURES else 0


if __name__ == "__main__":
    sys.exit(main())
