// Outlined text with the embedded fonts, pixel by pixel through the
// device's draw_pixel, which clips.
#include <stdarg.h>
#include <stdint.h>
#include <stdio.h>

#include "gfx/gfxfont.h"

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

int gfx_mixed_char_advance(OverlayDevice* psd, const char* s, int* bytes) {
  const auto* b = reinterpret_cast<const unsigned char*>(s);
  *bytes = *b ? 1 : 0;
  if (!psd || !*b) return 0;
  if (*b > 0xA0) {
    if (!b[1]) return 0;
    *bytes = 2;
    const GfxHanFont* font = psd->han_font;
    return han_index(font, b[0], b[1]) >= 0 ? font->width + 2 : 0;
  }
  const int index = eng_index(psd->eng_font, *b);
  return index >= 0 ? psd->eng_font->width[index] + 2 : 0;
}

int gfx_draw_glyph(OverlayDevice* psd, int x, int y, const uint16_t* rows, int w, int h) {
  if (!ready(psd) || w <= 0 || w > 16 || h < 0 || h > kMaxRows) return 0;
  return draw_outlined(psd, x, y, rows, w, h);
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
