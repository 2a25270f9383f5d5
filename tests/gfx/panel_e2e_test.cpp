// The control panel and the hold-to-seek preview as the real quellix shows
// them, read back from the host console's recorded pictures: each icon
// highlighted in turn, the volume indicator from full to none and back,
// the playing time and the progress bar from the start to the end, the
// title, and the preview's bar and digits while the panel is hidden.
#include <gtest/gtest.h>

#include <stdlib.h>

#include <algorithm>
#include <string>
#include <vector>

#include "gfx/FontDisplay.h"
#include "gfx/drawcontrol.h"
#include "tests/e2e/player.h"
#include "tests/gfx/mem_overlay.h"
#include "tests/support/media.h"

namespace {

constexpr int kLength = 10;  // seconds, the medium's whole length
const char kMovie[] = "Panel \xED\x85\x8C\xEC\x8A\xA4\xED\x8A\xB8 movie.avi";  // "Panel 테스트 movie.avi"

// What the display shows for an overlay colour (RGB565 widened).
struct Rgb {
  int r, g, b;
};
Rgb shown(const unsigned char* p) {
  const uint16_t v = rgb565(p[0], p[1], p[2]);
  const int r = v >> 11, g = v >> 5 & 63, b = v & 31;
  return {r << 3 | r >> 2, g << 2 | g >> 4, b << 3 | b >> 2};
}
bool near(const uint8_t* got, Rgb want) {
  return abs(got[0] - want.r) <= 8 && abs(got[1] - want.g) <= 8 && abs(got[2] - want.b) <= 8;
}

// Share of a picture's pixels (R, G, B bytes, w x h, see-through colour
// `clear` skipped) found at (x, y) of the screen.
template <typename T>
double match(const Image& im, int x, int y, const T* rgb, int w, int h, bool digit = false) {
  int same = 0, all = 0;
  for (int j = 0; j < h; ++j)
    for (int i = 0; i < w; ++i) {
      const T* p = rgb + (j * w + i) * 3;
      if (digit && p[0] == 255 && p[1] == 102 && p[2] == 255) continue;
      const unsigned char c[3] = {uint8_t(p[0]), uint8_t(p[1]), uint8_t(p[2])};
      ++all;
      same += near(im.at(x + i, y + j), shown(c));
    }
  return all ? double(same) / all : 0;
}

// What one recorded picture shows of the overlay's widgets.
struct Seen {
  int ms = 0;
  std::string file;
  bool panel = false;
  int icon = -1;       // highlighted icon
  int bars = -1;       // lit volume bars
  int time = -1;       // small digits, seconds; -1 when unreadable
  int length = -1;     // large digits, seconds
  int white = -1;      // white columns of the progress bar
  bool preview = false;
};

// The digit whose picture matches at (x, y), or -1.
int digit_at(const Image& im, int x, int y, bool small) {
  for (int d = 0; d < 10; ++d) {
    const double m = small ? match(im, x, y, img_SNumber + d * 162, 6, 9, true)
                           : match(im, x, y, img_LNumber + d * 420, 10, 14, true);
    if (m > 0.97) return d;
  }
  return -1;
}

// mm:ss right-aligned at 300 (two-digit minutes).
int time_at(const Image& im, int y, bool small) {
  const int step = small ? 6 : 10;
  const int xs[4] = {300 - 3 * step - (small ? 3 : 4), 300 - 2 * step - (small ? 3 : 4), 300 - step, 300};
  int v[4];
  for (int i = 0; i < 4; ++i)
    if ((v[i] = digit_at(im, xs[i], y, small)) < 0) return -1;
  return (v[0] * 10 + v[1]) * 60 + v[2] * 10 + v[3];
}

int white_columns(const Image& im, int x, int y) {
  int n = 0;
  while (n < 230 && im.at(x + n, y + 2)[0] >= 248 && im.at(x + n, y + 2)[1] >= 248 && im.at(x + n, y + 2)[2] >= 248 &&
         im.at(x + n, y)[0] >= 248)
    ++n;
  return n;
}

Seen look(const Image& im, int ms) {
  Seen s;
  s.ms = ms;
  // Rows 61..64 under the progress bar belong to the panel alone.
  s.panel = match(im, 3, 61, backimage + 61 * 314 * 3, 314, 4) > 0.95;
  if (s.panel) {
    for (int i = 0; i < 8; ++i)
      if (match(im, posicon[i], 26, img_button + i * 1323, 21, 21) > 0.97) s.icon = s.icon < 0 ? i : 99;
    s.bars = 0;
    while (s.bars < 7 && match(im, 271 + 6 * s.bars, 34, img_volume + s.bars * 288, 6, 16) > 0.97) ++s.bars;
    s.white = white_columns(im, 13, 55);
  }
  s.time = time_at(im, 4, true);
  s.length = time_at(im, 15, false);
  if (!s.panel && s.length >= 0) {
    s.preview = true;
    s.white = white_columns(im, 13, 10);
  }
  return s;
}

std::vector<Seen> look_all(const Recording& rec) {
  std::vector<Seen> out;
  for (const RecordedPicture& p : rec.pictures) {
    Image im;
    EXPECT_TRUE(read_ppm(rec.dir + "/" + p.file, im)) << p.file;
    if (im.width != 320 || im.height != 240) continue;
    out.push_back(look(im, p.ms));
    out.back().file = p.file;
  }
  return out;
}

bool same_widgets(const Seen& a, const Seen& b) {
  return a.panel == b.panel && a.icon == b.icon && a.bars == b.bars && a.time == b.time && a.length == b.length &&
         a.white == b.white && a.preview == b.preview;
}

// The recorder looks at the overlay every 10 ms, also while it is being
// drawn; a picture whose widgets the next picture shows alike was not
// caught half way.
std::vector<Seen> settled(const std::vector<Seen>& seen) {
  std::vector<Seen> out;
  for (size_t i = 0; i + 1 < seen.size(); ++i)
    if (same_widgets(seen[i], seen[i + 1])) out.push_back(seen[i]);
  return out;
}

// Each run of equal values once.
template <typename F>
std::vector<int> steps(const std::vector<Seen>& seen, F value) {
  std::vector<int> v;
  for (const Seen& s : seen) {
    const int x = value(s);
    if (x != -2 && (v.empty() || v.back() != x)) v.push_back(x);
  }
  return v;
}

// The steps seen are the wanted ones from some point on (from the first
// when the panel showed before the first input that changes them): the
// panel may show after that input was handled, but shows every later step.
void expect_steps_from(const std::vector<int>& seen, const std::vector<int>& wanted, bool from_the_first,
                       const char* what) {
  ASSERT_FALSE(seen.empty()) << what;
  ASSERT_LE(seen.size(), wanted.size()) << what;
  const std::vector<int> tail(wanted.end() - seen.size(), wanted.end());
  EXPECT_EQ(seen, tail) << what << ": not the wanted steps from some point on";
  if (from_the_first) {
    EXPECT_EQ(seen, wanted) << what << ": the panel showed before the input";
  }
}

std::string press(int ms, int button) {
  return std::to_string(ms) + " press " + std::to_string(button) + "\n" + std::to_string(ms + 50) + " release " +
         std::to_string(button) + "\n";
}
std::string key(int ms, char k) { return std::to_string(ms) + " key " + k + "\n"; }

std::string named_movie() {
  const std::string dir = test_temp_dir("panel-movie");
  const std::string path = dir + "/" + kMovie;
  test_run("cp '" + test_media("panel_divx_mp3_640x272_10s.avi") + "' '" + path + "'");
  return path;
}

TEST(PanelOnScreen, IconsVolumeTimeProgressAndTitleThroughAPlayback) {
  std::string input = press(300, 15);  // the panel, icon 0
  for (int i = 0; i < 7; ++i) input += press(1000 + 200 * i, 6);  // icons 1..7
  input += press(2600, 2);                                       // back to 6
  for (int i = 0; i < 10; ++i) input += key(3000 + 200 * i, 'z');  // 100 -> 0
  input += key(5200, 'm') + key(5600, 'm');                      // hidden, shown again
  for (int i = 0; i < 5; ++i) input += key(6000 + 200 * i, 'x');  // 0 -> 50
  const PlayRun run = play_movie("panel", named_movie(), input, "", 40);
  ASSERT_EQ(run.status, 1) << run.output;
  const std::vector<Seen> seen = settled(look_all(run.rec));
  ASSERT_GT(seen.size(), 100u);

  // ShowMenu draws the length's digits last; the host's glyph library takes
  // a few tens of milliseconds to read its fonts for the first title, so
  // the panel without them can stay a while.
  std::vector<Seen> panel;
  for (const Seen& s : seen)
    if (s.panel && s.length >= 0) panel.push_back(s);
  ASSERT_GT(panel.size(), 50u);
  // The panel's first whole picture waits for the glyph library's fonts; on
  // a busy machine the first presses may have been handled by then, and
  // the steps seen start later in the wanted ones, never ahead of them.
  const int first_ms = panel.front().ms;
  expect_steps_from(steps(panel, [](const Seen& s) { return s.icon; }), {0, 1, 2, 3, 4, 5, 6, 7, 6}, first_ms < 1000,
                    "icons");
  // 100 % is seven bars, 50 % three, 0 % none (the volume steps by 10).
  expect_steps_from(steps(panel, [](const Seen& s) { return s.bars; }), {7, 6, 5, 4, 3, 2, 1, 0, 1, 2, 3},
                    first_ms < 3000, "volume bars");

  // ShowMenu draws the bar empty and the next refresh (at once, then every
  // half second) fills it: whether the recorder looks in between is up to
  // the scheduler. So an empty bar is ShowMenu's own only until the first
  // refresh of that showing; after it, every picture shows the progress.
  int first_time = -1, half = 0, end = 0, judged = 0;
  bool refreshed = false;
  for (const Seen& s : seen) {
    if (!s.panel) refreshed = false;
    if (!s.panel || s.length < 0) continue;
    ASSERT_EQ(s.length, kLength) << "at " << s.ms << " ms";
    ASSERT_GE(s.time, 0) << "at " << s.ms << " ms";
    if (first_time < 0) first_time = s.time;
    if (s.white == 0 && !refreshed) continue;  // the refresh after a ShowMenu has not come yet
    refreshed = true;
    // The bar shows int(100 t / length) % of 2.3 columns, t the time in the
    // same refresh (or, caught between the two, the one before).
    const int low = std::max(0, s.time - 1) * 100 / kLength * 23 / 10, high = ((s.time + 1) * 100 / kLength - 1) * 23 / 10;
    EXPECT_TRUE(s.white >= low && s.white <= high) << s.white << " white columns at " << s.time << " s (" << s.ms << " ms)";
    half += s.white >= 100 && s.white <= 130;
    end += s.white >= 207;
    ++judged;
  }
  // The movie's time never runs ahead of the console's clock; shown within
  // the first second, it reads 0.
  EXPECT_LE(first_time * 1000, first_ms) << "first time shown at " << first_ms << " ms";
  if (first_ms < 1000) {
    EXPECT_EQ(first_time, 0);
  }
  EXPECT_GT(judged, 10);
  EXPECT_GT(half, 0) << "progress about half way";
  EXPECT_GT(end, 0) << "progress at 90 % or more near the end";

  // The title: the movie's name without ".avi", white, as the glyph
  // library draws it, in every picture of the panel.
  MemOverlay title(320, 20, 16, 0, 0, 0, 0);
  OverlayDevice* const saved = psd;
  psd = &title.dev;
  uint16_t* text = OnUTF8ToUnicode(kMovie, 4);
  Menu_DrawTextOut(20, 7, 238, text, 255, 255, 255);
  free(text);
  psd = saved;
  const int white_pixels = title.count(0xFFFF);
  ASSERT_GT(white_pixels, 100);
  Image im;
  ASSERT_TRUE(read_ppm(run.rec.dir + "/" + panel[panel.size() / 2].file, im));
  int wrong = 0;
  for (int y = 7; y < 19; ++y)
    for (int x = 20; x < 258; ++x) {
      const uint8_t* p = im.at(x, y);
      const bool white = p[0] >= 248 && p[1] >= 248 && p[2] >= 248;
      wrong += white != (title.at(x, y) == 0xFFFF);
    }
  EXPECT_EQ(wrong, 0) << "title pixels that differ (" << white_pixels << " white)";
}

TEST(PanelOnScreen, HoldToSeekPreviewWithThePanelHidden) {
  const std::string input = "1000 press 2\n2000 release 2\n3000 press 6\n4600 release 6\n6500 quit\n";
  const PlayRun run = play_movie("preview", named_movie(), input, "", 40);
  const std::vector<Seen> seen = settled(look_all(run.rec));
  ASSERT_GT(seen.size(), 50u);

  int at_zero = 0, rising = 0, last = -1, after = 0, panel = 0;
  for (const Seen& s : seen) {
    panel += s.panel;
    if (s.ms > 1550 && s.ms < 1950) {
      // Held back from 0: the preview stays at 0 %, 00:00 of 00:10.
      EXPECT_TRUE(s.preview) << s.ms << " ms";
      EXPECT_EQ(s.white, 0) << s.ms << " ms";
      EXPECT_EQ(s.time, 0) << s.ms << " ms";
      EXPECT_EQ(s.length, kLength) << s.ms << " ms";
      ++at_zero;
    }
    if (s.ms > 3600 && s.ms < 4550 && s.preview) {
      // Held forward: the target time is the preview's percentage of the
      // length, and the bar grows.
      ASSERT_GE(s.time, 0) << s.ms << " ms";
      EXPECT_GE(s.white, s.time * 10 * 23 / 10) << s.ms << " ms";
      EXPECT_LE(s.white, (s.time * 10 + 9) * 23 / 10) << s.ms << " ms";
      EXPECT_GE(s.white, last) << s.ms << " ms";
      last = s.white;
      ++rising;
    }
    if (s.ms > 4800) after += s.preview;
  }
  EXPECT_GT(at_zero, 5);
  EXPECT_GT(rising, 5);
  EXPECT_GE(last, 5 * 23 / 10) << "at least 5 % after a second of holding";
  EXPECT_EQ(after, 0) << "the release clears the preview";
  EXPECT_EQ(panel, 0) << "the panel itself never showed";
}

}  // namespace
