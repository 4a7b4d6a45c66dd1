#!/usr/bin/env bash
# Builds everything and runs every test but those labelled "long": the static checks, the full
# suite of the three programs' build (unit tests, the distributed tests under OpenMPI and MPICH,
# the program checks), the unit tests under AddressSanitizer and UBSan, and a short fuzz run.
#
# The sanitized build and its tests start with the Release build, at a lower priority: they take
# the cores the Release build and its suite leave idle (its configure step, the links at the
# build's end, tests waiting for each other, Python, files). The fuzz run and the build of the
# benchmarks start with the suite. Their output is in build-asan/side.log and build-asan/fuzz.log
# (printed at the end) and build/rest.log (printed when it fails).
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup-deps.sh
# mpi.h and MPI calls stay inside the process layer (and the test program that watches its calls
# through the MPI profiling interface).
if git grep -n -E 'mpi\.h|\bMPI_[A-Z][a-z_]*\(' -- '*.cpp' '*.h' ':!core/process/transport_mpi.cpp' \
    ':!tests/app/notice_probe.cpp'; then
    echo "MPI used outside core/process/transport_mpi.cpp" >&2
    exit 1
fi
# The code keeps one format.
git ls-files -z '*.cpp' '*.h' | xargs -0 -n 20 -P "$(nproc)" clang-format --dry-run --Werror
werror=-DTALVO_WERROR=ON

# The sanitized build runs the unit tests only and builds only the programs they run; beside
# it a short libFuzzer run (clang, AddressSanitizer and UBSan) of the file decoders. Under the
# sanitizers, at a lower priority beside the Release suite, the soil unit tests took 950 s on a
# loaded machine: the unit tests get an hour (ctest's default is 1500 s).
# The sanitized build is clang's: it compiles with about 40 % less CPU than g++ at -O0 with the
# sanitizers, its UBSan also checks conversions of floating-point values out of an integer's
# range, and lld links its large test programs in half the time of ld.bfd. Its debug information
# is the line tables only: the sanitizers' reports name file, line and function of every frame
# (inlined ones too), and compiling took 12 % less CPU than with full debug information.
sanitized() {
    local status=0
    scripts/build.sh build-asan $werror -DTALVO_SANITIZE=ON -DTALVO_MPI=OFF -DTALVO_BENCH=OFF \
        -DCMAKE_BUILD_TYPE=Debug -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
        -DCMAKE_C_FLAGS_DEBUG=-gline-tables-only -DCMAKE_CXX_FLAGS_DEBUG=-gline-tables-only \
        -DCMAKE_EXE_LINKER_FLAGS=-fuse-ld=lld --target unit_test_programs &&
        (cd build-asan && ctest -j"$(nproc)" --timeout 3600 --output-on-failure -L unit) ||
        status=$?
    return $status
}
mkdir -p build-asan
# In a process group of its own (job control on for the start), so that the script stops the
# side with its compilers when the Release build fails. It stays in the script's session: a new
# session is a new scheduling group of its own, beside which nice 10 counts for nothing.
set -m
nice -n 10 bash -c "$(declare -f sanitized); werror=$werror; set -euo pipefail; sanitized" \
    >build-asan/side.log 2>&1 &
side=$!
set +m
trap 'kill -- -$side 2>/dev/null || true' EXIT
# The suite starts once the programs it runs are built; the benchmarks (a tenth of the build)
# build beside it, at the lower priority, with the fuzz run.
scripts/build.sh build $werror --target test_programs
nice -n 10 cmake --build build -j"$(nproc)" >build/rest.log 2>&1 &
rest=$!
nice -n 10 scripts/fuzz.sh 45 >build-asan/fuzz.log 2>&1 &
fuzz=$!

status=0
# Tests labelled "long" run on their own (docs/tests.md).
(cd build && ctest -j"$(nproc)" --output-on-failure -LE long) || status=$?
side_status=0 fuzz_status=0 rest_status=0
wait $side || side_status=$?
wait $fuzz || fuzz_status=$?
wait $rest || rest_status=$?
trap - EXIT
echo "---- sanitized build and its unit tests (build-asan/side.log) ----"
cat build-asan/side.log
echo "---- fuzz run (build-asan/fuzz.log) ----"
cat build-asan/fuzz.log
if [ $side_status -ne 0 ]; then
    echo "the sanitized build or its unit tests failed (exit $side_status)" >&2
fi
if [ $fuzz_status -ne 0 ]; then
    echo "the fuzz run failed (exit $fuzz_status)" >&2
fi
if [ $rest_status -ne 0 ]; then
    cat build/rest.log
    echo "the build of the benchmarks failed (exit $rest_status)" >&2
fi
[ $status -eq 0 ] && [ $side_status -eq 0 ] && [ $fuzz_status -eq 0 ] && [ $rest_status -eq 0 ]
