#!/bin/sh
# Installs what the build needs, builds everything and runs every test.
#   scripts/run-tests.sh [preset]      preset: debug (default), release, asan or tsan
set -e
cd "$(dirname "$0")/.."
PRESET=${1:-debug}
if [ -z "$TETHRA_SKIP_INSTALL" ]; then
    sh scripts/install-deps.sh
fi
JOBS=$(nproc 2>/dev/null || echo 2)
cmake --preset "$PRESET"
cmake --build --preset "$PRESET" -j "$JOBS"
# Tests use their own temporary HOME and XDG folders and the offscreen
# platform, so they never touch the user's settings or need a display.
export QT_QPA_PLATFORM=offscreen
ctest --preset "$PRESET" -j "$JOBS" --timeout 600
