#!/bin/sh
# Installs what the build needs, builds everything and runs every test.
#   scripts/run-tests.sh [preset] [-j N] [--no-install]   preset: debug (default), release, asan or tsan
# Build and test jobs: N, else $CMAKE_BUILD_PARALLEL_LEVEL, else one per core.
set -e
cd "$(dirname "$0")/.."
. scripts/options.sh
PRESET=debug
while [ $# -gt 0 ]; do
    if take_option "$@"; then shift "$TAKEN"; else PRESET=$1; shift; fi
done
install_packages
cmake --preset "$PRESET"
cmake --build --preset "$PRESET"
# Tests use their own temporary HOME and XDG folders and the offscreen
# platform, so they never touch the user's settings or need a display.
export QT_QPA_PLATFORM=offscreen
ctest --preset "$PRESET" -j "$CMAKE_BUILD_PARALLEL_LEVEL" --timeout 600
