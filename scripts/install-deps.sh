#!/bin/sh
# Installs the Debian packages the build, the tests and the demo need.
set -e
if [ "$(id -u)" != 0 ]; then SUDO=sudo; else SUDO=; fi
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -q
$SUDO apt-get install -y -q --no-install-recommends \
    build-essential cmake ninja-build pkg-config \
    libgtest-dev libgmock-dev \
    qt6-base-dev qt6-serialport-dev qt6-tools-dev qt6-l10n-tools qt6-tools-dev-tools \
    libgl-dev \
    xvfb xauth \
    fonts-wqy-microhei \
    espeak-ng sox libsox-fmt-mp3 lame mpg123 speex codec2 time python3 strace \
    desktop-file-utils \
    libusb-1.0-0-dev
