#!/usr/bin/env bash
# Configures and builds the three programs, the tests and the benchmarks into build/ (or $1).
# Further arguments go to cmake's configuration (-D...), except "--target <name>", which builds
# only that target (may be given more than once).
set -euo pipefail
cd "$(dirname "$0")/.."
dir=${1:-build}
shift || true
configure=()
targets=()
while [ $# -gt 0 ]; do
    if [ "$1" = --target ] && [ $# -gt 1 ]; then
        targets+=(--target "$2")
        shift 2
    else
        configure+=("$1")
        shift
    fi
done
cmake -S . -B "$dir" -G Ninja -DCMAKE_CXX_COMPILER_LAUNCHER=ccache "${configure[@]}" >/dev/null
cmake --build "$dir" -j"$(nproc)" "${targets[@]}"
