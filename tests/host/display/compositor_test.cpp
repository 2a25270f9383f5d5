// What the console shows: fb0 while it is on, else the video with fb1 over
// it where fb1 is not the key colour; RGB layers scaled to the display area.
#include <fcntl.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>

#include <array>

#include <gtest/gtest.h>

#include "platform/host/compositor.h"
#include "platform/host/device.h"
#include "platform/host/layers.h"
#include "platform/host/video_layer.h"
#include "platform/seam.h"
#include "tests/support/media.h"

namespace {

using Rgb = std::array<uint8_t, 3>;

constexpr uint16_t RED = 0xF800, GREEN = 0x07E0, WHITE = 0xFFFF;
constexpr Rgb RED_RGB{255, 0, 0}, GREEN_RGB{0, 255, 0}, WHITE_RGB{255, 255, 255}, BLACK_RGB{0, 0, 0};
constexpr Rgb KEY_RGB{206, 207, 206};  // 0xCE79 drawn as a colour
constexpr Rgb VIDEO_RGB{10, 20, 30};

Rgb at(const std::vector<uint8_t>& pic, int width, int x, int y) {
  const uint8_t* p = &pic[(size_t(y) * width + x) * 3];
  return {p[0], p[1], p[2]};
}

std::vector<uint16_t> filled(uint16_t v) { return std::vector<uint16_t>(320 * 240, v); }

TEST(Compositor, ChoosesBetweenFb0AndVideoWithFb1) {
  // fb1: key colour except a red pixel at (5, 7); fb0: white except key at (5, 7).
  std::vector<uint16_t> fb1 = filled(HOST_FB_COLOR_KEY), fb0 = filled(WHITE);
  fb1[7 * 320 + 5] = RED;
  fb0[7 * 320 + 5] = HOST_FB_COLOR_KEY;
  std::vector<uint8_t> video(320 * 240 * 3);
  for (size_t i = 0; i < video.size(); i += 3) memcpy(&video[i], VIDEO_RGB.data(), 3);

  struct Case {
    const char* what;
    bool fb0_on, fb0_keyed, fb1_on, fb1_keyed, video;
    Rgb at_pixel, elsewhere;  // at (5, 7) and at (100, 100)
  };
  const Case cases[] = {
      {"browser: fb0 on", true, false, false, false, true, KEY_RGB, WHITE_RGB},
      {"fb0 on hides a keyed fb1", true, false, true, true, true, KEY_RGB, WHITE_RGB},
      {"playback: video under keyed fb1", false, false, true, true, true, RED_RGB, VIDEO_RGB},
      {"playback before the first picture", false, false, true, true, false, RED_RGB, BLACK_RGB},
      {"fb1 without the key covers the video", false, false, true, false, true, RED_RGB, KEY_RGB},
      {"both layers off: the video", false, false, false, false, true, VIDEO_RGB, VIDEO_RGB},
      {"nothing on: black", false, false, false, false, false, BLACK_RGB, BLACK_RGB},
      {"keyed fb0 lets fb1 through", true, true, true, true, true, RED_RGB, WHITE_RGB},
  };
  std::vector<uint8_t> out(320 * 240 * 3);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    memset(out.data(), 0x55, out.size());
    host_compose_picture(c.video ? video.data() : nullptr, 320, 240, {fb1.data(), c.fb1_on, c.fb1_keyed},
                         {fb0.data(), c.fb0_on, c.fb0_keyed}, out.data());
    EXPECT_EQ(at(out, 320, 5, 7), c.at_pixel);
    EXPECT_EQ(at(out, 320, 100, 100), c.elsewhere);
    EXPECT_EQ(at(out, 320, 319, 239), c.elsewhere);
  }
}

TEST(Compositor, ExpandsRgb565ToFullRange) {
  const struct {
    uint16_t v;
    Rgb rgb;
  } cases[] = {{0x0000, {0, 0, 0}},     {0xFFFF, {255, 255, 255}}, {RED, {255, 0, 0}},
               {GREEN, {0, 255, 0}},    {0x001F, {0, 0, 255}},     {0x8410, {132, 130, 132}},
               {0x0841, {8, 8, 8}}};
  std::vector<uint8_t> out(320 * 240 * 3);
  for (const auto& c : cases) {
    std::vector<uint16_t> fb0 = filled(c.v);
    host_compose_picture(nullptr, 320, 240, {nullptr, false, false}, {fb0.data(), true, false}, out.data());
    EXPECT_EQ(at(out, 320, 17, 33), c.rgb) << std::hex << c.v;
  }
}

TEST(Compositor, ScalesTheRgbLayersToTheDisplayArea) {
  // A green block at x 80..239, y 60..179 of fb1 (a quarter margin on each
  // side) lands on the same share of every display area.
  std::vector<uint16_t> fb1 = filled(HOST_FB_COLOR_KEY);
  for (int y = 60; y < 180; ++y)
    for (int x = 80; x < 240; ++x) fb1[y * 320 + x] = GREEN;
  const struct {
    HostDisplayMode mode;
    int left, top, right, bottom;  // the block's first and one-past-last columns and lines
  } cases[] = {
      {HOST_DISPLAY_LCD, 80, 60, 240, 180},
      {HOST_DISPLAY_MONITOR, 200, 150, 600, 450},
      {HOST_DISPLAY_NTSC, 168, 116, 503, 348},  // 670 x 464: 80 * 670 / 320 = 167.5
      {HOST_DISPLAY_PAL, 168, 140, 503, 420},
  };
  for (const auto& c : cases) {
    int w, h, left_offset;
    host_display_area(c.mode, &w, &h, &left_offset);
    SCOPED_TRACE(std::to_string(w) + "x" + std::to_string(h));
    std::vector<uint8_t> video(size_t(w) * h * 3, 0), out(video.size());
    host_compose_picture(video.data(), w, h, {fb1.data(), true, true}, {nullptr, false, false}, out.data());
    int bad = 0;
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) {
        const bool inside = x >= c.left && x < c.right && y >= c.top && y < c.bottom;
        bad += at(out, w, x, y) != (inside ? GREEN_RGB : BLACK_RGB);
      }
    EXPECT_EQ(bad, 0);
  }
}

// The whole chain: the player's requests on the devices, its writes into
// the mapped overlay and a picture on the video layer, composed.
TEST(Compositor, ComposesWhatTheDevicesWereTold) {
  host_device_reset("/dev/fb0");
  host_device_reset("/dev/fb/1");
  host_video_layer_set_mode(HOST_DISPLAY_LCD);
  HostVideoLayer& video = host_video_layer();
  {
    std::lock_guard<std::mutex> lock(video.mutex);
    host_video_layer_rgb_locked(video);
    for (size_t i = 0; i < video.rgb.size(); i += 3) memcpy(&video.rgb[i], VIDEO_RGB.data(), 3);
    video.enabled = true;
    host_video_layer_touch_locked(video);
  }
  host_video_layer_changed();

  int fb0 = kesk_open("/dev/fb0", O_RDWR), fb1 = kesk_open("/dev/fb/1", O_RDWR);
  ASSERT_GE(fb0, 0);
  ASSERT_GE(fb1, 0);
  uint16_t* mem = static_cast<uint16_t*>(kesk_mmap(nullptr, 640 * 240, PROT_READ | PROT_WRITE, MAP_SHARED, fb1, 0));
  ASSERT_NE(mem, MAP_FAILED);
  std::vector<uint8_t> pic;
  int w = 0, h = 0;

  // fb0 on: the video and the overlay are hidden.
  for (int i = 0; i < 320 * 240; ++i) mem[i] = HOST_FB_COLOR_KEY;
  mem[120 * 320 + 160] = RED;
  host_compose(&pic, &w, &h);
  ASSERT_EQ(w, 320);
  ASSERT_EQ(h, 240);
  EXPECT_NE(at(pic, w, 160, 120), RED_RGB);
  EXPECT_NE(at(pic, w, 0, 0), VIDEO_RGB);

  uint8_t off[36] = {0}, on[36] = {1}, key[36] = {4};
  ASSERT_EQ(kesk_ioctl(fb0, FBMMSP2CTRL, off), 0);
  ASSERT_EQ(kesk_ioctl(fb1, FBMMSP2CTRL, on), 0);
  host_compose(&pic, &w, &h);
  EXPECT_EQ(at(pic, w, 160, 120), RED_RGB);
  EXPECT_EQ(at(pic, w, 0, 0), KEY_RGB);  // no key yet: the key colour covers the video
  ASSERT_EQ(kesk_ioctl(fb1, FBMMSP2CTRL, key), 0);
  host_compose(&pic, &w, &h);
  EXPECT_EQ(at(pic, w, 160, 120), RED_RGB);
  EXPECT_EQ(at(pic, w, 0, 0), VIDEO_RGB);
  EXPECT_EQ(at(pic, w, 319, 239), VIDEO_RGB);

  // The monitor's display area: the same picture, larger.
  host_video_layer_set_mode(HOST_DISPLAY_MONITOR);
  host_compose(&pic, &w, &h);
  EXPECT_EQ(w, 800);
  EXPECT_EQ(h, 600);
  EXPECT_EQ(at(pic, w, 401, 301), RED_RGB);  // (160, 120) covers 400..402 x 300..302
  EXPECT_EQ(at(pic, w, 0, 0), BLACK_RGB);    // a new mode starts with a dark video layer
  host_video_layer_set_mode(HOST_DISPLAY_LCD);

  kesk_munmap(mem, 640 * 240);
  kesk_close(fb0);
  kesk_close(fb1);
  host_device_reset("/dev/fb0");
  host_device_reset("/dev/fb/1");
}

// fb0 is the player's SDL screen, read while the SDL port holds fb0 open
// and never after SDL_Quit freed it.
TEST(Compositor, ShowsTheSdlScreenUntilSdlQuits) {
  host_device_reset("/dev/fb0");
  host_device_reset("/dev/fb/1");
  host_video_layer_set_mode(HOST_DISPLAY_LCD);
  setenv("SDL_VIDEODRIVER", "dummy", 1);
  ASSERT_EQ(SDL_Init(SDL_INIT_VIDEO), 0);
  SDL_Surface* screen = SDL_SetVideoMode(320, 240, 0, SDL_FULLSCREEN);
  ASSERT_NE(screen, nullptr);
  SDL_Rect left = {0, 0, 160, 240}, right = {160, 0, 160, 240};
  SDL_FillRect(screen, &left, SDL_MapRGB(screen->format, 255, 0, 0));
  SDL_FillRect(screen, &right, SDL_MapRGB(screen->format, 0, 255, 0));
  std::vector<uint8_t> pic;
  int w = 0, h = 0;
  host_compose(&pic, &w, &h);
  EXPECT_EQ(at(pic, w, 0, 0), RED_RGB);
  EXPECT_EQ(at(pic, w, 159, 239), RED_RGB);
  EXPECT_EQ(at(pic, w, 160, 0), GREEN_RGB);
  SDL_Quit();
  host_compose(&pic, &w, &h);
  EXPECT_EQ(at(pic, w, 0, 0), BLACK_RGB);
}

TEST(Compositor, DrawsTheWindowWithSharpPixels) {
  // A 2 x 2 checker of red, green / white, black, scaled 3 times.
  const uint8_t rgb[] = {255, 0, 0, 0, 255, 0, 255, 255, 255, 0, 0, 0};
  setenv("SDL_VIDEODRIVER", "dummy", 1);  // the update goes through SDL's video device
  ASSERT_EQ(SDL_Init(SDL_INIT_VIDEO), 0);
  for (int depth : {16, 24, 32}) {
    SCOPED_TRACE(depth);
    SDL_Surface* win = depth == 16 ? SDL_CreateRGBSurface(SDL_SWSURFACE, 6, 6, 16, 0xF800, 0x07E0, 0x001F, 0)
                       : depth == 24 ? SDL_CreateRGBSurface(SDL_SWSURFACE, 6, 6, 24, 0xFF0000, 0xFF00, 0xFF, 0)
                                     : SDL_CreateRGBSurface(SDL_SWSURFACE, 6, 6, 32, 0xFF0000, 0xFF00, 0xFF, 0);
    ASSERT_NE(win, nullptr);
    host_draw_window(win, rgb, 2, 2);
    for (int y = 0; y < 6; ++y)
      for (int x = 0; x < 6; ++x) {
        Uint32 px = 0;
        memcpy(&px, static_cast<uint8_t*>(win->pixels) + y * win->pitch + x * win->format->BytesPerPixel,
               win->format->BytesPerPixel);
        Uint8 r, g, b;
        SDL_GetRGB(px, win->format, &r, &g, &b);
        const uint8_t* want = rgb + ((y / 3) * 2 + x / 3) * 3;
        EXPECT_EQ((Rgb{r, g, b}), (Rgb{want[0], want[1], want[2]})) << x << "," << y;
      }
    SDL_FreeSurface(win);
  }
  SDL_Quit();
}

// The PC window, on a virtual X server: the compositor starts for it and
// draws the player's screen into it (see window_probe.cpp).
TEST(Compositor, ShowsTheConsoleInTheWindow) {
  if (test_run("command -v Xvfb >/dev/null") != 0) GTEST_SKIP() << "no Xvfb (tools/install-deps.sh installs it)";
  // Xvfb picks a free display and names it once it takes connections; it
  // must not reset when SDL's first look at the display disconnects.
  const std::string dir = test_temp_dir("window");
  const std::string script =
      "Xvfb -displayfd 3 -noreset -nolisten tcp -screen 0 1024x768x24 3>'" + dir + "/display' 2>/dev/null & x=$!; "
      "for i in $(seq 200); do [ -s '" + dir + "/display' ] && break; sleep 0.05; done; "
      "env -u KESK_RECORD SDL_AUDIODRIVER=dummy DISPLAY=:$(cat '" + dir + "/display') " HOST_WINDOW_PROBE "; "
      "r=$?; kill $x; wait $x; exit $r";
  EXPECT_EQ(test_run(script), 0);
}

}  // namespace
