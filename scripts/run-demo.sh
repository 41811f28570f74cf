#!/bin/sh
# Installs what the build needs, builds both editions and the simulated
# recorders, starts the serial recorder on a pseudo-terminal and opens
# Tethra232 connected to it, and opens TethraUsb with its simulated USB
# recorder attached (under xvfb-run when there is no display; the pictures
# of the windows are saved in build/release/).
#   scripts/run-demo.sh [--no-install] [-j N] [-- extra options for the simulated recorder]
# Build jobs: N, else $CMAKE_BUILD_PARALLEL_LEVEL, else one per core.
set -e
cd "$(dirname "$0")/.."
. scripts/options.sh
while take_option "$@"; do shift "$TAKEN"; done
[ "$1" != "--" ] || shift
install_packages
cmake --preset release
cmake --build --preset release --target Tethra232 tethra-serial-sim TethraUsb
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
W="$XDG_DATA_HOME/Tethra"
mkdir -p "$W/ZIP" "$W/WAV" "$W/STUDYZIP" "$W/STUDYWAV" "$W/DownFile" "$W/UpFile"
cat > "$TETHRA_SETTINGS" <<INI
[Tethra]
ComPort=$DEMO/recorder
todoZipPath=$W/ZIP/
todowavPath=$W/WAV/
STUDYZIP=$W/STUDYZIP/
STUDYWAV=$W/STUDYWAV/
DownFile=$W/DownFile/
UpFile=$W/UpFile/
RetryTimes=5
RespondTime=5
RetryConnect=1
SetDefaultExtFileName=1
UserDefineExFileName=0
Runonce=1
Sample=1
INI
head -c 32000 /dev/zero > "$W/ZIP/greeting.32"
head -c 4096 /dev/urandom > "$W/DownFile/notes.txt"
export XDG_RUNTIME_DIR="$DEMO"
# The USB edition's simulated recorder keeps its records in the demo folder.
USB_RECORDS="$DEMO/usb-recorder.txt"
if [ -n "$DISPLAY" ] || [ -n "$WAYLAND_DISPLAY" ]; then
    "$BIN/TethraUsb" --simulate="$USB_RECORDS" --connect &
    USB=$!
    "$BIN/Tethra232" --connect
    wait $USB
else
    # No display: connect under a virtual one, save a picture of each window.
    SHOT=${TETHRA_DEMO_SHOT:-$PWD/build/release/tethra232-demo.png}
    xvfb-run -a -s "-screen 0 1024x768x24" "$BIN/Tethra232" --screenshot "$SHOT"
    echo "Picture of the window: $SHOT"
    USB_SHOT=${TETHRA_DEMO_USB_SHOT:-$PWD/build/release/tethrausb-demo.png}
    xvfb-run -a -s "-screen 0 1024x768x24" "$BIN/TethraUsb" --simulate="$USB_RECORDS" --screenshot "$USB_SHOT"
    echo "Picture of the USB edition's window: $USB_SHOT"
fi
