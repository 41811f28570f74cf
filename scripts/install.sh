#!/bin/sh
# Installs what the build needs, builds what the editions install (no tests,
# no benchmarks) and installs both editions (or the one named) into
# $HOME/.local, or /usr/local as root; or removes them again.
#   scripts/install.sh [serial|usb] [--prefix DIR] [-j N] [--no-install] [--uninstall]
# The arguments come in any order; a relative DIR is taken from the current
# folder.  Build jobs: N, else $CMAKE_BUILD_PARALLEL_LEVEL, else one per core.
set -e
CALLER=$(pwd)
ROOT=$(cd "$(dirname "$0")/.." && pwd)
. "$ROOT/scripts/options.sh"
EDITIONS="Rep232 RepUsb"
UNINSTALL=
PREFIX=
while [ $# -gt 0 ]; do
    case $1 in
        serial) EDITIONS=Rep232; shift ;;
        usb) EDITIONS=RepUsb; shift ;;
        --uninstall) UNINSTALL=1; shift ;;
        --prefix) [ $# -ge 2 ] || { echo "install.sh: --prefix needs a folder" >&2; exit 2; }
                  PREFIX=$2; shift 2 ;;
        --prefix=*) PREFIX=${1#--prefix=}; shift ;;
        -h|--help) sed -n '2,7p' "$0" | sed 's/^# \{0,1\}//'; exit 0 ;;
        *) take_option "$@" || { echo "install.sh: unknown argument: $1" >&2; exit 2; }
           shift "$TAKEN" ;;
    esac
done
if [ -n "$PREFIX" ]; then
    case $PREFIX in
        /*) ;;
        *) PREFIX=$CALLER/$PREFIX ;;
    esac
    set -- --prefix "$PREFIX"
fi
cd "$ROOT"
if [ -n "$UNINSTALL" ]; then
    # Removing needs no build: the manifests in the prefix say what goes.
    for edition in $EDITIONS; do
        sh Start/setup --uninstall --edition "$edition" "$@"
    done
    exit 0
fi
install_packages
cmake --preset release
cmake --build --preset release --target tethra_dist
for edition in $EDITIONS; do
    "build/release/dist/$edition/setup" "$@"
done
