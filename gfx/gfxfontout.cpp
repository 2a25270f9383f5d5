// Outlined text with the embedded fonts, pixel by pixel through the
// device's draw_pixel, which clips.
#include <iconv.h>
#include <stdarg.h>
#include <stdint.h>
#include <stdio.h>
#include <string.h>

#include <unordered_map>

#include "gfx/FontDisplay.h"
#include "gfx/gfxfont.h"
#include "platform/glyphset.h"

const GfxHanFont* default_Hfont;
const GfxEngFont* default_Efont;

namespace {

constexpr int kMaxRows = 12;
// The ASCII font covers the 95 printable codes from its first one on.
constexpr int kEngGlyphs = 95;

// Draws a glyph of w columns (1 to 16) and h rows (at most 12) in a box
// of w + 2 by h + 2 whose top-left corner is (x, y): the glyph one pixel in
// from the box's edges, every box pixel on or next to it (eight
// neighbours) in the outline colour, then the glyph over it. In a box row,
// box column c is bit (w + 1 - c), so shifting a row moves it sideways.
// Returns the advance, w + 2.
int draw_outlined(OverlayDevice* psd, int x, int y, const uint16_t* rows, int w, int h) {
  uint32_t glyph[kMaxRows + 2] = {}, outline[kMaxRows + 2] = {};
  const uint32_t inside = ((1u << w) - 1) << 1;
  for (int r = 0; r < h; ++r)
    glyph[r + 1] = (w < 16 ? uint32_t(rows[r]) >> (15 - w) : uint32_t(rows[r]) << (w - 15)) & inside;
  for (int r = 0; r < h + 2; ++r)
    for (int d = -1; d <= 1; ++d)
      if (r + d >= 0 && r + d < h + 2) outline[r] |= glyph[r + d] | glyph[r + d] << 1 | glyph[r + d] >> 1;
  for (int r = 0; r < h + 2; ++r)
    for (int c = 0; c < w + 2; ++c)
      if (outline[r] >> (w + 1 - c) & 1) psd->draw_pixel(psd, x + c, y + r, psd->outline_color);
  for (int r = 1; r <= h; ++r)
    for (int c = 1; c <= w; ++c)
      if (glyph[r] >> (w + 1 - c) & 1) psd->draw_pixel(psd, x + c, y + r, psd->text_color);
  return w + 2;
}

bool ready(const OverlayDevice* psd) { return psd && psd->draw_pixel; }

// 16-bit start as the text routines take it; positions then grow without
// wrapping, so a text that starts off the screen stays off it.
int start_x(int x) { return uint16_t(x); }

// The Korean font's glyph of a double byte, or -1 when it has none.
int han_index(const GfxHanFont* font, int lead, int trail) {
  if (!font || lead < 0xA1 || lead > 0xFF || trail < 0xA1 || trail > 0xFE) return -1;
  // The font stops at the Hangul rows: the Hanja rows and beyond show a
  // full-width question mark.
  if (lead > 0xC8) {
    lead = 0xA3;
    trail = 0xBF;
  }
  // Rows 13 to 15 (lead bytes 0xAD to 0xAF) are unassigned and not in the
  // font, so the rows after them sit three rows earlier.
  if (lead >= 0xAD) lead -= 3;
  const int index = 94 * (lead - 0xA1) + (trail - 0xA1);
  if (index >= font->count || font->height > kMaxRows) return -1;
  return index;
}

int eng_index(const GfxEngFont* font, unsigned char c) {
  if (!font || font->height > kMaxRows) return -1;
  const int index = c - font->first;
  return index >= 0 && index < kEngGlyphs ? index : -1;
}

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
  uint16_t rows[kMaxRows];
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
  for (int r = height < 0 ? 0 : height; r < kMaxRows; ++r) g.rows[r] = 0;
  return g;
}

}  // namespace

int gfx_hangul_disp(OverlayDevice* psd, int x, int y, int lead, int trail) {
  const GfxHanFont* font = psd ? psd->han_font : nullptr;
  const int index = han_index(font, lead, trail);
  if (!ready(psd) || index < 0) return 0;
  return draw_outlined(psd, x, y, font->bitmap + index * font->height, font->width, font->height);
}

int gfx_eng_putc(OverlayDevice* psd, int x, int y, const char* p) {
  const GfxEngFont* font = psd ? psd->eng_font : nullptr;
  const int index = eng_index(font, static_cast<unsigned char>(*p));
  if (!ready(psd) || index < 0) return 0;
  return draw_outlined(psd, x, y, font->bitmap + index * font->height, font->width[index], font->height);
}

int gfx_han_putc(OverlayDevice* psd, int x, int y, const char* p) {
  const auto* b = reinterpret_cast<const unsigned char*>(p);
  if (b[0] <= 0xA0 || b[1] == 0) return 0;
  return gfx_hangul_disp(psd, x, y, b[0], b[1]);
}

int gfx_mixed_text(OverlayDevice* psd, int x, int y, const char* s) {
  const int x0 = start_x(x);
  int at = x0;
  for (const auto* b = reinterpret_cast<const unsigned char*>(s); *b;) {
    if (*b > 0xA0) {
      if (!b[1]) break;  // a lead byte without its trail ends the text
      at += gfx_hangul_disp(psd, at, y, b[0], b[1]);
      b += 2;
    } else {
      at += gfx_eng_putc(psd, at, y, reinterpret_cast<const char*>(b));
      ++b;
    }
  }
  return at - x0;
}

int gfx_han_text(OverlayDevice* psd, int x, int y, const char* s) {
  const int x0 = start_x(x);
  int at = x0;
  for (const auto* b = reinterpret_cast<const unsigned char*>(s); *b;) {
    if (*b > 0xA0) {
      if (!b[1]) break;
      at += gfx_hangul_disp(psd, at, y, b[0], b[1]);
      b += 2;
    } else {
      ++b;
    }
  }
  return at - x0;
}

int gfx_eng_text(OverlayDevice* psd, int x, int y, const char* s) {
  const int x0 = start_x(x);
  int at = x0;
  for (; *s; ++s) at += gfx_eng_putc(psd, at, y, s);
  return at - x0;
}

int gfx_printf(OverlayDevice* psd, int x, int y, const char* format, ...) {
  char text[200];
  va_list args;
  va_start(args, format);
  vsnprintf(text, sizeof text, format, args);
  va_end(args);
  if (!psd) return 0;
  return (psd->mixed_text ? psd->mixed_text : gfx_mixed_text)(psd, x, y, text);
}

int gfx_char_advance(OverlayDevice* psd, const char* s, int utf8, int* bytes) {
  const auto* b = reinterpret_cast<const unsigned char*>(s);
  *bytes = *b ? 1 : 0;
  if (!psd || !*b) return 0;
  if (!utf8) {
    if (*b > 0xA0) {
      if (!b[1]) return 0;
      *bytes = 2;
      const GfxHanFont* font = psd->han_font;
      return han_index(font, b[0], b[1]) >= 0 ? font->width + 2 : 0;
    }
    const int index = eng_index(psd->eng_font, *b);
    return index >= 0 ? psd->eng_font->width[index] + 2 : 0;
  }
  size_t used;
  const uint32_t cp = utf8_decode_one(b, strnlen(s, 4), &used);
  *bytes = int(used);
  uint16_t ks = 0;
  switch (source_of(cp, &ks)) {
    case ASCII_FONT: return gfx_char_advance(psd, s, 0, bytes);
    case KOREAN_FONT: {
      const char pair[3] = {char(ks >> 8), char(ks & 0xFF), 0};
      int two;
      return gfx_char_advance(psd, pair, 0, &two);
    }
    case GLYPH_LIBRARY: return library_glyph(cp).width + 2;
    default: return 0;
  }
}

int gfx_utf8_text(OverlayDevice* psd, int x, int y, const char* s) {
  const int x0 = start_x(x);
  int at = x0;
  const auto* b = reinterpret_cast<const unsigned char*>(s);
  for (size_t n = strlen(s), i = 0, used; i < n; i += used) {
    const uint32_t cp = utf8_decode_one(b + i, n - i, &used);
    uint16_t ks = 0;
    switch (source_of(cp, &ks)) {
      case ASCII_FONT: at += gfx_eng_putc(psd, at, y, s + i); break;
      case KOREAN_FONT: at += gfx_hangul_disp(psd, at, y, ks >> 8, ks & 0xFF); break;
      case GLYPH_LIBRARY: {
        if (!ready(psd)) break;
        const LibraryGlyph g = library_glyph(cp);
        if (g.width > 0) at += draw_outlined(psd, at, y, g.rows, g.width, kMaxRows);
        break;
      }
      default: break;
    }
  }
  return at - x0;
}

int gfx_init_context(OverlayDevice* psd) {
  if (!default_Efont) default_Efont = gfx_eng_load_font("default");
  if (!default_Hfont) default_Hfont = gfx_han_load_font("default");
  if (!default_Efont) {
    puts("gfx_init_context(): eng font load error");
    return -1;
  }
  if (!default_Hfont) return -1;
  psd->eng_font = default_Efont;
  psd->han_font = default_Hfont;
  psd->outline_color = 0xC618;
  psd->mixed_text = gfx_mixed_text;
  psd->han_text = gfx_han_text;
  psd->eng_text = gfx_eng_text;
  psd->han_putc = gfx_han_putc;
  psd->eng_putc = gfx_eng_putc;
  puts("init draw text context");
  return 0;
}
