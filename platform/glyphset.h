// The console's glyph library (libglyphset): bitmaps of UTF-16 code units
// for text in any script. On the console the real library answers; on a
// PC the host console's stand-in does, from packaged bitmap fonts.
#pragma once

#include <stdint.h>

extern "C" {

// The glyph of one UTF-16 code unit: `rows` (room for 12) receives its
// rows, row 0 at the top, bit 15 the leftmost pixel; `height` the number
// of rows (at most 12) and `width` the advance in pixels (at most 16
// columns are set). A width of 0 or less means there is no glyph to draw.
// The result carries nothing.
int GetFont(uint16_t code, uint16_t* rows, int* height, int* width);
}
