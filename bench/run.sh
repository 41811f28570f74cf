#!/bin/sh
# Builds the Release configuration and runs every benchmark; each prints its
# figures as ratios against a reference run beside it.
#   sh bench/run.sh [--no-install]
set -e
cd "$(dirname "$0")/.."
if [ "$1" = "--no-install" ]; then shift; else sh scripts/install-deps.sh; fi
cmake --preset release >/dev/null
cmake --build --preset release -j "$(nproc 2>/dev/null || echo 2)"
BUILD=$PWD/build/release
for script in bench/*/run_bench.sh; do
    [ -f "$script" ] || continue
    echo "== $(basename "$(dirname "$script")")"
    sh "$script" "$BUILD" || echo "(failed: $script)"
done
if [ -x "$BUILD/bin/celp48_bench" ]; then
    echo "== celp48"
    "$BUILD/bin/celp48_bench" || echo "(failed: celp48_bench)"
fi
