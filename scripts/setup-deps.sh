#!/usr/bin/env bash
# Installs the Debian packages that building and testing Talvo need. Quick when all are there.
set -euo pipefail
packages=(
    build-essential cmake ninja-build pkg-config ccache git
    libopenmpi-dev openmpi-bin libmpich-dev mpich
    libnetcdf-dev libnetcdf-c++4-dev netcdf-bin
    libgtest-dev libxml2-utils gdal-bin
    python3 python3-numpy python3-scipy python3-netcdf4 python3-pil python3-ephem imagemagick
    python3-matplotlib grass-core
    clang libclang-rt-14-dev libomp-dev lld clang-format numdiff
)
missing=()
for p in "${packages[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
    SUDO=""
    [ "$(id -u)" -ne 0 ] && SUDO=sudo
    export DEBIAN_FRONTEND=noninteractive
    $SUDO apt-get update -qq
    $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
