// The control panel and the playback widgets on a memory overlay: what each
// routine writes where, against the pictures they draw from.
#include <gtest/gtest.h>

#include <string>

#include "gfx/FontDisplay.h"
#include "gfx/drawcontrol.h"
#include "platform/glyphset.h"
#include "tests/gfx/mem_overlay.h"

namespace {

// What the overlay held before: anything but the key colour, so that
// "not drawn" shows.
constexpr unsigned kBefore = 0x1234;

uint16_t rgb(const unsigned char* p) { return rgb565(p[0], p[1], p[2]); }

// The panel picture is 314 pixels wide, 3 bytes each, and starts at screen x 3: (10, 2) reads from
// byte (2 * 314 + 7) * 3 = 1905.
const unsigned char* panel_pixel(int x, int y) { return backimage + (y * 314 + (x - 3)) * 3; }
// A panel pixel counts as see-through when any one of its channels equals the compared value;
// panel() expects the key colour there.
bool see_through(int x, int y) {
  const unsigned char* p = panel_pixel(x, y);
  return p[0] == 242 || p[1] == 109 || p[2] == 125;
}
// The panel as shown at (x, y).
unsigned panel(int x, int y) { return see_through(x, y) ? unsigned(MMSP2_COLOR_KEY) : rgb(panel_pixel(x, y)); }

// The source callbacks append to this, so a test sees which of them ran and in what order; SetUp
// empties it.
std::string log_of_calls;

// Each test gets its own overlay; SetUp points the global psd at it and resets the sources, the
// cursor and the menu status, so that nothing carries over from an earlier test.
class Widgets : public ::testing::Test {
 protected:
  MemOverlay m{320, 240, 16, 0, 0, 0, kBefore};
  void SetUp() override {
    psd = &m.dev;
    panel_sources = PanelSources{};
    log_of_calls.clear();
    posCursor = 0;
    bMenuStatus = 0;
  }
  // psd is cleared before `m` goes away, so no later drawing call can reach the freed overlay.
  void TearDown() override {
    psd = nullptr;
    panel_sources = PanelSources{};
    EXPECT_TRUE(m.guards_intact());
  }

  // Every pixel of a w x h picture at (x, y); a digit's see-through pixels
  // must show what was there before (the panel, or the fill).
  template <typename T>
  void expect_picture(int x, int y, const T* rgb, int w, int h, const char* what, bool digit = false) {
    // Mismatches are counted rather than asserted one by one, so a wrong picture gives one failure
    // with its position.
    int wrong = 0;
    for (int j = 0; j < h; ++j)
      for (int i = 0; i < w; ++i) {
        const T* p = rgb + (j * w + i) * 3;
        // In digit pictures these pixels are see-through: either the fill or the panel at that
        // point is accepted, since digits are drawn both over the panel and on their own.
        const bool clear = digit && p[0] == 255 && p[1] == 102 && p[2] == 255;
        const unsigned got = m.at(x + i, y + j);
        if (clear)
          wrong += got != kBefore && got != panel(x + i, y + j);
        else
          wrong += got != rgb565(uint8_t(p[0]), uint8_t(p[1]), uint8_t(p[2]));
      }
    EXPECT_EQ(wrong, 0) << what << " at " << x << "," << y;
  }
  // The panel's own pixels over a rectangle (inclusive).
  void expect_panel(int x0, int y0, int x1, int y1, const char* what) {
    int wrong = 0;
    for (int y = y0; y <= y1; ++y)
      for (int x = x0; x <= x1; ++x) wrong += m.at(x, y) != panel(x, y);
    EXPECT_EQ(wrong, 0) << what;
  }
  int count_in(int x0, int y0, int x1, int y1, unsigned v) {
    int n = 0;
    for (int y = y0; y <= y1; ++y)
      for (int x = x0; x <= x1; ++x) n += m.at(x, y) == v;
    return n;
  }
  // Puts kBefore back everywhere, so a second drawing can be checked against a fresh overlay.
  void refill() {
    for (int y = 0; y < 240; ++y)
      for (int x = 0; x < 320; ++x) m.store(x, y, kBefore);
  }
  // A small digit is 6x9 pixels, 162 bytes, drawn at row 4; a large one is 10x14, 420 bytes, at
  // row 15; digit d starts at d times that size.
  void expect_small(int x, int d) { expect_picture(x, 4, img_SNumber + d * 162, 6, 9, "small digit", true); }
  void expect_large(int x, int d) { expect_picture(x, 15, img_LNumber + d * 420, 10, 14, "large digit", true); }
};

// Cursor 3 highlights icon 3 at x 106; 65.7 seconds is shown as 01:05 and a length of 123 as
// 02:03.
TEST_F(Widgets, ShowMenuDrawsThePanelItsIconTitleVolumeAndTimesThenTheSubtitle) {
  panel_sources.layers_on = [] { log_of_calls += "layers "; };
  panel_sources.title = [] { return "\xEB\xB9\x84\xEB\x94\x94\xEC\x98\xA4.avi"; };  // 비디오.avi
  panel_sources.volume_level = [] { return 5; };
  panel_sources.play_time = [] { return 65.7f; };
  panel_sources.length = [] { return 123; };
  panel_sources.redraw_subtitle = [] {
    log_of_calls += bMenuStatus ? "subtitle-over-panel " : "subtitle ";
  };
  posCursor = 3;
  // ShowMenu prints the length on stdout; the flush makes sure the buffered text reaches the
  // capture.
  testing::internal::CaptureStdout();
  ShowMenu();
  fflush(stdout);
  EXPECT_NE(testing::internal::GetCapturedStdout().find("TotalPlayTime 123\n"), std::string::npos);
  // layers_on must run before the subtitle is redrawn, and bMenuStatus must already be 1 by then.
  EXPECT_EQ(log_of_calls, "layers subtitle-over-panel ");
  EXPECT_EQ(bMenuStatus, 1);

  // The panel where nothing else goes; see-through pixels left as they were.
  int wrong = 0, clear = 0;
  // The panel covers x 3..316 and rows 0..66; the title, times, icon and volume areas change with
  // the sources and are checked below.
  for (int y = 0; y < 67; ++y)
    for (int x = 3; x <= 316; ++x) {
      const bool dynamic = (x >= 20 && x <= 257 && y >= 7 && y <= 18) || (x >= 258 && y <= 30) ||
                           (x >= 106 && x <= 126 && y >= 26 && y <= 46) || (x >= 271 && x <= 312 && y >= 34 && y <= 49);
      if (dynamic) continue;
      clear += see_through(x, y);
      wrong += m.at(x, y) != (see_through(x, y) ? kBefore : panel(x, y));
    }
  EXPECT_EQ(wrong, 0);
  EXPECT_GT(clear, 0) << "the panel has see-through corners";
  // Outside the panel nothing changes: 76800 - 314 * 67 = 55762 pixels keep kBefore, plus the
  // panel's see-through ones.
  EXPECT_EQ(m.count(kBefore), 320 * 240 - 314 * 67 + clear);

  // Each highlighted icon is 21x21 pixels, 1323 bytes.
  expect_picture(106, 26, img_button + 3 * 1323, 21, 21, "icon 3 highlighted");
  // Level 5 lights bars 0 to 4, each 6x16 pixels (288 bytes) and 6 pixels apart from x 271.
  for (int i = 0; i < 5; ++i) expect_picture(271 + 6 * i, 34, img_volume + i * 288, 6, 16, "lit bar");
  expect_panel(301, 34, 312, 49, "bars 5 and 6 unlit");
  // 01:05 small, 02:03 large.
  expect_small(279, 0), expect_small(285, 1), expect_small(294, 0), expect_small(300, 5);
  expect_picture(291, 4, img_SColon, 3, 9, "small colon", true);
  expect_large(266, 0), expect_large(276, 2), expect_large(290, 0), expect_large(300, 3);
  expect_picture(286, 15, img_LColon, 4, 14, "large colon", true);

  // The title without its extension, white, glyph by glyph from x 20.
  int x = 20, white = 0;
  // The font codes of the title's three characters; the extension is not drawn.
  for (uint16_t code : {0xBE44, 0xB514, 0xC624}) {
    uint16_t rows[12];
    int h, w;
    GetFont(code, rows, &h, &w);
    ASSERT_GT(w, 0);
    for (int j = 0; j < h; ++j)
      for (int i = 0; i < w; ++i) {
        // Font rows are 16 bits with column 0 in the top bit, so column i is bit 15 - i.
        const bool set = rows[j] >> (15 - i) & 1;
        if (set) {
          EXPECT_EQ(m.at(x + i, 7 + j), 0xFFFFu) << "title pixel " << x + i << "," << 7 + j;
        }
        white += set;
      }
    x += w;
  }
  // The number of white pixels must equal the glyphs' ink, so nothing else white was drawn in the
  // title area.
  EXPECT_EQ(count_in(20, 7, 257, 18, 0xFFFF), white) << "nothing else white in the title's place";
  EXPECT_GT(white, 30);
}

TEST_F(Widgets, ShowMenuWithoutSourcesShowsAnEmptyPanel) {
  ShowMenu();
  EXPECT_EQ(bMenuStatus, 1);
  expect_picture(13, 26, img_button, 21, 21, "icon 0 highlighted");
  expect_panel(271, 34, 312, 49, "no bar lit");
  EXPECT_EQ(count_in(20, 7, 257, 18, 0xFFFF), 0) << "no title";
  expect_small(279, 0), expect_small(285, 0), expect_small(294, 0), expect_small(300, 0);
}

TEST_F(Widgets, TheTitleIsCutBeforeTheTimesArea) {
  // Static, so that the lambda, which captures nothing, can return a pointer that stays valid.
  static std::string long_name;
  long_name = std::string(60, 'W') + ".avi";
  panel_sources.title = [] { return long_name.c_str(); };
  ShowMenu();
  auto measure = [](uint16_t code, int* ink) {
    uint16_t rows[12];
    int h, w;
    GetFont(code, rows, &h, &w);
    *ink = 0;
    // The popcount of all 12 rows gives the glyph's number of set pixels.
    for (uint16_t r : rows) *ink += __builtin_popcount(r);
    return w;
  };
  int w_ink, dot_ink;
  const int w = measure('W', &w_ink), dot = measure('.', &dot_ink);
  // 238 pixels up to x 258, 18 of them for the dots: the W that passes 220
  // goes, and the one before it.
  const int kept = 220 / w - 1, dots_x = 20 + kept * w;
  EXPECT_EQ(count_in(20, 7, dots_x - 1, 18, 0xFFFF), kept * w_ink);
  EXPECT_EQ(count_in(dots_x, 7, dots_x + 3 * dot - 1, 18, 0xFFFF), 3 * dot_ink);
  EXPECT_EQ(count_in(dots_x + 3 * dot, 7, 257, 18, 0xFFFF), 0);
  EXPECT_LE(dots_x + 3 * dot, 258);
}

// HideMenu puts the key colour over the whole panel rectangle, including its see-through pixels,
// and touches nothing else.
TEST_F(Widgets, HideMenuClearsThePanelsRowsOnly) {
  ShowMenu();
  HideMenu();
  EXPECT_EQ(bMenuStatus, 0);
  EXPECT_EQ(count_in(3, 0, 316, 66, MMSP2_COLOR_KEY), 314 * 67);
  EXPECT_EQ(m.count(kBefore), 320 * 240 - 314 * 67);
}

// Moving from icon 7 to icon 0 without the menu shown: 27 x 21 pixels of panel and 21 x 21 of the
// new icon are all that change.
TEST_F(Widgets, MovingTheHighlightRestoresTheOldIconAndDrawsTheNew) {
  OnDraw_MoveMenu(7, 0);
  // From icon 7 (x 230) the panel comes back over x 231..257 of rows 26..46.
  EXPECT_EQ(count_in(230, 26, 230, 46, kBefore), 21) << "x 230 is not restored";
  expect_panel(231, 26, 257, 46, "icon 7 restored");
  EXPECT_EQ(count_in(258, 26, 319, 46, kBefore), 62 * 21);
  expect_picture(13, 26, img_button, 21, 21, "icon 0");
  EXPECT_EQ(m.count(kBefore), 320 * 240 - 27 * 21 - 21 * 21);

  // ...which leaves nothing of a highlight behind: every highlighted icon's
  // first column is the panel's own.
  for (int i = 0; i < 8; ++i)
    for (int y = 0; y < 21; ++y)
      EXPECT_EQ(rgb(img_button + (i * 441 + y * 21) * 3), panel(posicon[i], 26 + y)) << "icon " << i << " row " << y;

  // The panel is drawn first, so that icon 2's place can be compared with it after the move.
  posCursor = 2;
  ShowMenu();
  OnDraw_MoveMenu(2, 3);
  expect_panel(76, 26, 96, 46, "icon 2 back to the panel");
  expect_picture(106, 26, img_button + 3 * 1323, 21, 21, "icon 3");
}

// Levels are clamped to 0..7, so -2 lights no bar and 9 lights all seven; each call rewrites all
// 42 x 16 bar pixels.
TEST_F(Widgets, TheVolumeLightsItsLevelsBarsAndRestoresTheRest) {
  for (int level : {7, 0, 3, 9, -2}) {
    OnDraw_Volume(level);
    const int lit = level < 0 ? 0 : level > 7 ? 7 : level;
    for (int i = 0; i < 7; ++i) {
      const int x = 271 + 6 * i;
      if (i < lit) {
        expect_picture(x, 34, img_volume + i * 288, 6, 16, "lit bar");
      } else {
        expect_panel(x, 34, x + 5, 49, "unlit bar");
      }
    }
    EXPECT_EQ(m.count(kBefore), 320 * 240 - 42 * 16) << "level " << level;
  }
}

// The white width is percent * 2.3, truncated and clamped to 0..230: 1 gives 2, 50 gives 115 and
// 99 gives 227 (227.7).
TEST_F(Widgets, ProgressFillsTwoPointThreeColumnsAPercent) {
  const struct {
    int percent, white;
  } cases[] = {{-5, 0}, {0, 0}, {1, 2}, {50, 115}, {99, 227}, {100, 230}, {130, 230}};
  for (int y : {55, 10}) {
    for (const auto& c : cases) {
      (y == 10 ? OnDraw_Progress2 : OnDraw_Progress)(13, y, c.percent);
      EXPECT_EQ(count_in(13, y, 242, y + 4, 0xFFFF), 5 * c.white) << c.percent << "% at row " << y;
      EXPECT_EQ(count_in(13, y, 12 + c.white, y + 4, 0xFFFF), 5 * c.white) << "white from the left";
      expect_panel(13 + c.white, y, 242, y + 4, "the rest of the bar");
    }
    // Rows 10..14 are checked after rows 55..59, so by then both bars' 230 x 5 pixels have
    // changed.
    EXPECT_EQ(count_in(0, 0, 319, 239, kBefore), 320 * 240 - 230 * 5 * (y == 10 ? 2 : 1));
  }
}

// The last seconds digit is placed at x 300 and the minutes grow to the left: 75:03 starts at 279,
// and 125 minutes puts a third digit at 273.
TEST_F(Widgets, TimesAreRightAlignedWithTwoDigitsOrMore) {
  OnDraw_SmallNumberText(300, 4, 75, 3);
  expect_small(279, 7), expect_small(285, 5), expect_small(294, 0), expect_small(300, 3);
  expect_picture(291, 4, img_SColon, 3, 9, "colon", true);
  EXPECT_EQ(count_in(0, 0, 278, 239, kBefore), 279 * 240) << "nothing left of the minutes";

  refill();
  OnDraw_SmallNumberText(300, 4, 125, 3);
  expect_small(273, 1), expect_small(279, 2), expect_small(285, 5);

  OnDraw_LargeNumberText(300, 15, 75, 3);
  expect_large(266, 7), expect_large(276, 5), expect_large(290, 0), expect_large(300, 3);
  expect_picture(286, 15, img_LColon, 4, 14, "colon", true);
  refill();
  // 100:00 in large digits puts the minutes at 256, 266 and 276.
  OnDraw_LargeNumberText(300, 15, 100, 0);
  expect_large(256, 1), expect_large(266, 0), expect_large(276, 0);
}

// OnHide_SmallNumber puts the panel back over x 258..316, rows 0..13, while the two variants
// ending in 2 fill their areas with the key colour.
TEST_F(Widgets, TheTimesAreasAreRestoredOrCleared) {
  OnHide_SmallNumber();
  expect_panel(258, 0, 316, 13, "the playing time's area");
  EXPECT_EQ(m.count(kBefore), 320 * 240 - 59 * 14);
  OnHide_SmallNumber2();
  EXPECT_EQ(count_in(258, 0, 316, 13, MMSP2_COLOR_KEY), 59 * 14);
  OnHide_LargeNumber2();
  EXPECT_EQ(count_in(258, 15, 316, 28, MMSP2_COLOR_KEY), 59 * 14);
  EXPECT_EQ(m.count(kBefore), 320 * 240 - 59 * 28);
}

// Without an overlay every routine must return without drawing anything.
TEST_F(Widgets, NothingIsDrawnWithoutAnOverlay) {
  psd = nullptr;
  ShowMenu();
  HideMenu();
  OnDraw_MoveMenu(0, 1);
  OnDraw_Volume(7);
  OnDraw_Progress(13, 55, 50);
  OnDraw_SmallNumberText(300, 4, 1, 2);
  OnHide_SmallNumber();
  EXPECT_EQ(m.count(kBefore), 320 * 240);
}

}  // namespace
