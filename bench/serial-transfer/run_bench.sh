#!/bin/sh
# Payload rate of a 256 KB download and upload through the simulated recorder
# at 115200 baud, against the line rate and the protocol's limit.
# Usage: run_bench.sh <build folder>
set -eu
BUILD=${1:?build folder}
. "$(dirname "$0")/../common.sh"
BENCH=$(bench_program "$BUILD" serial_transfer_bench serial-transfer)
"$BENCH" "${2:-262144}"
