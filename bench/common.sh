# Shared by the benchmark scripts; source it, do not run it.

# bench_program BUILD NAME FOLDER: prints the path of a benchmark program,
# in bin/ or else in its own folder of the build.
bench_program() {
    if [ -x "$1/bin/$2" ]; then echo "$1/bin/$2"; else echo "$1/bench/$3/$2"; fi
}

# make_bench_source WORK: writes WORK/in.mp3, three minutes of 128 kbit/s
# stereo: espeak-ng speech over plucked notes and pink noise.  Its working
# files stay in WORK.  Needs espeak-ng, sox and lame.
make_bench_source() {
    espeak-ng -w "$1/speech.wav" "This is the benchmark source, read aloud by a speech synthesiser, with music behind it." 2>/dev/null
    sox -n -r 44100 -c 2 "$1/music.wav" synth 180 pluck C3 pluck E4 pinknoise vol 0.3 2>/dev/null
    sox "$1/speech.wav" -r 44100 -c 2 "$1/sp.wav" repeat 40 trim 0 180 2>/dev/null
    sox -m "$1/music.wav" "$1/sp.wav" "$1/src.wav" 2>/dev/null
    lame --quiet -b 128 "$1/src.wav" "$1/in.mp3"
}

# cpu_seconds COMMAND...: runs the command once (its output discarded) and
# prints the user + system CPU seconds it took, its child processes
# included.  Prints nothing when it fails.
cpu_seconds() {
    ( "$@" >/dev/null 2>&1 || exit 1; times ) | awk 'NR == 2 {
        split($1, u, "m"); split($2, s, "m"); sub("s", "", u[2]); sub("s", "", s[2]);
        printf "%.3f\n", u[1] * 60 + u[2] + s[1] * 60 + s[2] }'
}

# median_of RUNS: prints the median of the RUNS numbers on standard input, one
# a line; nothing when there are fewer (a run failed).
median_of() {
    sort -n | awk -v n="$1" '{ v[NR] = $1 } END { if (NR == n) print v[int((n + 1) / 2)] }'
}

# median_cpu RUNS COMMAND...: runs the command RUNS times and prints the
# median of cpu_seconds.  Prints nothing when a run fails.
median_cpu() {
    _runs=$1
    shift
    _i=0
    while [ "$_i" -lt "$_runs" ]; do
        cpu_seconds "$@"
        _i=$((_i + 1))
    done | median_of "$_runs"
}

# make_speech WORK SECONDS: writes WORK/speech.wav, SECONDS of espeak-ng
# speech as 8000 Hz mono 16-bit WAV (one passage repeated), and
# WORK/speech.raw, the same samples without the header.  Needs espeak-ng and
# sox.
make_speech() {
    espeak-ng -v en-us -w "$1/voice.wav" "The recorder keeps speech in compressed formats of its own. \
It records speech, plays it back again and again, and keeps recordings and ordinary files. On the \
computer the user connects to the recorder, sees what it holds, copies recordings in both directions \
and deletes them." 2>/dev/null
    sox "$1/voice.wav" -r 8000 -c 1 -b 16 -e signed-integer "$1/once.wav" 2>/dev/null
    _len=$(soxi -D "$1/once.wav")
    _times=$(awk -v s="$2" -v l="$_len" 'BEGIN { print int(s / l) + 1 }')
    sox "$1/once.wav" "$1/speech.wav" repeat "$_times" trim 0 "$2" 2>/dev/null
    sox "$1/speech.wav" -t raw "$1/speech.raw"
}

# peak_rss_kb COMMAND...: runs the command (its output discarded) and prints
# the peak resident size in KiB of it and the child processes it waited for
# (GNU time's %M).  Prints nothing when the run fails.
peak_rss_kb() {
    _out=$(mktemp)
    if /usr/bin/time -o "$_out" -f %M "$@" >/dev/null 2>&1; then tail -n 1 "$_out"; fi
    rm -f "$_out"
}

# repeat_command COUNT COMMAND...: runs the command COUNT times in a row, its
# output discarded; fails as soon as a run fails.
repeat_command() {
    _count=$1
    shift
    _n=0
    while [ "$_n" -lt "$_count" ]; do
        "$@" >/dev/null 2>&1 || return 1
        _n=$((_n + 1))
    done
}

# median_cpu_per_run RUNS SECONDS COMMAND...: the CPU seconds of one run of a
# command that codes SECONDS of speech, as the median of RUNS timings.  Each
# timing covers enough runs in a row for ten minutes of speech, so that a
# run of a few tens of milliseconds is measurable with the 10 ms clock of
# cpu_seconds.  Prints nothing when a run fails.
median_cpu_per_run() {
    _timings=$1
    _repeat=$(( (600 + $2 - 1) / $2 ))
    shift 2
    median_cpu "$_timings" repeat_command "$_repeat" "$@" | awk -v r="$_repeat" '{ printf "%.4f\n", $1 / r }'
}
