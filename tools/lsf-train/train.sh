#!/bin/sh
# Makes the speech corpus with espeak-ng and sox and trains the split LSF
# codebooks of one coder with lsf-train.
#
#   tools/lsf-train/train.sh [MODE [OUTPUT]]
#
# MODE defaults to mrc, whose table is written to codecs/mrc/src/lsf_codebook.cpp.
# Every text in texts/ (named after its espeak-ng voice) is spoken with four
# settings of voice variant, speed and pitch, resampled to 8 kHz and kept in
# build/lsf-corpus/ (or $LSF_CORPUS_DIR).  The same espeak-ng and sox give the
# same corpus, and the same corpus gives the same table.
set -eu
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
mode=${1:-mrc}
case $mode in
    mrc) default_output=$root/codecs/mrc/src/lsf_codebook.cpp; rate=8000 ;;
    *) default_output=; rate=8000 ;;
esac
output=${2:-$default_output}
[ -n "$output" ] || { echo "no output file for mode $mode" >&2; exit 2; }
for tool in espeak-ng sox cmake; do
    command -v $tool >/dev/null || { echo "$tool is needed" >&2; exit 1; }
done

corpus=${LSF_CORPUS_DIR:-$root/build/lsf-corpus/$rate}
mkdir -p "$corpus"
list=$corpus/list.txt
: > "$list"
variants="m1 f2 m3 f4 m7 f1 m2 f3 klatt m4 f5 m5"
speeds="135 160 185 210"
pitches="30 45 60 75"
pick() { echo "$2" | tr ' ' '\n' | sed -n "$(( $1 + 1 ))p"; }
t=0
for text in "$here"/texts/*.txt; do
    voice=$(basename "$text" .txt)
    for j in 0 1 2 3; do
        variant=$(pick $(( (t + 3 * j) % 12 )) "$variants")
        speed=$(pick $j "$speeds")
        pitch=$(pick $(( (t + j) % 4 )) "$pitches")
        wav=$corpus/$voice-$variant-$speed-$pitch.wav
        if [ ! -s "$wav" ]; then
            espeak-ng -v "$voice+$variant" -s "$speed" -p "$pitch" -f "$text" -w "$corpus/speech.tmp.wav"
            # No dither (sox dithers with a fresh seed each run) and a little
            # headroom so the resampler does not clip.
            sox -D "$corpus/speech.tmp.wav" -c 1 -b 16 "$wav" vol 0.9 rate "$rate"
            rm -f "$corpus/speech.tmp.wav"
        fi
        echo "$wav" >> "$list"
    done
    t=$((t + 1))
done
cd "$root"
cmake --preset release >/dev/null
cmake --build --preset release --target lsf-train -j3 >/dev/null
"$root/build/release/bin/lsf-train" --mode "$mode" --output "$output" "@$list"
