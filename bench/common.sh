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

# median_cpu RUNS COMMAND...: runs the command RUNS times (its output
# discarded) and prints the median of the user + system CPU seconds it took,
# its child processes included.  Prints nothing when a run fails.
median_cpu() {
    _runs=$1
    shift
    _i=0
    while [ "$_i" -lt "$_runs" ]; do
        ( "$@" >/dev/null 2>&1 || exit 1; times ) | awk 'NR == 2 {
            split($1, u, "m"); split($2, s, "m"); sub("s", "", u[2]); sub("s", "", s[2]);
            printf "%.3f\n", u[1] * 60 + u[2] + s[1] * 60 + s[2] }'
        _i=$((_i + 1))
    done | sort -n | awk -v n="$_runs" '{ v[NR] = $1 } END { if (NR == n) print v[int((n + 1) / 2)] }'
}
