#!/bin/sh
# Installs what the build needs, builds the serial edition and the simulated
# recorder, starts the recorder on a pseudo-terminal and opens Tethra232
# connected to it (under xvfb-run when there is no display).
#   scripts/run-demo.sh [--no-install] [-- extra options for the simulated recorder]
set -e
cd "$(dirname "$0")/.."
if [ "$1" = "--no-install" ]; then shift; else sh scripts/install-deps.sh; fi
[ "$1" = "--" ] && shift
cmake --preset release
cmake --build --preset release -j "$(nproc 2>/dev/null || echo 2)" --target Tethra232 tethra-serial-sim
BIN=build/release/bin
DEMO=$(mktemp -d /tmp/tethra-demo.XXXXXX)
trap 'kill $SIM 2>/dev/null; rm -rf "$DEMO"' EXIT INT TERM
"$BIN/tethra-serial-sim" --msg 12 --study 3 --file 4 --link "$DEMO/recorder" "$@" > "$DEMO/sim.out" &
SIM=$!
i=0
while [ ! -e "$DEMO/recorder" ] && [ $i -lt 100 ]; do sleep 0.1; i=$((i+1)); done
echo "Simulated recorder on $(head -n1 "$DEMO/sim.out" | cut -d' ' -f2) (link $DEMO/recorder)"
# A settings file of the demo's own, pointing at the simulated recorder.
export TETHRA_SETTINGS="$DEMO/Tethra.ini"
export XDG_DATA_HOME="$DEMO/data"
printf '[Tethra]\nComPort=%s\nRunonce=1\nRetryTimes=5\nRespondTime=5\n' "$DEMO/recorder" > "$TETHRA_SETTINGS"
mkdir -p "$XDG_DATA_HOME"
if [ -n "$DISPLAY" ] || [ -n "$WAYLAND_DISPLAY" ]; then
    "$BIN/Tethra232"
else
    echo "No display: running under xvfb-run (the window is not visible; screenshot with TETHRA_DEMO_SHOT=file.png)"
    xvfb-run -a -s "-screen 0 1024x768x24" "$BIN/Tethra232" ${TETHRA_DEMO_ARGS}
fi
