#!/bin/sh
# Times the 4.8 kbit/s encoder program (vl48e) beside speexenc (narrowband,
# 4800 bit/s) and c2enc 1200 (Codec 2), and the 32 kbit/s encoder program
# (vl32e) beside sox's GSM encoder, all on the same 400 s of espeak-ng speech:
# medians of five runs of CPU time, side by side in one run.  Then the
# library path of vl48e alone (celp48_bench, wall clock, 60 s of speech, with
# its own speexenc run).
# Usage: run_bench.sh <build folder>   (a Release build gives the fair figure)
# Needs espeak-ng, sox, speexenc (speex) and c2enc (codec2).
set -eu
BUILD=$(cd "${1:?build folder}" && pwd)
. "$(dirname "$0")/../common.sh"
WORK=$(mktemp -d)
trap 'rm -rf "$WORK"' EXIT
make_speech "$WORK" 400
RUNS=5
ours=$(cd "$WORK" && median_cpu $RUNS "$BUILD/bin/vl48e" speech.wav out.48 1 0 0)
speex=$(median_cpu $RUNS speexenc --narrowband --bitrate 4800 "$WORK/speech.wav" "$WORK/out.spx")
c2=$(median_cpu $RUNS c2enc 1200 "$WORK/speech.raw" "$WORK/out.c2")
if [ -z "$ours" ] || [ -z "$speex" ] || [ -z "$c2" ]; then
    echo "a timed run failed (vl48e, speexenc or c2enc)" >&2
    exit 1
fi
awk -v ours="$ours" -v speex="$speex" -v c2="$c2" -v runs="$RUNS" 'BEGIN {
  printf "CPU time, median of %d runs, 400 s of speech: vl48e %.3f s, speexenc %.3f s, c2enc 1200 %.3f s\n",
         runs, ours, speex, c2;
  printf "  ratio vl48e / speexenc %.2f, vl48e / c2enc 1200 %.2f\n", ours / speex, ours / c2 }'
adpcm=$(median_cpu $RUNS "$BUILD/bin/vl32e" "$WORK/speech.wav" "$WORK/out.32" 1)
gsm=$(median_cpu $RUNS sox "$WORK/speech.wav" "$WORK/out.gsm")
if [ -z "$adpcm" ] || [ -z "$gsm" ]; then
    echo "a timed run failed (vl32e or sox)" >&2
    exit 1
fi
awk -v ours="$adpcm" -v gsm="$gsm" 'BEGIN {
  printf "  vl32e %.3f s, sox GSM encoder %.3f s: ratio vl32e / sox GSM %.2f\n", ours, gsm, ours / gsm }'
BENCH=$(bench_program "$BUILD" celp48_bench celp48)
"$BENCH" "$WORK/lib"
