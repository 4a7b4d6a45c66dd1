#!/usr/bin/env bash
# Builds everything and runs every test: unit tests, the distributed tests under OpenMPI and
# MPICH, the program checks, the unit tests again under AddressSanitizer and UBSan, then a short
# fuzz run.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup-deps.sh
werror=-DTALVO_WERROR=ON
scripts/build.sh build $werror
(cd build && ctest -j"$(nproc)" --output-on-failure)
scripts/build.sh build-asan $werror -DTALVO_SANITIZE=ON -DTALVO_MPI=OFF -DCMAKE_BUILD_TYPE=Debug
(cd build-asan && ctest -j"$(nproc)" --output-on-failure -L unit)
# A short libFuzzer run (clang, AddressSanitizer and UBSan) of the file decoders.
scripts/fuzz.sh 45
if git ls-files --error-unmatch core/transport_mpi.cpp >/dev/null 2>&1; then
    # mpi.h and MPI calls stay inside the process layer.
    if git grep -n -E 'mpi\.h|\bMPI_[A-Z][a-z_]*\(' -- '*.cpp' '*.h' ':!core/transport_mpi.cpp'; then
        echo "MPI used outside core/transport_mpi.cpp" >&2
        exit 1
    fi
fi
# The code keeps one format.
git ls-files '*.cpp' '*.h' | xargs clang-format --dry-run --Werror
