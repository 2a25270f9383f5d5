// The player's own SDL events, at and above SDL_USEREVENT.
#pragma once

enum {
  EVENT_PLAY_FILE = 24,
  EVENT_QUIT_PLAY = 25,
  EVENT_SUB_CHANGE = 26,
  EVENT_FILE_OPEN = 27,
  EVENT_RESUME_OPEN = 28,
};
