#!/bin/sh
# Runs a test binary with an empty scratch folder as TMPDIR and fails when the run leaves
# anything in it (a death test's child ends without destructors).
#   scratch_check.sh <test binary>
set -u
scratch=$(mktemp -d "${TMPDIR:-/tmp}/scratch-check-XXXXXX") || exit 1
TMPDIR=$scratch "$1" >/dev/null 2>&1
status=$?
left=$(ls -A "$scratch")
rm -rf "$scratch"
if [ -n "$left" ]; then
    echo "left behind in the scratch folder: $left"
    exit 1
fi
exit $status
