// Text on the overlay with the two embedded 12-pixel bitmap fonts: Korean
// (KS X 1001, as EUC-KR double bytes) and ASCII. Every glyph is drawn with
// a one-pixel outline around it so that it stays readable on any picture:
// set the device's outline_color and text_color, then call its text
// routines (psd->mixed_text for EUC-KR text mixed with ASCII).
#pragma once

#include <stdint.h>

#include "gfx/scr_fb.h"

// The Korean font: KS X 1001 rows 1 to 12 and 16 to 40, 94 glyphs a row,
// each `height` rows of one 16-bit word with the leftmost pixel in the top
// bit; `width` columns of each row are drawn.
struct GfxHanFont {
  const char* name;
  const uint16_t* bitmap;
  uint16_t count, width, height;
};

// The ASCII font, codes `first` onwards: rows as above, one advance width
// a glyph.
struct GfxEngFont {
  const uint16_t* bitmap;
  const uint8_t* width;
  uint8_t info[4];  // 2, the glyph count, the first and last code; drawing does not read them
  uint8_t first, height;
};

// Name to font, ended by a null name.
struct GfxHanAlias {
  const char* name;
  const GfxHanFont* font;
};
struct GfxEngAlias {
  const char* name;
  const GfxEngFont* font;
};

extern const char gulim_96_10_han_name[];
extern const uint16_t gulim_96_10_han_font[3478 * 12];
extern const GfxHanFont gulim_96_10_han;
extern const uint16_t gulim_96_10_eng_font[95 * 12];
extern const uint8_t gulim_96_10_eng_width[95];
extern const GfxEngFont gulim_96_10_eng;
extern const GfxHanAlias hangul_fontaliastable[];
extern const GfxEngAlias english_fontaliastable[];
// The fonts that "default" named, once looked up.
extern const GfxHanFont* default_Hfont;
extern const GfxEngFont* default_Efont;

// The font of that name in the alias table, or null with a message.
const GfxHanFont* gfx_han_load_font(const char* name);
const GfxEngFont* gfx_eng_load_font(const char* name);
// The fonts are compiled in: nothing to free.
void gfx_han_free_font(const GfxHanFont* font);
void gfx_eng_free_font(const GfxEngFont* font);

// Installs the fonts, the outline colour 0xC618 and the text routines; 0,
// or -1 when a font is missing.
int gfx_init_context(OverlayDevice* psd);

// One EUC-KR character (lead, trail); returns the advance (15), or 0 when
// the pair has no glyph. Lead bytes past the font's rows show the
// full-width question mark.
int gfx_hangul_disp(OverlayDevice* psd, int x, int y, int lead, int trail);
// The ASCII character at p; the advance, 0 for a byte without a glyph.
int gfx_eng_putc(OverlayDevice* psd, int x, int y, const char* p);
// The double-byte character at p when its first byte is above 0xA0.
int gfx_han_putc(OverlayDevice* psd, int x, int y, const char* p);

// NUL-terminated strings from (x, y); each returns its advance in pixels.
// x is taken as an unsigned 16-bit value, so a negative start lies far
// right of the screen and nothing of the text shows. Bytes without a
// glyph draw nothing and take no room.
// Double bytes (a byte above 0xA0 and the one after it) and ASCII.
int gfx_mixed_text(OverlayDevice* psd, int x, int y, const char* s);
// Only the double-byte characters; other bytes are skipped.
int gfx_han_text(OverlayDevice* psd, int x, int y, const char* s);
// Every byte as an ASCII character.
int gfx_eng_text(OverlayDevice* psd, int x, int y, const char* s);
// UTF-8 text, outlined as the rest: ASCII with the ASCII font, Hangul and
// the other signs of the Korean font through it (at their KS X 1001 code),
// letters of the alphabetic scripts and whatever the Korean font lacks with
// the glyph library's glyphs (platform/glyphset.h), 12 rows from the same
// top; a character without any glyph shows the replacement mark. Control
// codes draw nothing.
int gfx_utf8_text(OverlayDevice* psd, int x, int y, const char* s);
// How far the character at s advances (0 without a glyph) and, in
// `bytes`, its length (0 at the end of the text): UTF-8 when `utf8` is set,
// else the bytes as gfx_mixed_text reads them.
int gfx_char_advance(OverlayDevice* psd, const char* s, int utf8, int* bytes);
// The advance of the character at s as gfx_mixed_text reads it (0 without
// a glyph) and, in `bytes`, its length (0 at the end of the text).
int gfx_mixed_char_advance(OverlayDevice* psd, const char* s, int* bytes);
// An outlined glyph of w columns (1 to 16) and h rows (at most 12) whose
// box's top-left corner is (x, y); returns the advance w + 2.
int gfx_draw_glyph(OverlayDevice* psd, int x, int y, const uint16_t* rows, int w, int h);
// Formats at most 199 characters and draws them with the device's
// mixed-text routine.
int gfx_printf(OverlayDevice* psd, int x, int y, const char* format, ...) __attribute__((format(printf, 4, 5)));
