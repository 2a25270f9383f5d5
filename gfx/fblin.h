// What the depth routines share: the checks every primitive makes.
#pragma once

#include "gfx/scr_fb.h"

inline bool gfx_point_ok(const OverlayDevice* psd, int x, int y, unsigned c) {
  return psd->addr && x >= 0 && x < psd->xres && y >= 0 && y < psd->yres && c < unsigned(psd->ncolors);
}

inline bool gfx_hline_ok(const OverlayDevice* psd, int x1, int x2, int y, unsigned c) {
  return x2 >= x1 && gfx_point_ok(psd, x1, y, c) && gfx_point_ok(psd, x2, y, c);
}

inline bool gfx_vline_ok(const OverlayDevice* psd, int x, int y1, int y2, unsigned c) {
  return y2 >= y1 && gfx_point_ok(psd, x, y1, c) && gfx_point_ok(psd, x, y2, c);
}

// Pixel index of (x, y) from addr.
inline long gfx_pixel_index(const OverlayDevice* psd, int x, int y) {
  return long(y + psd->yoff) * psd->linelen + (x + psd->xoff);
}

// Converts the line length from bytes to pixels, once.
inline int gfx_depth_init(OverlayDevice* psd, int bytes_per_pixel) {
  if (psd->size == 0) {
    psd->size = psd->linelen * psd->yres;
    psd->linelen /= bytes_per_pixel;
  }
  return 1;
}
