#!/bin/sh
# Times the decoder beside "mpg123 -w" on a three-minute 128 kbit/s stereo
# file, in the same run: one wall-clock run of the library (mp3dec_bench),
# then the medians of five runs of CPU time of the `decode` program (which
# turns VLTRTEMP.TM1 into the WAV file VLTRTEMP.TM2 in its folder), of the
# library and of mpg123 writing the same WAV file.
# Usage: run_bench.sh <build folder>   (a Release build gives the fair figure)
set -eu
BUILD=$(cd "${1:?build folder}" && pwd)
. "$(dirname "$0")/../common.sh"
BENCH=$(bench_program "$BUILD" mp3dec_bench mp3)
WORK=$(mktemp -d)
trap 'rm -rf "$WORK"' EXIT
make_bench_source "$WORK"
# Its working files stay in the scratch folder.
(cd "$WORK" && "$BENCH" "$WORK/in.mp3" "$WORK/ours.wav" 2>/dev/null)
RUNS=5
lib=$(cd "$WORK" && median_cpu $RUNS "$BENCH" "$WORK/in.mp3" "$WORK/ours.wav")
ref=$(median_cpu $RUNS mpg123 -q -w "$WORK/mpg123.wav" "$WORK/in.mp3")
prog=""
if [ -x "$BUILD/bin/decode" ]; then
    mkdir "$WORK/prog"
    cp "$WORK/in.mp3" "$WORK/prog/VLTRTEMP.TM1"
    prog=$(cd "$WORK/prog" && median_cpu $RUNS "$BUILD/bin/decode")
fi
if [ -z "$lib" ] || [ -z "$ref" ]; then
    echo "a timed run failed" >&2
    exit 1
fi
awk -v lib="$lib" -v prog="$prog" -v ref="$ref" -v runs="$RUNS" 'BEGIN {
  printf "CPU time, median of %d runs: mpg123 -w %.3f s\n", runs, ref;
  if (prog != "") printf "  decode program %.3f s, ratio to mpg123 -w %.2f\n", prog, prog / ref;
  else print "  decode program: not built";
  printf "  decoder library (mp3dec_bench) %.3f s, ratio to mpg123 -w %.2f\n", lib, lib / ref }'
