// The file browser on the SDL screen: the three storage roots, then one
// folder at a time (infoDir, with the window infoView), moved through with
// the stick and the buttons; a chosen movie goes to the event loop.
#pragma once

#include <SDL/SDL.h>

// The storage roots, in the order of the root list.
extern const char* const kStorageRoots[3];  // "/mnt/sd", "/mnt/nand", "/mnt/ext"

// What the browser acts on but the shell owns; the shell points these at
// its own. Unset, the clock level reads 0 and the rest does nothing.
struct BrowserShell {
  int (*clock_level)();        // the CPU clock level, brought into 0..2 first
  void (*next_clock_level)();  // one level on (the range is mended where it is read)
  // A chosen movie: `path` (heap, now the receiver's) is what is to be
  // played; EVENT_PLAY_FILE goes out through `user_event`.
  void (*play)(char* path, SDL_Event* user_event);
  void (*give_input_to_player)();  // the playback screen takes the input
};
extern BrowserShell browser_shell;

// The browser's background and the clock-level pictures (full, normal,
// power save), from FileView_Initialize to FileView_Exitialize.
extern SDL_Surface* pImgBackGround;
extern SDL_Surface* pImgClockIcon[3];

void FileView_Initialize();
// Frees every picture of the browser.
void FileView_Exitialize();
// The whole browser: the roots or the folder's rows, the clock level's
// picture at the top left, then the whole screen updated.
void FileView_OnDraw(SDL_Surface* screen);
// Key down and button down; everything else is left alone.
void FileView_OnProc(SDL_Surface* screen, SDL_Event* event, SDL_Event* user_event);
// 0 up, 4 down, 2 and 14 the parent folder, 13 and 18 open or play, 15 the
// next clock level.
void FileView_OnJoystickDown(SDL_Surface* screen, int button, SDL_Event* user_event);
// 'i' up, 'k' down, 'j' the parent folder, 'u' open or play, 'y' leave the
// input to the playback screen.
void FileView_OnKeyDown(SDL_Surface* screen, int key, SDL_Event* user_event);
void FileView_OnJoystickUp(SDL_Surface* screen, int button, SDL_Event* user_event);
void FileView_OnKeyUp(SDL_Surface* screen, int key, SDL_Event* user_event);
void FileView_OnTimerProc(SDL_Surface* screen);

// The actions, each followed by the full redraw (but a movie chosen).
void FileView_OnCursorUp(SDL_Surface* screen);
void FileView_OnCursorDown(SDL_Surface* screen);
void FileView_OnMoveHighFolder(SDL_Surface* screen);
void FileView_OnMoveSub_Execute(SDL_Surface* screen, SDL_Event* user_event);
