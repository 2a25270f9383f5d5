// The application shell: the program (shell/program.cpp) over the event
// loop and the user commands (shell/event_loop.cpp), resuming and stepping
// (shell/resume.cpp), and below them start-up, settings and the state they
// share (shell/gv.cpp). The browser knows none of it: it calls the hooks the
// shell sets in `browser_shell` (browser/filelistview.h).
#pragma once

#include <SDL/SDL.h>

#include "base/events.h"
#include "browser/DirList.h"

// Screens, play states and pending commands.
enum { VIEW_PLAYER = 0, VIEW_BROWSER = 1 };
enum { PLAY_STATUS = 0, STOP_STATUS = 2 };
enum { PREV_CMD = 0, NEXT_CMD = 1, STOP_CMD = 4, OPEN_CMD = 5, EXIT_CMD = 6 };

// Start-up and settings.
extern int disp_mode;   // 0 not given, 1 lcd, 2 monitor, 3 tv
extern int g_bTVMode;   // 0 NTSC, 1 PAL
extern int leftVol;     // volume in percent
extern int cpuclock;    // clock level: 0 full, 1 normal, 2 power save
extern const int AdjustClock[3];
extern SDL_Joystick* m_pJoy;
extern SDL_Surface* g_pScreen;
extern int g_bUseMenu;  // 1 when started in the browser
extern int viewmode;
extern int g_Command;
extern char* ifile;  // owned: the movie to play next
extern int bFileSelect;
extern unsigned char g_Joystate, g_LastStick;
extern Uint32 g_DownTime;

// The event loop.
extern int vstate;
extern int done;
extern Uint32 NowTick;
extern Uint32 g_SeekTime;
extern int bSeekPrevStick, bSeekNextStick, bSeekPrevButton, bSeekNextButton;
extern int g_ProgressValue;

// The program: returns -1 when the display-mode words are rejected, 1
// after a normal shutdown.
int quellix_main(int argc, char** argv);

int SetMode(int argc, char** argv);
void init_SDL_engine();
void InitApp();
int init_etc_setting();
void close_etc_setting();
// Stores the volume and the clock level for the next start.
void write_settings();
void ExitApp();
// Brings cpuclock into 0..2 (below 0 becomes 2, above 2 becomes 0), stores
// it back and returns it.
int CheckClockLevel();
// Puts the current clock level into effect through the SDL port.
void SetClockLevel();
// A movie chosen in the browser (or resumed): `path` (heap, now ifile) is
// played next, at the chosen clock level. The browser's play hook.
void OnBrowserPlay(char* path, SDL_Event* user_event);

// Points the control panel's sources at the player's state (shell/panel.cpp,
// part of the program, not of the shell's library).
void set_panel_sources();

void event_loop();
// One event, and the idle work of a pass without one.
void OnEvent(SDL_Event* event, SDL_Event* user_event);
void OnIdle(SDL_Event* user_event);

void OnPlay();
void OnQuitPlay(SDL_Event* event);
void FileEvnetLoop(SDL_Event* event, SDL_Event* user_event);
void OnJoystickDown(int button, SDL_Event* user_event);
void OnJoystickUp(int button, SDL_Event* user_event);
void OnKeyDown(int key, SDL_Event* user_event);
void OnToolBarEvent(SDL_Event* user_event);
void OnToolBar_Play(SDL_Event* user_event);
void OnToolBar_Pause();
void OnToolBar_Stop();
void OnToolBar_Open();
void OnExitClick();
void OnPrevSeek();
void OnNextSeek();
void OnRelativeSeek(float seconds);
void OnAbsoluteSeek(float percent);
int GetPause();
void SetPause(int value);
void ShowLoading();
void ShowNotSupported();
