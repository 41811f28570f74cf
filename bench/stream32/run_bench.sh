#!/bin/sh
# Times the MP3-to-Stream32 conversion beside "sox in.mp3 -r 8000 -c 1 out.wav"
# on a three-minute 128 kbit/s stereo MP3 file, in the same run.
# Usage: run_bench.sh <build folder>   (a Release build gives the fair figure)
# Needs espeak-ng, sox with its MP3 format (libsox-fmt-mp3) and lame.
set -eu
BUILD=${1:?build folder}
. "$(dirname "$0")/../common.sh"
BENCH=$(bench_program "$BUILD" stream32_bench stream32)
WORK=$(mktemp -d)
trap 'rm -rf "$WORK"' EXIT
make_bench_source "$WORK"
"$BENCH" "$WORK/in.mp3" "$WORK/out.32" "sox '$WORK/in.mp3' -r 8000 -c 1 '$WORK/sox.wav'"
