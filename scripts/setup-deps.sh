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
# Another package manager (an update at boot, or the other set-up script) holds apt's and
# dpkg's locks for a while: each apt-get waits for them up to TALVO_APT_WAIT seconds (default
# 300), then the script ends naming what holds them.
wait_s=${TALVO_APT_WAIT:-300}
apt_get() {
    local start=$SECONDS log said=""
    log=$(mktemp)
    while true; do
        if $SUDO apt-get "$@" >"$log" 2>&1; then
            cat "$log"
            rm -f "$log"
            return 0
        fi
        # "Could not get lock /var/lib/dpkg/lock-frontend. It is held by process 812 (apt-get)"
        local held
        held=$(grep -m1 -o "Could not get lock.*" "$log" || true)
        if [ -z "$held" ]; then
            cat "$log" >&2
            rm -f "$log"
            return 1
        fi
        if [ $((SECONDS - start)) -ge "$wait_s" ]; then
            rm -f "$log"
            echo "setup-deps.sh: the package manager stayed busy for ${wait_s} s: ${held#Could not get }." >&2
            echo "setup-deps.sh: run this script again when that process has ended (or set TALVO_APT_WAIT to wait longer)." >&2
            exit 75
        fi
        if [ -z "$said" ]; then
            echo "setup-deps.sh: waiting up to ${wait_s} s for the package manager: ${held#Could not get }" >&2
            said=1
        fi
        sleep "${TALVO_APT_POLL:-10}"
    done
}
if [ ${#missing[@]} -gt 0 ]; then
    SUDO=""
    [ "$(id -u)" -ne 0 ] && SUDO=sudo
    export DEBIAN_FRONTEND=noninteractive
    apt_get update -qq
    apt_get install -y -qq --no-install-recommends "${missing[@]}"
fi
