#!/bin/sh
# Times the decoder against mpg123 on a three-minute 128 kbit/s stereo file.
# Usage: run_bench.sh <build folder>   (a Release build gives the fair figure)
set -eu
BUILD=$(cd "${1:?build folder}" && pwd)
. "$(dirname "$0")/../common.sh"
BENCH=$(bench_program "$BUILD" mp3dec_bench mp3)
WORK=$(mktemp -d)
trap 'rm -rf "$WORK"' EXIT
make_bench_source "$WORK"
t0=$(date +%s.%N)
# Its working files stay in the scratch folder.
(cd "$WORK" && "$BENCH" "$WORK/in.mp3" "$WORK/ours.wav" 2>/dev/null)
t1=$(date +%s.%N)
mpg123 -q -w "$WORK/mpg123.wav" "$WORK/in.mp3"
t2=$(date +%s.%N)
awk -v a="$t0" -v b="$t1" -v c="$t2" 'BEGIN {
  ours = b - a; ref = c - b;
  printf "tethra decode %.3f s, mpg123 -w %.3f s, ratio %.2f\n", ours, ref, ours / ref }'
