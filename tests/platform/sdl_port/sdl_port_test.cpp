/*
 * Tests the host port of SDL without a display, under the dummy video driver: whatever mode the
 * player asks for, it gets the console's 320 x 240 RGB 565 screen, and initialising SDL starts no
 * thread and no joystick subsystem. SetUp unsets KESK_INPUT so no input script adds a thread, and
 * TearDown quits SDL after every test.
 */
#include <dirent.h>
#include <gtest/gtest.h>
#include <stdlib.h>

#include "platform/host/screen.h"
#include "platform/sdl_port.h"

namespace {

// Counts entries under /proc/self/task, one per thread; a folder that cannot be opened counts as
// 0.
int thread_count() {
  int n = 0;
  if (DIR* d = opendir("/proc/self/task")) {
    while (dirent* e = readdir(d))
      if (e->d_name[0] != '.') ++n;
    closedir(d);
  }
  return n;
}

struct SdlPort : testing::Test {
  void SetUp() override {
    setenv("SDL_VIDEODRIVER", "dummy", 1);
    unsetenv("KESK_INPUT");
  }
  void TearDown() override { SDL_Quit(); }
};

TEST_F(SdlPort, ThePlayersScreenIsAlways320x240Rgb565) {
  ASSERT_EQ(SDL_Init(SDL_INIT_VIDEO), 0);
  struct Case {
    int w, h, bpp;
    Uint32 flags;
  } cases[] = {{320, 240, 0, SDL_FULLSCREEN}, {640, 480, 8, 0}, {320, 240, 32, SDL_SWSURFACE}};
  for (const Case& c : cases) {
    SDL_Surface* screen = SDL_SetVideoMode(c.w, c.h, c.bpp, c.flags);
    ASSERT_NE(screen, nullptr) << SDL_GetError();
    EXPECT_EQ(screen->w, 320);
    EXPECT_EQ(screen->h, 240);
    EXPECT_EQ(screen->format->BitsPerPixel, 16);
    EXPECT_EQ(screen->format->Rmask, 0xF800u);
    EXPECT_EQ(screen->format->Gmask, 0x07E0u);
    EXPECT_EQ(screen->format->Bmask, 0x001Fu);
    EXPECT_EQ(host_screen(), screen);
    EXPECT_EQ(host_window(), nullptr);  // headless
    // The fb0 descriptor stays open across repeated SetVideoMode calls and becomes -1 after
    // SDL_Quit.
    EXPECT_GE(SDL_videofd, 0) << "the graphics layer's fb0 is not open";
  }
  SDL_Quit();
  EXPECT_EQ(host_screen(), nullptr);
  EXPECT_EQ(SDL_videofd, -1);
}

TEST_F(SdlPort, NoThreadPollsAndNoDeviceOfThePcIsProbed) {
  int before = thread_count();
  // Asking for the timer, the joystick and the event thread must still add no thread.
  ASSERT_EQ(SDL_Init(SDL_INIT_TIMER | SDL_INIT_VIDEO | SDL_INIT_JOYSTICK | SDL_INIT_EVENTTHREAD), 0);
  ASSERT_NE(SDL_SetVideoMode(320, 240, 0, SDL_FULLSCREEN), nullptr);
  EXPECT_EQ(thread_count(), before);
  EXPECT_EQ(SDL_WasInit(SDL_INIT_JOYSTICK), 0u) << "SDL would open the PC's input devices";
  // Events still flow, pumped by the poll itself.
  SDL_Event pushed = {};
  pushed.type = SDL_USEREVENT;
  ASSERT_EQ(SDL_PushEvent(&pushed), 0);
  SDL_Event got;
  ASSERT_EQ(SDL_PollEvent(&got), 1);
  EXPECT_EQ(got.type, SDL_USEREVENT);
  // Ticks run without the timer thread.
  Uint32 t0 = SDL_GetTicks();
  SDL_Delay(20);
  EXPECT_GE(SDL_GetTicks() - t0, 20u);
}

}  // namespace
