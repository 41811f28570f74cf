#!/bin/sh
# Times the 12.8 kbit/s decoder program (vl128d, WAV output) beside speexdec
# decoding an 11000 bit/s narrowband stream of the same speech, on 60 s and
# on 20 min of espeak-ng speech, in the same run: the median CPU time of
# five runs of each program, and their ratio.
# Usage: run_bench.sh <build folder>   (a Release build gives the fair figure)
# Needs espeak-ng, sox and speexenc/speexdec (Debian speex).
set -eu
BUILD=$(cd "${1:?build folder}" && pwd)
. "$(dirname "$0")/../common.sh"
for program in vl128e vl128d; do
    [ -x "$BUILD/bin/$program" ] || { echo "$program is not built in $BUILD" >&2; exit 1; }
done
command -v speexdec >/dev/null || { echo "speexdec (Debian speex) is needed" >&2; exit 1; }
WORK=$(mktemp -d)
trap 'rm -rf "$WORK"' EXIT
RUNS=5
for seconds in 60 1200; do
    make_speech "$WORK" "$seconds"
    "$BUILD/bin/vl128e" "$WORK/speech.wav" "$WORK/speech.128" 1 0 >/dev/null
    speexenc --narrowband --bitrate 11000 "$WORK/speech.wav" "$WORK/speech.spx" 2>/dev/null
    ours=$(median_cpu_per_run $RUNS "$seconds" "$BUILD/bin/vl128d" "$WORK/speech.128" "$WORK/out.wav" 1)
    ref=$(median_cpu_per_run $RUNS "$seconds" speexdec "$WORK/speech.spx" "$WORK/ref.wav")
    if [ -z "$ours" ] || [ -z "$ref" ]; then
        echo "a timed run failed" >&2
        exit 1
    fi
    awk -v ours="$ours" -v ref="$ref" -v runs="$RUNS" -v s="$seconds" 'BEGIN {
      printf "%d s of speech, CPU time, median of %d runs:\n", s, runs;
      printf "  vl128d (WAV)                 %.3f s\n", ours;
      printf "  speexdec (11000 bit/s)       %.3f s\n", ref;
      printf "  ratio vl128d / speexdec      %.2f\n", ours / ref }'
done
