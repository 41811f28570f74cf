#!/bin/sh
# Times the decoder against mpg123 on a three-minute 128 kbit/s stereo file.
# Usage: run_bench.sh <build folder>   (a Release build gives the fair figure)
set -eu
BUILD=$(cd "${1:?build folder}" && pwd)
BENCH="$BUILD/bin/mp3dec_bench"
[ -x "$BENCH" ] || BENCH="$BUILD/bench/mp3/mp3dec_bench"
WORK=$(mktemp -d)
trap 'rm -rf "$WORK"' EXIT
espeak-ng -w "$WORK/speech.wav" "This is the benchmark source, read aloud by a speech synthesiser, with music behind it." 2>/dev/null
sox -n -r 44100 -c 2 "$WORK/music.wav" synth 180 pluck C3 pluck E4 pinknoise vol 0.3 2>/dev/null
sox "$WORK/speech.wav" -r 44100 -c 2 "$WORK/sp.wav" repeat 40 trim 0 180 2>/dev/null
sox -m "$WORK/music.wav" "$WORK/sp.wav" "$WORK/src.wav" 2>/dev/null
lame --quiet -b 128 "$WORK/src.wav" "$WORK/in.mp3"
t0=$(date +%s.%N)
# Its working files stay in the scratch folder.
(cd "$WORK" && "$BENCH" "$WORK/in.mp3" "$WORK/ours.wav" 2>/dev/null)
t1=$(date +%s.%N)
mpg123 -q -w "$WORK/mpg123.wav" "$WORK/in.mp3"
t2=$(date +%s.%N)
awk -v a="$t0" -v b="$t1" -v c="$t2" 'BEGIN {
  ours = b - a; ref = c - b;
  printf "tethra decode %.3f s, mpg123 -w %.3f s, ratio %.2f\n", ours, ref, ours / ref }'
