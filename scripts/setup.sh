#!/bin/sh
# Installs every Debian package that building, running and testing Olvane needs.
# Safe to run again: apt-get skips what is already installed.
set -e
PACKAGES="build-essential cmake pkg-config git
protobuf-compiler libprotobuf-dev
libssl-dev openssl
libgtest-dev libgmock-dev
libsdl2-dev libsdl2-ttf-dev
portaudio19-dev
pulseaudio
pulseaudio-utils
libasound2-plugins
libopenh264-dev libyuv-dev
libpng-dev zlib1g-dev
libtinyxml2-dev libabsl-dev
fonts-wqy-microhei
clang libclang-rt-14-dev
ffmpeg
libedit-dev
ninja-build
xvfb"

SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi

missing=""
for p in $PACKAGES; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing="$missing $p"
  fi
done

if [ -n "$missing" ]; then
  export DEBIAN_FRONTEND=noninteractive
  log=$(mktemp)
  # Quiet on success; the whole apt log is shown when something fails.
  # shellcheck disable=SC2086
  if ! { $SUDO apt-get update -qq && \
         $SUDO apt-get install -y -qq --no-install-recommends $missing; } >"$log" 2>&1; then
    cat "$log" >&2
    rm -f "$log"
    echo "setup: installing packages failed:$missing" >&2
    exit 1
  fi
  rm -f "$log"
fi
