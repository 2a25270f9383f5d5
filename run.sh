#!/usr/bin/env bash
# Installs what is missing, builds into build/ and plays the sample movie on
# the host console: in a window where there is a display, otherwise headless
# with a recording.
set -euo pipefail
cd "$(dirname "$0")"
tools/install-deps.sh
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build -j"$(nproc)" --target quellix
movie=$(tests/media/make_media.sh build/media sample.avi)
export KESK_ROOT=${KESK_ROOT:-$PWD/build/kesk-root}
mkdir -p "$KESK_ROOT/mnt/sd" "$KESK_ROOT/mnt/nand" "$KESK_ROOT/mnt/ext" "$KESK_ROOT/usr/kesk"
if [ -z "${DISPLAY:-}" ] && [ -z "${KESK_RECORD:-}" ]; then
  export KESK_RECORD=$PWD/build/recording
  rm -rf "$KESK_RECORD"
  mkdir -p "$KESK_RECORD"
  echo "No display: recording into $KESK_RECORD"
fi
exec build/quellix "$movie"
