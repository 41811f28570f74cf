#!/bin/sh
# Installs what the build needs, builds the release and installs both
# editions (or the one named) into $HOME/.local, or /usr/local as root.
#   scripts/install.sh [serial|usb] [--prefix DIR]
set -e
cd "$(dirname "$0")/.."
EDITIONS="Rep232 RepUsb"
case $1 in
    serial) EDITIONS=Rep232; shift ;;
    usb) EDITIONS=RepUsb; shift ;;
esac
if [ -z "$TETHRA_SKIP_INSTALL" ]; then
    sh scripts/install-deps.sh
fi
cmake --preset release
cmake --build --preset release -j "$(nproc 2>/dev/null || echo 2)"
for edition in $EDITIONS; do
    "build/release/dist/$edition/setup" "$@"
done
