#!/bin/sh
# Remakes the committed reference vectors: short lame-made MP3 files and the
# PCM that mpg123 decodes from them (no gapless trimming).  Run in this folder;
# needs espeak-ng, sox, lame and mpg123.  The vectors test checks the decoder
# against the committed files, so remaking them is only needed to add cases.
set -e
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
espeak-ng -w "$tmp/speech.wav" 'Recording number seven. The quick brown fox jumps over the lazy dog.'

# source NAME RATE CHANNELS SECONDS: speech with clicks (so that the encoder
# also writes short blocks); the right channel is a delayed, filtered copy.
source() {
    sox "$tmp/speech.wav" -r "$2" "$tmp/m.wav" trim 0.25 "$4"
    sox -n -r "$2" -c 1 "$tmp/c.wav" synth 0.004 noise vol 0.8 pad 0 0.15 repeat 6
    sox -m "$tmp/m.wav" "$tmp/c.wav" "$tmp/x.wav" trim 0 "$4"
    if [ "$3" = 1 ]; then
        cp "$tmp/x.wav" "$tmp/$1.wav"
    else
        sox "$tmp/x.wav" "$tmp/r.wav" lowpass 1500 delay 0.013
        sox -M "$tmp/x.wav" "$tmp/r.wav" "$tmp/$1.wav" trim 0 "$4"
    fi
}

# vector NAME RATE CHANNELS SECONDS LAME-OPTIONS...
vector() {
    name=$1 rate=$2 ch=$3 secs=$4
    shift 4
    source "$name" "$rate" "$ch" "$secs"
    lame --quiet "$@" "$tmp/$name.wav" "$name.mp3"
    mpg123 -q --no-gapless -w "$name.wav" "$name.mp3"
}

vector mpeg1_44k_joint_crc_tag 44100 2 0.6 --resample 44.1 -p -b 128
vector mpeg1_48k_stereo 48000 2 0.4 -t --resample 48 -m s -b 160
vector mpeg1_32k_mono 32000 1 0.6 -t --resample 32 -m m -b 64
vector mpeg2_22k_joint 22050 2 0.8 -t --resample 22.05 -b 48
vector mpeg2_16k_mono_crc 16000 1 0.8 -t --resample 16 -m m -p -b 24
vector mpeg25_12k_ms_tag 12000 2 1.0 --resample 12 -m f -b 32
vector mpeg25_11k_dual 11025 2 1.0 -t --resample 11.025 -m d -b 24
vector mpeg25_8k_mono 8000 1 1.0 -t --resample 8 -m m -b 16
