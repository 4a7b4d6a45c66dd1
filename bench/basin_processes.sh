#!/usr/bin/env bash
# Times the example's physics on a large basin: the example basin of examples/make_example.py on
# N x N cells (default 1000 x 1000, 15 m cells, about 570 000 cells inside the basin) over the
# first D days of January (default 1, hourly steps), with talvovzo64 at one thread and with
# talvompi64 and talvompich64 on 1, 2 and 4 processes of one thread each ("vzo:T" runs
# talvovzo64 on T threads). Each setting runs
# `repeat` times and the least time counts: on a shared machine other work only ever adds time.
# For every setting it prints the set-up (start to the first step), the steps, the whole run, the
# CPU time of all processes (perf task-clock, when perf is there) and the speed-ups: 1 process
# over P processes of the same MPI, and one thread over the setting. The load average is printed
# before and after. Every run's output files are compared with the threaded run's.
# Every process gets the same speed weight (a "MpiSpeedFactor.dat" of 1 in the run folder): on a
# shared machine the processes' own timing runs measure the other work more than the cores and
# hand out unequal bands (at load 25, time values of 1.2 to 2.4 s gave 92 000 to 183 000 cells).
#
#   bench/basin_processes.sh [--size N] [--days D] [--repeat K] [--runs LIST] [--build DIR]
#                            [--measure-speed] [--row-work FILE]
#       --runs  the settings, default "vzo:1 ompi:1 ompi:2 ompi:4 mpich:1 mpich:2 mpich:4"
#       --build the folder of the programs, default build/
#       --measure-speed  no speed file: every process times itself and the bands follow
#       --row-work FILE  the soil work per row that an earlier run of the same basin and days
#                wrote ("MpiRowWork.dat" in its folder; KEEP=1 keeps the folders), copied into
#                every run folder: the processes' bands are then cut by that work
# Each run prints its steps' time, the 1-minute load average at its start and the peak resident size
# of each process (/usr/bin/time's maximum resident set) and their sum.
set -euo pipefail
cd "$(dirname "$0")/.."
top=$PWD
size=1000 days=1 repeat=2 build=$top/build measure=0 rowwork=""
runs="vzo:1 ompi:1 ompi:2 ompi:4 mpich:1 mpich:2 mpich:4"
while [ $# -gt 0 ]; do
    case $1 in
    --size) size=$2 ;;
    --days) days=$2 ;;
    --repeat) repeat=$2 ;;
    --runs) runs=$2 ;;
    --build) build=$(realpath "$2") ;;
    --row-work) rowwork=$(realpath "$2") ;;
    --measure-speed)
        measure=1
        shift
        continue
        ;;
    *)
        sed -n '2,/^set/p' "$0" | sed '$d' >&2
        exit 2
        ;;
    esac
    shift 2
done
if ! [[ $days =~ ^[0-9]+$ ]] || [ "$days" -lt 1 ] || [ "$days" -gt 31 ]; then
    echo "--days takes 1 to 31 (days of January)" >&2
    exit 2
fi
export OMPI_ALLOW_RUN_AS_ROOT=1 OMPI_ALLOW_RUN_AS_ROOT_CONFIRM=1
work=$(mktemp -d "${TMPDIR:-/tmp}/talvo_basin.XXXXXX")
[ -n "${KEEP:-}" ] || trap 'rm -rf "$work"' EXIT

echo "making the basin of $size x $size cells and the stations (examples/make_example.py)"
/usr/bin/python3 examples/make_example.py grids "$work/data" "$size"
/usr/bin/python3 examples/make_example.py stations "$work/data"
# The example's control file with the run ending at midnight after `days` days. The lake stays
# 3 x 3 cells at every size, so its start volume shrinks with the cells' area (4e5 m3 on the
# example's 250 m cells would overfill the bowl of smaller cells, which the set-up refuses).
/usr/bin/python3 - "$days" "$size" examples/basin/control.txt "$work/data/control.txt" <<'EOF'
import sys
days, size, source, target = int(sys.argv[1]), int(sys.argv[2]), sys.argv[3], sys.argv[4]
text = open(source).read()
end = "24      end hour\n31      end day\n12      end month\n"
volume = "V0 = 4e5 "
for old in (end, volume):
    if old not in text:
        sys.exit("the example's control file no longer holds " + repr(old))
text = text.replace(end, "24      end hour\n%-7d end day\n1       end month\n" % days)
text = text.replace(volume, "V0 = %.6g " % (4e5 * (15000.0 / size / 250.0) ** 2))
open(target, "w").write(text)
EOF
cells=$(awk 'NR > 6 { for (i = 1; i <= NF; ++i) n += ($i != -9999) } END { print n }' \
    "$work/data/zones.asc")
perf=()
if perf stat -x, -e task-clock true 2>/dev/null; then perf=(perf stat "-x," -e task-clock -o); fi

# One run of a setting in $work/<setting>; sets run_setup, run_total (s) and run_cpu (s, or "-").
run_once() {
    local kind=$1 np=$2 dir=$3 start first end launch=()
    rm -rf "$dir" && mkdir -p "$dir/out"
    cp "$work"/data/*.asc "$work"/data/*.txt "$dir/"
    [ "$measure" = 1 ] || echo 1 >"$dir/MpiSpeedFactor.dat"
    [ -z "$rowwork" ] || cp "$rowwork" "$dir/MpiRowWork.dat"
    run_load=$(cut -d' ' -f1 /proc/loadavg)
    # Each process's CPU time (user + system, s) and its peak resident size (kB) go to
    # cpu.<rank> through /usr/bin/time.
    # Each process runs in a session of its own: the kernel shares the cores between sessions
    # first, and mpiexec.mpich starts every process in a new session while talvovzo64 and
    # OpenMPI's processes would stay in this script's, so on a loaded machine the settings would
    # not get the same share of the cores.
    local timed=()
    # shellcheck disable=SC2016 # expanded by the shell of each process
    [ -x /usr/bin/time ] && timed=(setsid -w sh -c 'exec /usr/bin/time -f "%U %S %M" -o "cpu.${OMPI_COMM_WORLD_RANK:-${PMI_RANK:-0}}" "$0" "$@"')
    case $kind in
    vzo) launch=("${timed[@]}" "$build/talvovzo64") ;;
    ompi) launch=(mpirun.openmpi --oversubscribe -np "$np" "${timed[@]}" stdbuf -oL "$build/talvompi64") ;;
    mpich) launch=(mpiexec.mpich -np "$np" "${timed[@]}" stdbuf -oL "$build/talvompich64") ;;
    esac
    [ ${#perf[@]} -gt 0 ] && launch=("${perf[@]}" "$dir/perf.txt" "${launch[@]}")
    local threads=1
    [ "$kind" = vzo ] && threads=$np
    start=$EPOCHREALTIME first=""
    # The set-up ends with "end of initialization reached".
    while IFS= read -r line; do
        if [ -z "$first" ] && [[ $line == *"end of initialization reached"* ]]; then first=$EPOCHREALTIME; fi
        printf '%s\n' "$line" >>"$dir/run.log"
    done < <(cd "$dir" && OMP_NUM_THREADS=$threads stdbuf -oL "${launch[@]}" control.txt 2>&1)
    end=$EPOCHREALTIME
    if ! grep -q "reached end of simulation sucessfully" "$dir/run.log"; then
        tail -n 20 "$dir/run.log" >&2
        echo "the run $kind:$np failed; its log is above" >&2
        exit 1
    fi
    run_total=$(echo "$end - $start" | bc -l)
    run_setup=$(echo "${first:-$end} - $start" | bc -l)
    run_ranks=$(for f in "$dir"/cpu.*; do [ -f "$f" ] && awk '{ printf "%.1f", $1 + $2 }' "$f" && echo -n " "; done)
    # Peak resident size per process in MiB, and their sum in GiB.
    run_peaks=$(for f in "$dir"/cpu.*; do [ -f "$f" ] && awk '{ printf "%.0f", $3 / 1024 }' "$f" && echo -n " "; done)
    run_peak_sum=$(cat "$dir"/cpu.* 2>/dev/null | awk '{ s += $3 } END { printf "%.2f", s / 1048576 }')
    run_cpu=-
    if [ ${#perf[@]} -gt 0 ]; then
        run_cpu=$(awk -F, '$3 == "task-clock" || $3 ~ /^task-clock/ { printf "%.2f", $1 / 1000 }' \
            "$dir/perf.txt")
    fi
}

# Every output file must be the same in every setting, except the dumps that every process
# writes of its own cells under its process number ("soil_state_0", "..._000").
same_as_threads() {
    local dir=$1 f
    if [ ! -d "$work/vzo1/out" ]; then
        echo "(no vzo:1 run to compare with)"
        return
    fi
    for f in "$work"/vzo1/out/*; do
        [ -f "$f" ] || continue
        [[ ${f##*/} =~ _[0-9]+$ ]] && continue
        cmp -s "$f" "$dir/out/${f##*/}" || {
            echo "differs from talvovzo64: ${f##*/}"
            return
        }
    done
    echo "same as talvovzo64"
}

declare -A setup total cpu ranks
echo "$size x $size cells ($cells in the basin), $days day(s) of hourly steps, least of $repeat runs;" \
    "$([ "$measure" = 1 ] && echo "speed weights measured" || echo "equal speed weights")" \
    "$([ -n "$rowwork" ] && echo "; bands cut by the row work of $rowwork")"
echo "load average before: $(cut -d' ' -f1-3 /proc/loadavg)"
printf "%-9s %9s %9s %9s %9s  %s\n" setting "set-up s" "steps s" "total s" "cpu s" "outputs"
for setting in $runs; do
    kind=${setting%%:*} np=${setting##*:}
    for k in $(seq "$repeat"); do
        run_once "$kind" "$np" "$work/$kind$np"
        printf "  run %d of %s: steps %.2f s, load %s at its start" "$k" "$setting" \
            "$(echo "$run_total - $run_setup" | bc -l)" "$run_load"
        [ -z "$run_peaks" ] || printf "; peak memory per process %s MiB, together %s GiB" \
            "${run_peaks% }" "$run_peak_sum"
        printf "\n"
        if [ "$k" = 1 ] || [ "$(echo "$run_total < ${total[$setting]}" | bc -l)" = 1 ]; then
            total[$setting]=$run_total setup[$setting]=$run_setup cpu[$setting]=$run_cpu
            ranks[$setting]=$run_ranks
        fi
    done
    if [ "$kind$np" = vzo1 ]; then check="(the reference)"; else check=$(same_as_threads "$work/$kind$np"); fi
    printf "%-9s %9.2f %9.2f %9.2f %9s  %s  (cpu s per process: %s)\n" "$setting" "${setup[$setting]}" \
        "$(echo "${total[$setting]} - ${setup[$setting]}" | bc -l)" "${total[$setting]}" \
        "${cpu[$setting]}" "$check" "${ranks[$setting]:-}"
done
echo "load average after: $(cut -d' ' -f1-3 /proc/loadavg)"

echo "speed-ups (set-up / steps / total): one process of the same MPI over P processes, and"
echo "talvovzo64 at one thread over the setting (and over T threads for vzo:T)"
ratio() { echo "scale=2; $1 / $2" | bc -l; }
for setting in $runs; do
    kind=${setting%%:*}
    [ "$setting" = vzo:1 ] && continue
    line=$(printf "%-9s" "$setting")
    bases="$kind:1 vzo:1"
    [ "$kind" = vzo ] && bases=vzo:1
    for base in $bases; do
        if [ -n "${total[$base]:-}" ]; then
            s1=$(echo "${total[$base]} - ${setup[$base]}" | bc -l)
            sp=$(echo "${total[$setting]} - ${setup[$setting]}" | bc -l)
            line+=$(printf "   over %-7s %5.2f / %5.2f / %5.2f" "$base" \
                "$(ratio "${setup[$base]}" "${setup[$setting]}")" "$(ratio "$s1" "$sp")" \
                "$(ratio "${total[$base]}" "${total[$setting]}")")
        fi
    done
    echo "$line"
done
