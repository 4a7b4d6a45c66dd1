#!/usr/bin/env bash
# Builds everything and runs every test: the static checks, the unit tests under AddressSanitizer
# and UBSan, a short fuzz run, then the full suite of the three programs' build: unit tests, the
# distributed tests under OpenMPI and MPICH, and the program checks.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup-deps.sh
# mpi.h and MPI calls stay inside the process layer.
if git grep -n -E 'mpi\.h|\bMPI_[A-Z][a-z_]*\(' -- '*.cpp' '*.h' ':!core/process/transport_mpi.cpp'; then
    echo "MPI used outside core/process/transport_mpi.cpp" >&2
    exit 1
fi
# The code keeps one format.
git ls-files '*.cpp' '*.h' | xargs clang-format --dry-run --Werror
werror=-DTALVO_WERROR=ON
# The sanitized build runs the unit tests only: the benchmarks are built once, below.
scripts/build.sh build-asan $werror -DTALVO_SANITIZE=ON -DTALVO_MPI=OFF -DTALVO_BENCH=OFF \
    -DCMAKE_BUILD_TYPE=Debug
(cd build-asan && ctest -j"$(nproc)" --output-on-failure -L unit)
# A short libFuzzer run (clang, AddressSanitizer and UBSan) of the file decoders.
scripts/fuzz.sh 45
scripts/build.sh build $werror
(cd build && ctest -j"$(nproc)" --output-on-failure)
