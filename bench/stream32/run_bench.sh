#!/bin/sh
# Times the MP3-to-Stream32 conversion beside "sox in.mp3 -r 8000 -c 1 out.wav"
# on a three-minute 128 kbit/s stereo MP3 file, in the same run: the library
# path (stream32_bench, one wall-clock run with its own ratio) and then the
# medians of seven runs of CPU time of the library path, the program path
# (Vltrmp3u, which runs decode, resample and vl32e) and sox side by side,
# taken in turn in every round so that a change in the machine's load
# touches all three alike, and the resampling stage alone (the resample program on the downmixed
# 44.1 kHz file) beside "sox mono.wav -r 8000 out.wav".
# Usage: run_bench.sh <build folder>   (a Release build gives the fair figure)
# Needs espeak-ng, sox with its MP3 format (libsox-fmt-mp3) and lame.
set -eu
BUILD=$(cd "${1:?build folder}" && pwd)
. "$(dirname "$0")/../common.sh"
BENCH=$(bench_program "$BUILD" stream32_bench stream32)
WORK=$(mktemp -d)
trap 'rm -rf "$WORK"' EXIT
make_bench_source "$WORK"
"$BENCH" "$WORK/in.mp3" "$WORK/out.32" "sox '$WORK/in.mp3' -r 8000 -c 1 '$WORK/sox.wav'"
RUNS=7
round=0
while [ "$round" -lt "$RUNS" ]; do
    cpu_seconds "$BENCH" "$WORK/in.mp3" "$WORK/lib.32" >>"$WORK/lib.times"
    cpu_seconds sox "$WORK/in.mp3" -r 8000 -c 1 "$WORK/sox.wav" >>"$WORK/sox.times"
    if [ -x "$BUILD/bin/Vltrmp3u" ]; then
        (cd "$WORK" && cpu_seconds "$BUILD/bin/Vltrmp3u" in.mp3 prog.32) >>"$WORK/prog.times"
    fi
    round=$((round + 1))
done
lib=$(median_of $RUNS <"$WORK/lib.times")
ref=$(median_of $RUNS <"$WORK/sox.times")
prog=""
if [ -x "$BUILD/bin/Vltrmp3u" ]; then
    prog=$(median_of $RUNS <"$WORK/prog.times")
fi
stage=""
stage_ref=""
if [ -x "$BUILD/bin/resample" ]; then
    mkdir "$WORK/stage"
    sox "$WORK/in.mp3" -c 1 -t wav "$WORK/stage/VLTRTEMP.TM2" 2>/dev/null
    stage=$(cd "$WORK/stage" && median_cpu $RUNS "$BUILD/bin/resample")
    stage_ref=$(median_cpu $RUNS sox -t wav "$WORK/stage/VLTRTEMP.TM2" -r 8000 "$WORK/stage/sox.wav")
fi
if [ -z "$lib" ] || [ -z "$ref" ]; then
    echo "a timed run failed" >&2
    exit 1
fi
awk -v lib="$lib" -v prog="$prog" -v ref="$ref" -v runs="$RUNS" 'BEGIN {
  printf "CPU time, median of %d runs: sox -r 8000 -c 1 %.3f s\n", runs, ref;
  printf "  library path (stream32_bench) %.3f s, ratio to sox %.2f\n", lib, lib / ref;
  if (prog != "") printf "  program path (Vltrmp3u)        %.3f s, ratio to sox %.2f\n", prog, prog / ref;
  else print "  program path: Vltrmp3u not built" }'
if [ -n "$stage" ] && [ -n "$stage_ref" ]; then
    awk -v ours="$stage" -v ref="$stage_ref" 'BEGIN {
      printf "  resampling stage alone (resample) %.3f s, sox -r 8000 on the same mono file %.3f s, ratio %.2f\n",
             ours, ref, ours / ref }'
fi
