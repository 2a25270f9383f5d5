#!/usr/bin/env bash
# Installs, from Debian's packages, whatever the build, the tests and the
# player need and this machine lacks. Used by ./run.sh and ./test.sh;
# further packages a tool needs are named as arguments.
set -euo pipefail

packages=(
  build-essential cmake pkg-config git ccache
  libsdl1.2-dev libsdl-image1.2-dev libmad0-dev libvorbisidec-dev
  libmjpegtools-dev zlib1g-dev libgsm1-dev libiniparser-dev
  libavcodec-dev libavutil-dev libswscale-dev
  libgtest-dev libgmock-dev
  ffmpeg sox gettext strace xvfb
  # The window's keys, pressed on a virtual X server by the tests.
  xdotool
  python3-dev
  clang libclang-rt-14-dev
  # The drawing's fonts: the generators of assets/ and the glyph library's
  # stand-in read them with FreeType.
  libfreetype-dev xfonts-baekmuk xfonts-wqy xfonts-75dpi
  # The shell's pictures: written as PNG, with text from DejaVu Sans.
  libpng-dev fonts-dejavu-core
  # Guessing the character set of subtitle files.
  libuchardet-dev
  # bench/console_budget counts the player's instructions with callgrind.
  valgrind
)
packages+=("$@")

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

echo "Installing: ${missing[*]}"
sudo=""
[ "$(id -u)" -eq 0 ] || sudo="sudo"
export DEBIAN_FRONTEND=noninteractive
$sudo apt-get update -qq
$sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
