// Drawing for the recording tools' pictures (contact sheets, sync plots):
// an RGB canvas with rectangles, lines and DejaVu Sans text, written and
// read as PNG.
#pragma once

#include <stdint.h>

#include <string>

#include "tools/record.h"

struct Rgb {
  uint8_t r, g, b;
  bool operator==(const Rgb&) const = default;
};

// A canvas is an Image filled with one colour.
Image blank_image(int width, int height, Rgb fill);

Rgb pixel(const Image& im, int x, int y);
// Clipped to the canvas; alpha 0..255 blends over what is there.
void put_pixel(Image& im, int x, int y, Rgb c, int alpha = 255);
void fill_rect(Image& im, int x, int y, int w, int h, Rgb c, int alpha = 255);
// A line one pixel wide; `dash` > 0 draws dash pixels on, dash off.
void draw_line(Image& im, int x0, int y0, int x1, int y1, Rgb c, int dash = 0);
void draw_frame(Image& im, int x, int y, int w, int h, Rgb c);
// `from` drawn at x, y.
void paste(Image& im, const Image& from, int x, int y);

// Text in DejaVu Sans (fonts-dejavu-core) of `size` pixels, its baseline at
// `baseline`, starting at x; returns the width drawn. Without the font no
// text is drawn (a message says so once) and the width is still estimated.
int draw_text(Image& im, int x, int baseline, int size, const std::string& text, Rgb c, bool bold = false);
int text_width(int size, const std::string& text, bool bold = false);

// The picture scaled down to width x height, each pixel the mean of the
// source pixels its area covers (a box filter): what a thumbnail shows.
Image scale_down(const Image& im, int width, int height);

// PNG files (8-bit RGB); false with a message in `error`.
bool write_png(const std::string& path, const Image& im, std::string* error = nullptr);
bool read_png(const std::string& path, Image& out);
