#!/usr/bin/env bash
# Installs the Debian 12 packages the build, the program and the tests need,
# only when one of them is missing (apt is slow even when there is nothing to do).
set -euo pipefail
build_pkgs=(cmake g++ make pkg-config qt6-base-dev libqt6sql6-sqlite qt6-qpa-plugins
  libexiv2-dev libcurl4-openssl-dev libssl-dev libgtest-dev libgmock-dev
  libavformat-dev libavcodec-dev libavfilter-dev libavutil-dev libswscale-dev libswresample-dev
  libsdl2-dev fonts-droid-fallback fonts-liberation)
test_pkgs=(xvfb xauth xdotool imagemagick ffmpeg libimage-exiftool-perl python3 rsync
  desktop-file-utils appstream dpkg-dev file gpsbabel e2fsprogs mount)
want=("${build_pkgs[@]}")
[ "${1:-}" = "--tests" ] && want+=("${test_pkgs[@]}")
[ "${1:-}" = "--run" ] && want+=(xvfb xauth)
[ "${1:-}" = "--package" ] && want+=(dpkg-dev file)
[ "${1:-}" = "--format" ] && want=(clang-format)
missing=()
for p in "${want[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  SUDO=""; [ "$(id -u)" -ne 0 ] && SUDO="sudo"
  export DEBIAN_FRONTEND=noninteractive
  $SUDO apt-get update -q
  $SUDO apt-get install -y -q --no-install-recommends "${missing[@]}"
fi
