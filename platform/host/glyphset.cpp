// The host console's glyph library: GetFont from packaged 12-pixel bitmap
// fonts, read with FreeType. WenQuanYi's 12-pixel song face (xfonts-wqy)
// covers Latin, the other alphabets and CJK but has no Hangul syllables;
// those, and whatever else it lacks, come from Baekmuk Gulim 12
// (xfonts-baekmuk) through the character's KS X 1001 code. Glyphs are read
// on first use and kept.
#include <ft2build.h>
#include FT_FREETYPE_H

#include <iconv.h>
#include <stdio.h>
#include <string.h>

#include <memory>
#include <mutex>

#include "platform/glyphset.h"

namespace {

const char kWenQuanYi[] = "/usr/share/fonts/X11/misc/wenquanyi_9pt.pcf";
const char kGulim[] = "/usr/share/fonts/X11/75dpi/gulim12.pcf.gz";

// Glyphs stand in a cell of 12 rows with the baseline under row 9: both
// fonts' Han and Hangul glyphs rise 10 rows above it, and descenders reach
// 2 below.
constexpr int kRows = 12;
constexpr int kAscent = 10;
constexpr int kColumns = 16;

struct Glyph {
  uint16_t rows[kRows];
  int8_t width;  // -1 until read; 0 when no font has the character
};

// What the fonts lack and a reader must still see: the mark that stands
// for a character that could not be decoded (U+FFFD), a question mark cut
// out of a block, 8 pixels wide.
Glyph replacement_glyph() {
  static const char* const art[kRows] = {
      "", "", "#######", "##...##", "####.##", "###..##", "###.###", "#######", "###.###", "#######", "", "",
  };
  Glyph g = {{}, 8};
  for (int r = 0; r < kRows; ++r)
    for (int c = 0; art[r][c]; ++c)
      if (art[r][c] == '#') g.rows[r] |= uint16_t(0x8000 >> c);
  return g;
}

struct Face {
  FT_Face face = nullptr;
  bool open(FT_Library lib, const char* path) {
    if (FT_New_Face(lib, path, 0, &face) || face->num_fixed_sizes < 1) {
      fprintf(stderr, "glyphset: cannot read the bitmap font %s\n", path);
      face = nullptr;
      return false;
    }
    FT_Select_Size(face, 0);
    if (face->num_charmaps > 0) FT_Set_Charmap(face, face->charmaps[0]);
    return true;
  }

  // Renders the font's glyph of `code` into the cell; false when it has none.
  bool render(unsigned long code, Glyph* out) const {
    const FT_UInt index = face ? FT_Get_Char_Index(face, code) : 0;
    if (!index || FT_Load_Glyph(face, index, FT_LOAD_RENDER | FT_LOAD_TARGET_MONO)) return false;
    const FT_GlyphSlot g = face->glyph;
    auto inked = [&](int r) {
      for (unsigned c = 0; c < g->bitmap.width; ++c)
        if ((g->bitmap.buffer[r * g->bitmap.pitch + c / 8] >> (7 - c % 8)) & 1) return true;
      return false;
    };
    // Some glyphs (WenQuanYi's accented Latin) come with blank rows above
    // their ink: only the inked rows count, so that such a glyph is not
    // pushed off its baseline.
    int first = 0, height = int(g->bitmap.rows);
    while (first < height && !inked(first)) ++first;
    while (height > first && !inked(height - 1)) --height;
    height -= first;
    // Placed on the baseline; a glyph that would stick out (accented
    // capitals) moves just enough to fit, and only what is taller than
    // the cell is cut.
    int top = kAscent - (g->bitmap_top - first);
    if (top + height > kRows) top = kRows - height;
    if (top < 0) top = 0;
    const int left = g->bitmap_left < 0 ? 0 : g->bitmap_left;
    memset(out->rows, 0, sizeof out->rows);
    for (int r = 0; r < height && top + r < kRows; ++r)
      for (unsigned c = 0; c < g->bitmap.width && left + int(c) < kColumns; ++c)
        if ((g->bitmap.buffer[(first + r) * g->bitmap.pitch + c / 8] >> (7 - c % 8)) & 1)
          out->rows[top + r] |= uint16_t(0x8000 >> (left + c));
    const long advance = g->advance.x >> 6;
    out->width = int8_t(advance < 1 ? 1 : advance > kColumns ? kColumns : advance);
    return true;
  }
};

struct Library {
  std::mutex lock;
  bool opened = false;
  FT_Library ft = nullptr;
  Face wqy, gulim;
  iconv_t to_euc_kr = iconv_t(-1);
  std::unique_ptr<Glyph[]> cache;

  void open() {
    opened = true;
    cache.reset(new Glyph[0x10000]);
    for (int i = 0; i < 0x10000; ++i) cache[i].width = -1;
    if (FT_Init_FreeType(&ft)) {
      fprintf(stderr, "glyphset: FreeType does not start\n");
      ft = nullptr;
      return;
    }
    wqy.open(ft, kWenQuanYi);
    gulim.open(ft, kGulim);
    to_euc_kr = iconv_open("EUC-KR", "UTF-16LE");
  }

  // The KS X 1001 code (row and cell, 0x2121 to 0x7E7E) of a character,
  // or 0 when it has none.
  unsigned long ks_code(uint16_t code) {
    if (to_euc_kr == iconv_t(-1)) return 0;
    char in[2] = {char(code & 0xFF), char(code >> 8)}, out[4] = {};
    char *pin = in, *pout = out;
    size_t in_left = 2, out_left = sizeof out;
    iconv(to_euc_kr, nullptr, nullptr, nullptr, nullptr);
    if (iconv(to_euc_kr, &pin, &in_left, &pout, &out_left) == size_t(-1) || pout - out != 2) return 0;
    return (unsigned long)((uint8_t(out[0]) & 0x7F) << 8 | (uint8_t(out[1]) & 0x7F));
  }

  const Glyph& get(uint16_t code) {
    Glyph& g = cache[code];
    if (g.width >= 0) return g;
    if (code == 0xFFFD) {
      g = replacement_glyph();
    } else if (!wqy.render(code, &g)) {
      const unsigned long ks = code >= 0x80 ? ks_code(code) : 0;
      if (!ks || !gulim.render(ks, &g)) {
        memset(g.rows, 0, sizeof g.rows);
        g.width = 0;
      }
    }
    return g;
  }
};

Library library;

}  // namespace

extern "C" int GetFont(uint16_t code, uint16_t* rows, int* height, int* width) {
  std::lock_guard<std::mutex> hold(library.lock);
  if (!library.opened) library.open();
  const Glyph& g = library.get(code);
  memcpy(rows, g.rows, sizeof g.rows);
  *height = kRows;
  *width = g.width;
  return 0;
}
