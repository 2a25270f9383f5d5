// Drawing the subtitle due on the overlay: where its lines go, what is
// cleared, and when nothing is drawn.
#include <gtest/gtest.h>

#include <stdlib.h>
#include <string.h>

#include <algorithm>

#include <atomic>
#include <string>
#include <vector>

#include "gfx/FontDisplay.h"
#include "gfx/gfxfont.h"
#include "platform/glyphset.h"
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
    // A drawing before may have raised its rows; they are cleared from
    // another overlay, so that every test starts from row 180.
    MemoryOverlay scratch;
    psd = &scratch.dev;
    vo_sub = nullptr;
    sub_disp();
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

// The rows a line is drawn in: for each band of 20 rows from the top, the
// first and last column holding white, or -1.
struct Band {
  int y, left, right;
};
std::vector<Band> bands(const MemoryOverlay& s) {
  std::vector<Band> out;
  for (int y = 0; y + 14 <= 240; y += 20) {
    int left = -1, right = -1;
    for (int yy = y; yy < y + 14; ++yy)
      for (int x = 0; x < 320; ++x)
        if (s.at(x, yy) == 0xFFFF) {
          if (left < 0 || x < left) left = x;
          right = std::max(right, x);
        }
    if (left >= 0) out.push_back({y, left, right});
  }
  return out;
}

// The same text broken as a reader would: whole words while they fit in
// 320 pixels, by the advances the text routines report.
std::vector<std::string> greedy_rows(const std::string& line, bool utf8) {
  std::vector<std::string> rows;
  std::string row;
  auto width = [&](const std::string& t) {
    int w = 0;
    for (size_t i = 0; i < t.size();) {
      int n;
      w += gfx_char_advance(psd, t.c_str() + i, utf8, &n);
      i += size_t(n);
    }
    return w;
  };
  size_t i = 0;
  while (i < line.size()) {
    const size_t j = std::min(line.find(' ', i), line.size());
    const std::string word = line.substr(i, j - i);
    const std::string with = row.empty() ? word : row + " " + word;
    if (width(with) <= 320) {
      row = with;
    } else {
      if (!row.empty()) rows.push_back(row);
      row.clear();
      for (size_t k = 0; k < word.size();) {
        int n;
        gfx_char_advance(psd, word.c_str() + k, utf8, &n);
        if (width(row + word.substr(k, size_t(n))) > 320) rows.push_back(row), row.clear();
        row += word.substr(k, size_t(n));
        k += size_t(n);
      }
    }
    i = j + 1;
  }
  if (!row.empty()) rows.push_back(row);
  return rows;
}

// A line wider than the layer is broken at spaces into rows of at most
// 320 pixels, each centred; the block rises so that its last row is where
// the line stood. A line that only looked too wide by its bytes stays one
// row, centred by its pixels.
TEST_F(Display, LongLinesAreBrokenCentredAndRaised) {
  const std::string l46 = "The third one, a little longer than the others";
  const std::string l180 =
      "This line of one hundred and eighty characters is far too long for the screen of the console, so it is "
      "broken at its spaces into rows that fit, each of them centred above the last.";
  ASSERT_EQ(l46.size(), 46u);
  ASSERT_EQ(l180.size(), 180u);
  show({l46});
  sub_disp();
  std::vector<Band> b = bands(screen);
  ASSERT_EQ(b.size(), 1u);
  EXPECT_EQ(b[0].y, 180);
  EXPECT_LE(std::abs(b[0].left - (319 - b[0].right)), 3) << b[0].left << " " << b[0].right;

  entry.lines = 0;
  free(entry.text[0]);
  show({l180});
  sub_disp();
  const std::vector<std::string> rows = greedy_rows(l180, false);
  ASSERT_GE(rows.size(), 4u);
  b = bands(screen);
  ASSERT_EQ(b.size(), rows.size());
  std::vector<std::pair<int, std::string>> placed;
  for (size_t r = 0; r < rows.size(); ++r) {
    EXPECT_EQ(b[r].y, 180 - 20 * int(rows.size() - 1 - r));
    EXPECT_GE(b[r].left, 1);
    EXPECT_LE(b[r].right, 318);
    EXPECT_LE(std::abs(b[r].left - (319 - b[r].right)), 3) << rows[r];
    int w = 0;
    for (char ch : rows[r]) {
      int n;
      w += gfx_char_advance(psd, std::string(1, ch).c_str(), 0, &n);
    }
    placed.push_back({(320 - w) / 2, rows[r]});
  }
  // Exactly those rows, nothing lost between them.
  std::string joined;
  for (const std::string& r : rows) joined += (joined.empty() ? "" : " ") + r;
  EXPECT_EQ(joined, l180);
  MemoryOverlay ref;
  gfx_draw_sized_rect(&ref.dev, 0, 180 - 20 * int(rows.size() - 1), 320, 240, MMSP2_COLOR_KEY);
  for (size_t r = 0; r < rows.size(); ++r) {
    ref.dev.outline_color = 0x0841;
    ref.dev.text_color = 0xFFFF;
    gfx_mixed_text(&ref.dev, placed[r].first, 180 - 20 * int(rows.size() - 1 - r), placed[r].second.c_str());
  }
  EXPECT_EQ(screen.pixels, ref.pixels);

  // The raised rows go with the next subtitle.
  entry.lines = 0;
  free(entry.text[0]);
  show({"Short"});
  sub_disp();
  b = bands(screen);
  ASSERT_EQ(b.size(), 1u);
  EXPECT_EQ(b[0].y, 180);
  for (int y = 180 - 20 * int(rows.size() - 1); y < 180; ++y)
    for (int x = 0; x < 320; ++x) ASSERT_EQ(screen.at(x, y), MMSP2_COLOR_KEY) << x << "," << y;
}

// Two lines, the first too long: its rows rise above the second, which
// keeps its row 200. Text without spaces breaks between characters; rows
// that would reach the control panel (above row 67) are left out.
TEST_F(Display, WrappedBlocksKeepTheirLastLine) {
  const std::string chinese =
      "这是一个没有空格的很长的中文字幕行，它必须在字符之间断开，以便每一行都能放进三百二十像素的宽度里面。";
  show({chinese, "Second"});
  entry.utf8 = 1;
  sub_disp();
  const std::vector<std::string> rows = greedy_rows(chinese, true);
  ASSERT_GE(rows.size(), 2u);
  std::vector<Band> b = bands(screen);
  ASSERT_EQ(b.size(), rows.size() + 1);
  for (size_t r = 0; r < b.size(); ++r) {
    EXPECT_EQ(b[r].y, 200 - 20 * int(b.size() - 1 - r));
    EXPECT_LE(std::abs(b[r].left - (319 - b[r].right)), 3);
  }
  std::string joined;
  for (const std::string& r : rows) joined += r;
  EXPECT_EQ(joined, chinese);

  entry.lines = 0;
  free(entry.text[0]), free(entry.text[1]);
  show({std::string(40, 'W') + " " + std::string(400, 'i')});
  entry.utf8 = 0;
  sub_disp();
  b = bands(screen);
  ASSERT_FALSE(b.empty());
  EXPECT_EQ(b.back().y, 180);
  EXPECT_GE(b.front().y, 67);
  EXPECT_EQ(b.size(), 6u) << "rows 80 to 180";
  for (int y = 0; y < 80; ++y)
    for (int x = 0; x < 320; ++x) ASSERT_EQ(screen.at(x, y), kBackground) << x << "," << y;
}

// UTF-8 Hangul is drawn with the embedded Korean font exactly as the same
// text of an EUC-KR file; other scripts with the glyph library's glyphs,
// outlined the same way, on the same top row.
TEST_F(Display, Utf8TextDrawsWithTheRightFonts) {
  const std::string utf8 = "안녕 하세요, 자막!";
  const std::string euc_kr = "\xBE\xC8\xB3\xE7 \xC7\xCF\xBC\xBC\xBF\xE4, \xC0\xDA\xB8\xB7!";
  show({utf8});
  entry.utf8 = 1;
  sub_disp();
  int w = 0;
  for (size_t i = 0; i < euc_kr.size();) {
    int n;
    w += gfx_char_advance(psd, euc_kr.c_str() + i, 0, &n);
    i += size_t(n);
  }
  EXPECT_EQ(screen.pixels, expected({{(320 - w) / 2, euc_kr}}));

  // Each character alone, against its glyph: white exactly on the glyph's
  // bits one pixel in from the box, the outline around them.
  for (const char* ch : {"ö", "ß", "Ü", "你", "好", "Ω", "Я", "é", "\xEF\xBF\xBD"}) {
    MemoryOverlay s;
    s.dev.outline_color = 0x0841;
    s.dev.text_color = 0xFFFF;
    const int advance = gfx_utf8_text(&s.dev, 10, 50, ch);
    int n;
    EXPECT_EQ(advance, gfx_char_advance(&s.dev, ch, 1, &n)) << ch;
    EXPECT_EQ(size_t(n), strlen(ch));
    const std::vector<uint16_t> u = [&] {
      uint16_t* t = OnUTF8ToUnicode(ch, 0);
      std::vector<uint16_t> v(t, t + 1);
      free(t);
      return v;
    }();
    uint16_t rows[12] = {};
    int h = 0, gw = 0;
    GetFont(u[0], rows, &h, &gw);
    ASSERT_GT(gw, 0) << ch;
    EXPECT_EQ(advance, gw + 2) << ch;
    int white = 0;
    for (int y = 0; y < 240; ++y)
      for (int x = 0; x < 320; ++x) {
        const int col = x - 11, row = y - 51;
        const bool bit = col >= 0 && col < 16 && row >= 0 && row < 12 && (rows[row] >> (15 - col) & 1);
        ASSERT_EQ(s.at(x, y) == 0xFFFF, bit) << ch << " at " << x << "," << y;
        white += bit;
        if (bit)
          for (int dy = -1; dy <= 1; ++dy)
            for (int dx = -1; dx <= 1; ++dx) {
              const uint16_t p = s.at(x + dx, y + dy);
              ASSERT_TRUE(p == 0xFFFF || p == 0x0841) << ch;
            }
      }
    EXPECT_GT(white, 5) << ch;
  }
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
