// Glyph-library text. The surface and the overlay routines are one family
// that differs only in where a glyph's pixels go.
#include "gfx/FontDisplay.h"

#include <iconv.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>

#include "gfx/scr_fb.h"
#include "platform/glyphset.h"

namespace {

constexpr uint16_t kReplacement = 0xFFFD;
constexpr int kDotsRoom = 18;  // what the three dots take at the end of a cut text

struct GlyphBits {
  uint16_t rows[12];
  int height, width;
};

GlyphBits glyph_of(uint16_t code) {
  GlyphBits g = {};
  GetFont(code, g.rows, &g.height, &g.width);
  if (g.height > 12) g.height = 12;
  return g;
}

// Every set pixel of the glyph at (x, y) goes to put(x, y); returns the
// glyph's advance, or its width of 0 or less without drawing.
template <typename Put>
int draw_glyph(int x, int y, uint16_t code, Put put) {
  const GlyphBits g = glyph_of(code);
  if (g.width <= 0) return g.width;
  const int columns = g.width < 16 ? g.width : 16;
  for (int j = 0; j < g.height; ++j)
    for (int i = 0; i < columns; ++i)
      if (g.rows[j] >> (15 - i) & 1) put(x + i, y + j);
  return g.width;
}

int advance_of(uint16_t code) {
  const int w = glyph_of(code).width;
  return w > 0 ? w : 0;
}

template <typename Put>
int draw_text(int x, int y, const uint16_t* text, int count, Put put) {
  int last = 0;
  for (int i = 0; count < 0 ? text[i] != 0 : i < count; ++i) {
    last = draw_glyph(x, y, text[i], put);
    if (last > 0) x += last;
  }
  return last;
}

template <typename Put>
void draw_text_out(int x, int y, int max_width, const uint16_t* text, Put put) {
  int total = 0, k = -1;
  for (int i = 0; text[i]; ++i) {
    total += advance_of(text[i]);
    if (k < 0 && total > max_width - kDotsRoom) k = i;
  }
  if (total < max_width) {
    draw_text(x, y, text, -1, put);
    return;
  }
  // As the browser and the panel have always cut: the unit that crosses
  // the limit goes, and the one before it too.
  const int keep = k > 1 ? k - 1 : 0;
  draw_text(x, y, text, keep, put);
  const uint16_t dots[] = {'.', '.', '.', 0};
  draw_text(x + GlyphTextWidth(text, keep), y, dots, -1, put);
}

struct SurfacePut {
  SDL_Surface* s;
  Uint32 value;
  void operator()(int x, int y) const {
    if (x < 0 || y < 0 || x >= s->w || y >= s->h) return;
    Uint8* p = static_cast<Uint8*>(s->pixels) + y * s->pitch + x * s->format->BytesPerPixel;
    switch (s->format->BytesPerPixel) {
      case 1: *p = Uint8(value); break;
      case 2: *reinterpret_cast<Uint16*>(p) = Uint16(value); break;
      case 3:
        p[0] = Uint8(value);
        p[1] = Uint8(value >> 8);
        p[2] = Uint8(value >> 16);
        break;
      case 4: *reinterpret_cast<Uint32*>(p) = value; break;
      default: fprintf(stderr, "Error: Unknown bitdepth!\n");
    }
  }
};

SurfacePut surface_put(SDL_Surface* s, uint8_t r, uint8_t g, uint8_t b) {
  return SurfacePut{s, s ? SDL_MapRGB(s->format, r, g, b) : 0};
}

struct OverlayPut {
  uint16_t colour;
  void operator()(int x, int y) const {
    if (psd && psd->draw_pixel) psd->draw_pixel(psd, x, y, colour);
  }
};

}  // namespace

uint32_t utf8_decode_one(const unsigned char* s, size_t n, size_t* used) {
  *used = 1;
  const unsigned char b = s[0];
  if (b < 0x80) return b;
  int more;
  uint32_t cp, low = 0x80, high = 0xBF;
  if (b >= 0xC2 && b <= 0xDF) {
    more = 1;
    cp = b & 0x1F;
  } else if (b >= 0xE0 && b <= 0xEF) {
    more = 2;
    cp = b & 0x0F;
    if (b == 0xE0) low = 0xA0;   // overlong
    if (b == 0xED) high = 0x9F;  // surrogates
  } else if (b >= 0xF0 && b <= 0xF4) {
    more = 3;
    cp = b & 0x07;
    if (b == 0xF0) low = 0x90;   // overlong
    if (b == 0xF4) high = 0x8F;  // beyond U+10FFFF
  } else {
    return kReplacement;
  }
  for (int i = 1; i <= more; ++i) {
    if (size_t(i) >= n || s[i] < low || s[i] > high) return kReplacement;
    cp = cp << 6 | (s[i] & 0x3F);
    low = 0x80;
    high = 0xBF;
    *used = size_t(i) + 1;
  }
  return cp;
}

uint16_t* OnUTF8ToUnicode(const char* text, int strip) {
  const size_t n = text ? strlen(text) : 0;
  // Each input byte gives at most one unit (a 4-byte character gives two).
  auto* out = static_cast<uint16_t*>(calloc(n + 1, sizeof(uint16_t)));
  if (!out) return nullptr;
  const size_t take = strip < 0 ? n : size_t(strip) >= n ? 0 : n - size_t(strip);
  const auto* s = reinterpret_cast<const unsigned char*>(text);
  size_t units = 0;
  for (size_t i = 0, used; i < take; i += used) {
    const uint32_t cp = utf8_decode_one(s + i, take - i, &used);
    if (cp > 0xFFFF) {
      out[units++] = uint16_t(0xD800 + ((cp - 0x10000) >> 10));
      out[units++] = uint16_t(0xDC00 + ((cp - 0x10000) & 0x3FF));
    } else {
      out[units++] = uint16_t(cp);
    }
  }
  return out;
}

int transcode(const char* from, const char* to, const char* in, char* out, int n) {
  if (n < 0) n = 0;
  // Skip what cannot be converted instead of stopping there.
  std::string target = to;
  target += strchr(to, '/') ? "/IGNORE" : "//IGNORE";
  iconv_t cd = iconv_open(target.c_str(), from);
  if (cd == iconv_t(-1)) return 0;
  char* pin = const_cast<char*>(in);
  char* pout = out;
  size_t in_left = size_t(n), out_left = 2 * size_t(n);
  // Skipped bytes make iconv report a failure after converting the rest;
  // what it wrote stands either way.
  iconv(cd, &pin, &in_left, &pout, &out_left);
  *pout = 0;
  iconv_close(cd);
  return int(pout - out);
}

int GlyphTextWidth(const uint16_t* text, int count) {
  int width = 0;
  for (int i = 0; count < 0 ? text[i] != 0 : i < count; ++i) width += advance_of(text[i]);
  return width;
}

void SetPixel(SDL_Surface* surface, int x, int y, uint8_t r, uint8_t g, uint8_t b) {
  if (surface) surface_put(surface, r, g, b)(x, y);
}

int DrawFont(SDL_Surface* surface, int x, int y, uint16_t code, uint8_t r, uint8_t g, uint8_t b) {
  if (!surface) return 0;
  return draw_glyph(x, y, code, surface_put(surface, r, g, b));
}

int DrawText(SDL_Surface* surface, int x, int y, const uint16_t* text, int count, uint8_t r, uint8_t g, uint8_t b) {
  if (!surface || !text) return 0;
  return draw_text(x, y, text, count, surface_put(surface, r, g, b));
}

void DrawTextOut(SDL_Surface* surface, int x, int y, int max_width, const uint16_t* text, uint8_t r, uint8_t g,
                 uint8_t b) {
  if (surface && text) draw_text_out(x, y, max_width, text, surface_put(surface, r, g, b));
}

int Menu_DrawFont(int x, int y, uint16_t code, uint8_t r, uint8_t g, uint8_t b) {
  return draw_glyph(x, y, code, OverlayPut{rgb565(r, g, b)});
}

int Menu_DrawText(int x, int y, const uint16_t* text, int count, uint8_t r, uint8_t g, uint8_t b) {
  return text ? draw_text(x, y, text, count, OverlayPut{rgb565(r, g, b)}) : 0;
}

void Menu_DrawTextOut(int x, int y, int max_width, const uint16_t* text, uint8_t r, uint8_t g, uint8_t b) {
  if (text) draw_text_out(x, y, max_width, text, OverlayPut{rgb565(r, g, b)});
}
