#!/bin/sh
# Times the low-rate encoder at 1200 bit/s beside codec2's "c2enc 1200" on
# the same espeak-ng speech (8 kHz mono 16-bit raw), 60 s and 20 min of it,
# in the same run: the median CPU time of five runs of each program, and
# their ratio.
# Usage: run_bench.sh <build folder>   (a Release build gives the fair figure)
# Needs espeak-ng, sox and c2enc (Debian codec2).
set -eu
BUILD=$(cd "${1:?build folder}" && pwd)
. "$(dirname "$0")/../common.sh"
VLLRCE="$BUILD/bin/vllrce"
[ -x "$VLLRCE" ] || { echo "vllrce not built in $BUILD" >&2; exit 1; }
command -v c2enc >/dev/null || { echo "c2enc (Debian codec2) is needed" >&2; exit 1; }
WORK=$(mktemp -d)
trap 'rm -rf "$WORK"' EXIT
RUNS=5
for seconds in 60 1200; do
    make_speech "$WORK" "$seconds"
    ours=$(median_cpu_per_run $RUNS "$seconds" "$VLLRCE" "$WORK/speech.raw" "$WORK/speech.12" 1)
    ref=$(median_cpu_per_run $RUNS "$seconds" c2enc 1200 "$WORK/speech.raw" "$WORK/speech.c2")
    if [ -z "$ours" ] || [ -z "$ref" ]; then
        echo "a timed run failed" >&2
        exit 1
    fi
    awk -v ours="$ours" -v ref="$ref" -v runs="$RUNS" -v s="$seconds" -v b1="$(wc -c < "$WORK/speech.12")" \
        -v b2="$(wc -c < "$WORK/speech.c2")" 'BEGIN {
      printf "%d s of speech at 1200 bit/s, CPU time, median of %d runs:\n", s, runs;
      printf "  vllrce 1      %.3f s (%d bytes)\n", ours, b1;
      printf "  c2enc 1200    %.3f s (%d bytes)\n", ref, b2;
      printf "  ratio vllrce / c2enc %.2f\n", ours / ref }'
done
