#!/bin/sh
# Builds the Release configuration and runs every benchmark in one run: each
# speed benchmark prints its figures as ratios against a reference program
# run beside it, and the memory benchmark, last, the peak resident size of
# every coder program and front-end on a one-minute and a one-hour input.
#   sh bench/run.sh [--no-install]
set -e
cd "$(dirname "$0")/.."
if [ "$1" = "--no-install" ]; then shift; else sh scripts/install-deps.sh; fi
cmake --preset release >/dev/null
cmake --build --preset release -j "$(nproc 2>/dev/null || echo 2)"
BUILD=$PWD/build/release
for script in bench/*/run_bench.sh; do
    [ -f "$script" ] || continue
    [ "$script" = bench/memory/run_bench.sh ] && continue
    echo "== $(basename "$(dirname "$script")")"
    sh "$script" "$BUILD" || echo "(failed: $script)"
done
echo "== memory"
sh bench/memory/run_bench.sh "$BUILD" || echo "(failed: bench/memory/run_bench.sh)"
