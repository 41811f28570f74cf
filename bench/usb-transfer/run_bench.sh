#!/bin/sh
# Payload rate of a 20 MB download to the simulated USB recorder and of its
# upload back, through the driver on the kernel model, in MB/s both ways.
# Usage: run_bench.sh <build folder> [bytes]
set -eu
BUILD=${1:?build folder}
. "$(dirname "$0")/../common.sh"
BENCH=$(bench_program "$BUILD" usb_transfer_bench usb-transfer)
"$BENCH" "${2:-20000000}"
