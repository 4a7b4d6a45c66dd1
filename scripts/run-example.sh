#!/usr/bin/env bash
# Installs what is missing, builds the three programs and runs the example basin of examples/:
# a year (2001) of hourly temperature, precipitation, global radiation, humidity and wind from five
# stations, interpolated onto a 40 x 60 grid of two sub-basins, with the precipitation corrected
# for gauge catch, the radiation correction, the Penman-Monteith potential evapotranspiration, the
# snow cover with its glaciers, interception, the soil water over the groundwater flow and the
# channel routing of the sub-basins' runoff. The programs are built with link-time and
# profile-guided optimisation (scripts/build.sh), which give the plain build's results to the bit
# in less time. It runs once with threads (talvovzo64) and
# once on two processes under each MPI, each in out/<program>/, shows the progress as the run
# goes, prints a summary per sub-basin and draws the pictures of examples/plot.py into out/.
#
#   scripts/run-example.sh [--no-build]     --no-build: use the programs already in build/
set -euo pipefail
cd "$(dirname "$0")/.."
top=$PWD
rm -rf out && mkdir -p out/stations

# One line per step; the step's own output goes to its log, shown only when the step fails.
step() {
    local what=$1 log=$2
    shift 2
    echo "$what (log: $log)"
    if ! "$@" >"$log" 2>&1; then
        tail -n 30 "$log"
        echo "$what failed; its log is $log" >&2
        exit 1
    fi
}
if [ "${1:-}" != "--no-build" ]; then
    step "installing the Debian packages that are missing" out/setup-deps.log scripts/setup-deps.sh
    step "building the three programs, optimised by link time and a training run's profile" \
        out/build.log scripts/build.sh build -DTALVO_PGO=ON -DTALVO_LTO=ON
fi

# OpenMPI refuses root without these; --oversubscribe lets two processes start on any machine.
export OMPI_ALLOW_RUN_AS_ROOT=1 OMPI_ALLOW_RUN_AS_ROOT_CONFIRM=1
# Threads: talvovzo64 takes the OpenMP defaults (one thread per core); the example's loops are
# small enough to stay on one thread by themselves. The two processes of each MPI run get half
# of the cores each, unless OMP_NUM_THREADS says otherwise. OpenMPI binds each of one or two
# processes to a single core unless told not to, which puts all of a process's threads on that
# core: --bind-to none leaves them to the scheduler (two weeks of the example at two processes of
# four threads took 3.8-4.5 s bound, 1.9-2.0 s unbound, on a quiet 8-core machine).
share=$(($(nproc) / 2 > 0 ? $(nproc) / 2 : 1))

# The station files: a year of hourly data, made in a second by a fixed-seed script.
/usr/bin/python3 examples/make_example.py stations out/stations

# The water budget starts from a state: a cold start writes its starting soil water nowhere, so
# the first hour runs alone first (talvovzo64, in out/first/) and the summaries draw each run's
# budget from that hour's end. The hour writes the precipitation and baseflow it sums at its end.
mkdir -p out/first/out
cp examples/basin/*.asc examples/basin/control.txt out/stations/*.txt out/first/
/usr/bin/python3 - <<'PY'
import sys
sys.path.insert(0, "tests/example")
import example_check
path = "out/first/control.txt"
with open(path) as f:
    text = f.read()
end = "24      end hour\n31      end day\n12      end month\n"
if end not in text:
    sys.exit("examples/basin/control.txt: its [model_time] end lines are not found")
text = text.replace(end, "1       end hour\n1       end day\n1       end month\n")
with open(path, "w") as f:
    f.write(example_check.run_sums(text))
PY
step "running the first hour alone, the start of the water budget" out/first/run.log \
    bash -c "cd out/first && '$top/build/talvovzo64' control.txt"

# Progress: the program writes one line per input and sub-model per simulated day; shown is
# one line per simulated month with the share of the run done and the time left
# (examples/progress.py). Everything is in run.log.
progress() {
    /usr/bin/python3 "$top/examples/progress.py" "$1" | grep --line-buffered -v \
        -e "^reached end of simulation" -e "^the end\." -e "WARNING" -e "ERROR" -e "FATAL"
}

# Warnings and errors as they come: the console shows entries without their level, so they are
# taken from the diagnostics file (levels 0 FATAL, 1 ERROR, 2 WARNING; the first line of each).
levels() {
    awk '
        match($0, /<line level="[012]" description= "/) {
            level = substr($0, RSTART + 13, 1)
            text = substr($0, RSTART + RLENGTH)
            sub(/"\/>$/, "", text)
            gsub(/&quot;/, "\"", text); gsub(/&lt;/, "<", text); gsub(/&gt;/, ">", text)
            gsub(/&apos;/, "\047", text); gsub(/&amp;/, "\\&", text)
            name = level == 0 ? "FATAL" : level == 1 ? "ERROR" : "WARNING"
            print "  " name ": " text; fflush()
        }'
}

run() {
    local name=$1 diag=$2
    shift 2
    local dir=$top/out/$name
    mkdir -p "$dir/out"
    cp examples/basin/*.asc examples/basin/control.txt out/stations/*.txt "$dir/"
    echo "$name: running in out/$name/"
    local start=$SECONDS status watch
    tail -n +1 -F "$dir/$diag" 2>/dev/null > >(levels) &
    watch=$!
    set +e
    (cd "$dir" && "$@" control.txt 2>&1) | tee "$dir/run.log" | progress "$dir/control.txt"
    status=${PIPESTATUS[0]}
    sleep 1 # the last entries of the diagnostics file
    kill "$watch" 2>/dev/null
    wait "$watch" 2>/dev/null
    set -e
    if [ "$status" -ne 0 ] || ! grep -q "reached end of simulation sucessfully" "$dir/run.log"; then
        tail -n 20 "$dir/run.log"
        echo "$name failed (status $status); its log is out/$name/run.log" >&2
        exit 1
    fi
    echo "  finished in $((SECONDS - start)) s; statistics and grids in out/$name/out/"
    /usr/bin/python3 examples/summary.py "$dir/out" --start out/first/out
}

# stdbuf: line-buffered output, so that the progress lines arrive as they are written.
lb="stdbuf -oL"
# The diagnostics file: Talvo_Diag.xml of talvovzo64; in the distributed programs only the
# first process writes one, Talvo_Diag_0.xml.
run talvovzo64 Talvo_Diag.xml $lb "$top/build/talvovzo64"
run talvompi64 Talvo_Diag_0.xml env OMP_NUM_THREADS="${OMP_NUM_THREADS:-$share}" \
    mpirun.openmpi --oversubscribe --bind-to none -np 2 $lb "$top/build/talvompi64"
run talvompich64 Talvo_Diag_0.xml env OMP_NUM_THREADS="${OMP_NUM_THREADS:-$share}" \
    mpiexec.mpich -np 2 $lb "$top/build/talvompich64"

echo "drawing the pictures of the talvovzo64 run into out/ (examples/plot.py)"
/usr/bin/python3 examples/plot.py out/talvovzo64 out
echo "at the stations (2001, missing values left out), for comparison:"
/usr/bin/python3 examples/summary.py --stations out/stations
for p in talvompi64 talvompich64; do
    if cmp -s out/talvovzo64/out/temperature.stat out/$p/out/temperature.stat &&
        cmp -s out/talvovzo64/out/precipitation.stat out/$p/out/precipitation.stat &&
        cmp -s out/talvovzo64/out/points.txt out/$p/out/points.txt; then
        echo "$p on two processes wrote the same statistics and point file as talvovzo64"
    else
        echo "$p on two processes wrote statistics or a point file that differ from talvovzo64's" >&2
        exit 1
    fi
done
# The soil model's grids: the water contents at the run end, the monthly sums of direct runoff,
# interflow and baseflow and the month-end soil water; the groundwater heads at the run end and
# the monthly exfiltration into the rivers.
for p in talvompi64 talvompich64; do
    for f in out/talvovzo64/out/theta out/talvovzo64/out/qd_2001*.sum \
        out/talvovzo64/out/qi_2001*.sum out/talvovzo64/out/deltagw_2001*.sum \
        out/talvovzo64/out/sb1_2001*.2400 out/talvovzo64/out/gwhead \
        out/talvovzo64/out/gwex_2001*.sum; do
        if ! cmp -s "$f" "out/$p/out/${f##*/}"; then
            echo "$p on two processes wrote a soil grid ${f##*/} that differs from talvovzo64's" >&2
            exit 1
        fi
    done
    echo "$p on two processes wrote the same soil grids as talvovzo64"
done
cat <<EOF
results: out/<program>/out/
  temperature.stat, precipitation.stat   one line per hour: each sub-basin and the basin
  temperature_2001MM.mit                 monthly mean temperature grids (degC)
  temperature.min, temperature.max       lowest and highest hourly temperature of each cell
  precipitation_2001MM.sum               monthly precipitation grids (mm)
  points.txt                             hourly temperature and precipitation at two points
  theta                                  water content of every soil layer at the run end
  qd_, qi_, deltagw_2001MM.sum           monthly direct runoff, interflow and baseflow (mm)
  sb1_2001MMDD.2400                      soil water of the profile at every month end (mm)
  gwhead, gwex_2001MM.sum                 groundwater heads at the run end (m), monthly
                                         exfiltration into the rivers (mm)
  qfirn, qice, qsgl, qglac.stat          hourly firn, ice and snow-on-ice melt and glacier
                                         runoff per sub-basin (mm); gmb_glacier.stat the
                                         mass balance of its glacier part (mm)
  routing.stat                           hourly routed discharge at the outlets (m3/s), with
                                         the efficiencies against observed.txt at its end
  out/<program>/run.log                  the program's log; diagnostics in *.xml
pictures of the talvovzo64 run: out/hydrograph.png (discharge against observed, with the
  scores), out/maps_swe.png, maps_et.png, maps_runoff.png, maps_gwdepth.png (monthly maps),
  out/budget.png (cumulative water budget per sub-basin), out/lake.png (the lake's level and volume)
EOF
