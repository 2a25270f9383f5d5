// Drawing the subtitle due on the overlay: where its lines go, what is
// cleared, and when nothing is drawn.
#include <gtest/gtest.h>

#include <string.h>

#include <atomic>
#include <string>
#include <vector>

#include "gfx/gfxfont.h"
#include "gfx/scr_fb.h"
#include "subtitles/subdisp.h"
#include "tests/subtitles/sub_test_support.h"

namespace {

const uint16_t kBackground = 0x1234;

// A 320 x 240 16-bit overlay in memory with the text context set up.
struct MemoryOverlay {
  std::vector<uint16_t> pixels = std::vector<uint16_t>(320 * 240, kBackground);
  OverlayDevice dev;
  MemoryOverlay() {
    memory_overlay(&dev, pixels.data());
    EXPECT_NE(dev.mixed_text, nullptr);
  }
  uint16_t at(int x, int y) const { return pixels[size_t(y) * 320 + size_t(x)]; }
};

class Display : public ::testing::Test {
 protected:
  MemoryOverlay screen;
  Subtitle entry{};
  std::atomic<int> quit{0};
  void SetUp() override {
    psd = &screen.dev;
    sub_quit_event = &quit;
    vo_sub = nullptr;
    subtitle_changed = 1;
  }
  void TearDown() override {
    psd = nullptr;
    sub_quit_event = nullptr;
    vo_sub = nullptr;
    for (int i = 0; i < entry.lines; ++i) free(entry.text[i]);
  }
  void show(const std::vector<std::string>& lines) {
    for (const std::string& l : lines) entry.text[entry.lines++] = strdup(l.c_str());
    vo_sub = &entry;
  }
  // The overlay as the text routines draw `lines` at the given places on
  // an area cleared to the key colour.
  static std::vector<uint16_t> expected(const std::vector<std::pair<int, std::string>>& lines) {
    MemoryOverlay ref;
    gfx_draw_sized_rect(&ref.dev, 0, 180, 320, 240, MMSP2_COLOR_KEY);
    int y = 180;
    for (const auto& [x, text] : lines) {
      ref.dev.outline_color = 0x0841;
      ref.dev.text_color = 0xFFFF;
      gfx_mixed_text(&ref.dev, x, y, text.c_str());
      y += 20;
    }
    return ref.pixels;
  }
};

TEST_F(Display, WithNothingDueTheAreaIsCleared) {
  sub_disp();
  for (int y = 0; y < 240; ++y)
    for (int x = 0; x < 320; ++x)
      ASSERT_EQ(screen.at(x, y), y < 180 ? kBackground : uint16_t(MMSP2_COLOR_KEY)) << x << "," << y;
  EXPECT_EQ(subtitle_changed, 0);
}

TEST_F(Display, LinesCentredByTheirBytesFromRow180) {
  const std::string hangul = "\xBE\xC8\xB3\xE7 \xC7\xCF\xBC\xBC\xBF\xE4";  // 11 bytes
  show({"Hello", hangul, "third"});
  sub_disp();
  EXPECT_EQ(screen.pixels, expected({{142, "Hello"}, {(320 - 77) / 2, hangul}, {142, "third"}}));
  EXPECT_EQ(subtitle_changed, 0);
  // White text over its dark outline, below row 180 only.
  int white = 0, outline = 0;
  for (int y = 0; y < 240; ++y)
    for (int x = 0; x < 320; ++x) {
      white += screen.at(x, y) == 0xFFFF;
      outline += screen.at(x, y) == 0x0841;
      if (y < 180) {
        ASSERT_EQ(screen.at(x, y), kBackground);
      }
    }
  EXPECT_GT(white, 100);
  EXPECT_GT(outline, white);
  // The next subtitle replaces it entirely.
  entry.lines = 0;
  free(entry.text[0]), free(entry.text[1]), free(entry.text[2]);
  show({"Next"});
  sub_disp();
  EXPECT_EQ(screen.pixels, expected({{(320 - 28) / 2, "Next"}}));
}

// Past 45 bytes a centred line would start left of the layer: it starts at
// its left edge and is cut at the right instead of vanishing.
TEST_F(Display, ALineTooWideStartsAtTheLeftEdge) {
  const std::string wide(60, 'W'), fits(45, 'i');
  show({wide, fits});
  sub_disp();
  EXPECT_EQ(screen.pixels, expected({{0, wide}, {(320 - 7 * 45) / 2, fits}}));
  int white_at_left = 0;
  for (int y = 180; y < 200; ++y)
    for (int x = 0; x < 20; ++x) white_at_left += screen.at(x, y) == 0xFFFF;
  EXPECT_GT(white_at_left, 0);
}

TEST_F(Display, TenLinesDrawWhatFitsTheLayer) {
  std::vector<std::string> lines;
  for (int i = 0; i < 10; ++i) lines.push_back("line " + std::to_string(i));
  show(lines);
  sub_disp();
  EXPECT_EQ(screen.pixels, expected({{(320 - 42) / 2, "line 0"}, {(320 - 42) / 2, "line 1"}, {(320 - 42) / 2, "line 2"}}));
}

TEST_F(Display, NothingWhileQuittingOrWithoutAnOverlay) {
  show({"Hello"});
  quit = 1;
  sub_disp();
  EXPECT_EQ(screen.pixels, std::vector<uint16_t>(320 * 240, kBackground));
  EXPECT_EQ(subtitle_changed, 1) << "still to be drawn";
  quit = 0;
  psd = nullptr;
  sub_disp();
  EXPECT_EQ(subtitle_changed, 0);
}

}  // namespace
