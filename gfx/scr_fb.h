// The overlay framebuffer (fb1) as a small graphics device: open and map,
// per-depth pixel routines, lines and rectangles, and the text hooks.
#pragma once

#include <stddef.h>
#include <stdint.h>

struct OverlayDevice;
struct GfxHanFont;
struct GfxEngFont;

typedef void (*gfx_pixel_fn)(OverlayDevice* psd, int x, int y, unsigned c);
typedef unsigned (*gfx_read_fn)(OverlayDevice* psd, int x, int y);
typedef void (*gfx_hline_fn)(OverlayDevice* psd, int x1, int x2, int y, unsigned c);
typedef void (*gfx_vline_fn)(OverlayDevice* psd, int x, int y1, int y2, unsigned c);
typedef void (*gfx_rect_fn)(OverlayDevice* psd, int x1, int y1, int x2, int y2, unsigned c);
// Draws the bytes at s (a string, or one character for the putc routines)
// from (x, y), the top-left corner of the first glyph's outline box, and
// returns how far it advanced in pixels.
typedef int (*gfx_text_fn)(OverlayDevice* psd, int x, int y, const char* s);

struct OverlayDevice {
  int fd = -1;
  int xres = 0, yres = 0;
  int bpp = 0;
  int linelen = 0;
  int size = 0;
  int ncolors = 0;
  unsigned char* addr = nullptr;
  OverlayDevice* (*open)(OverlayDevice* psd) = nullptr;
  void (*close)(OverlayDevice* psd) = nullptr;
  int (*init)(OverlayDevice* psd) = nullptr;
  gfx_pixel_fn draw_pixel = nullptr;
  gfx_read_fn read_pixel = nullptr;
  gfx_hline_fn draw_horz_line = nullptr;
  gfx_vline_fn draw_vert_line = nullptr;
  gfx_rect_fn fill_rect = nullptr;
  const GfxHanFont* han_font = nullptr;
  const GfxEngFont* eng_font = nullptr;
  uint16_t outline_color = 0;
  uint16_t text_color = 0;
  gfx_text_fn mixed_text = nullptr, han_text = nullptr, eng_text = nullptr, han_putc = nullptr,
              eng_putc = nullptr;
  int xoff = 0, yoff = 0, w = 0, h = 0;
};

extern OverlayDevice scrdev;
extern OverlayDevice* psd;

OverlayDevice* GdOpenScreen();
void GdCloseScreen(OverlayDevice* psd);
OverlayDevice* fb_open(OverlayDevice* psd);
void fb_close(OverlayDevice* psd);

void gen_fillrect(OverlayDevice* psd, int x1, int y1, int x2, int y2, unsigned c);
void gfx_draw_sized_rect(OverlayDevice* psd, int x, int y, int w, int h, unsigned c);

void set_sub_driver_16bpp(OverlayDevice* psd);
void set_sub_driver_24bpp(OverlayDevice* psd);
void set_sub_driver_32bpp(OverlayDevice* psd);

// The layer-control request of the display controller and its record.
enum : unsigned long { FBMMSP2CTRL = 0x4619 };
enum { MMSP2_FB_LAYER_OFF = 0, MMSP2_FB_LAYER_ON = 1, MMSP2_FB_RECT = 2, MMSP2_FB_RGB_COLOR_KEY = 4 };
struct Mmsp2FbControl {
  uint16_t msg, reserved0, size, reserved1;
  uint16_t xoff, yoff, w, h;
  uint8_t reserved2[20];
};
static_assert(sizeof(Mmsp2FbControl) == 36);
static_assert(offsetof(Mmsp2FbControl, size) == 4 && offsetof(Mmsp2FbControl, xoff) == 8 &&
              offsetof(Mmsp2FbControl, yoff) == 10 && offsetof(Mmsp2FbControl, w) == 12 &&
              offsetof(Mmsp2FbControl, h) == 14);

// The overlay's transparent colour.
enum : uint16_t { MMSP2_COLOR_KEY = 0xCE79 };
