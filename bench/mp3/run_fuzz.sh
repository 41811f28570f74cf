#!/bin/sh
# Fuzzes the frame and granule decoder for a bounded time.
# Usage: run_fuzz.sh [seconds]   (default 60)
# With clang it builds a libFuzzer target with AddressSanitizer and
# UndefinedBehaviorSanitizer; otherwise it builds the standalone mutating
# driver with g++ and the same sanitizers.  Seeds are made with lame.
set -eu
SECS=${1:-60}
HERE=$(cd "$(dirname "$0")" && pwd)
ROOT=$(cd "$HERE/../.." && pwd)
WORK=$(mktemp -d)
trap 'rm -rf "$WORK"' EXIT
SRC="$ROOT/codecs/mp3/decoder/layer3.cpp $ROOT/codecs/mp3/decoder/decoder.cpp $ROOT/codecs/mp3/decoder/stage.cpp"
INC="-I$ROOT/codecs/mp3/include -I$ROOT/codecs/mp3/decoder -I$ROOT/codecs/common/include"
mkdir -p "$WORK/seeds"
sox -n -r 44100 -c 2 "$WORK/t.wav" synth 1 sine 300 pinknoise vol 0.4 2>/dev/null
lame --quiet -t -b 128 "$WORK/t.wav" "$WORK/seeds/a.mp3"
lame --quiet -t -p --resample 22.05 -b 32 "$WORK/t.wav" "$WORK/seeds/b.mp3"
lame --quiet -t -m m --resample 8 -b 8 "$WORK/t.wav" "$WORK/seeds/c.mp3"
lame --quiet -t --freeformat -b 200 "$WORK/t.wav" "$WORK/seeds/d.mp3"
if command -v clang++ >/dev/null 2>&1; then
  clang++ -std=c++20 -O1 -g -DTETHRA_LIBFUZZER -fsanitize=fuzzer,address,undefined \
    -fno-sanitize-recover=undefined $INC $SRC "$HERE/mp3dec_fuzz.cpp" -o "$WORK/fuzz"
  "$WORK/fuzz" -max_total_time="$SECS" -max_len=20000 -print_final_stats=1 "$WORK/seeds" 2>&1 | tail -12
else
  g++ -std=c++20 -O1 -g -fsanitize=address,undefined -fno-sanitize-recover=undefined \
    $INC $SRC "$HERE/mp3dec_fuzz.cpp" -o "$WORK/fuzz"
  "$WORK/fuzz" "$SECS" "$WORK"/seeds/*.mp3
fi
