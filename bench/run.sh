#!/bin/sh
# Builds the Release configuration and runs every benchmark in one run: each
# speed benchmark prints its figures as ratios against a reference program
# run beside it, and the memory benchmark, last, the peak resident size of
# every coder program and front-end on a one-minute and a one-hour input.
#   sh bench/run.sh [--no-install] [-j N]
# Build jobs: N, else $CMAKE_BUILD_PARALLEL_LEVEL, else one per core.
set -e
cd "$(dirname "$0")/.."
. scripts/options.sh
while [ $# -gt 0 ]; do
    take_option "$@" || { echo "run.sh: unknown argument: $1" >&2; exit 2; }
    shift "$TAKEN"
done
install_packages
cmake --preset release >/dev/null
cmake --build --preset release
BUILD=$PWD/build/release
for script in bench/*/run_bench.sh; do
    [ -f "$script" ] || continue
    [ "$script" = bench/memory/run_bench.sh ] && continue
    echo "== $(basename "$(dirname "$script")")"
    sh "$script" "$BUILD" || echo "(failed: $script)"
done
echo "== memory"
sh bench/memory/run_bench.sh "$BUILD" || echo "(failed: bench/memory/run_bench.sh)"
