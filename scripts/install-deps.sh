#!/bin/sh
# Installs every Debian package Kavrello needs to build, test and judge its images.
# Idempotent: quiet and quick when everything is already present.
set -eu

PACKAGES="
  cmake ninja-build g++ pkg-config
  libgtest-dev libgmock-dev libbenchmark-dev
  libicu-dev libcli11-dev libudev-dev
  qt6-base-dev libgl-dev xvfb xauth fonts-dejavu-core desktop-file-utils
  xorriso genisoimage libcdio-utils p7zip-full udftools qemu-system-x86 time
  cdrskin growisofs wodim dvd+rw-tools
  clang libclang-rt-14-dev
  ffmpeg dvdauthor lsdvd
"

missing=""
for p in $PACKAGES; do
    if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
        missing="$missing $p"
    fi
done

[ -z "$missing" ] && exit 0

SUDO=""
[ "$(id -u)" -ne 0 ] && SUDO="sudo"
echo "Installing:$missing" >&2
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -qq >/dev/null
# shellcheck disable=SC2086
$SUDO apt-get install -y -qq --no-install-recommends $missing >/dev/null
