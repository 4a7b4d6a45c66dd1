#!/bin/sh
# A stand-in for an external model coupled to a run through semaphore files, one command word per
# argument and step. For step k it leaves two grids of the reference basin whose cells hold k
# (ext_alb.asc, ext_tmp.asc), then the semaphore file to_talvo.sem with "Command=<word>;"; it
# waits for the model's answer from_talvo.sem and keeps it, with a copy of the step's coupling
# outputs, in step<k>/.
k=1
for command in "$@"; do
    for g in ext_alb ext_tmp; do
        {
            printf 'ncols 10\nnrows 6\nxllcorner 1000\nyllcorner 2000\ncellsize 100\n'
            printf 'NODATA_value -9999\n'
            r=1
            while [ $r -le 6 ]; do
                printf '%s %s %s %s %s %s %s %s %s %s\n' $k $k $k $k $k $k $k $k $k $k
                r=$((r + 1))
            done
        } >$g.tmp
        mv $g.tmp $g.asc
    done
    printf 'Command=%s;\n' "$command" >to_talvo.tmp
    mv to_talvo.tmp to_talvo.sem
    n=0
    while [ ! -e from_talvo.sem ]; do
        sleep 0.02
        n=$((n + 1))
        # The model has gone (an error ends it): stop after a minute.
        [ $n -gt 3000 ] && exit 1
    done
    mkdir step$k
    mv from_talvo.sem step$k/
    cp out/*.asc out/*.stat t_*.txt step$k/ 2>/dev/null
    k=$((k + 1))
done
