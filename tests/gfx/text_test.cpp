// Outlined text with the embedded fonts: the outline pixel by pixel, which
// glyph a double byte selects, advances, bytes without a glyph, and the
// font tables' layout.
#include <gtest/gtest.h>

#include <string>

#include "gfx/gfxfont.h"
#include "tests/gfx/mem_overlay.h"

namespace {

// Three distinct 16-bit colours, so every pixel read back is classed as text, outline or untouched
// background; kBack matches neither of the others.
constexpr unsigned kOutline = 0x0841, kText = 0xFFFF, kBack = 0x1111;

// Test fonts. ASCII: 'A' is the diagonal of three pixels below, 5 wide in
// the table; 'B' 7 wide with a full first column; everything else blank
// and 4 wide. Korean: glyph i holds i + 1 in its first row's 13 columns,
// so that what is drawn names the glyph; glyph 0's row 5 has only its
// thirteenth pixel.
struct TestFonts {
  // Each glyph is 12 rows of 16-bit masks whose top bit is the leftmost column: 'A' sets bit 15,
  // 14 and 13 in rows 0 to 2, which gives the diagonal.
  uint16_t eng_rows[95 * 12] = {};
  // Left uninitialised here; the constructor sets every entry to 4 before the few wider ones.
  uint8_t eng_width[95];
  uint16_t han_rows[3478 * 12] = {};
  GfxEngFont eng;
  GfxHanFont han;
  TestFonts() {
    for (auto& w : eng_width) w = 4;
    uint16_t* a = eng_rows + ('A' - 32) * 12;
    a[0] = 0x8000;
    a[1] = 0x4000;
    a[2] = 0x2000;
    eng_width['A' - 32] = 5;
    uint16_t* b = eng_rows + ('B' - 32) * 12;
    for (int r = 0; r < 12; ++r) b[r] = 0x8000;
    eng_width['B' - 32] = 7;
    // The +1 makes glyph 0 draw a nonzero number, so no pixels at all means nothing was drawn; the
    // shift by 3 puts the 13 significant bits in columns 1 to 13, e.g. glyph 1128 stores 1129 <<
    // 3.
    for (int i = 0; i < 3478; ++i) han_rows[i * 12] = uint16_t((i + 1) << 3);
    // Index 5 is glyph 0's row 5; bit 3 is its thirteenth and last column.
    han_rows[5] = 0x0008;
    eng = GfxEngFont{eng_rows, eng_width, {2, 95, 32, 126}, 32, 12};
    han = GfxHanFont{"test", han_rows, 3478, 13, 12};
  }
};

// Each test gets fresh fonts and an 80x20 16 bpp overlay filled with kBack.
class OutlinedText : public ::testing::Test {
 protected:
  TestFonts fonts;
  MemOverlay m{80, 20, 16, 0, 0, 0, kBack};
  OverlayDevice* d = &m.dev;
  void SetUp() override {
    d->eng_font = &fonts.eng;
    d->han_font = &fonts.han;
    d->outline_color = kOutline;
    d->text_color = kText;
  }
  std::string box(int x, int y, int w, int h) {
    return m.picture(x, y, w, h, [](unsigned v) { return v == kText ? 'T' : v == kOutline ? 'O' : '.'; });
  }
  // The Korean glyph drawn at (x, y), from the number in its first row; -1
  // when nothing was drawn.
  int han_glyph_at(int x, int y) {
    // Glyphs are drawn one pixel in from their outline box, so the number sits in row y+1 from
    // column x+1; it is read most significant bit first.
    int n = 0;
    // All background gives n = 0 and so the -1 result.
    for (int c = 0; c < 13; ++c) n = n << 1 | (m.at(x + 1 + c, y + 1) == kText);
    return n - 1;
  }
};

// The outline is the union of the 3x3 squares around the three diagonal pixels: 9 + 5 + 5 = 19
// pixels, less the 3 text pixels, gives 16.
TEST_F(OutlinedText, TheOutlineSurroundsEveryGlyphPixelAndTheGlyphLiesOverIt) {
  EXPECT_EQ(gfx_eng_putc(d, 2, 1, "A"), 7) << "width + 2";
  EXPECT_EQ(box(1, 0, 9, 8),
            ".........\n"
            ".OOO.....\n"
            ".OTOO....\n"
            ".OOTOO...\n"
            "..OOTO...\n"
            "...OOO...\n"
            ".........\n"
            ".........\n");
  EXPECT_EQ(m.count(kText), 3);
  EXPECT_EQ(m.count(kOutline), 16);
}

TEST_F(OutlinedText, AThirteenColumnGlyphsLastPixelIsOutlinedInBoxColumnFourteen) {
  // Drawn at (0,0), row 5's thirteenth pixel lands at column 1 + 12 = 13 and row 6; box column 11
  // starts two before it. The advance is 13 + 2.
  EXPECT_EQ(gfx_hangul_disp(d, 0, 0, 0xA1, 0xA1), 15);
  EXPECT_EQ(box(11, 5, 5, 4),
            ".OOO.\n"
            ".OTO.\n"
            ".OOO.\n"
            ".....\n");
}

TEST_F(OutlinedText, DoubleBytesSelectTheirGlyph) {
  const struct {
    int lead, trail, glyph;
  } cases[] = {
      {0xA1, 0xA1, 0},       {0xA1, 0xFE, 93},     {0xAC, 0xFE, 12 * 94 - 1},
      {0xB0, 0xA1, 1128},    // the first Hangul syllable
      {0xC8, 0xFE, 3477},    // the last
      {0xCA, 0xA1, 218},     // a Hanja: the full-width question mark
      {0xFE, 0xFE, 218},     {0xAD, 0xA1, 9 * 94},  // unassigned rows show the rows three before
      {0xAF, 0xFE, 11 * 94 + 93}, {0xB0, 0xFF, -1}, {0xB0, 0xA0, -1}, {0xB0, 0x41, -1},
  };
  for (const auto& c : cases) {
    // A fresh overlay per case keeps one glyph's pixels from being read as the next one's number.
    MemOverlay fresh(20, 16, 16, 0, 0, 0, kBack);
    fresh.dev.han_font = &fonts.han;
    fresh.dev.text_color = kText;
    fresh.dev.outline_color = kOutline;
    const int advance = gfx_hangul_disp(&fresh.dev, 0, 0, c.lead, c.trail);
    int n = 0;
    for (int col = 0; col < 13; ++col) n = n << 1 | (fresh.at(1 + col, 1) == kText);
    EXPECT_EQ(n - 1, c.glyph) << std::hex << c.lead << " " << c.trail;
    // Rows 1 to 12 map as (lead - 0xA1) * 94 + (trail - 0xA1): 0xAC,0xFE gives 11 * 94 + 93 =
    // 1127. Any trail byte outside 0xA1..0xFE draws nothing and advances 0.
    EXPECT_EQ(advance, c.glyph < 0 ? 0 : 15) << std::hex << c.lead << " " << c.trail;
    if (c.glyph < 0) {
      EXPECT_EQ(fresh.count(kBack), 20 * 16) << "nothing drawn";
    }
  }
}

TEST_F(OutlinedText, MixedTextAdvancesByEachGlyphsWidthPlusTwo) {
  // The advances are 'A' 5 + 2, a syllable 13 + 2 and 'B' 7 + 2. So from x = 1 the syllable starts
  // at 8 and 'B' at 23, with its ink one column in at 24.
  EXPECT_EQ(gfx_mixed_text(d, 1, 2, "A\xB0\xA1" "B"), 7 + 15 + 9);
  EXPECT_EQ(m.at(1 + 1, 3), kText) << "A's first pixel";
  EXPECT_EQ(han_glyph_at(1 + 7, 2), 1128);
  for (int r = 3; r <= 14; ++r) EXPECT_EQ(m.at(1 + 7 + 15 + 1, r), kText) << "B's first column, row " << r;
  EXPECT_EQ(m.at(1 + 7 + 15, 3), kOutline);
  EXPECT_EQ(m.at(1 + 7 + 15 + 9, 3), kBack) << "B's box ends after 9 columns";
}

TEST_F(OutlinedText, BytesWithoutAGlyphDrawNothingAndTakeNoRoom) {
  const char* texts[] = {"\x01\x1F\x7F\x80\x9F\xA0", "\xB0\x41", "\xB0\x80", "\xB0", "\xFF"};
  // Nothing is drawn, so the whole-screen kBack count stays at 80 * 20 across every iteration.
  for (const char* t : texts) {
    EXPECT_EQ(gfx_mixed_text(d, 0, 0, t), 0) << "text " << testing::PrintToString(t);
    EXPECT_EQ(m.count(kBack), 80 * 20) << "text " << testing::PrintToString(t);
  }
  EXPECT_EQ(gfx_eng_text(d, 0, 0, "\xB0\xA1"), 0);
  EXPECT_EQ(m.count(kBack), 80 * 20);
  // A trail byte missing at the end stops the text without reading on.
  const char lone[] = {'A', char(0xB0), 0, 'B', 0};
  EXPECT_EQ(gfx_mixed_text(d, 0, 0, lone), 7);
}

TEST_F(OutlinedText, KoreanOnlyAndAsciiOnlyStrings) {
  // Only the syllable advances; the ASCII letters are skipped without taking room.
  EXPECT_EQ(gfx_han_text(d, 0, 0, "A\xB0\xA1" "B"), 15);
  EXPECT_EQ(han_glyph_at(0, 0), 1128) << "the ASCII before it took no room";
  // The text colour covers only the set bits of 1129; the outline uses its own colour.
  EXPECT_EQ(m.count(kText), __builtin_popcount(1129)) << "only glyph 1128's number was drawn";

  // A separate overlay whose device has only the ASCII font and the text colour set.
  MemOverlay n(40, 16, 16, 0, 0, 0, kBack);
  n.dev.eng_font = &fonts.eng;
  n.dev.text_color = kText;
  EXPECT_EQ(gfx_eng_text(&n.dev, 0, 0, "BA"), 9 + 7);
  // 'B' has a full 12-row first column, and 'A' has 3 pixels.
  EXPECT_EQ(n.count(kText), 12 + 3);
}

TEST_F(OutlinedText, StartsAreUnsigned16BitSoANegativeOneStaysOffTheScreen) {
  // Taken as unsigned 16 bits, -1 is 65535, so all eight glyphs fall off the screen yet still
  // advance 9 each.
  EXPECT_EQ(gfx_mixed_text(d, -1, 0, "BBBBBBBB"), 8 * 9);
  EXPECT_EQ(m.count(kBack), 80 * 20);
  // 65536 + 9 wraps to 9, so 'B' draws with its first column at 10.
  EXPECT_EQ(gfx_mixed_text(d, 65536 + 9, 0, "B"), 9);
  EXPECT_EQ(m.at(9 + 1, 1), kText);
}

TEST_F(OutlinedText, PrintfFormatsAtMost199Characters) {
  // gfx_printf draws through the device's mixed_text routine, so this test installs it.
  d->mixed_text = gfx_mixed_text;
  // The digits are blank 4-wide test glyphs, so "12B" advances 6 + 6 + 9.
  EXPECT_EQ(gfx_printf(d, 0, 0, "%d%s", 12, "B"), 6 + 6 + 9);
  EXPECT_EQ(gfx_printf(d, 0, 0, "%s", std::string(300, 'B').c_str()), 199 * 9);
}

TEST(EmbeddedFonts, AreInTheirStatedLayout) {
  // 3478 glyphs * 12 rows * 2 bytes = 83472; likewise 95 * 12 * 2 = 2280 for ASCII.
  EXPECT_EQ(sizeof gulim_96_10_han_font, 83472u);
  EXPECT_EQ(sizeof gulim_96_10_eng_font, 2280u);
  EXPECT_EQ(sizeof gulim_96_10_eng_width, 95u);
  EXPECT_EQ(gulim_96_10_han.count, 3478);
  EXPECT_EQ(gulim_96_10_han.width, 13);
  EXPECT_EQ(gulim_96_10_han.height, 12);
  EXPECT_EQ(gulim_96_10_eng.first, 32);
  EXPECT_EQ(gulim_96_10_eng.height, 12);
  const uint8_t info[4] = {2, 95, 32, 126};
  EXPECT_EQ(memcmp(gulim_96_10_eng.info, info, 4), 0);

  auto blank = [](const uint16_t* rows) {
    for (int r = 0; r < 12; ++r)
      if (rows[r]) return false;
    return true;
  };
  for (int i = 0; i < 95; ++i) {
    const int w = gulim_96_10_eng_width[i];
    EXPECT_TRUE(w >= 3 && w <= 13) << "code " << 32 + i << " width " << w;
    for (int r = 0; r < 12; ++r)
      EXPECT_EQ(gulim_96_10_eng_font[i * 12 + r] & (0xFFFF >> w), 0) << "code " << 32 + i << " ink past its width";
    // Only code 32, the space, may be blank.
    EXPECT_EQ(blank(gulim_96_10_eng_font + i * 12), i == 0) << "code " << 32 + i;
  }
  int blank_cells = 0;
  for (int g = 0; g < 3478; ++g) {
    // A 13-column glyph in 16-bit rows leaves the low three bits unused.
    for (int r = 0; r < 12; ++r) EXPECT_EQ(gulim_96_10_han_font[g * 12 + r] & 0x0007, 0) << "glyph " << g;
    const bool empty = blank(gulim_96_10_han_font + g * 12);
    // Index 1128 is the first Hangul syllable (0xB0A1), and every one from there must have ink.
    if (g >= 1128) {
      EXPECT_FALSE(empty) << "Hangul syllable " << g - 1128;
    }
    blank_cells += empty;
  }
  EXPECT_FALSE(blank(gulim_96_10_han_font + 218 * 12)) << "the full-width question mark";
  EXPECT_FALSE(blank(gulim_96_10_han_font + 1 * 12)) << "the ideographic comma (A1A2)";
  EXPECT_LT(blank_cells, 200) << "only the unassigned cells of rows 1 to 12";
}

TEST(EmbeddedFonts, AreFoundByNameAndInstalledByTheTextContext) {
  EXPECT_EQ(gfx_han_load_font("default"), &gulim_96_10_han);
  EXPECT_EQ(gfx_han_load_font("gulim_96_10_han"), &gulim_96_10_han);
  EXPECT_EQ(gfx_eng_load_font("default"), &gulim_96_10_eng);
  EXPECT_EQ(gfx_eng_load_font("gulim_96_10_eng"), &gulim_96_10_eng);
  testing::internal::CaptureStdout();
  EXPECT_EQ(gfx_han_load_font("batang"), nullptr);
  EXPECT_EQ(gfx_eng_load_font("gulim_96_10_han"), nullptr);
  EXPECT_EQ(gfx_han_load_font(nullptr), nullptr);
  // Flushing first makes sure buffered printf output lands in the capture.
  fflush(stdout);
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_NE(out.find("input_han_font_name error: batang\n"), std::string::npos) << out;
  EXPECT_NE(out.find("input_eng_font_name error: gulim_96_10_han\n"), std::string::npos) << out;

  MemOverlay m(320, 20);
  // Initialising the context installs the default fonts, the outline colour 0xC618 and the global
  // default font pointers.
  ASSERT_EQ(gfx_init_context(&m.dev), 0);
  EXPECT_EQ(m.dev.han_font, &gulim_96_10_han);
  EXPECT_EQ(m.dev.eng_font, &gulim_96_10_eng);
  EXPECT_EQ(m.dev.outline_color, 0xC618);
  EXPECT_EQ(default_Hfont, &gulim_96_10_han);
  EXPECT_EQ(default_Efont, &gulim_96_10_eng);
  m.dev.text_color = kText;
  // The subtitles' call: EUC-KR and ASCII through the device's routine.
  const int advance = m.dev.mixed_text(&m.dev, 0, 0, "\xC7\xD1\xB1\xB9 Subtitle 12");
  // Two EUC-KR syllables of 15 each, then the ASCII run measured through the same device.
  EXPECT_EQ(advance, 2 * 15 + gfx_eng_text(&m.dev, 0, 0, " Subtitle 12"));
  EXPECT_GT(m.count(kText), 40);
  // Each outline surrounds its glyph's ink, so it covers more pixels than the text itself.
  EXPECT_GT(m.count(0xC618), m.count(kText));
}

}  // namespace
