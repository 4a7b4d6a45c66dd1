#!/usr/bin/env bash
# Counts the instructions of the program's runs with valgrind's callgrind, which repeats to a few
# parts in a million on a busy machine where timings scatter by 20 %, and prints each figure
# beside the counts and ratios it comes from and the 1-minute load average at each run's start
# (the counts do not depend on it; the load tells what else ran).
#
#   bench/speed_counts.sh [--build DIR] [--base DIR] [--what "windows basin"] [--size N] [--np P]
#                         [--cut "cells work"]
#       --build  the folder of the programs measured, default build/
#       --base   the folder of the programs to compare with (the same figures and their ratios)
#       --what   windows: the example's 8-10 January and 8-10 July at one thread of talvovzo64;
#                basin: one January day of the N x N basin of bench/basin_processes.sh
#                (default 250), talvompich64 on one process and on P (default 4), each
#                process's instructions with the MPI library's own left out (mostly its polling
#                while a process waits for the others): the P-process bound is
#                one-process total / (P x the slowest process);
#                phases (not in the default): the same day on one and on P processes (cut by the
#                one-process run's row work) with a callgrind dump before every collective call
#                and every phase of the step, then bench/phase_counts.py's tables: each
#                process's work between the synchronisation points and the bounds they set
#       --cut    the cuts of the P processes (default both): cells, every process the same
#                number of cells; work, the bands cut by the soil work per row that the
#                one-process run wrote ("MpiRowWork.dat", copied into the P-process run's folder)
# Both must be plain Release builds (scripts/build.sh build) for their counts to compare. Each
# program writes into a folder of its own; the outputs of the programs of
# --build and --base are compared (the diagnostics file apart, whose times differ).
# callgrind runs 50 to 100 times slower than the program: the windows take a few minutes each,
# the basin day at one process 10 to 20.
set -euo pipefail
cd "$(dirname "$0")/.."
top=$PWD
build=$top/build base="" what="windows basin" size=250 np=4 cuts="cells work"
while [ $# -gt 0 ]; do
    case $1 in
    --build) build=$(realpath "$2") ;;
    --base) base=$(realpath "$2") ;;
    --what) what=$2 ;;
    --size) size=$2 ;;
    --np) np=$2 ;;
    --cut) cuts=$2 ;;
    *)
        sed -n '2,/^set/p' "$0" | sed '$d' >&2
        exit 2
        ;;
    esac
    shift 2
done
work=$(mktemp -d "${TMPDIR:-/tmp}/talvo_counts.XXXXXX")
[ -n "${KEEP:-}" ] || trap 'rm -rf "$work"' EXIT
programs=("$build")
[ -n "$base" ] && programs=("$base" "$build")

# The instructions of a callgrind file in G (10^9): all, and those outside the MPI library (and
# the libraries it brings: fabric, process management, hwloc, event loops, network drivers).
counts() {
    /usr/bin/python3 - "$1" <<'PY'
import re, sys
mpi = re.compile(r"lib(mpi|mpich|open-pal|open-rte|pmix|fabric|hwloc|event|psm|ucp|ucs|uct|ibverbs|"
                 r"rdmacm|pmi|efa|numa|prrte|zmq)")
names, per, ob, skip = {}, {}, "", False
for line in open(sys.argv[1], errors="replace"):
    if skip:  # the inclusive cost of a call, counted in the callee
        skip = False
        continue
    if line.startswith(("ob=", "cob=")):  # a name is defined where it first appears, in either
        m = re.match(r"c?ob=(\(\d+\))?\s*(.*)", line.rstrip("\n"))
        if m.group(1) and m.group(2):
            names[m.group(1)] = m.group(2)
        if line.startswith("ob="):
            ob = names.get(m.group(1), m.group(2)) if m.group(1) else m.group(2)
    elif line.startswith("calls="):
        skip = True
    elif line[:1] in "0123456789+-*":
        f = line.split()
        if len(f) >= 2 and f[1].isdigit():
            per[ob] = per.get(ob, 0) + int(f[1])
total = sum(per.values())
own = sum(v for k, v in per.items() if not mpi.search(k))
print("%.4f %.4f" % (total / 1e9, own / 1e9))
PY
}
finished() { grep -q "reached end of simulation sucessfully" "$1" || { tail -n 20 "$1" >&2; exit 1; }; }
same() { # same <folder a> <folder b>: the files of two output folders, byte for byte
    local n=0 differ=0 f
    for f in "$1"/*; do
        [ -f "$f" ] || continue
        case ${f##*/} in *.xml) continue ;; esac
        n=$((n + 1))
        cmp -s "$f" "$2/${f##*/}" || { differ=$((differ + 1)); echo "  differs: ${f##*/}"; }
    done
    echo "  outputs: $((n - differ)) of $n files the same bytes (the diagnostics file left out)"
}
ratio() { /usr/bin/python3 -c "import sys; a, b = map(float, sys.argv[1:]); print('%.4f (%+.2f %%)' % (b / a, 100 * (b / a - 1)))" "$1" "$2"; }
echo "load average before: $(cut -d' ' -f1-3 /proc/loadavg)"

if [[ " $what " == *" windows "* ]]; then
    /usr/bin/python3 examples/make_example.py stations "$work/stations" >/dev/null
    for month in 1 7; do
        scripts/example-window.sh "$work/w$month" "$work/stations" $month 8 10
        declare -A g=()
        for p in "${programs[@]}"; do
            dir=$work/w$month-$(echo "$p" | md5sum | cut -c1-8)
            cp -r "$work/w$month" "$dir" && mkdir -p "$dir/out"
            load=$(cut -d' ' -f1 /proc/loadavg)
            (cd "$dir" && OMP_NUM_THREADS=1 valgrind --tool=callgrind --callgrind-out-file=cg.out \
                "$p/talvovzo64" control.txt >run.log 2>&1) || true
            finished "$dir/run.log"
            read -r all _ < <(counts "$dir/cg.out")
            g[$p]=$all
            echo "window 8-10 of month $month, talvovzo64 at one thread, $p: $all G instructions" \
                "(load $load at the run's start)"
        done
        if [ -n "$base" ]; then
            echo "  this program against the base: $(ratio "${g[$base]}" "${g[$build]}")"
            same "$work/w$month-$(echo "$base" | md5sum | cut -c1-8)/out" \
                "$work/w$month-$(echo "$build" | md5sum | cut -c1-8)/out"
        fi
    done
fi

# The N x N basin in $work/basin (once).
make_basin() {
    [ -d "$work/basin" ] && return
    echo "making the basin of $size x $size cells (examples/make_example.py)"
    /usr/bin/python3 examples/make_example.py grids "$work/basin" "$size" >/dev/null
    /usr/bin/python3 examples/make_example.py stations "$work/basin" >/dev/null
    # The example's control file over 1 January, the lake's start volume scaled to its 3 x 3
    # cells (as bench/basin_processes.sh does).
    /usr/bin/python3 - "$size" examples/basin/control.txt "$work/basin/control.txt" <<'EOF'
import sys
size, source, target = int(sys.argv[1]), sys.argv[2], sys.argv[3]
text = open(source).read()
end = "24      end hour\n31      end day\n12      end month\n"
volume = "V0 = 4e5 "
for old in (end, volume):
    if old not in text:
        sys.exit("the example's control file no longer holds " + repr(old))
text = text.replace(end, "24      end hour\n1       end day\n1       end month\n")
text = text.replace(volume, "V0 = %.6g " % (4e5 * (15000.0 / size / 250.0) ** 2))
open(target, "w").write(text)
EOF
}

if [[ " $what " == *" basin "* ]]; then
    make_basin
    for p in "${programs[@]}"; do
        for n in 1 $(for c in $cuts; do echo "$np-$c"; done); do
            dir=$work/basin$n-$(echo "$p" | md5sum | cut -c1-8)
            cp -r "$work/basin" "$dir" && mkdir -p "$dir/out"
            echo 1 >"$dir/MpiSpeedFactor.dat"
            # The cut by work reads the row work the one-process run wrote (if its program
            # writes one).
            onedir=$work/basin1-$(echo "$p" | md5sum | cut -c1-8)
            [[ $n != *-work ]] || [ ! -f "$onedir/MpiRowWork.dat" ] || cp "$onedir/MpiRowWork.dat" "$dir/"
            load=$(cut -d' ' -f1 /proc/loadavg)
            (cd "$dir" && OMP_NUM_THREADS=1 mpiexec.mpich -np "${n%-*}" valgrind --tool=callgrind \
                "--callgrind-out-file=cg.out.%q{PMI_RANK}" "$p/talvompich64" control.txt \
                >run.log 2>&1) || true
            finished "$dir/run.log"
            line="" slowest=0 sum=0
            for f in "$dir"/cg.out.*; do
                read -r all own < <(counts "$f")
                line+=" $own"
                sum=$(/usr/bin/python3 -c "print($sum + $own)")
                slowest=$(/usr/bin/python3 -c "print(max($slowest, $own))")
            done
            echo "basin $size x $size, 1 January, talvompich64 on $n process(es), $p" \
                "(load $load at the run's start):"
            grep -ao "MPI num cells: .*\|MPI work weight.*" "$dir/run.log" | tr '\n' ';' |
                sed 's/^/  /; s/;$/\n/' || true
            echo "  per process, G without the MPI library:$line; sum $sum, slowest $slowest"
            if [ "$n" = 1 ]; then
                one=$sum
            else
                echo "  bound: one-process total / (${n%-*} x slowest) = $one / (${n%-*} x $slowest) =" \
                    "$(/usr/bin/python3 -c "print('%.3f' % ($one / (${n%-*} * $slowest)))")"
                echo "  the ${n%-*} processes' sum against one process: $(ratio "$one" "$sum")"
                same "$work/basin1-$(echo "$p" | md5sum | cut -c1-8)/out" "$dir/out"
            fi
        done
    done
fi
if [[ " $what " == *" phases "* ]]; then
    # A dump before every collective call of the process layer and before each phase of the step:
    # bench/phase_counts.py lines the processes' dumps up and prints the work between them.
    marks=('transport::Barrier*' 'transport::MaxReduceBroadcast*' 'transport::Broadcast*'
        'transport::ReduceSum*' 'transport::AllReduceSum*' 'transport::AllReduceMin*'
        'transport::AllReduceMax*' 'transport::ReduceRecordsWith*' 'ModellApplication::run()*'
        'meteointerpol::RunSteps*' 'ConfigurationServices::UpdateVariableGrids*'
        'meteointerpol::WriteStepOutputs*' 'ModellApplication::RunModelStep*'
        'expokorrklasse::StartStep*' 'siltingupclass::RunStep*' 'unsatzonmodellklasse::StepStart*'
        'unsatzonmodellklasse::SubStep*' 'surfaceroutingclass::SubStep*' 'gwflowclass::SubStep*'
        'SpecialOutputClass::CollectValues*' 'schneemodellklasse::StepEnd*'
        'unsatzonmodellklasse::ComputeMaxPumping*' 'unsatzonmodellklasse::StepEnd*'
        'surfaceroutingclass::StepEnd*' 'abflussmodellklasse::RunStep*'
        'ConfigurationServices::OutputStandardGrids*' 'ConfigurationServices::ReduceGridStatistics*'
        'ModellApplication::EndTest*' 'ModellApplication::MarkStepComplete*'
        'meteointerpol::AdvanceRecord*')
    dumps=()
    for m in "${marks[@]}"; do dumps+=("--dump-before=$m"); done
    make_basin
    for n in 1 "$np"; do
        dir=$work/phases$n
        cp -r "$work/basin" "$dir" && mkdir -p "$dir/out" "$dir/cg"
        echo 1 >"$dir/MpiSpeedFactor.dat"
        # The P processes' bands are cut by the row work the one-process run wrote.
        [ "$n" = 1 ] || cp "$work/phases1/MpiRowWork.dat" "$dir/"
        echo "phases on $n process(es): load $(cut -d' ' -f1 /proc/loadavg) at the run's start"
        (cd "$dir" && OMP_NUM_THREADS=1 mpiexec.mpich -np "$n" valgrind --tool=callgrind \
            --dump-instr=no --dump-line=no "${dumps[@]}" "--callgrind-out-file=cg/cg.%q{PMI_RANK}" \
            "$build/talvompich64" control.txt >run.log 2>&1) || true
        finished "$dir/run.log"
    done
    echo "basin $size x $size, 1 January, talvompich64 on 1 and $np processes, $build:"
    grep -ao "MPI num cells: .*" "$work/phases$np/run.log" | tr '\n' ';' | sed 's/^/  /; s/;$/\n/' || true
    /usr/bin/python3 bench/phase_counts.py "$work/phases1/cg" "$work/phases$np/cg" "$np"
fi
echo "load average after: $(cut -d' ' -f1-3 /proc/loadavg)"
