#!/bin/sh
# Times the MP3-to-Stream32 conversion beside "sox in.mp3 -r 8000 -c 1 out.wav"
# on a three-minute 128 kbit/s stereo MP3 file, in the same run.
# Usage: run_bench.sh <build folder>   (a Release build gives the fair figure)
# Needs espeak-ng, sox with its MP3 format (libsox-fmt-mp3) and lame.
set -eu
BUILD=${1:?build folder}
BENCH="$BUILD/bin/stream32_bench"
[ -x "$BENCH" ] || BENCH="$BUILD/bench/stream32/stream32_bench"
WORK=$(mktemp -d)
trap 'rm -rf "$WORK"' EXIT
espeak-ng -w "$WORK/speech.wav" "This is the benchmark source, read aloud by a speech synthesiser, with music behind it." 2>/dev/null
sox -n -r 44100 -c 2 "$WORK/music.wav" synth 180 pluck C3 pluck E4 pinknoise vol 0.3 2>/dev/null
sox "$WORK/speech.wav" -r 44100 -c 2 "$WORK/sp.wav" repeat 40 trim 0 180 2>/dev/null
sox -m "$WORK/music.wav" "$WORK/sp.wav" "$WORK/src.wav" 2>/dev/null
lame --quiet -b 128 "$WORK/src.wav" "$WORK/in.mp3"
"$BENCH" "$WORK/in.mp3" "$WORK/out.32" "sox '$WORK/in.mp3' -r 8000 -c 1 '$WORK/sox.wav'"
