// The player's own SDL events, at and above SDL_USEREVENT. The playback
// threads, the browser and the shell push them; the event loop handles them.
#pragma once

#include <SDL/SDL.h>

enum {
  EVENT_PLAY_FILE = 24,
  EVENT_QUIT_PLAY = 25,
  EVENT_SUB_CHANGE = 26,
  EVENT_FILE_OPEN = 27,
  EVENT_RESUME_OPEN = 28,
};
static_assert(int(EVENT_PLAY_FILE) == int(SDL_USEREVENT), "the player's events start at SDL_USEREVENT");
