// The PC window that shows the host console, as a console emulator's
// does: 1 to 4 times the display area with sharp pixels (KESK_SCALE, F9),
// full screen (F11), screenshots (F12), and a title naming what plays and
// the console clock.
//
// The keys are taken before the player sees them (it sees every key the
// stick and buttons do not use), and their work is done on the thread that
// pumps SDL's events, as SDL wants: the compositor thread only draws.
// Everything that touches the window holds the display controller's
// screen_mutex.
#pragma once

#include <SDL/SDL.h>
#include <stdint.h>

#include <string>

enum {
  HOST_WINDOW_KEY_SCALE = SDLK_F9,
  HOST_WINDOW_KEY_FULL_SCREEN = SDLK_F11,
  HOST_WINDOW_KEY_SCREENSHOT = SDLK_F12,
};

using HostSetVideoMode = SDL_Surface* (*)(int width, int height, int bpp, Uint32 flags);

// Opens the window through SDL's own SDL_SetVideoMode (`real`), sized for
// the display area of the output the console shows: KESK_SCALE times it
// (1 to 4), or 3 times as long as that fits on the PC's screen. Null when
// SDL could not.
SDL_Surface* host_window_open(HostSetVideoMode real);
// Forgets the window (SDL_Quit frees it); the next one starts from
// KESK_SCALE again.
void host_window_close();

// A window key pressed or released: true when `key` is one (it is then
// not the player's), the work left for host_window_service().
bool host_window_key(SDLKey key, bool down);

// Shows a composed picture of width x height RGB24, visible since `ms` on
// the console clock, and keeps it for redrawing and screenshots. A picture
// of another size than the window is made for asks for a new size. Call
// with screen_mutex held.
void host_window_show_locked(const uint8_t* rgb, int width, int height, uint32_t ms);

// On the thread that pumps SDL's events: carries out what the keys and a
// new display area asked for, and brings the title up to date.
void host_window_service();

// The scale of the window (when not on full screen) and whether it is.
int host_window_scale();
bool host_window_full_screen();

// Saves the console's picture at its own size and the window as it looks
// to "kesk-YYYYMMDD-HHMMSS.png" and "kesk-YYYYMMDD-HHMMSS-window.png" in
// KESK_SCREENSHOTS (default: the working directory), never over a file
// that is there; prints where they went. Returns the console picture's
// path, empty when there was nothing to save or it could not be written.
std::string host_window_screenshot();

// The title: "<file name> - Kesk - <m:ss.t>" while the player has a file
// open for reading (host_played_file), else "Kesk - <m:ss.t>".
std::string host_window_title(const std::string& played, uint32_t console_ms);
