// Glyph-library text: the host's GetFont, UTF-8 names to UTF-16, measuring
// and cutting, and drawing into SDL surfaces and onto the overlay.
#include <gtest/gtest.h>

#include <stdlib.h>
#include <string.h>

#include <memory>
#include <string>
#include <vector>

#include "gfx/FontDisplay.h"
#include "gfx/scr_fb.h"
#include "platform/glyphset.h"
#include "tests/gfx/mem_overlay.h"

namespace {

// One glyph as GetFont returns it: 12 rows of 16 bits with the leftmost column in bit 15, plus its
// height and width.
struct Glyph {
  uint16_t rows[12] = {};
  int height = 0, width = 0;
};

Glyph glyph(uint16_t code) {
  Glyph g;
  GetFont(code, g.rows, &g.height, &g.width);
  return g;
}

// Counts the lit pixels of a glyph as the set bits over all its rows.
int ink(const Glyph& g) {
  int n = 0;
  for (uint16_t r : g.rows) n += __builtin_popcount(r);
  return n;
}

// OnUTF8ToUnicode returns a zero-terminated buffer that is released with free. strip removes that
// many bytes from the end of the text before decoding.
std::vector<uint16_t> units(const char* text, int strip) {
  std::unique_ptr<uint16_t, decltype(&free)> u(OnUTF8ToUnicode(text, strip), free);
  std::vector<uint16_t> v;
  for (const uint16_t* p = u.get(); *p; ++p) v.push_back(*p);
  return v;
}

TEST(GlyphLibrary, CoversLatinHangulAndCjkInTwelveRowsAndSixteenColumns) {
  const struct {
    uint16_t code;
    const char* what;
    bool drawn;
  } cases[] = {
      {'A', "Latin capital", true},         {'g', "Latin with a descender", true},
      {0x00C9, "accented capital", true},   {0x0416, "Cyrillic", true},
      {0xAC00, "first Hangul syllable", true}, {0xB620, "a syllable KS X 1001 lacks", false},
      {0xBE44, "Hangul in KS X 1001", true}, {0x3131, "Hangul letter", true},
      {0x4E2D, "CJK ideograph", true},      {0x3042, "Hiragana", true},
      {0xFFFD, "replacement character", true}, {0xD800, "a lone surrogate", false},
      {0x0000, "the terminator", false},    {' ', "space", false},
  };
  // Every code point gets height 12, even one with no glyph. A drawn one is 1 to 16 wide and has
  // more than three lit pixels.
  for (const auto& c : cases) {
    const Glyph g = glyph(c.code);
    EXPECT_EQ(g.height, 12) << c.what;
    if (c.drawn) {
      EXPECT_GT(g.width, 0) << c.what;
      EXPECT_LE(g.width, 16) << c.what;
      EXPECT_GT(ink(g), 3) << c.what;
    } else {
      EXPECT_EQ(ink(g), 0) << c.what;
    }
  }
  // A space has no ink but still a width, so text advances past it.
  EXPECT_GT(glyph(' ').width, 0) << "a space advances";
  // A code point with no glyph reports a width of 0 or less, which callers can use to skip it.
  EXPECT_LE(glyph(0xB620).width, 0) << "outside KS X 1001 and WenQuanYi: no glyph";
  // Descenders stay inside the 12 rows: 'g' has ink below the baseline
  // row and Han glyphs reach the top.
  EXPECT_NE(glyph('g').rows[11] | glyph('g').rows[10], 0);
  EXPECT_NE(glyph(0x4E2D).rows[0] | glyph(0x4E2D).rows[1], 0);
}

TEST(Utf8ToUtf16, DecodesNamesAndReplacesWhatIsNotUtf8) {
  // Each case gives UTF-8 bytes, the bytes to cut from the end, and the UTF-16 units expected.
  // Each invalid byte becomes its own U+FFFD, so overlong E0 80 AF gives three. A strip of 4 on
  // "ab" leaves nothing, and a negative strip cuts nothing.
  const struct {
    const char* text;
    int strip;
    std::vector<uint16_t> want;
  } cases[] = {
      {"film.avi", 4, {'f', 'i', 'l', 'm'}},
      {"\xEB\xB9\x84\xEB\x94\x94\xEC\x98\xA4.avi", 4, {0xBE44, 0xB514, 0xC624}},  // 비디오.avi
      {"folder", 0, {'f', 'o', 'l', 'd', 'e', 'r'}},
      {"a.avi", 4, {'a'}},
      {".avi", 4, {}},
      {"", 4, {}},
      {"ab", 4, {}},
      {"ab", -3, {'a', 'b'}},
      {"\xC3\xA9t\xC3\xA9", 0, {0xE9, 't', 0xE9}},
      {"\xF0\x9F\x8E\xAC!", 0, {0xD83C, 0xDFAC, '!'}},  // beyond U+FFFF: a surrogate pair
      {"a\x80" "b", 0, {'a', 0xFFFD, 'b'}},             // a lone continuation byte
      {"a\xFF\xFE" "b", 0, {'a', 0xFFFD, 0xFFFD, 'b'}},
      {"\xC0\xAF", 0, {0xFFFD, 0xFFFD}},                 // overlong '/'
      {"\xE0\x80\xAF", 0, {0xFFFD, 0xFFFD, 0xFFFD}},     // overlong, three bytes
      {"\xED\xA0\x80", 0, {0xFFFD, 0xFFFD, 0xFFFD}},     // an encoded surrogate
      {"\xF4\x90\x80\x80", 0, {0xFFFD, 0xFFFD, 0xFFFD, 0xFFFD}},  // beyond U+10FFFF
      {"x\xEB\xB9", 0, {'x', 0xFFFD}},                   // cut short at the end
      {"\xEB\xB9" "A", 0, {0xFFFD, 'A'}},                // cut short before an ASCII byte
      // The strip cuts a character in two: what lies beyond the cut is
      // never read to complete it.
      {"\xEB\xB9\x84" "abc", 5, {0xFFFD}},
  };
  for (const auto& c : cases)
    EXPECT_EQ(units(c.text, c.strip), c.want) << testing::PrintToString(std::string(c.text)) << " strip " << c.strip;
  // A null text still yields an allocated, empty, zero-terminated buffer, which must be freed.
  uint16_t* none = OnUTF8ToUnicode(nullptr, 0);
  ASSERT_NE(none, nullptr);
  EXPECT_EQ(none[0], 0);
  free(none);
}

TEST(Utf8ToUtf16, TranscodeConvertsWithIconvSkippingWhatItCannot) {
  char out[64];
  memset(out, 'x', sizeof out);
  const char in[] = "\xEA\xB0\x80" "a";  // 가a
  // The last argument is the input length in bytes. The three-byte syllable and 'a' become two
  // UTF-16LE units, 4 bytes, and a zero byte is written after them.
  EXPECT_EQ(transcode("UTF-8", "UNICODELITTLE", in, out, 4), 4);
  EXPECT_EQ(memcmp(out, "\x00\xAC" "a\x00" "\x00", 5), 0);

  memset(out, 'x', sizeof out);
  // The byte 0xFF cannot be converted and is skipped, so "a", 0xFF, "b" yields the 4 bytes of a
  // and b.
  EXPECT_EQ(transcode("UTF-8", "UNICODELITTLE", "a\xFF" "b", out, 3), 4);
  EXPECT_EQ(memcmp(out, "a\x00" "b\x00" "\x00", 5), 0);

  memset(out, 'x', sizeof out);
  // An unknown charset returns 0 and writes nothing into the output.
  EXPECT_EQ(transcode("NO-SUCH-CHARSET", "UNICODELITTLE", "abc", out, 3), 0);
  EXPECT_EQ(out[0], 'x') << "left as it was";
}

// An SDL surface of `bpp` bits inside a larger block whose margins must
// stay untouched.
struct GuardedSurface {
  // Guard bytes of 0xA5 lie on both sides of the pixels; a stray write just outside the surface
  // changes one of them.
  static constexpr int kMargin = 256;
  int pitch;
  std::vector<uint8_t> block;
  SDL_Surface* s = nullptr;
  // pitch has no padding, so row y starts exactly y × pitch bytes after the margin.
  GuardedSurface(int w, int h, int bpp) : pitch(w * bpp / 8), block(size_t(pitch * h + 2 * kMargin), 0xA5) {
    memset(block.data() + kMargin, 0, size_t(pitch * h));
    // The colour masks are 3-3-2 for 8 bits, 5-6-5 for 16, and 8-8-8 for 24 and 32. SDL_MapRGB
    // packs the expected colour with these same masks.
    const Uint32 r = bpp == 16 ? 0xF800 : bpp == 8 ? 0xE0 : 0xFF0000, g = bpp == 16 ? 0x07E0 : bpp == 8 ? 0x1C : 0xFF00,
                 b = bpp == 16 ? 0x001F : bpp == 8 ? 0x03 : 0xFF;
    // The surface draws straight into block. The destructor frees the surface before the vector
    // member is destroyed.
    s = SDL_CreateRGBSurfaceFrom(block.data() + kMargin, w, h, bpp, pitch, r, g, b, 0);
  }
  ~GuardedSurface() { SDL_FreeSurface(s); }
  bool margins_intact() const {
    for (int i = 0; i < kMargin; ++i)
      if (block[size_t(i)] != 0xA5 || block[block.size() - 1 - size_t(i)] != 0xA5) return false;
    return true;
  }
  Uint32 at(int x, int y) const {
    const uint8_t* p = block.data() + kMargin + y * pitch + x * s->format->BytesPerPixel;
    Uint32 v = 0;
    // Assembles the pixel low byte first, so 24-bit pixels are read the same way as the other
    // depths.
    for (int i = 0; i < s->format->BytesPerPixel; ++i) v |= Uint32(p[i]) << (8 * i);
    return v;
  }
  int lit() const {
    int n = 0;
    for (int y = 0; y < s->h; ++y)
      for (int x = 0; x < s->w; ++x) n += at(x, y) != 0;
    return n;
  }
};

TEST(GlyphText, DrawsIntoSurfacesOfEveryDepthAndNeverOutside) {
  const Glyph a = glyph('A');
  for (int bpp : {8, 16, 24, 32}) {
    GuardedSurface gs(40, 20, bpp);
    ASSERT_NE(gs.s, nullptr);
    const Uint32 value = SDL_MapRGB(gs.s->format, 200, 100, 50);
    // DrawFont returns the glyph's advance. Each set bit at row j, column i must colour pixel (3 +
    // i, 2 + j) with the mapped value, and the lit count rules out any other pixel.
    EXPECT_EQ(DrawFont(gs.s, 3, 2, 'A', 200, 100, 50), a.width) << bpp;
    EXPECT_EQ(gs.lit(), ink(a)) << bpp;
    for (int j = 0; j < 12; ++j)
      for (int i = 0; i < 16; ++i)
        if (a.rows[j] >> (15 - i) & 1) {
          EXPECT_EQ(gs.at(3 + i, 2 + j), value) << bpp << " at " << i << "," << j;
        }
    // Glyphs hanging over every edge are cut at it.
    for (auto [x, y] : {std::pair{-4, 0}, {36, 5}, {10, -6}, {10, 15}, {-100, -100}}) DrawFont(gs.s, x, y, 0x4E2D, 255, 255, 255);
    // Wide ideographs were drawn hanging off each edge and far off at (-100, -100); afterwards
    // only the guard bytes are checked.
    EXPECT_TRUE(gs.margins_intact()) << bpp;
  }
}

TEST(GlyphText, DrawTextAdvancesAndSkipsWhatHasNoGlyph) {
  GuardedSurface one(200, 14, 16), two(200, 14, 16);
  const uint16_t text[] = {'K', 0xD800, 0xAC00, 'z', 0};
  // 0xD800 has no glyph, and DrawText returns the width of the last glyph it drew.
  const int last = DrawText(one.s, 1, 1, text, -1, 255, 255, 255);
  EXPECT_EQ(last, glyph('z').width);
  int x = 1;
  for (uint16_t c : {uint16_t('K'), uint16_t(0xAC00), uint16_t('z')}) x += DrawFont(two.s, x, 1, c, 255, 255, 255);
  // The text must match K, 0xAC00 and z drawn one by one at DrawFont's advances, so the lone
  // surrogate neither draws nor moves the pen.
  EXPECT_EQ(std::vector<uint8_t>(one.block), std::vector<uint8_t>(two.block));
  GuardedSurface three(200, 14, 16);
  DrawText(three.s, 1, 1, text, 1, 255, 255, 255);
  EXPECT_EQ(three.lit(), ink(glyph('K'))) << "count 1 draws one unit";
  // A count of -1 measures up to the terminator, and the surrogate adds nothing to the width.
  EXPECT_EQ(GlyphTextWidth(text, -1), glyph('K').width + glyph(0xAC00).width + glyph('z').width);
}

// A text of `n` copies of a glyph as wide as `width`, found among ASCII.
std::vector<uint16_t> repeated(int width, int n) {
  // Searches printable ASCII from 33 to 126 for the first glyph exactly that wide; the test fails
  // when there is none.
  for (uint16_t c = 33; c < 127; ++c)
    if (glyph(c).width == width) return std::vector<uint16_t>(size_t(n), c);
  ADD_FAILURE() << "no ASCII glyph " << width << " wide";
  return {};
}

TEST(GlyphText, TooWideTextsAreCutWithThreeDots) {
  const int w8 = 8;
  std::vector<uint16_t> forty = repeated(w8, 40);
  std::vector<uint16_t> w6 = repeated(6, 1);
  ASSERT_FALSE(forty.empty());
  ASSERT_FALSE(w6.empty());
  const uint16_t dots[] = {'.', '.', '.', 0};
  struct Case {
    const char* what;
    std::vector<uint16_t> text;
    int kept;  // units drawn before the dots; -1: the whole text, no dots
  };
  std::vector<uint16_t> exact = repeated(w8, 31);  // 248 + 6 = 254 = 272 - 18
  exact.push_back(w6[0]);
  std::vector<uint16_t> wider = exact;  // 262 > 254 but below 272: still whole
  wider.push_back(repeated(w8, 1)[0]);
  std::vector<uint16_t> reaching = repeated(w8, 34);  // 272: cut
  // DrawTextOut gets 272 pixels. A narrower text is drawn whole even past 254, as the 262 case
  // shows. One of 272 or more, such as 34 or 40 glyphs 8 wide, keeps its first 30 units and then
  // three dots placed right after them.
  const Case cases[] = {
      {"forty glyphs 8 wide: the 31st crosses 254, thirty are kept", forty, 30},
      {"exactly max - 18", exact, -1},
      {"wider than max - 18 but narrower than max", wider, -1},
      {"exactly max", reaching, 30},
      {"empty", {}, -1},
  };
  for (const Case& c : cases) {
    std::vector<uint16_t> text = c.text;
    // The case texts are kept without the terminator the drawing calls need, so it is appended
    // here.
    text.push_back(0);
    // One surface gets DrawTextOut's result and the other the expected result built from DrawText
    // and the dots. They are compared block to block, guard margins included.
    GuardedSurface cut(330, 14, 32), want(330, 14, 32);
    DrawTextOut(cut.s, 5, 1, 272, text.data(), 255, 255, 255);
    if (c.kept < 0) {
      DrawText(want.s, 5, 1, text.data(), -1, 255, 255, 255);
    } else {
      DrawText(want.s, 5, 1, text.data(), c.kept, 255, 255, 255);
      DrawText(want.s, 5 + GlyphTextWidth(text.data(), c.kept), 1, dots, -1, 255, 255, 255);
    }
    EXPECT_EQ(cut.block, want.block) << c.what;
    if (c.text.empty()) {
      EXPECT_EQ(cut.lit(), 0);
    }
  }
}

TEST(GlyphText, OnTheOverlayInItsOwnColoursAndClipped) {
  // The overlay is filled with the colour key, so only pixels the text drew differ from it.
  MemOverlay m(60, 20, 16, 0, 0, 0, MMSP2_COLOR_KEY);
  // The Menu_ calls draw on whatever psd points to; it is reset to null at the end so later code
  // sees no device.
  psd = &m.dev;
  const Glyph a = glyph('A');
  EXPECT_EQ(Menu_DrawFont(2, 3, 'A', 0x12, 0x34, 0x56), a.width);
  // Worked for (0x12, 0x34, 0x56): 0x10 << 8 = 0x1000, 0x34 << 3 = 0x1A0 and 0x56 >> 3 = 0x0A,
  // which combine to 0x11AA.
  EXPECT_EQ(m.count(0x11AA), ink(a)) << "(r & 0xF8) << 8 | (g & 0xFC) << 3 | b >> 3";
  const uint16_t text[] = {0x4E2D, 0x4E2D, 0x4E2D, 0x4E2D, 0x4E2D, 0x4E2D, 0};
  Menu_DrawText(40, 12, text, -1, 255, 255, 255);
  // Ideographs run off the right and bottom edges from (40, 12), and a 30-pixel cut text starts
  // above and left of the layer. Only white ink and the guard bytes are checked after both calls.
  Menu_DrawTextOut(-5, -5, 30, text, 255, 255, 255);
  EXPECT_GT(m.count(0xFFFF), 0);
  EXPECT_TRUE(m.guards_intact());
  psd = nullptr;
  EXPECT_EQ(Menu_DrawFont(2, 3, 'A', 255, 255, 255), a.width) << "no overlay: nothing drawn, the advance still told";
}

}  // namespace
