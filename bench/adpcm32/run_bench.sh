#!/bin/sh
# Times the 32 kbit/s encoder program (vl32e) beside sox's GSM encoder on the
# same 400 s of espeak-ng speech: medians of five runs of CPU time, side by
# side in one run.
# Usage: run_bench.sh <build folder>   (a Release build gives the fair figure)
# Needs espeak-ng and sox.
set -eu
BUILD=$(cd "${1:?build folder}" && pwd)
. "$(dirname "$0")/../common.sh"
WORK=$(mktemp -d)
trap 'rm -rf "$WORK"' EXIT
make_speech "$WORK" 400
RUNS=5
ours=$(median_cpu $RUNS "$BUILD/bin/vl32e" "$WORK/speech.wav" "$WORK/out.32" 1)
gsm=$(median_cpu $RUNS sox "$WORK/speech.wav" "$WORK/out.gsm")
if [ -z "$ours" ] || [ -z "$gsm" ]; then
    echo "a timed run failed (vl32e or sox)" >&2
    exit 1
fi
awk -v ours="$ours" -v gsm="$gsm" -v runs="$RUNS" 'BEGIN {
  printf "CPU time, median of %d runs, 400 s of speech: vl32e %.3f s, sox GSM encoder %.3f s, ratio %.2f\n",
         runs, ours, gsm, ours / gsm }'
