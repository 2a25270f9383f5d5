// An overlay device over plain memory, with guard bytes around it, for
// judging what the drawing routines wrote pixel by pixel.
#pragma once

#include <stdint.h>
#include <string.h>

#include <string>
#include <vector>

#include "gfx/scr_fb.h"

struct MemOverlay {
  static constexpr int kGuard = 64;
  static constexpr uint8_t kGuardByte = 0xA5;
  OverlayDevice dev;
  std::vector<uint8_t> memory;
  int bytes;

  // xres x yres pixels of `bpp` bits, lines `line_pixels` long, drawing
  // offset by (xoff, yoff); every pixel starts as `fill`.
  MemOverlay(int xres, int yres, int bpp = 16, int line_pixels = 0, int xoff = 0, int yoff = 0, unsigned fill = 0)
      : bytes(bpp / 8) {
    if (!line_pixels) line_pixels = xres;
    dev.xres = dev.w = xres;
    dev.yres = dev.h = yres;
    dev.bpp = bpp;
    dev.ncolors = bpp >= 24 ? 0x1000000 : 1 << bpp;
    dev.linelen = line_pixels * bytes;  // in bytes until init
    dev.xoff = xoff;
    dev.yoff = yoff;
    if (bpp == 16) set_sub_driver_16bpp(&dev);
    if (bpp == 24) set_sub_driver_24bpp(&dev);
    if (bpp == 32) set_sub_driver_32bpp(&dev);
    dev.init(&dev);
    memory.assign(size_t(kGuard * 2 + dev.linelen * bytes * (yres + yoff)), kGuardByte);
    dev.addr = memory.data() + kGuard;
    for (int y = 0; y < yres + yoff; ++y)
      for (int x = 0; x < line_pixels; ++x) store(x, y, fill);
  }
  MemOverlay(const MemOverlay&) = delete;

  uint8_t* raw(int x, int y) { return dev.addr + (long(y) * dev.linelen + x) * bytes; }
  void store(int x, int y, unsigned v) {
    for (int i = 0; i < bytes; ++i) raw(x, y)[i] = uint8_t(v >> (8 * i));
  }
  // The stored value of pixel (x, y) of the drawing area (offsets applied).
  unsigned at(int x, int y) {
    unsigned v = 0;
    for (int i = 0; i < bytes; ++i) v |= unsigned(raw(x + dev.xoff, y + dev.yoff)[i]) << (8 * i);
    return v;
  }
  bool guards_intact() const {
    for (int i = 0; i < kGuard; ++i)
      if (memory[size_t(i)] != kGuardByte || memory[memory.size() - 1 - size_t(i)] != kGuardByte) return false;
    return true;
  }
  // Rows of a rectangle as text: `mark(value)` gives each pixel's letter.
  template <typename Mark>
  std::string picture(int x0, int y0, int w, int h, Mark mark) {
    std::string s;
    for (int y = y0; y < y0 + h; ++y) {
      for (int x = x0; x < x0 + w; ++x) s += mark(at(x, y));
      s += '\n';
    }
    return s;
  }
  int count(unsigned value) {
    int n = 0;
    for (int y = 0; y < dev.yres; ++y)
      for (int x = 0; x < dev.xres; ++x) n += at(x, y) == value;
    return n;
  }
};
