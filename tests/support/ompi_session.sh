#!/bin/sh
# Runs an OpenMPI launch with a session folder of its own: launches that start in the same
# instant (the suite starts the distributed unit tests together) race to create the shared
# "ompi.<host>.<uid>" folder under TMPDIR, and the loser ends with "File exists".
#
#   ompi_session.sh mpirun.openmpi [options] program ...
dir=$(mktemp -d "${TMPDIR:-/tmp}/talvo-ompi.XXXXXX") || exit 1
TMPDIR=$dir "$@"
status=$?
rm -rf "$dir"
exit $status
