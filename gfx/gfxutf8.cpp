// UTF-8 text on the overlay: each character from the font that holds it,
// outlined like the embedded fonts' text.
#include <iconv.h>
#include <stdint.h>
#include <string.h>

#include <unordered_map>

#include "gfx/FontDisplay.h"
#include "gfx/gfxfont.h"
#include "platform/glyphset.h"

namespace {

constexpr int kRows = 12;

// The KS X 1001 double byte (lead << 8 | trail) of a character in the rows
// the Korean font holds, or 0. The table is made once from iconv's EUC-KR.
uint16_t ks_code_of(uint32_t cp) {
  static const std::unordered_map<uint32_t, uint16_t> table = [] {
    std::unordered_map<uint32_t, uint16_t> t;
    iconv_t cd = iconv_open("UTF-32LE", "EUC-KR");
    if (cd == iconv_t(-1)) return t;
    for (int lead = 0xA1; lead <= 0xC8; ++lead) {
      if (lead >= 0xAD && lead <= 0xAF) continue;
      for (int trail = 0xA1; trail <= 0xFE; ++trail) {
        char in[2] = {char(lead), char(trail)};
        unsigned char out[4];
        char *pin = in, *pout = reinterpret_cast<char*>(out);
        size_t in_left = 2, out_left = 4;
        iconv(cd, nullptr, nullptr, nullptr, nullptr);
        if (iconv(cd, &pin, &in_left, &pout, &out_left) == size_t(-1) || out_left != 0) continue;
        const uint32_t c = uint32_t(out[0] | out[1] << 8 | out[2] << 16 | uint32_t(out[3]) << 24);
        t.emplace(c, uint16_t(lead << 8 | trail));
      }
    }
    iconv_close(cd);
    return t;
  }();
  const auto at = table.find(cp);
  return at == table.end() ? 0 : at->second;
}

// Which font draws a character of a UTF-8 line: Hangul and the other
// signs of the Korean font through it, as in an EUC-KR file; the letters
// of the alphabetic scripts (Latin, Greek, Cyrillic), which the Korean
// font has only in full-width cells, with the glyph library, so that a
// word keeps one face.
enum Source { NONE, ASCII_FONT, KOREAN_FONT, GLYPH_LIBRARY };

Source source_of(uint32_t cp, uint16_t* ks) {
  if (cp < 0x20 || (cp >= 0x7F && cp < 0xA0)) return NONE;
  if (cp < 0x7F) return ASCII_FONT;
  const bool alphabetic = cp < 0x0530;
  if (!alphabetic && (*ks = ks_code_of(cp)) != 0) return KOREAN_FONT;
  return GLYPH_LIBRARY;
}

struct LibraryGlyph {
  uint16_t rows[kRows];
  int width;
};

// The glyph library's glyph; one it lacks is the replacement mark.
LibraryGlyph library_glyph(uint32_t cp) {
  LibraryGlyph g = {{}, 0};
  int height = 0;
  if (cp <= 0xFFFF && !(cp >= 0xD800 && cp <= 0xDFFF)) GetFont(uint16_t(cp), g.rows, &height, &g.width);
  if (g.width <= 0) {
    memset(g.rows, 0, sizeof g.rows);
    GetFont(0xFFFD, g.rows, &height, &g.width);
  }
  if (g.width > 16) g.width = 16;
  if (g.width <= 0) g.width = 0;
  for (int r = height < 0 ? 0 : height; r < kRows; ++r) g.rows[r] = 0;
  return g;
}

}  // namespace

int gfx_char_advance(OverlayDevice* psd, const char* s, int utf8, int* bytes) {
  if (!utf8) return gfx_mixed_char_advance(psd, s, bytes);
  const auto* b = reinterpret_cast<const unsigned char*>(s);
  *bytes = *b ? 1 : 0;
  if (!psd || !*b) return 0;
  size_t used;
  const uint32_t cp = utf8_decode_one(b, strnlen(s, 4), &used);
  *bytes = int(used);
  uint16_t ks = 0;
  switch (source_of(cp, &ks)) {
    case ASCII_FONT: return gfx_mixed_char_advance(psd, s, bytes);
    case KOREAN_FONT: {
      const char pair[3] = {char(ks >> 8), char(ks & 0xFF), 0};
      int two;
      return gfx_mixed_char_advance(psd, pair, &two);
    }
    case GLYPH_LIBRARY: return library_glyph(cp).width + 2;
    default: return 0;
  }
}

int gfx_utf8_text(OverlayDevice* psd, int x, int y, const char* s) {
  // A 16-bit start, as the other text routines take it.
  const int x0 = uint16_t(x);
  int at = x0;
  const auto* b = reinterpret_cast<const unsigned char*>(s);
  for (size_t n = strlen(s), i = 0, used; i < n; i += used) {
    const uint32_t cp = utf8_decode_one(b + i, n - i, &used);
    uint16_t ks = 0;
    switch (source_of(cp, &ks)) {
      case ASCII_FONT: at += gfx_eng_putc(psd, at, y, s + i); break;
      case KOREAN_FONT: at += gfx_hangul_disp(psd, at, y, ks >> 8, ks & 0xFF); break;
      case GLYPH_LIBRARY: {
        const LibraryGlyph g = library_glyph(cp);
        at += gfx_draw_glyph(psd, at, y, g.rows, g.width, kRows);
        break;
      }
      default: break;
    }
  }
  return at - x0;
}

