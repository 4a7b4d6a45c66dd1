#!/usr/bin/env bash
# Configures and builds the three programs, the tests and the benchmarks into build/ (or $1).
# Further arguments go to cmake's configuration (-D...), except "--target <name>", which builds
# only that target (may be given more than once).
#
# The plain build is Release (-O3). Two options make the programs faster with the same results
# to the bit; either builds only the three programs unless targets are named:
#   -DTALVO_LTO=ON   link-time optimisation of the model library and the programs
#   -DTALVO_PGO=ON   profile-guided optimisation in three stages in the same folder: instrumented
#                    talvovzo64, its training run on two short windows of the example
#                    (scripts/pgo-train.sh), then every program built from that profile
# Left out, both are OFF again (a folder built with them goes back to the plain build).
set -euo pipefail
cd "$(dirname "$0")/.."
dir=${1:-build}
shift || true
configure=()
targets=()
pgo=OFF
lto=OFF
while [ $# -gt 0 ]; do
    case "$1" in
    --target)
        [ $# -gt 1 ] || { echo "--target needs a name" >&2; exit 2; }
        targets+=(--target "$2")
        shift 2
        ;;
    -DTALVO_PGO=* | -DTALVO_PGO:*=*)
        pgo=${1#*=}
        shift
        ;;
    -DTALVO_LTO=* | -DTALVO_LTO:*=*)
        lto=${1#*=}
        configure+=("-DTALVO_LTO=$lto")
        shift
        ;;
    *)
        configure+=("$1")
        shift
        ;;
    esac
done
[ "$lto" != OFF ] || configure+=(-DTALVO_LTO=OFF)

configure_as() { # configure_as <TALVO_PGO value>
    cmake -S . -B "$dir" -G Ninja -DCMAKE_CXX_COMPILER_LAUNCHER=ccache "${configure[@]}" \
        -DTALVO_PGO="$1" >/dev/null
}
# The optimised builds make the programs only: every test and benchmark would repeat the
# link-time optimisation of the whole model.
programs() {
    targets=(--target talvovzo64)
    if grep -q '^TALVO_MPI:BOOL=ON' "$dir/CMakeCache.txt"; then
        targets+=(--target talvompi64 --target talvompich64)
    fi
}

case "$pgo" in
ON)
    configure_as GENERATE
    find "$dir" -name '*.gcda' -delete
    cmake --build "$dir" -j"$(nproc)" --target talvovzo64
    echo "training run of the instrumented talvovzo64 (scripts/pgo-train.sh)"
    scripts/pgo-train.sh "$dir/talvovzo64"
    configure_as USE
    [ ${#targets[@]} -gt 0 ] || programs
    ;;
OFF | GENERATE | USE)
    configure_as "$pgo"
    [ ${#targets[@]} -gt 0 ] || [ "$pgo$lto" = OFFOFF ] || programs
    ;;
*)
    echo "TALVO_PGO is ON or OFF (GENERATE and USE are its stages)" >&2
    exit 2
    ;;
esac
cmake --build "$dir" -j"$(nproc)" "${targets[@]}"
