#!/usr/bin/env bash
# Installs what is missing, builds into build/ and plays the sample movie on
# the host console (with --browse: opens the file browser on a console root
# holding it): in a window where there is a display, otherwise headless with
# a recording.
set -euo pipefail
cd "$(dirname "$0")"
if [ "${1:-}" = "--help" ] || [ "${1:-}" = "-h" ]; then
  cat <<'HELP'
./run.sh: builds the player and plays the sample movie on the host console.
./run.sh --browse: starts it as the console's launcher does, without a movie:
the file browser over the SD card, the internal memory and external storage
of a console root that holds the sample movie and a few folders.
In the window the keyboard stands in for the console's stick and buttons:
  arrow keys            stick up, left, down, right (buttons 0, 2, 4, 6)
  keypad 7, 1, 3, 9     stick diagonals (buttons 1, 3, 5, 7)
  Escape / F10          start / select: leave the player (buttons 8, 9)
  Page Up / Page Down   previous / next movie (buttons 10, 11)
  Home                  button 12
  Return                open, play, the panel's selected icon (button 13)
  Backspace             parent folder, stop, browser (button 14)
  Tab                   control panel; clock level in the browser (button 15)
  = or keypad +         volume up (button 16)
  - or keypad -         volume down (button 17)
  Space                 pause and resume (button 18)
Other keys stay keys: b leaves, m the panel, j/l seek, 0/9 next/previous,
x/z volume, u the panel's icon; i/k/j/u move and open in the browser.
The window's own keys, which the player never sees:
  F9                    the next scale: 1, 2, 3, 4 times the console, then 1
  F11                   full screen and back
  F12                   screenshot: the console's picture and the window as
                        PNG files named with the time (where: printed)
KESK_SCALE=1..4 sizes the window (default 3 where it fits), KESK_SCREENSHOTS
names the screenshots' folder (default build/); the title shows the movie
and the console clock.
Without a display (or with KESK_RECORD set, unless KESK_WINDOW=1) the player
runs headless and records into build/recording; it leaves after 30 s unless
KESK_INPUT says. Then the recording's contact sheet (its pictures over its
sound) is written beside it, build/recording-sheet.png.
The sample plays on the LCD. The player started with its display-mode words
(build/quellix lcd NTSC, monitor PAL, tv NTSC, tv PAL) shows its browser on
that output: 320 x 240, 800 x 600, 670 x 464 or 670 x 560. KESK_DISPLAY
(lcd, monitor, ntsc, pal), when set, chooses the output instead of the words.
HELP
  exit 0
fi
tools/install-deps.sh
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build -j"$(nproc)" --target quellix
movie=$(tests/media/make_media.sh "$PWD/build/media" sample.avi)
export KESK_ROOT=${KESK_ROOT:-$PWD/build/kesk-root}
mkdir -p "$KESK_ROOT/mnt/sd" "$KESK_ROOT/mnt/nand" "$KESK_ROOT/mnt/ext" "$KESK_ROOT/usr/kesk"
args=("$movie")
if [ "${1:-}" = "--browse" ]; then
  args=()
  # Something to browse: the sample in a folder of each kind of storage,
  # beside a few folders.
  mkdir -p "$KESK_ROOT/mnt/sd/Movies/Holidays" "$KESK_ROOT/mnt/sd/Music" "$KESK_ROOT/mnt/nand/Clips"
  for copy in "$KESK_ROOT/mnt/sd/Movies/Sample.avi" "$KESK_ROOT/mnt/nand/Clips/Sample.avi"; do
    [ -s "$copy" ] || cp "$movie" "$copy"
  done
fi
if [ -z "${DISPLAY:-}" ] && [ -z "${KESK_RECORD:-}" ]; then
  export KESK_RECORD=$PWD/build/recording
  rm -rf "$KESK_RECORD"
  mkdir -p "$KESK_RECORD"
  echo "No display: recording into $KESK_RECORD"
fi
# Headless, nobody can press a button: leave after 30 s (the sample lasts
# 12 s; a movie named on the command line ends the player when it ends).
if [ -n "${KESK_RECORD:-}" ] && [ -z "${KESK_INPUT:-}" ]; then
  export KESK_INPUT=$PWD/build/headless-input
  echo "30000 quit" >"$KESK_INPUT"
fi
# The player finds its pictures in the build folder (./imgcommon, ./imgmovie)
# and runs there: paths given relative to here are made whole.
for v in KESK_ROOT KESK_RECORD KESK_INPUT; do
  if [ -n "${!v:-}" ]; then export "$v=$(realpath -m "${!v}")"; fi
done
if [ -z "${KESK_RECORD:-}" ]; then
  cd build
  exec ./quellix ${args[@]+"${args[@]}"}
fi
# Headless: after playing, where the recording is and what it holds.
cmake --build build -j"$(nproc)" --target record_summary >/dev/null
status=0
(cd build && exec ./quellix ${args[@]+"${args[@]}"}) || status=$?
echo "Recording: $KESK_RECORD"
# Its contact sheet beside it: the pictures over the sound.
build/tools/record_summary --sheet "${KESK_RECORD%/}-sheet.png" "$KESK_RECORD"
# The player's normal end is 1.
[ "$status" -le 1 ] || exit "$status"
