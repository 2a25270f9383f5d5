// Pixel routines for the 16-, 24- and 32-bit linear framebuffers. One
// template serves the three depths; only how a pixel is stored differs.
#include <stdio.h>
#include <string.h>

#include "gfx/fblin.h"

namespace {

// The pixel routines for one depth; install points psd's function pointers at them, so later
// drawing on psd goes through this depth.
template <int Bytes>
struct Depth {
  // The index from gfx_pixel_index times Bytes gives the pixel's byte offset from addr.
  static unsigned char* at(OverlayDevice* psd, int x, int y) {
    return psd->addr + gfx_pixel_index(psd, x, y) * Bytes;
  }
  static void store(unsigned char* p, unsigned c) {
    // Two bytes take c's low 16 bits, three bytes its low two bytes with a third byte of 0, and
    // four bytes all of c; memcpy needs no alignment.
    if constexpr (Bytes == 2) {
      uint16_t v = uint16_t(c);
      memcpy(p, &v, 2);
    } else if constexpr (Bytes == 3) {
      p[0] = uint8_t(c);
      p[1] = uint8_t(c >> 8);
      p[2] = 0;
    } else {
      uint32_t v = c;
      memcpy(p, &v, 4);
    }
  }
  // At every depth this reads two bytes, low byte first.
  static unsigned load(const unsigned char* p) { return unsigned(p[0]) | unsigned(p[1]) << 8; }

  // Only the 24-bit depth prints linelen before and after gfx_depth_init; init returns 1 at every
  // depth.
  static int init(OverlayDevice* psd) {
    if constexpr (Bytes == 3) printf("pre psd->linelen = %d\n", psd->linelen);
    gfx_depth_init(psd, Bytes);
    if constexpr (Bytes == 3) printf("aft psd->linelen = %d\n", psd->linelen);
    return 1;
  }
  static void draw_pixel(OverlayDevice* psd, int x, int y, unsigned c) {
    if (gfx_point_ok(psd, x, y, c)) store(at(psd, x, y), c);
  }
  static unsigned read_pixel(OverlayDevice* psd, int x, int y) {
    return gfx_point_ok(psd, x, y, 0) ? load(at(psd, x, y)) : 0;
  }
  static void draw_horz_line(OverlayDevice* psd, int x1, int x2, int y, unsigned c) {
    if (!gfx_hline_ok(psd, x1, x2, y, c)) return;
    // Stores from x1 through x2 inclusive, Bytes bytes apart; x1 > x2 stores nothing.
    for (unsigned char* p = at(psd, x1, y); x1 <= x2; ++x1, p += Bytes) store(p, c);
  }
  static void draw_vert_line(OverlayDevice* psd, int x, int y1, int y2, unsigned c) {
    if (!gfx_vline_ok(psd, x, y1, y2, c)) return;
    // Each row lies linelen * Bytes bytes further on, e.g. linelen 320 at 2 bytes is 640 bytes.
    for (unsigned char* p = at(psd, x, y1); y1 <= y2; ++y1, p += psd->linelen * Bytes) store(p, c);
  }
  static void install(OverlayDevice* psd) {
    psd->init = init;
    psd->draw_pixel = draw_pixel;
    psd->read_pixel = read_pixel;
    psd->draw_horz_line = draw_horz_line;
    psd->draw_vert_line = draw_vert_line;
    psd->fill_rect = gen_fillrect;
  }
};

}  // namespace

void set_sub_driver_16bpp(OverlayDevice* psd) { Depth<2>::install(psd); }
void set_sub_driver_24bpp(OverlayDevice* psd) { Depth<3>::install(psd); }
void set_sub_driver_32bpp(OverlayDevice* psd) { Depth<4>::install(psd); }

// Corners are inclusive; each row goes through the device's own draw_horz_line, so clipping and
// depth come from it. y1 > y2 fills nothing.
void gen_fillrect(OverlayDevice* psd, int x1, int y1, int x2, int y2, unsigned c) {
  for (int y = y1; y <= y2; ++y) psd->draw_horz_line(psd, x1, x2, y, c);
}

// A width and height become inclusive corners: x 10, w 4 fills columns 10 to 13.
void gfx_draw_sized_rect(OverlayDevice* psd, int x, int y, int w, int h, unsigned c) {
  psd->fill_rect(psd, x, y, x + w - 1, y + h - 1, c);
}
