// The host port with a display, on a virtual X server: the window three
// times the console's size, the player's 320 x 240 screen beside it, and
// the keyboard of the window as the console's stick and buttons.
#include <SDL/SDL.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>

#include <fstream>
#include <string>

#include "platform/host/screen.h"
#include "tests/support/media.h"

namespace {

struct XServer {
  std::string display;
  int pid = 0;
  XServer() {
    std::string dir = test_temp_dir("sdl_port_window");
    std::string out = test_capture("Xvfb -displayfd 3 -noreset -nolisten tcp -screen 0 1024x768x24 3>'" + dir +
                                   "/display' >/dev/null 2>&1 & echo $!; for i in $(seq 200); do [ -s '" + dir +
                                   "/display' ] && break; sleep 0.05; done");
    pid = atoi(out.c_str());
    std::ifstream(dir + "/display") >> display;
  }
  ~XServer() {
    if (pid > 0) kill(pid, SIGTERM);
  }
};

TEST(SdlPortWindow, TheKeyboardIsTheStickAndTheButtons) {
  if (test_run("command -v Xvfb >/dev/null") != 0) GTEST_SKIP() << "no Xvfb (tools/install-deps.sh installs it)";
  XServer x;
  ASSERT_FALSE(x.display.empty()) << "Xvfb did not start";
  setenv("DISPLAY", (":" + x.display).c_str(), 1);
  setenv("SDL_VIDEODRIVER", "x11", 1);
  unsetenv("KESK_INPUT");
  ASSERT_EQ(SDL_Init(SDL_INIT_VIDEO), 0) << SDL_GetError();

  SDL_Surface* screen = SDL_SetVideoMode(320, 240, 0, SDL_FULLSCREEN);
  ASSERT_NE(screen, nullptr) << SDL_GetError();
  ASSERT_NE(host_window(), nullptr);
  EXPECT_EQ(host_window()->w, 960);
  EXPECT_EQ(host_window()->h, 720);
  EXPECT_EQ(host_screen(), screen);
  EXPECT_NE(screen, host_window());
  EXPECT_EQ(screen->w, 320);
  EXPECT_EQ(screen->h, 240);
  EXPECT_EQ(screen->format->BitsPerPixel, 16);
  EXPECT_EQ(screen->format->Rmask, 0xF800u);

  SDL_EventFilter filter = SDL_GetEventFilter();
  ASSERT_NE(filter, nullptr);
  struct Case {
    SDLKey key;
    int button;  // -1: stays a key
  } cases[] = {
      {SDLK_UP, 0},       {SDLK_KP7, 1},       {SDLK_LEFT, 2},      {SDLK_KP1, 3},        {SDLK_DOWN, 4},
      {SDLK_KP3, 5},      {SDLK_RIGHT, 6},     {SDLK_KP9, 7},       {SDLK_ESCAPE, 8},     {SDLK_F10, 9},
      {SDLK_PAGEUP, 10},  {SDLK_PAGEDOWN, 11}, {SDLK_HOME, 12},     {SDLK_RETURN, 13},    {SDLK_BACKSPACE, 14},
      {SDLK_TAB, 15},     {SDLK_EQUALS, 16},   {SDLK_KP_PLUS, 16},  {SDLK_MINUS, 17},     {SDLK_KP_MINUS, 17},
      {SDLK_SPACE, 18},   {SDLK_b, -1},        {SDLK_m, -1},        {SDLK_u, -1},         {SDLK_0, -1},
      {SDLK_x, -1},       {SDLK_i, -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(SDL_GetKeyName(c.key));
    for (SDL_Event e; SDL_PollEvent(&e);) {
    }
    for (Uint8 type : {Uint8(SDL_KEYDOWN), Uint8(SDL_KEYUP)}) {
      SDL_Event key = {};
      key.key.type = type;
      key.key.keysym.sym = c.key;
      EXPECT_EQ(filter(&key), c.button < 0 ? 1 : 0);  // 0: replaced by a button
    }
    if (c.button < 0) continue;
    SDL_Event e;
    std::string seen;
    while (SDL_PollEvent(&e))
      if (e.type == SDL_JOYBUTTONDOWN || e.type == SDL_JOYBUTTONUP)
        seen += std::string(e.type == SDL_JOYBUTTONDOWN ? "down " : "up ") + std::to_string(e.jbutton.button) +
                " of " + std::to_string(e.jbutton.which) + ";";
    std::string b = std::to_string(c.button);
    EXPECT_EQ(seen, "down " + b + " of 0;up " + b + " of 0;");
  }
  SDL_Quit();
  EXPECT_EQ(host_window(), nullptr);
  EXPECT_EQ(SDL_GetEventFilter(), nullptr);
  setenv("SDL_VIDEODRIVER", "dummy", 1);
  unsetenv("DISPLAY");
}

}  // namespace
