#!/usr/bin/env bash
# Builds the three programs and runs them as a user would. Until the run driver exists this shows
# the banner, the thread report and the usage entry of each program (exit status 2 is expected).
set -uo pipefail
cd "$(dirname "$0")/.."
scripts/setup-deps.sh
scripts/build.sh build
mkdir -p out && cd out
export OMPI_ALLOW_RUN_AS_ROOT=1 OMPI_ALLOW_RUN_AS_ROOT_CONFIRM=1
../build/talvovzo64; echo "talvovzo64 exit status $?"
mpirun.openmpi --oversubscribe -np 2 ../build/talvompi64; echo "talvompi64 exit status $?"
mpiexec.mpich -np 2 ../build/talvompich64; echo "talvompich64 exit status $?"
ls -l *.xml
