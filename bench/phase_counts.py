#!/usr/bin/python3
"""The work of each process between the synchronisation points of a run, from callgrind dumps.

    phase_counts.py <folder of the one-process dumps> <folder of the P-process dumps> P

bench/speed_counts.sh --what phases runs the program under callgrind with a dump before every
collective call of the process layer and before every phase of the step (the markers of
speed_counts.sh), so that each dump holds the instructions since the one before. Every process
calls the collectives and the phases in the same order, so dump k of one process and dump k of
another cover the same stretch of the run, and a stretch lasts as long as its slowest process
(a collective waits for all; MPICH polls while it waits, and that polling, inside the MPI library,
is left out of every count). It prints:
  - per region (set-up, the steps, the end) each process's instructions, the one-process run's
    over P, the slowest process, the sum over the steps of each step's slowest process and the sum
    over the stretches between collectives of each stretch's slowest process;
  - three bounds of the P-process speed-up over one process, as fractions of P: one-process
    total / (P x the slowest process) (the balance of the whole run), the same with the steps
    taken one by one, and with every stretch between collectives taken one by one;
  - per phase of the step (the stretch from a phase marker to the next, summed over the steps)
    each process's instructions, the one-process run's over P and the loss: the sum of the
    stretches' slowest process less the one-process run's over P.
The one-process run makes fewer collective calls (some are skipped on one process), so the two
runs are matched at the phase markers, which both pass alike."""
import glob
import os
import re
import sys

MPI = re.compile(r"lib(mpi|mpich|open-pal|open-rte|pmix|fabric|hwloc|event|psm|ucp|ucs|uct|"
                 r"ibverbs|rdmacm|pmi|efa|numa|prrte|zmq)")
G = 1e9


def dump(path):
    """The trigger of a dump and its instructions outside the MPI library."""
    names, skip, own, trigger, in_mpi = {}, False, 0, "", False
    for line in open(path, errors="replace"):
        if skip:  # the inclusive cost of a call, counted in the callee
            skip = False
            continue
        if line[:1] in "0123456789+-*":
            f = line.split()
            if len(f) >= 2 and f[1].isdigit() and not in_mpi:
                own += int(f[1])
        elif line.startswith(("ob=", "cob=")):
            m = re.match(r"c?ob=(\(\d+\))?\s*(.*)", line.rstrip("\n"))
            if m.group(1) and m.group(2):
                names[m.group(1)] = m.group(2)
            if line.startswith("ob="):
                ob = names.get(m.group(1), m.group(2)) if m.group(1) else m.group(2)
                in_mpi = bool(MPI.search(ob))
        elif line.startswith("calls="):
            skip = True
        elif line.startswith("desc: Trigger:"):
            trigger = line.split(":", 2)[2].strip()
    name = re.sub(r"\(.*", "", trigger.replace("--dump-before=", ""))
    return name.replace(" [clone .part.0]", ""), own


def process_dumps(folder, rank):
    """One process's dumps in order: cg.<rank>.1, .2, ... and the final cg.<rank>."""
    parts = sorted(glob.glob(os.path.join(folder, "cg.%d.*" % rank)),
                   key=lambda f: int(f.rsplit(".", 1)[1]))
    parts.append(os.path.join(folder, "cg.%d" % rank))
    return [dump(f) for f in parts]


def segments(names, owns):
    """Stretches between phase markers (any trigger outside transport::): per segment its opening
    marker and the dumps it holds."""
    marks = [i for i, s in enumerate(names) if not s.startswith("transport::")]
    out = []
    for j, m in enumerate(marks):
        a = marks[j - 1] + 1 if j else 0
        out.append(("start" if j == 0 else names[marks[j - 1]], a, m + 1))
    return out


def main():
    one_dir, many_dir, P = sys.argv[1], sys.argv[2], int(sys.argv[3])
    one = process_dumps(one_dir, 0)
    many = [process_dumps(many_dir, p) for p in range(P)]
    names = [n for n, _ in many[0]]
    if any([n for n, _ in m] != names for m in many):
        sys.exit("the processes passed the markers in different orders")
    own = [[o for _, o in m] for m in many]
    seg4 = segments(names, own[0])
    seg1 = segments([n for n, _ in one], None)
    if [s[0] for s in seg4] != [s[0] for s in seg1]:
        sys.exit("the one-process run passed the phase markers in another order")
    rows = []
    for (label, a, b), (_, a1, b1) in zip(seg4, seg1):
        per = [sum(own[p][a:b]) for p in range(P)]
        slow = sum(max(own[p][i] for p in range(P)) for i in range(a, b))
        rows.append((label, per, slow, sum(o for _, o in one[a1:b1])))
    total1 = sum(o for _, o in one)
    totals = [sum(o) for o in own]
    labels = [r[0] for r in rows]
    run = labels.index("ModellApplication::run")
    end = max(j for j, l in enumerate(labels) if l == "ModellApplication::EndTest")
    while end + 1 < len(rows) and labels[end + 1] == "meteointerpol::AdvanceRecord":
        end += 1
    end += 1
    step_starts = [j for j in range(run, end)
                   if labels[j] in ("ModellApplication::run", "ModellApplication::EndTest")]
    print("one process %.4f G; %d processes %s G (sum %.4f, %.4f times one)" % (
        total1 / G, P, " / ".join("%.4f" % (t / G) for t in totals), sum(totals) / G,
        sum(totals) / total1))
    print("%-7s %-40s %8s %8s %9s %9s" % ("region", "per process, G", "one/P", "slowest",
                                         "per step", "per coll."))
    by_step = by_coll = 0
    for name, rg in (("set-up", range(0, run)), ("steps", range(run, end)),
                     ("end", range(end, len(rows)))):
        per = [sum(rows[j][1][p] for j in rg) for p in range(P)]
        slow = sum(rows[j][2] for j in rg)
        if name == "steps":
            edges = step_starts + [end]
            step = sum(max(sum(rows[j][1][p] for j in range(edges[k], edges[k + 1]))
                           for p in range(P)) for k in range(len(edges) - 1))
        else:
            step = max(per)
        by_step += step
        by_coll += slow
        print("%-7s %-40s %8.4f %8.4f %9.4f %9.4f" % (
            name, " / ".join("%.4f" % (x / G) for x in per),
            sum(rows[j][3] for j in rg) / P / G, max(per) / G, step / G, slow / G))
    print("bound (one-process total / (P x ...)): the slowest process %.4f; the steps one by one "
          "%.4f; every stretch between collectives %.4f" % (
              total1 / (P * max(totals)), total1 / (P * by_step), total1 / (P * by_coll)))
    phases = {}
    for j in range(run, end):
        label, per, slow, o = rows[j]
        e = phases.setdefault(label, [[0] * P, 0, 0])
        for p in range(P):
            e[0][p] += per[p]
        e[1] += slow
        e[2] += o
    print("phases of the steps (from the marker to the next), M instructions over the steps")
    print("%-44s %s %8s %9s %8s" % ("phase", " ".join("%8s" % ("p%d" % p) for p in range(P)),
                                    "one/P", "slowest", "loss"))
    for label, (per, slow, o) in sorted(phases.items(), key=lambda kv: kv[1][2] / P - kv[1][1]):
        if slow < 0.5e6:
            continue
        print("%-44s %s %8.1f %9.1f %8.1f" % (label[:44], " ".join("%8.1f" % (x / 1e6) for x in per),
                                              o / P / 1e6, slow / 1e6, (slow - o / P) / 1e6))


if __name__ == "__main__":
    main()
