// The embedded fonts' records and the names they are looked up by. The
// bitmaps themselves are generated (gulim_96_10_han.cpp, gulim_96_10_eng.cpp).
#include <stdio.h>
#include <string.h>

#include "gfx/gfxfont.h"

// The Korean font's name is its own array so that the record below and the alias table can point
// at the same string.
const char gulim_96_10_han_name[] = "gulim_96_10_han";
// 3478 glyphs of 12 rows each, matching the bitmap's declared size; han_index refuses any index at
// or past this count, and 13 of each row's 16 bits are drawn.
const GfxHanFont gulim_96_10_han = {gulim_96_10_han_name, gulim_96_10_han_font, 3478, 13, 12};
// Starting at code 32 with 95 glyphs, eng_index maps a space to glyph 0 and a tilde (126) to glyph
// 94.
const GfxEngFont gulim_96_10_eng = {gulim_96_10_eng_font, gulim_96_10_eng_width, {2, 95, 32, 126}, 32, 12};

// "default" and the font's own name lead to the same record; the null entry stops the scan in
// find.
const GfxHanAlias hangul_fontaliastable[] = {
    {"default", &gulim_96_10_han},
    {"gulim_96_10_han", &gulim_96_10_han},
    {nullptr, nullptr},
};
const GfxEngAlias english_fontaliastable[] = {
    {"default", &gulim_96_10_eng},
    {"gulim_96_10_eng", &gulim_96_10_eng},
    {nullptr, nullptr},
};

namespace {

// A linear scan where the first matching name wins; a null name returns null without reading the
// table.
template <typename Alias>
auto find(const Alias* table, const char* name) -> decltype(table->font) {
  for (const Alias* a = table; name && a->name; ++a)
    if (strcmp(a->name, name) == 0) return a->font;
  return nullptr;
}

}  // namespace

const GfxHanFont* gfx_han_load_font(const char* name) {
  const GfxHanFont* font = find(hangul_fontaliastable, name);
  // A null name is printed as "(null)" rather than handed to printf's %s.
  if (!font) printf("input_han_font_name error: %s\n", name ? name : "(null)");
  return font;
}

const GfxEngFont* gfx_eng_load_font(const char* name) {
  const GfxEngFont* font = find(english_fontaliastable, name);
  if (!font) printf("input_eng_font_name error: %s\n", name ? name : "(null)");
  return font;
}

// The fonts are static data, so there is nothing to release.
void gfx_han_free_font(const GfxHanFont*) {}
void gfx_eng_free_font(const GfxEngFont*) {}
