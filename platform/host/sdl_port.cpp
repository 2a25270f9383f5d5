// The console's SDL port on the host: SDL 1.2 as it is, except that the
// player's screen is always the console's 320 x 240 RGB565 graphics layer.
// Headless (KESK_RECORD set without KESK_WINDOW, or no display) SDL runs
// its dummy video driver; otherwise the console is shown in a PC window
// (window.h), the player draws into a shadow screen that the compositor
// scales into the window, and the keyboard stands in for the stick and the
// buttons.
#include <dlfcn.h>
#include <fcntl.h>
#include <stdlib.h>
#include <string.h>

#include "platform/host/device.h"
#include "platform/host/input.h"
#include "platform/host/screen.h"
#include "platform/host/window.h"
#include "platform/sdl_port.h"
#include "platform/seam.h"

extern "C" {
int SDL_videofd = -1;
}

namespace {

enum { kWidth = 320, kHeight = 240 };

SDL_Surface* player_screen;  // what SDL_SetVideoMode gave the player
SDL_Surface* shadow;         // the player's screen when there is a window

bool set(const char* name) {
  const char* v = getenv(name);
  return v && *v;
}

// A recording is headless unless KESK_WINDOW asks to watch it as well.
bool headless() { return (set("KESK_RECORD") && !set("KESK_WINDOW")) || !set("DISPLAY"); }

// The compositor draws into the window while the player's thread pumps
// SDL's events (and the window's keys resize it there): Xlib must lock its
// connection, which it does only when told before its first call.
void let_xlib_lock() {
  void* xlib = dlopen("libX11.so.6", RTLD_NOW | RTLD_GLOBAL);
  if (!xlib) return;
  using InitThreads = int (*)();
  if (auto init = reinterpret_cast<InitThreads>(dlsym(xlib, "XInitThreads"))) init();
}

// Before anything else: the console clock starts with the process, and SDL
// draws into a window or nowhere, never on a framebuffer or console of the
// PC, whatever the environment asks for.
struct PortStart {
  PortStart() {
    host_console_us();
    const bool window = !headless();
    setenv("SDL_VIDEODRIVER", window ? "x11" : "dummy", 1);
    if (window) let_xlib_lock();
  }
} port_start;

template <typename Fn>
Fn real_function(const char* name) {
  return reinterpret_cast<Fn>(dlsym(RTLD_NEXT, name));
}

// The keyboard of the window as the console's stick (buttons 0 to 7) and
// buttons (8 to 18); every other key stays a key.
struct KeyButton {
  SDLKey key;
  int button;
};
const KeyButton key_buttons[] = {
    {SDLK_UP, 0},        {SDLK_KP7, 1},        {SDLK_LEFT, 2},       {SDLK_KP1, 3},
    {SDLK_DOWN, 4},      {SDLK_KP3, 5},        {SDLK_RIGHT, 6},      {SDLK_KP9, 7},
    {SDLK_ESCAPE, 8},    {SDLK_F10, 9},        {SDLK_PAGEUP, 10},    {SDLK_PAGEDOWN, 11},
    {SDLK_HOME, 12},     {SDLK_RETURN, 13},    {SDLK_BACKSPACE, 14}, {SDLK_TAB, 15},
    {SDLK_EQUALS, 16},   {SDLK_KP_PLUS, 16},   {SDLK_MINUS, 17},     {SDLK_KP_MINUS, 17},
    {SDLK_SPACE, 18},
};

int keyboard_filter(const SDL_Event* event) {
  if (event->type != SDL_KEYDOWN && event->type != SDL_KEYUP) return 1;
  if (host_window_key(event->key.keysym.sym, event->type == SDL_KEYDOWN)) return 0;
  for (const KeyButton& kb : key_buttons) {
    if (kb.key != event->key.keysym.sym) continue;
    SDL_Event button = {};
    const bool down = event->type == SDL_KEYDOWN;
    button.jbutton.type = down ? SDL_JOYBUTTONDOWN : SDL_JOYBUTTONUP;
    button.jbutton.which = 0;
    button.jbutton.button = Uint8(kb.button);
    button.jbutton.state = down ? SDL_PRESSED : SDL_RELEASED;
    SDL_PushEvent(&button);
    return 0;
  }
  return 1;
}

}  // namespace

SDL_Surface* host_screen() { return player_screen; }

// SDL's event thread and its timer thread each wake every millisecond,
// which the console's kernel stretches to a timer tick; on a PC they would
// keep a core busy. Without the event thread SDL pumps the same events when
// the player polls; ticks and delays need no timer thread (the player sets
// no SDL timers). SDL's joystick support would open the PC's input devices:
// the console's stick and buttons come from the keyboard and KESK_INPUT as
// joystick-0 events, with no joystick opened.
extern "C" int SDL_Init(Uint32 flags) {
  using Init = int (*)(Uint32);
  static const Init real = real_function<Init>("SDL_Init");
  return real(flags & ~Uint32(SDL_INIT_EVENTTHREAD | SDL_INIT_TIMER | SDL_INIT_JOYSTICK));
}

extern "C" SDL_Surface* SDL_SetVideoMode(int, int, int, Uint32 flags) {
  using SetVideoMode = SDL_Surface* (*)(int, int, int, Uint32);
  static const SetVideoMode real = real_function<SetVideoMode>("SDL_SetVideoMode");

  char driver[32] = "";
  SDL_VideoDriverName(driver, sizeof driver);
  if (strcmp(driver, "dummy") == 0) {
    // The dummy driver's own depth is 8 bits; the console's layer is 16.
    host_window_close();
    player_screen = real(kWidth, kHeight, 16, flags);
  } else {
    if (!host_window_open(real)) return nullptr;
    if (!shadow)
      shadow = SDL_CreateRGBSurface(SDL_SWSURFACE, kWidth, kHeight, 16, 0xF800, 0x07E0, 0x001F, 0);
    player_screen = shadow;
    SDL_SetEventFilter(keyboard_filter);
  }
  if (!player_screen) return nullptr;
  if (SDL_videofd < 0) SDL_videofd = kesk_open("/dev/fb0", O_RDWR);
  host_input_start();
  return player_screen;
}

extern "C" void SDL_Quit(void) {
  using Quit = void (*)(void);
  static const Quit real = real_function<Quit>("SDL_Quit");
  host_input_stop();
  SDL_SetEventFilter(nullptr);
  if (SDL_videofd >= 0) kesk_close(SDL_videofd);
  SDL_videofd = -1;
  player_screen = nullptr;
  host_window_close();
  real();
  // The shadow screen is ours, not SDL's.
  if (shadow) SDL_FreeSurface(shadow);
  shadow = nullptr;
}

// The window's keys are carried out between two looks at the event queue,
// on the thread that looks, outside SDL's own event handling.
extern "C" int SDL_PollEvent(SDL_Event* event) {
  using PollEvent = int (*)(SDL_Event*);
  static const PollEvent real = real_function<PollEvent>("SDL_PollEvent");
  const int got = real(event);
  host_window_service();
  return got;
}

// SDL's own waits in SDL_PumpEvents, out of reach: the same loop, with the
// window's turn in it.
extern "C" int SDL_WaitEvent(SDL_Event* event) {
  for (;;) {
    SDL_PumpEvents();
    host_window_service();
    const int got = SDL_PeepEvents(event, 1, event ? SDL_GETEVENT : SDL_PEEKEVENT, SDL_ALLEVENTS);
    if (got != 0) return got > 0;
    SDL_Delay(10);
  }
}
