// Recording doubles of everything the shell calls below itself, and a
// clock the tests move by hand.
#pragma once

#include <SDL/SDL.h>

#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace doubles {

// SDL_GetTicks of the whole test program.
extern Uint32 ticks;

// What the engine and the resume record were asked, in order: "play a.avi",
// "exit", "seek 10 0", "vol 1", "reset", "save".
extern std::string engine;
// What was drawn or switched: "menu", "hide", "move 0 7", "progress 13 55 50",
// "small 1:15", "large 2:31", "volume 5", "fb0", "fb1", "browser", "repeat 4",
// "sub".
extern std::string screen;

// Folders the listing knows: real path -> names (a trailing '/' makes a folder).
extern std::map<std::string, std::vector<std::string>> folders;
// Movies that fail to open (by the path passed to init_media_play).
extern std::set<std::string> failing;
// Runs inside init_media_play, after it was logged.
extern std::function<void()> on_play;
// Paths init_media_play was called with, and the shell's state at that time.
struct PlaySnapshot {
  std::string path, folder;
  int cursor, first_row, end_row, level, count;
  int command, viewmode, use_menu, file_select, cpuclock;
};
extern std::vector<PlaySnapshot> plays;

// The playback threads: started by a successful init_media_play, they end
// (one EVENT_QUIT_PLAY) once quit_event is set and pause_flag is clear.
extern bool playing;
void engine_step();

void reset();

}  // namespace doubles
