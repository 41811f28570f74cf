#!/bin/sh
# Times the low-rate encoder at 1200 bit/s beside codec2's "c2enc 1200" on
# the same 60 s of espeak-ng speech (8 kHz mono 16-bit), in the same run:
# the median CPU time of five runs of each program, and their ratio.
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
espeak-ng -w "$WORK/voice.wav" "The recorder keeps speech in compressed formats of its own. It records speech, \
plays it back again and again, and keeps recordings and ordinary files. On the computer the user connects to \
the recorder, sees what it holds, copies recordings in both directions and deletes them." 2>/dev/null
sox "$WORK/voice.wav" -r 8000 -c 1 -b 16 -e signed-integer "$WORK/once.wav"
sox "$WORK/once.wav" "$WORK/speech60.wav" repeat 30 trim 0 60
sox "$WORK/speech60.wav" -t raw "$WORK/speech60.raw"
RUNS=5
ours=$(median_cpu $RUNS "$VLLRCE" "$WORK/speech60.raw" "$WORK/speech60.12" 1)
ref=$(median_cpu $RUNS c2enc 1200 "$WORK/speech60.raw" "$WORK/speech60.c2")
if [ -z "$ours" ] || [ -z "$ref" ]; then
    echo "a timed run failed" >&2
    exit 1
fi
awk -v ours="$ours" -v ref="$ref" -v runs="$RUNS" -v b1="$(wc -c < "$WORK/speech60.12")" \
    -v b2="$(wc -c < "$WORK/speech60.c2")" 'BEGIN {
  printf "60 s of speech at 1200 bit/s, CPU time, median of %d runs:\n", runs;
  printf "  vllrce 1      %.3f s (%d bytes)\n", ours, b1;
  printf "  c2enc 1200    %.3f s (%d bytes)\n", ref, b2;
  printf "  ratio vllrce / c2enc %.2f\n", ours / ref }'
