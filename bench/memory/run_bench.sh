#!/bin/sh
# Peak resident size (GNU time's %M, the program and the children it waits
# for) of every coder program and front-end on a one-minute and a one-hour
# input: a coder that streams needs the same memory for both.  Each row
# prints both peaks, their ratio and "grows" where the hour needs more than
# a mebibyte over the minute.  The inputs are espeak-ng
# speech, 8000 Hz mono WAV, the hour being the minute repeated, and for the
# MP3 path a 22050 Hz mono MP3 of the same minute, repeated by concatenation.
# Usage: run_bench.sh <build folder>
# Needs espeak-ng, sox, lame and GNU time (/usr/bin/time); about 800 MB of
# scratch space.
set -eu
BUILD=$(cd "${1:?build folder}" && pwd)
. "$(dirname "$0")/../common.sh"
BIN=$BUILD/bin
WORK=$(mktemp -d)
trap 'rm -rf "$WORK"' EXIT
mkdir "$WORK/min" "$WORK/hour"
make_speech "$WORK/min" 60
sox "$WORK/min/speech.wav" "$WORK/hour/speech.wav" repeat 59 2>/dev/null
sox "$WORK/min/speech.wav" -r 22050 "$WORK/min/s22.wav" 2>/dev/null
# No tag frame (-t), so that copies of the file join into one stream.
lame --quiet -t -b 48 "$WORK/min/s22.wav" "$WORK/min/speech.mp3"
i=0
while [ $i -lt 60 ]; do cat "$WORK/min/speech.mp3"; i=$((i + 1)); done >"$WORK/hour/speech.mp3"

# measure NAME COMMAND...: the peak of COMMAND run in the minute's folder and
# in the hour's, one table row.  The command names its files relative to the
# folder.
measure() {
    _name=$1
    shift
    _min=$(cd "$WORK/min" && peak_rss_kb "$@")
    _hour=$(cd "$WORK/hour" && peak_rss_kb "$@")
    awk -v n="$_name" -v a="${_min:-0}" -v b="${_hour:-0}" 'BEGIN {
      if (a == 0 || b == 0) printf "%-44s %10s %10s  (a run failed)\n", n, a == 0 ? "-" : a, b == 0 ? "-" : b;
      else printf "%-44s %10d %10d %8.2f%s\n", n, a, b, b / a, (b - a > 1024 ? "  grows" : "") }'
}

printf "%-44s %10s %10s %8s\n" "peak resident size, KiB" "1 minute" "1 hour" "ratio"
measure "vl48e (4.8 kbit/s encoder)" "$BIN/vl48e" speech.wav out.48 1 0 0
measure "vl48d (4.8 kbit/s decoder, WAV)" "$BIN/vl48d" out.48 out48.wav 1
measure "vl32e (32 kbit/s encoder)" "$BIN/vl32e" speech.wav out.32 1
measure "vl32d (32 kbit/s decoder, WAV)" "$BIN/vl32d" out.32 out32.wav 1
measure "vl128e (12.8 kbit/s encoder)" "$BIN/vl128e" speech.wav out.128 1 0
measure "vl128d (12.8 kbit/s decoder, WAV)" "$BIN/vl128d" out.128 out128.wav 1
measure "vlscu 4 (front-end with vl48e)" "$BIN/vlscu" speech.wav fe.48 4 1 0 0
measure "vlsdu 4 (front-end with vl48d)" "$BIN/vlsdu" fe.48 fe48.wav 4 1
measure "vlscu 1 (front-end with vl32e)" "$BIN/vlscu" speech.wav fe.32 1 1 0 0
measure "vlsdu 1 (front-end with vl32d)" "$BIN/vlsdu" fe.32 fe32.wav 1 1
measure "vlscu 0 (front-end with vl128e)" "$BIN/vlscu" speech.wav fe.128 0 1 0 0
measure "vlsdu 0 (front-end with vl128d)" "$BIN/vlsdu" fe.128 fe128.wav 0 1
measure "vllrce 1 (1200 bit/s encoder)" "$BIN/vllrce" speech.wav out.12 1
measure "vllrce 0 (2000 bit/s encoder)" "$BIN/vllrce" speech.wav out.20 0
measure "vllrcd 1 (1200 bit/s decoder, WAV)" "$BIN/vllrcd" out.12 out12.wav 1 1
measure "vllrcd 0 (2000 bit/s decoder, WAV)" "$BIN/vllrcd" out.20 out20.wav 0 1
measure "vlscu 2 (front-end with vllrce 1200)" "$BIN/vlscu" speech.wav fe.12 2 1 0 0
measure "vlsdu 2 (front-end with vllrcd 1200)" "$BIN/vlsdu" fe.12 fe12.wav 2 1
measure "vlscu 3 (front-end with vllrce 2000)" "$BIN/vlscu" speech.wav fe.20 3 1 0 0
measure "vlsdu 3 (front-end with vllrcd 2000)" "$BIN/vlsdu" fe.20 fe20.wav 3 1
for series in 1 2; do
    measure "vlmrce$series 6 (multi-rate encoder)" "$BIN/vlmrce$series" speech.wav out$series.mrc 6
    measure "vlmrcd$series 6 (multi-rate decoder, WAV)" "$BIN/vlmrcd$series" out$series.mrc mrc$series.wav 6 1
done
for d in min hour; do cp "$WORK/$d/speech.mp3" "$WORK/$d/VLTRTEMP.TM1"; done
measure "decode (MP3 to WAV working file)" "$BIN/decode"
measure "resample (working file to 8 kHz)" "$BIN/resample"
for d in min hour; do rm -f "$WORK/$d/VLTRTEMP.TM"*; done
measure "Vltrmp3u (MP3 to Stream32, three programs)" "$BIN/Vltrmp3u" speech.mp3 mp3.32
