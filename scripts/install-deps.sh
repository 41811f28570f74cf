#!/bin/sh
# Installs the Debian packages the build, the tests and the demo need (clang
# and its sanitizer runtimes for the sanitizer build), when any is missing: as root, or through sudo where a user has it.  A user
# without sudo is told what root runs (after which the scripts need no
# packages installed: their --no-install skips this step).
set -e
PACKAGES="build-essential cmake ninja-build pkg-config
    libgtest-dev libgmock-dev
    qt6-base-dev qt6-serialport-dev qt6-tools-dev qt6-l10n-tools qt6-tools-dev-tools
    libgl-dev
    xvfb xauth
    fonts-wqy-microhei
    espeak-ng sox libsox-fmt-mp3 lame mpg123 speex codec2 time python3 strace btrfs-progs
    desktop-file-utils
    libusb-1.0-0-dev
    clang lld libclang-rt-14-dev"

MISSING=
for package in $PACKAGES; do
    case $(dpkg-query -W -f '${db:Status-Status}' "$package" 2>/dev/null) in
        installed) ;;
        *) MISSING="$MISSING $package" ;;
    esac
done
[ -n "$MISSING" ] || exit 0

if [ "$(id -u)" = 0 ]; then
    SUDO=
elif command -v sudo >/dev/null 2>&1; then
    SUDO=sudo
else
    cat >&2 <<EOF
Installing the Debian packages the build needs takes root, and sudo is not here.
Missing:$MISSING
Have root install them (as root: sh scripts/install-deps.sh), then run the
same command again; --no-install goes on without installing packages.
EOF
    exit 1
fi
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -q
# shellcheck disable=SC2086
$SUDO apt-get install -y -q --no-install-recommends $PACKAGES
