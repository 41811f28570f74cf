#!/bin/sh
# Times the multi-rate coder programs beside speexenc/speexdec (narrowband)
# on the same espeak-ng speech, 60 s and 20 min of it, in one run: each
# program and its peer run in turn, RUNS times each, and the medians of
# their CPU times (user + system) and the ratio are printed side by side.
#   vlmrce1 c=6 / c=1   against speexenc at 8000 / 3950 bit/s
#   vlmrce2 c=6 / c=1   against speexenc at 15000 / 5950 bit/s
#   vlmrcd1, vlmrcd2    (their c=6 streams) against speexdec of the 8000 and
#                       15000 bit/s streams
# Usage: run_bench.sh <build folder>   (a Release build gives the fair figure)
# Needs espeak-ng, sox and speex.
set -eu
BUILD=$(cd "${1:?build folder}" && pwd)
. "$(dirname "$0")/../common.sh"
for program in vlmrce1 vlmrce2 vlmrcd1 vlmrcd2; do
    [ -x "$BUILD/bin/$program" ] || { echo "$program is not built in $BUILD" >&2; exit 1; }
done
WORK=$(mktemp -d)
trap 'rm -rf "$WORK"' EXIT

# row LABEL PEER_LABEL RUNS: runs the shell functions ours and peer in turn
# RUNS times each and prints one line of the table: their median CPU times
# per run and the ratio.  Each timing covers $reps runs in a row (enough for
# ten minutes of speech), so that a short input is measurable with the 10 ms
# clock of cpu_seconds.
row() {
    : > "$WORK/ours.t"
    : > "$WORK/peer.t"
    _i=0
    while [ "$_i" -lt "$3" ]; do
        cpu_seconds repeat_command "$reps" ours | awk -v r="$reps" '{ printf "%.4f\n", $1 / r }' >> "$WORK/ours.t"
        cpu_seconds repeat_command "$reps" peer | awk -v r="$reps" '{ printf "%.4f\n", $1 / r }' >> "$WORK/peer.t"
        _i=$((_i + 1))
    done
    _o=$(median_of "$3" < "$WORK/ours.t")
    _p=$(median_of "$3" < "$WORK/peer.t")
    if [ -z "$_o" ] || [ -z "$_p" ]; then
        echo "  $1: a timed run failed"
        return
    fi
    awk -v l="$1" -v pl="$2" -v o="$_o" -v p="$_p" \
        'BEGIN { printf "  %-13s %7.3f s   %-24s %7.3f s   ratio %5.2f\n", l, o, pl, p, o / p }'
}

for length in 60 1200; do
    make_speech "$WORK" "$length"
    in="$WORK/speech.wav"
    if [ "$length" -le 60 ]; then runs=5; else runs=3; fi
    reps=$(( (600 + length - 1) / length ))
    # The streams the decoders read.
    "$BUILD/bin/vlmrce1" "$in" "$WORK/s1.mrc" 6 >/dev/null 2>&1
    "$BUILD/bin/vlmrce2" "$in" "$WORK/s2.mrc" 6 >/dev/null 2>&1
    speexenc --narrowband --bitrate 8000 "$in" "$WORK/s8000.spx" 2>/dev/null
    speexenc --narrowband --bitrate 15000 "$in" "$WORK/s15000.spx" 2>/dev/null
    echo "CPU time for $length s of speech, medians of $runs runs each, ours beside the peer:"
    for series in 1 2; do
        for stages in 6 1; do
            case "$series$stages" in
                16) rate=8000 ;; 11) rate=3950 ;; 26) rate=15000 ;; 21) rate=5950 ;;
            esac
            ours() { "$BUILD/bin/vlmrce$series" "$in" "$WORK/o.mrc" "$stages"; }
            peer() { speexenc --narrowband --bitrate "$rate" "$in" "$WORK/o.spx"; }
            row "vlmrce$series c=$stages" "speexenc nb $rate bit/s" "$runs"
        done
    done
    for series in 1 2; do
        if [ "$series" = 1 ]; then rate=8000; else rate=15000; fi
        ours() { "$BUILD/bin/vlmrcd$series" "$WORK/s$series.mrc" "$WORK/o.wav" 6 1; }
        peer() { speexdec "$WORK/s$rate.spx" "$WORK/o.wav"; }
        row "vlmrcd$series c=6" "speexdec ($rate bit/s)" "$runs"
    done
done
