// The host SDL port and the host console's display meet here.
#pragma once

#include <SDL/SDL.h>

// The player's SDL screen (fb0): 320 x 240 RGB565, as on the console; null
// before the player set its video mode.
SDL_Surface* host_screen();

// The PC window showing the console, scaled up; null when headless.
SDL_Surface* host_window();
