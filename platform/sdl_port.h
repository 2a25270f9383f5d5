// What the console's SDL port adds to standard SDL 1.2.
#pragma once

#include <SDL/SDL.h>

// The descriptor of the graphics layer's framebuffer (fb0) behind the SDL
// screen, for the layer-control requests.
extern "C" int SDL_videofd;

// Puts a CPU clock level into effect: codes 10 (full), 11 (normal), 13
// (power save). Returns 0 when done, -1 otherwise.
extern "C" int SDL_SYS_JoystickKeskSys(SDL_Joystick* joystick, int code);
