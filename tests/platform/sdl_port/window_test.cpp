// The host port with a display, on a virtual X server: the window three
// times the console's size, the player's 320 x 240 screen beside it, the
// keyboard of the window as the console's stick and buttons, and the
// window's own keys (scale, full screen, screenshot).
#include <SDL/SDL.h>
#include <dirent.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <unistd.h>

#include <fstream>
#include <regex>
#include <string>
#include <vector>

#include "platform/host/screen.h"
#include "platform/host/video_layer.h"
#include "platform/host/window.h"
#include "tests/support/media.h"
#include "tests/support/xserver.h"
#include "tools/draw.h"

namespace {

TEST(SdlPortWindow, TheKeyboardIsTheStickAndTheButtons) {
  // Skipped rather than failed on a machine without the virtual X server.
  if (test_run("command -v Xvfb >/dev/null") != 0) GTEST_SKIP() << "no Xvfb (tools/install-deps.sh installs it)";
  XServer x(test_temp_dir("sdl_port_window"));
  ASSERT_FALSE(x.display.empty()) << "Xvfb did not start";
  setenv("DISPLAY", (":" + x.display).c_str(), 1);
  setenv("SDL_VIDEODRIVER", "x11", 1);
  // No input script, so the only button events are the ones the filter makes from keys.
  unsetenv("KESK_INPUT");
  ASSERT_EQ(SDL_Init(SDL_INIT_VIDEO), 0) << SDL_GetError();

  SDL_Surface* screen = SDL_SetVideoMode(320, 240, 0, SDL_FULLSCREEN);
  ASSERT_NE(screen, nullptr) << SDL_GetError();
  ASSERT_NE(host_window(), nullptr);
  // The requested 320 x 240 goes to the player's screen, a separate surface, while the window
  // itself is 960 x 720.
  EXPECT_EQ(host_window()->w, 960);
  EXPECT_EQ(host_window()->h, 720);
  EXPECT_EQ(host_screen(), screen);
  EXPECT_NE(screen, host_window());
  EXPECT_EQ(screen->w, 320);
  EXPECT_EQ(screen->h, 240);
  EXPECT_EQ(screen->format->BitsPerPixel, 16);
  EXPECT_EQ(screen->format->Rmask, 0xF800u);

  // Calling the port's filter directly feeds keys in as the X driver would.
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
    // Drains events left by the previous case so only this key's buttons are counted.
    for (SDL_Event e; SDL_PollEvent(&e);) {
    }
    for (Uint8 type : {Uint8(SDL_KEYDOWN), Uint8(SDL_KEYUP)}) {
      SDL_Event key = {};
      key.key.type = type;
      key.key.keysym.sym = c.key;
      // The filter returns 1 to pass a key on and 0 when it has queued a button in its place.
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
    // Press and release each become one event of joystick 0, in that order.
    EXPECT_EQ(seen, "down " + b + " of 0;up " + b + " of 0;");
  }
  SDL_Quit();
  EXPECT_EQ(host_window(), nullptr);
  // SDL_Quit removes both the window and the filter.
  EXPECT_EQ(SDL_GetEventFilter(), nullptr);
  // Restores the dummy driver so later tests in the process run without the X server.
  setenv("SDL_VIDEODRIVER", "dummy", 1);
  unsetenv("DISPLAY");
}

// Presses a window key through the event filter, as the X driver would,
// and lets the port carry it out.
void press(SDLKey key) {
  SDL_EventFilter filter = SDL_GetEventFilter();
  ASSERT_NE(filter, nullptr);
  for (Uint8 type : {Uint8(SDL_KEYDOWN), Uint8(SDL_KEYUP)}) {
    SDL_Event e = {};
    e.key.type = type;
    e.key.keysym.sym = key;
    // Window keys are consumed: the filter returns 0 for the press and the release alike.
    EXPECT_EQ(filter(&e), 0) << SDL_GetKeyName(key) << " must not reach the player";
  }
  // Polling lets the port act on the key and shows that no key event was passed on.
  for (SDL_Event e; SDL_PollEvent(&e);)
    EXPECT_FALSE(e.type == SDL_KEYDOWN || e.type == SDL_KEYUP) << "a window key reached the player";
}

// Sorted names let set_difference find the files a screenshot added.
std::vector<std::string> pngs_in(const std::string& dir) {
  std::vector<std::string> names;
  if (DIR* d = opendir(dir.c_str())) {
    while (dirent* e = readdir(d))
      if (std::string(e->d_name).find(".png") != std::string::npos) names.push_back(e->d_name);
    closedir(d);
  }
  std::sort(names.begin(), names.end());
  return names;
}

struct WindowSession {
  // The X server member starts before the constructor body points DISPLAY at it, and the
  // destructor body quits SDL before the server member is destroyed.
  XServer x{test_temp_dir("sdl_port_window")};
  std::string shots = test_temp_dir("sdl_port_shots");
  WindowSession() {
    setenv("DISPLAY", (":" + x.display).c_str(), 1);
    setenv("SDL_VIDEODRIVER", "x11", 1);
    // Screenshots go to a temporary folder the test can list.
    setenv("KESK_SCREENSHOTS", shots.c_str(), 1);
    unsetenv("KESK_INPUT");
  }
  ~WindowSession() {
    SDL_Quit();
    setenv("SDL_VIDEODRIVER", "dummy", 1);
    unsetenv("DISPLAY");
    unsetenv("KESK_SCALE");
    unsetenv("KESK_SCREENSHOTS");
  }
};

TEST(SdlPortWindow, KeskScaleSizesTheWindow) {
  if (test_run("command -v Xvfb >/dev/null") != 0) GTEST_SKIP() << "no Xvfb (tools/install-deps.sh installs it)";
  WindowSession session;
  ASSERT_FALSE(session.x.display.empty()) << "Xvfb did not start";
  struct Case {
    const char* scale;  // null: unset
    int width;
  } cases[] = {{nullptr, 960}, {"1", 320}, {"2", 640}, {"4", 1280}, {"0", 960}, {"5", 960}, {"2x", 960}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.scale ? c.scale : "unset");
    if (c.scale)
      setenv("KESK_SCALE", c.scale, 1);
    else
      unsetenv("KESK_SCALE");
    ASSERT_EQ(SDL_Init(SDL_INIT_VIDEO), 0) << SDL_GetError();
    ASSERT_NE(SDL_SetVideoMode(320, 240, 0, SDL_FULLSCREEN), nullptr) << SDL_GetError();
    ASSERT_NE(host_window(), nullptr);
    EXPECT_EQ(host_window()->w, c.width);
    // The height keeps the 4:3 shape, so 640 wide gives 480.
    EXPECT_EQ(host_window()->h, c.width * 3 / 4);
    SDL_Quit();
  }
}

TEST(SdlPortWindow, KeysScaleGoFullScreenAndTakeScreenshots) {
  if (test_run("command -v Xvfb >/dev/null") != 0) GTEST_SKIP() << "no Xvfb (tools/install-deps.sh installs it)";
  WindowSession session;
  ASSERT_FALSE(session.x.display.empty()) << "Xvfb did not start";
  setenv("KESK_SCALE", "2", 1);
  ASSERT_EQ(SDL_Init(SDL_INIT_VIDEO), 0) << SDL_GetError();
  SDL_Surface* screen = SDL_SetVideoMode(320, 240, 0, SDL_FULLSCREEN);
  ASSERT_NE(screen, nullptr) << SDL_GetError();
  ASSERT_EQ(host_window()->w, 640);

  // F9 steps through the scales, 2 to 3, 4, 1 and 2 again.
  for (int scale : {3, 4, 1, 2}) {
    // Each press sets the window to 320 and 240 times the new scale.
    press(SDLKey(HOST_WINDOW_KEY_SCALE));
    EXPECT_EQ(host_window_scale(), scale);
    EXPECT_EQ(host_window()->w, 320 * scale);
    EXPECT_EQ(host_window()->h, 240 * scale);
  }

  // A picture with an edge in every corner: quarters of four colours and a
  // one-pixel white frame.
  const Uint32 colours[4] = {SDL_MapRGB(screen->format, 255, 0, 0), SDL_MapRGB(screen->format, 0, 255, 0),
                             SDL_MapRGB(screen->format, 0, 0, 255), SDL_MapRGB(screen->format, 255, 255, 0)};
  for (int q = 0; q < 4; ++q) {
    // Quarter q sits at column q % 2 and row q / 2, so q = 3, the yellow one, covers the bottom
    // right from (160, 120).
    SDL_Rect r = {Sint16(q % 2 * 160), Sint16(q / 2 * 120), 160, 120};
    SDL_FillRect(screen, &r, colours[q]);
  }
  const Uint32 white = SDL_MapRGB(screen->format, 255, 255, 255);
  for (SDL_Rect r : {SDL_Rect{0, 0, 320, 1}, SDL_Rect{0, 239, 320, 1}, SDL_Rect{0, 0, 1, 240}, SDL_Rect{319, 0, 1, 240}})
    SDL_FillRect(screen, &r, white);
  SDL_Flip(screen);
  Image want;
  want.width = 320;
  want.height = 240;
  // want holds the screen converted back to 8-bit RGB, the form the saved PNGs are compared in.
  for (int y = 0; y < 240; ++y)
    for (int x = 0; x < 320; ++x) {
      // pitch is in bytes, so half of it is the row stride in 16-bit pixels.
      Uint16 px = static_cast<Uint16*>(screen->pixels)[y * screen->pitch / 2 + x];
      Uint8 r, g, b;
      SDL_GetRGB(px, screen->format, &r, &g, &b);
      want.rgb.insert(want.rgb.end(), {r, g, b});
    }
  // The compositor finds it within a few of its 10 ms looks.
  for (int i = 0; i < 300; ++i) {
    Uint32 px = 0;
    SDL_Surface* win = host_window();
    // At scale 2 window pixel (600, 300) shows screen pixel (300, 150), inside the yellow quarter,
    // so yellow there means the picture has reached the window; the wait is capped at 300 rounds
    // of 10 ms.
    memcpy(&px, static_cast<Uint8*>(win->pixels) + 300 * win->pitch + 600 * win->format->BytesPerPixel,
           win->format->BytesPerPixel);
    Uint8 r, g, b;
    SDL_GetRGB(px, win->format, &r, &g, &b);
    if (r == 255 && g == 255 && b == 0) break;
    usleep(10000);
  }

  // Each screenshot: the console's picture and the window as it looks.
  struct Shot {
    bool full_screen;
    int width, height, scale, left, top;
  } shots[] = {{false, 640, 480, 2, 0, 0}, {true, 1024, 768, 3, 32, 24}};
  std::vector<std::string> before;
  for (const Shot& shot : shots) {
    SCOPED_TRACE(shot.full_screen ? "full screen" : "window");
    if (shot.full_screen) {
      press(SDLKey(HOST_WINDOW_KEY_FULL_SCREEN));
      EXPECT_TRUE(host_window_full_screen());
      EXPECT_EQ(host_window()->w, 1024);
      EXPECT_EQ(host_window()->h, 768);
      EXPECT_TRUE(host_window()->flags & SDL_FULLSCREEN);
    }
    press(SDLKey(HOST_WINDOW_KEY_SCREENSHOT));
    std::vector<std::string> now = pngs_in(session.shots);
    // Each screenshot adds exactly two files.
    ASSERT_EQ(now.size(), before.size() + 2) << "a picture and a window";
    std::vector<std::string> made;
    std::set_difference(now.begin(), now.end(), before.begin(), before.end(), std::back_inserter(made));
    before = now;
    ASSERT_EQ(made.size(), 2u);
    // "-window.png" sorts before ".png".
    std::swap(made[0], made[1]);
    // kesk-YYYYMMDD-HHMMSS[-n].png and its -window.png.
    EXPECT_TRUE(std::regex_match(made[0], std::regex("kesk-[0-9]{8}-[0-9]{6}(-[0-9]+)?\\.png"))) << made[0];
    // The window's name is the picture's name with ".png" replaced by "-window.png".
    EXPECT_EQ(made[1], made[0].substr(0, made[0].size() - 4) + "-window.png");
    Image picture, window;
    ASSERT_TRUE(read_png(session.shots + "/" + made[0], picture));
    ASSERT_TRUE(read_png(session.shots + "/" + made[1], window));
    EXPECT_EQ(picture.width, 320);
    EXPECT_EQ(picture.height, 240);
    // The picture matches the screen pixel for pixel at 320 x 240, whatever the window's scale.
    EXPECT_TRUE(picture.rgb == want.rgb) << "the console's picture at its own size";
    ASSERT_EQ(window.width, shot.width);
    ASSERT_EQ(window.height, shot.height);
    int wrong = 0;
    for (int y = 0; y < window.height; ++y)
      for (int x = 0; x < window.width; ++x) {
        const int sx = x - shot.left, sy = y - shot.top;
        const bool inside = sx >= 0 && sy >= 0 && sx < 320 * shot.scale && sy < 240 * shot.scale;
        const Rgb got = pixel(window, x, y);
        // Nearest neighbour: window pixel x shows screen pixel (x - left) / scale, so at scale 3
        // window columns 32 to 34 all show screen column 0; everything outside the scaled area
        // must be black.
        const Rgb expect = inside ? pixel(want, sx / shot.scale, sy / shot.scale) : Rgb{0, 0, 0};
        wrong += !(got == expect);
      }
    EXPECT_EQ(wrong, 0) << "pixels of the window that are not the picture scaled " << shot.scale
                        << " times with sharp pixels";
  }
  // Out of full screen, at the scale it had.
  press(SDLKey(HOST_WINDOW_KEY_FULL_SCREEN));
  EXPECT_FALSE(host_window_full_screen());
  EXPECT_EQ(host_window()->w, 640);
  EXPECT_FALSE(host_window()->flags & SDL_FULLSCREEN);

  // The title: the console clock, and no movie open.
  char* title = nullptr;
  SDL_WM_GetCaption(&title, nullptr);
  ASSERT_NE(title, nullptr);
  // The clock shows minutes, two-digit seconds and tenths.
  EXPECT_TRUE(std::regex_match(title, std::regex("Kesk - [0-9]+:[0-5][0-9]\\.[0-9]"))) << title;
}

// Another output (a monitor of 800 x 600) sizes the window by its display
// area: as large as fits on the 1024 x 768 screen, or as KESK_SCALE says.
TEST(SdlPortWindow, TheWindowFollowsTheDisplayArea) {
  if (test_run("command -v Xvfb >/dev/null") != 0) GTEST_SKIP() << "no Xvfb (tools/install-deps.sh installs it)";
  WindowSession session;
  ASSERT_FALSE(session.x.display.empty()) << "Xvfb did not start";
  struct Case {
    const char* scale;
    int width;
  } cases[] = {{nullptr, 800}, {"2", 1600}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.scale ? c.scale : "unset");
    if (c.scale)
      setenv("KESK_SCALE", c.scale, 1);
    else
      unsetenv("KESK_SCALE");
    // The mode is set before SDL starts, so the first window size comes from the LCD area.
    host_video_layer_set_mode(HOST_DISPLAY_LCD);
    ASSERT_EQ(SDL_Init(SDL_INIT_VIDEO), 0) << SDL_GetError();
    ASSERT_NE(SDL_SetVideoMode(320, 240, 0, SDL_FULLSCREEN), nullptr) << SDL_GetError();
    // Unset, the window takes the largest size that fits, 800 x 600 on the 1024 x 768 screen; a
    // set scale multiplies the 800 x 600 area, so 2 gives 1600 x 1200 even though that exceeds the
    // screen.
    EXPECT_EQ(host_window()->w, 320 * (c.scale ? 2 : 3));
    // The output changes while the window is open: the compositor's next
    // picture has the new size, and the window follows at the next poll.
    host_video_layer_set_mode(HOST_DISPLAY_MONITOR);
    // Waits at most about 3 seconds, 300 rounds of 10 ms, draining events each round.
    for (int i = 0; i < 300 && host_window()->w != c.width; ++i) {
      usleep(10000);
      for (SDL_Event e; SDL_PollEvent(&e);) {
      }
    }
    EXPECT_EQ(host_window()->w, c.width);
    EXPECT_EQ(host_window()->h, c.width * 3 / 4);
    SDL_Quit();
  }
  // Leaves the LCD mode set for the tests that follow.
  host_video_layer_set_mode(HOST_DISPLAY_LCD);
}

TEST(SdlPortWindow, TheTitleNamesWhatPlaysAndTheConsoleClock) {
  // Only the last path component is shown, an empty path leaves just the program and clock, the
  // time is cut to tenths rather than rounded (83456 ms gives 1:23.4) and minutes go past 59
  // without hours.
  EXPECT_EQ(host_window_title("", 0), "Kesk - 0:00.0");
  EXPECT_EQ(host_window_title("/mnt/sd/movies/Holiday 2.avi", 83456), "Holiday 2.avi - Kesk - 1:23.4");
  EXPECT_EQ(host_window_title("clip.avi", 3600099), "clip.avi - Kesk - 60:00.0");
}

}  // namespace
