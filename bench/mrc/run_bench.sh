#!/bin/sh
# Times the multi-rate encoder program vlmrce2 at its highest rate
# (c = 6, 14.2 kbit/s) on 60 s of espeak-ng speech beside speexenc
# (narrowband, 15 kbit/s) on the same file, in the same run: medians of
# five runs of CPU time each, and their ratio.
# Usage: run_bench.sh <build folder>   (a Release build gives the fair figure)
# Needs espeak-ng, sox and speexenc (Debian package speex).
set -eu
BUILD=$(cd "${1:?build folder}" && pwd)
. "$(dirname "$0")/../common.sh"
ENCODER="$BUILD/bin/vlmrce2"
[ -x "$ENCODER" ] || { echo "vlmrce2 is not built in $BUILD" >&2; exit 1; }
WORK=$(mktemp -d)
trap 'rm -rf "$WORK"' EXIT
espeak-ng -v en-us -w "$WORK/voice.wav" "The recorder keeps speech in compressed formats of its own. \
It records speech, plays it back again and again, and keeps recordings and ordinary files. On the computer \
the user connects to the recorder, sees what it holds, copies recordings in both directions and deletes them."
sox "$WORK/voice.wav" -r 8000 -c 1 -b 16 -e signed-integer "$WORK/once.wav"
sox "$WORK/once.wav" "$WORK/speech60.wav" repeat 30 trim 0 60
RUNS=5
ours=$(median_cpu $RUNS "$ENCODER" "$WORK/speech60.wav" "$WORK/speech60.mrc" 6)
ref=$(median_cpu $RUNS speexenc --narrowband --bitrate 15000 "$WORK/speech60.wav" "$WORK/speech60.spx")
if [ -z "$ours" ] || [ -z "$ref" ]; then
    echo "a timed run failed" >&2
    exit 1
fi
awk -v ours="$ours" -v ref="$ref" -v runs="$RUNS" -v bytes="$(wc -c < "$WORK/speech60.mrc")" 'BEGIN {
  printf "CPU time for 60 s of speech, median of %d runs:\n", runs;
  printf "  vlmrce2 c=6 (14.2 kbit/s)       %.3f s, %d bytes\n", ours, bytes;
  printf "  speexenc narrowband 15 kbit/s   %.3f s\n", ref;
  printf "  ratio vlmrce2 / speexenc        %.2f\n", ours / ref }'
