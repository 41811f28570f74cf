#!/bin/sh
# Payload rate of a 256 KB download and upload through the simulated recorder
# at 115200 baud, against the line rate and the protocol's limit.
# Usage: run_bench.sh <build folder>
set -eu
BUILD=${1:?build folder}
BENCH="$BUILD/bin/serial_transfer_bench"
[ -x "$BENCH" ] || BENCH="$BUILD/bench/serial-transfer/serial_transfer_bench"
"$BENCH" "${2:-262144}"
