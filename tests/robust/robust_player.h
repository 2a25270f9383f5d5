// Runs the real quellix on the host console under a watchdog, for the
// robustness tests: damaged movies, random input, a player killed while it
// writes. A hung player's threads are listed (gdb) before it is killed, and
// a sanitizer build's reports are picked out of what it printed.
#pragma once

#include <string>
#include <vector>

#include "tools/record.h"

struct PlayerSetup {
  std::string tag;         // names the scratch folder
  std::string movie;       // copied into /mnt/sd/movies and named on the command line; empty: none
  std::string input;       // KESK_INPUT script
  std::string env;         // extra environment, "NAME=value ..."
  double watchdog_s = 60;  // killed after this long
  bool record = true;      // KESK_RECORD: what it showed and played, in root/rec
  std::string settings = "[sound]\nvolume = 100\n";  // /usr/kesk/common.ini before the start
};

struct PlayerRun {
  std::string root;      // the console root; the recording is in root/rec
  int status = -1;       // exit status; 128 + signal when a signal ended it; 124 when the watchdog did
  double seconds = 0;    // wall time from start to exit
  std::string output;    // standard output and error
  std::string threads;   // the threads' stacks when the watchdog fired
  Recording rec;
};

// The folder the player starts in: its ./imgcommon/ holds a loading and a
// not-supported picture of plain colours (not_supported_rgb), so that the
// screen tells which one is shown.
const std::string& player_pictures_dir();
extern const unsigned char not_supported_rgb[3];

// Starts the player, waits for it (or the watchdog) and reads the recording.
PlayerRun run_player(const PlayerSetup& setup);

// The first line of an AddressSanitizer, LeakSanitizer, ThreadSanitizer or
// undefined-behaviour report in `output`, or empty when there is none.
std::string sanitizer_report(const std::string& output);

// The last `lines` lines of `text`, for failure messages.
std::string tail_lines(const std::string& text, int lines);

// What the player printed, as the events of the movies it played, in order:
// 'P' a movie opened, 'R' a movie refused, 'Q' EVENT_QUIT_PLAY handled,
// 'T' a movie torn down, 'S' the SDL quit event.
std::string playback_events(const std::string& output);

// Empty when every movie that opened ended once: one teardown each, one
// EVENT_QUIT_PLAY each except a last one ended by the SDL quit (the loop
// then stops at once and the shutdown tears it down), no EVENT_QUIT_PLAY
// without a movie. Otherwise what went wrong.
std::string check_one_end_per_movie(const std::string& events);
