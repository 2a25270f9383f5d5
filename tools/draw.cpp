/*
 * Draws into an Image, whose rgb vector holds rows of 3-byte RGB pixels from top to bottom, and
 * moves images to and from PNG through libpng's simplified API. Every shape and glyph ends in
 * put_pixel, which clips to the canvas and blends by alpha, so callers may draw partly or wholly
 * off the image. Text comes from FreeType faces that face() loads once on first use. When a face
 * cannot be opened, no text is drawn, but widths are still estimated so layouts keep their
 * spacing.
 */
#include "tools/draw.h"

#include <ft2build.h>
#include FT_FREETYPE_H
#include <png.h>
#include <stdio.h>
#include <stdlib.h>

#include <algorithm>

namespace {

const char* const kFontPaths[2] = {"/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf",
                                   "/usr/share/fonts/truetype/dejavu/DejaVuSans-Bold.ttf"};

// The two faces, opened on first use and kept for the program's life.
FT_Face face(bool bold) {
  // The library and both faces are function-local statics; bold indexes the arrays as 0 or 1, and
  // tried makes each face's load, and its failure message, happen at most once.
  static FT_Library lib = nullptr;
  static FT_Face faces[2] = {};
  static bool tried[2] = {};
  if (!tried[bold]) {
    tried[bold] = true;
    // A failed FT_Init_FreeType leaves lib null, so the next test skips FT_New_Face and the face
    // stays null.
    if (!lib && FT_Init_FreeType(&lib)) lib = nullptr;
    if (!lib || FT_New_Face(lib, kFontPaths[bold], 0, &faces[bold])) {
      faces[bold] = nullptr;
      fprintf(stderr, "cannot read the font %s (fonts-dejavu-core): the picture goes without text\n",
              kFontPaths[bold]);
    }
  }
  return faces[bold];
}

}  // namespace

Image blank_image(int width, int height, Rgb fill) {
  Image im;
  im.width = width;
  im.height = height;
  im.rgb.resize(size_t(width) * height * 3);
  for (size_t i = 0; i < im.rgb.size(); i += 3) {
    im.rgb[i] = fill.r;
    im.rgb[i + 1] = fill.g;
    im.rgb[i + 2] = fill.b;
  }
  return im;
}

Rgb pixel(const Image& im, int x, int y) {
  const uint8_t* p = im.at(x, y);
  return Rgb{p[0], p[1], p[2]};
}

void put_pixel(Image& im, int x, int y, Rgb c, int alpha) {
  if (x < 0 || y < 0 || x >= im.width || y >= im.height || alpha <= 0) return;
  uint8_t* p = &im.rgb[(size_t(y) * im.width + x) * 3];
  // Full alpha writes the colour outright. Partial alpha mixes old and new with rounding: old 0,
  // new 255 and alpha 128 give (0 + 32640 + 127) / 255 = 128.
  if (alpha >= 255) {
    p[0] = c.r, p[1] = c.g, p[2] = c.b;
    return;
  }
  p[0] = uint8_t((p[0] * (255 - alpha) + c.r * alpha + 127) / 255);
  p[1] = uint8_t((p[1] * (255 - alpha) + c.g * alpha + 127) / 255);
  p[2] = uint8_t((p[2] * (255 - alpha) + c.b * alpha + 127) / 255);
}

void fill_rect(Image& im, int x, int y, int w, int h, Rgb c, int alpha) {
  for (int yy = std::max(y, 0); yy < std::min(y + h, im.height); ++yy)
    for (int xx = std::max(x, 0); xx < std::min(x + w, im.width); ++xx) put_pixel(im, xx, yy, c, alpha);
}

void draw_line(Image& im, int x0, int y0, int x1, int y1, Rgb c, int dash) {
  // Integer line stepping with an error term: each step moves x, y or both toward the end, so the
  // endpoint is always reached and drawn.
  const int dx = abs(x1 - x0), dy = -abs(y1 - y0), sx = x0 < x1 ? 1 : -1, sy = y0 < y1 ? 1 : -1;
  int err = dx + dy;
  for (int n = 0;; ++n) {
    // n counts every step, drawn or not: with dash 3, steps 0-2 are drawn and 3-5 skipped, and so
    // on.
    if (dash <= 0 || (n / dash) % 2 == 0) put_pixel(im, x0, y0, c);
    if (x0 == x1 && y0 == y1) break;
    const int e2 = 2 * err;
    if (e2 >= dy) err += dy, x0 += sx;
    if (e2 <= dx) err += dx, y0 += sy;
  }
}

void draw_frame(Image& im, int x, int y, int w, int h, Rgb c) {
  // w and h are the outer size, so the frame covers x..x+w-1 and y..y+h-1.
  draw_line(im, x, y, x + w - 1, y, c);
  draw_line(im, x, y + h - 1, x + w - 1, y + h - 1, c);
  draw_line(im, x, y, x, y + h - 1, c);
  draw_line(im, x + w - 1, y, x + w - 1, y + h - 1, c);
}

void paste(Image& im, const Image& from, int x, int y) {
  for (int yy = 0; yy < from.height; ++yy)
    for (int xx = 0; xx < from.width; ++xx) put_pixel(im, x + xx, y + yy, pixel(from, xx, yy));
}

int draw_text(Image& im, int x, int baseline, int size, const std::string& text, Rgb c, bool bold) {
  FT_Face f = face(bold);
  // Without a face the estimated width is still returned, so callers that advance by it lay out as
  // they would with the font.
  if (!f) return text_width(size, text, bold);
  FT_Set_Pixel_Sizes(f, 0, FT_UInt(size));
  const int start = x;
  for (unsigned char ch : text) {
    // A character FreeType cannot load is skipped and does not move x.
    if (FT_Load_Char(f, ch, FT_LOAD_RENDER)) continue;
    const FT_GlyphSlot g = f->glyph;
    // The glyph bitmap is 8-bit coverage used as alpha; bitmap_left and bitmap_top place it from
    // the pen and the baseline, and pitch is the byte length of one bitmap row.
    for (unsigned row = 0; row < g->bitmap.rows; ++row)
      for (unsigned col = 0; col < g->bitmap.width; ++col)
        put_pixel(im, x + g->bitmap_left + int(col), baseline - g->bitmap_top + int(row), c,
                  g->bitmap.buffer[row * unsigned(g->bitmap.pitch) + col]);
    // advance.x is 26.6 fixed point; adding 32 and shifting by 6 rounds to whole pixels, so 620
    // becomes 652 >> 6 = 10.
    x += int((g->advance.x + 32) >> 6);
  }
  return x - start;
}

int text_width(int size, const std::string& text, bool bold) {
  FT_Face f = face(bold);
  // The estimate is 0.6 × size per byte: size 12 and "10 ms" give 5 * 12 * 6 / 10 = 36.
  if (!f) return int(text.size()) * size * 6 / 10;
  FT_Set_Pixel_Sizes(f, 0, FT_UInt(size));
  int w = 0;
  for (unsigned char ch : text)
    if (!FT_Load_Char(f, ch, FT_LOAD_DEFAULT)) w += int((f->glyph->advance.x + 32) >> 6);
  return w;
}

Image scale_down(const Image& im, int width, int height) {
  Image out = blank_image(width, height, Rgb{0, 0, 0});
  for (int y = 0; y < height; ++y) {
    // The max keeps at least one source row when scaling up, so n is never 0.
    const int y0 = y * im.height / height, y1 = std::max(y0 + 1, (y + 1) * im.height / height);
    for (int x = 0; x < width; ++x) {
      // For 640 columns scaled to 160, output column 1 averages source columns 4 through 7.
      const int x0 = x * im.width / width, x1 = std::max(x0 + 1, (x + 1) * im.width / width);
      unsigned sum[3] = {0, 0, 0}, n = 0;
      for (int sy = y0; sy < y1; ++sy)
        for (int sx = x0; sx < x1; ++sx, ++n)
          for (int k = 0; k < 3; ++k) sum[k] += im.at(sx, sy)[k];
      uint8_t* p = &out.rgb[(size_t(y) * width + x) * 3];
      // Adding n / 2 before dividing rounds the mean to nearest.
      for (int k = 0; k < 3; ++k) p[k] = uint8_t((sum[k] + n / 2) / n);
    }
  }
  return out;
}

bool write_png(const std::string& path, const Image& im, std::string* error) {
  png_image image = {};
  image.version = PNG_IMAGE_VERSION;
  image.width = png_uint_32(im.width);
  image.height = png_uint_32(im.height);
  image.format = PNG_FORMAT_RGB;
  if (png_image_write_to_file(&image, path.c_str(), 0, im.rgb.data(), 0, nullptr)) return true;
  if (error) *error = "cannot write " + path + ": " + image.message;
  return false;
}

bool read_png(const std::string& path, Image& out) {
  png_image image = {};
  image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_file(&image, path.c_str())) return false;
  // Setting format after begin_read makes libpng convert whatever the file holds to 8-bit RGB, and
  // PNG_IMAGE_SIZE then sizes the buffer for that format.
  image.format = PNG_FORMAT_RGB;
  out.width = int(image.width);
  out.height = int(image.height);
  out.rgb.resize(PNG_IMAGE_SIZE(image));
  if (!png_image_finish_read(&image, nullptr, out.rgb.data(), 0, nullptr)) {
    png_image_free(&image);
    return false;
  }
  return true;
}
