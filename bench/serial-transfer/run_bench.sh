#!/bin/sh
# Payload rate of a 256 KB download and upload through the simulated recorder
# at 115200 baud on the simulated line's clock, against the line rate and the
# protocol's limit; then the program's turnaround in real time on a paced
# pseudo-terminal (a 64 KB file each way through the main window), once on
# the machine as it is and once with a busy loop on every core.
# Usage: run_bench.sh <build folder> [bytes]
set -eu
BUILD=${1:?build folder}
. "$(dirname "$0")/../common.sh"
BENCH=$(bench_program "$BUILD" serial_transfer_bench serial-transfer)
"$BENCH" "${2:-262144}"
TURN=$(bench_program "$BUILD" serial_turnaround_bench serial-transfer)
echo "load before the run: $(cut -d' ' -f1-3 /proc/loadavg)"
QT_QPA_PLATFORM=offscreen "$TURN" rest 2>/dev/null
# The busy loops are this script's own children, ended by their ids.
BUSY=""
trap 'for p in $BUSY; do kill "$p" 2>/dev/null || :; done' EXIT INT TERM
i=0
while [ "$i" -lt "$(nproc 2>/dev/null || echo 2)" ]; do
    sh -c 'while :; do :; done' &
    BUSY="$BUSY $!"
    i=$((i + 1))
done
QT_QPA_PLATFORM=offscreen "$TURN" busy 2>/dev/null
