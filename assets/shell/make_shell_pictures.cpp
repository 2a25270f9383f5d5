// Draws the pictures the shell and the browser load from the player's
// working directory and writes them as PNG files:
//   imgmovie/body.png            the browser's background, 320 x 240
//   imgmovie/full.png, normal.png, save.png
//                                the CPU clock level, at the top left
//   imgcommon/sd.png, nand.png, ext.png and their _on forms
//                                the storage roots, 186 x 22
//   imgcommon/folder.png, mp3.png, ogg.png, avi.png
//                                the row icons, 16 x 14
//   imgcommon/selectbar.png      the highlight under the selected row
//   imgcommon/loading.png, NotSupported.png, resume.png
//                                shown centred while a movie opens, when
//                                it cannot be played, and to ask whether to
//                                resume the last one
// in the control panel's colours. Shapes are integer arithmetic; text comes
// from DejaVu Sans through FreeType, so a machine with the same FreeType and
// fonts draws the same pixels.
// Usage: make_shell_pictures OUTDIR [REGULAR.ttf BOLD.ttf]
#include <ft2build.h>
#include FT_FREETYPE_H

#include <png.h>
#include <stdio.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "assets/shapes.h"

namespace {

const char kRegularFont[] = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";
const char kBoldFont[] = "/usr/share/fonts/truetype/dejavu/DejaVuSans-Bold.ttf";

// The control panel's colours.
constexpr Rgb kTop = {46, 54, 70}, kBottom = {22, 26, 36};
constexpr Rgb kEdge = {96, 110, 138};
constexpr Rgb kWell = {10, 13, 20};
constexpr Rgb kButton = {52, 61, 80}, kButtonEdge = {70, 82, 106};
constexpr Rgb kGlyph = {214, 222, 234};
constexpr Rgb kLit = {255, 186, 64}, kLitEdge = {255, 226, 150}, kLitGlyph = {28, 24, 20};
constexpr Rgb kGaugeOff = {84, 96, 122};  // lighter than the panel's, on a lighter tab
constexpr Rgb kDim = {150, 162, 184};
constexpr Rgb kListWell = {14, 17, 26};

struct Rgba {
  int r, g, b, a;
};

// A picture with opacity; it starts see-through.
struct Picture {
  int w, h;
  std::vector<Rgba> pixels;
  Picture(int w_, int h_) : w(w_), h(h_), pixels(size_t(w_ * h_), Rgba{0, 0, 0, 0}) {}
  Rgba& at(int x, int y) { return pixels[size_t(y * w + x)]; }
  bool opaque() const {
    for (const Rgba& p : pixels)
      if (p.a != 255) return false;
    return true;
  }
};

// `colour` at opacity `alpha` (0..255) over the pixel.
void blend(Rgba& d, Rgb colour, int alpha) {
  if (alpha <= 0) return;
  const int under = d.a * (255 - alpha) / 255;
  const int out = alpha + under;
  auto c = [&](int over, int below) { return (over * alpha + below * under + out / 2) / out; };
  d = Rgba{c(colour.r, d.r), c(colour.g, d.g), c(colour.b, d.b), out};
}

// The union of `shapes` in `colour`, each pixel by its share of covered
// samples, at opacity `alpha`.
void paint(Picture& p, const std::vector<Shape>& shapes, Rgb colour, int alpha = 255) {
  for (int y = 0; y < p.h; ++y)
    for (int x = 0; x < p.w; ++x)
      if (const int cover = coverage(shapes, x, y)) blend(p.at(x, y), colour, alpha * cover / kSamples);
}

// Pixel coordinates, which may be fractions, as units.
constexpr long px(double v) { return long(v * U); }

// ---- Text -------------------------------------------------------------------

struct Font {
  FT_Library lib = nullptr;
  FT_Face face = nullptr;
  bool open(const char* path) {
    if (FT_Init_FreeType(&lib) || FT_New_Face(lib, path, 0, &face)) {
      fprintf(stderr, "make_shell_pictures: cannot read the font %s\n", path);
      face = nullptr;
      return false;
    }
    return true;
  }
  ~Font() {
    if (face) FT_Done_Face(face);
    if (lib) FT_Done_FreeType(lib);
  }
};

Font regular, bold;

int text_width(Font& f, int size, const std::string& text) {
  FT_Set_Pixel_Sizes(f.face, 0, FT_UInt(size));
  int w = 0;
  for (unsigned char ch : text)
    if (!FT_Load_Char(f.face, ch, FT_LOAD_DEFAULT)) w += int((f.face->glyph->advance.x + 32) >> 6);
  return w;
}

// Text on a baseline, from x.
void text(Picture& p, Font& f, int size, int x, int baseline, const std::string& s, Rgb colour) {
  FT_Set_Pixel_Sizes(f.face, 0, FT_UInt(size));
  for (unsigned char ch : s) {
    if (FT_Load_Char(f.face, ch, FT_LOAD_RENDER)) continue;
    const FT_GlyphSlot g = f.face->glyph;
    for (unsigned row = 0; row < g->bitmap.rows; ++row)
      for (unsigned col = 0; col < g->bitmap.width; ++col) {
        const int tx = x + g->bitmap_left + int(col), ty = baseline - g->bitmap_top + int(row);
        if (tx < 0 || ty < 0 || tx >= p.w || ty >= p.h) continue;
        blend(p.at(tx, ty), colour, g->bitmap.buffer[row * unsigned(g->bitmap.pitch) + col]);
      }
    x += int((g->advance.x + 32) >> 6);
  }
}

void centred_text(Picture& p, Font& f, int size, int cx, int baseline, const std::string& s, Rgb colour) {
  text(p, f, size, cx - text_width(f, size, s) / 2, baseline, s, colour);
}

// ---- Pieces -----------------------------------------------------------------

// A card of the panel's kind: an edge, a fill running from top to bottom.
void card(Picture& p, Rgb edge, Rgb top, Rgb bottom, double radius) {
  paint(p, {round_rect(0, 0, px(p.w), px(p.h), px(radius))}, edge);
  const Shape inner = round_rect(px(1), px(1), px(p.w - 1), px(p.h - 1), px(radius - 1));
  for (int y = 0; y < p.h; ++y) {
    const Rgb c = lerp(top, bottom, y, p.h - 1);
    for (int x = 0; x < p.w; ++x)
      if (const int cover = coverage({inner}, x, y)) blend(p.at(x, y), c, 255 * cover / kSamples);
  }
}

// A film frame with a play mark, within (x, y, 14 x 12) pixels.
std::vector<Shape> film_holes(double x, double y) {
  std::vector<Shape> holes;
  for (int i = 0; i < 4; ++i) {
    const double hy = y + 1.5 + 2.5 * i;
    holes.push_back(rect(px(x + 1), px(hy), px(x + 2.5), px(hy + 1.5)));
    holes.push_back(rect(px(x + 11.5), px(hy), px(x + 13), px(hy + 1.5)));
  }
  return holes;
}

void film(Picture& p, double x, double y, Rgb body, Rgb frame, Rgb mark) {
  paint(p, {round_rect(px(x), px(y), px(x + 14), px(y + 12), px(1.5))}, body);
  paint(p, film_holes(x, y), frame);
  paint(p, {rect(px(x + 3.5), px(y + 1), px(x + 10.5), px(y + 11))}, frame);
  paint(p, {triangle(px(x + 5.5), px(y + 3.5), px(x + 5.5), px(y + 8.5), px(x + 9.5), px(y + 6))}, mark);
}

// ---- The browser --------------------------------------------------------------

Picture body() {
  Picture p(320, 240);
  for (int y = 0; y < p.h; ++y)
    for (int x = 0; x < p.w; ++x) blend(p.at(x, y), lerp(kTop, kBottom, y, p.h - 1), 255);
  // The title, right of where the clock level sits.
  const std::string title = "Movies";
  const int w = text_width(bold, 20, title), x = 160 - (w + 22) / 2;
  film(p, x, 22, kGlyph, kTop, kLit);
  text(p, bold, 20, x + 22, 35, title, kGlyph);
  // The list's well: rows from y 67, eight of them 21 apart, text from x 38.
  paint(p, {round_rect(px(7), px(58), px(313), px(237), px(6))}, kButtonEdge);
  paint(p, {round_rect(px(8), px(59), px(312), px(236), px(5))}, kListWell);
  paint(p, {rect(px(12), px(59), px(308), px(60))}, kEdge, 90);
  return p;
}

// The clock level: a three-step gauge and its name, on a tab hanging from
// the top-left corner.
Picture clock_level(int level) {
  static const char* const names[3] = {"FULL", "NORMAL", "SAVE"};
  static const Rgb lit[3] = {{244, 96, 72}, kLit, {96, 214, 128}};
  Picture p(88, 22);
  paint(p, {round_rect(px(-8), px(-8), px(88), px(22), px(7))}, kEdge);
  paint(p, {round_rect(px(-8), px(-8), px(87), px(21), px(6))}, kButton);
  for (int i = 0; i < 3; ++i) {
    const double x = 8 + 5 * i, top = 14 - 4 * i;
    paint(p, {rect(px(x), px(top), px(x + 3.5), px(17))}, i < 3 - level ? lit[level] : kGaugeOff);
  }
  text(p, bold, 11, 29, 15, names[level], kGlyph);
  return p;
}

// The storage roots' icons, about 14 x 14 around (x, y) at the top left.
void root_icon(Picture& p, int which, double x, double y, Rgb ink, Rgb back) {
  switch (which) {
    case 0:  // an SD card with its cut corner and contacts
      paint(p, {rect(px(x + 1), px(y + 3), px(x + 12), px(y + 15)), rect(px(x + 1), px(y + 1), px(x + 8), px(y + 3)),
                triangle(px(x + 8), px(y + 1), px(x + 8), px(y + 3.2), px(x + 10.2), px(y + 3.2))},
            ink);
      for (int i = 0; i < 3; ++i)
        paint(p, {rect(px(x + 2.5 + 2.5 * i), px(y + 2.5), px(x + 4 + 2.5 * i), px(y + 5.5))}, back);
      break;
    case 1: {  // a memory chip with its pins
      paint(p, {round_rect(px(x + 3), px(y + 2), px(x + 12), px(y + 14), px(1))}, ink);
      std::vector<Shape> pins;
      for (int i = 0; i < 4; ++i) {
        pins.push_back(rect(px(x + 0.5), px(y + 3.5 + 2.7 * i), px(x + 3), px(y + 4.8 + 2.7 * i)));
        pins.push_back(rect(px(x + 12), px(y + 3.5 + 2.7 * i), px(x + 14.5), px(y + 4.8 + 2.7 * i)));
      }
      paint(p, pins, ink);
      paint(p, {ellipse(px(x + 5.3), px(y + 4.3), px(1), px(1))}, back);
      break;
    }
    default:  // a USB stick
      paint(p, {round_rect(px(x), px(y + 4), px(x + 10), px(y + 12), px(1.5)),
                rect(px(x + 10), px(y + 5), px(x + 15), px(y + 11))},
            ink);
      paint(p, {rect(px(x + 11.5), px(y + 6.5), px(x + 13), px(y + 8)), rect(px(x + 11.5), px(y + 8.5), px(x + 13), px(y + 10))},
            back);
      break;
  }
}

Picture root(int which, bool on) {
  static const char* const labels[3] = {"SD card", "Internal memory", "External storage"};
  Picture p(186, 22);
  const Rgb fill = on ? kLit : kButton;
  card(p, on ? kLitEdge : kButtonEdge, fill, on ? Rgb{236, 160, 44} : Rgb{44, 52, 69}, 5);
  root_icon(p, which, 9, 3, on ? kLitGlyph : kGlyph, fill);
  text(p, bold, 12, 34, 15, labels[which], on ? kLitGlyph : kGlyph);
  return p;
}

// A note (mp3) or a beamed pair of notes (ogg).
Picture note(bool pair, Rgb colour) {
  Picture p(16, 14);
  if (pair) {
    paint(p, {ellipse(px(4), px(11), px(2.6), px(2)), ellipse(px(11.5), px(10), px(2.6), px(2)),
              rect(px(5.4), px(2.5), px(6.6), px(11)), rect(px(12.9), px(1.5), px(14.1), px(10)),
              triangle(px(5.4), px(2.5), px(14.1), px(1.5), px(14.1), px(4)),
              triangle(px(5.4), px(2.5), px(14.1), px(4), px(5.4), px(5))},
          colour);
  } else {
    paint(p, {ellipse(px(6), px(10.5), px(3.2), px(2.4)), rect(px(7.9), px(1.5), px(9.2), px(10.5)),
              triangle(px(9.2), px(1.5), px(13.5), px(5.5), px(9.2), px(4.5))},
          colour);
  }
  return p;
}

Picture folder_icon() {
  Picture p(16, 14);
  paint(p, {round_rect(px(1), px(1), px(7.5), px(5), px(1)), round_rect(px(1), px(2.5), px(15), px(13), px(1.5))},
        Rgb{196, 142, 50});
  paint(p, {round_rect(px(1), px(5), px(15), px(13), px(1.5))}, Rgb{242, 194, 90});
  paint(p, {rect(px(2), px(5), px(14), px(6))}, Rgb{255, 226, 150}, 150);
  return p;
}

Picture avi_icon() {
  Picture p(16, 14);
  film(p, 1, 1, Rgb{196, 208, 228}, Rgb{40, 48, 66}, kLit);
  return p;
}

// A glowing line under the selected row's text, brightest at its top, so
// that it clings to its own row and not to the one below.
Picture select_bar() {
  static const int rows[6] = {150, 255, 230, 110, 40, 12};
  Picture p(272, 6);
  for (int y = 0; y < p.h; ++y)
    for (int x = 0; x < p.w; ++x) {
      int a = rows[y];
      if (x < 4) a = a * (x + 1) / 5;
      if (x >= p.w - 64) a = a * (p.w - x) / 65;
      blend(p.at(x, y), kLit, a);
    }
  return p;
}

// ---- Messages -------------------------------------------------------------------

Picture loading() {
  Picture p(200, 56);
  card(p, kEdge, kTop, kBottom, 8);
  // An hourglass, most of its sand run through.
  paint(p, {triangle(px(22), px(14.5), px(36), px(14.5), px(29), px(28)),
            triangle(px(22), px(41.5), px(36), px(41.5), px(29), px(28))},
        Rgb{92, 106, 132});
  paint(p, {triangle(px(25.5), px(18), px(32.5), px(18), px(29), px(24)), rect(px(28.5), px(24), px(29.5), px(36)),
            triangle(px(23.5), px(41.5), px(34.5), px(41.5), px(29), px(34))},
        kLit);
  paint(p, {round_rect(px(19), px(12), px(39), px(15), px(1)), round_rect(px(19), px(41), px(39), px(44), px(1))}, kGlyph);
  centred_text(p, bold, 18, 114, 35, "Loading...", kGlyph);
  return p;
}

Picture not_supported() {
  Picture p(248, 64);
  card(p, kEdge, kTop, kBottom, 8);
  paint(p, {triangle(px(28), px(14), px(12), px(44), px(44), px(44))}, kLit);
  paint(p, {rect(px(26.6), px(23), px(29.4), px(35)), ellipse(px(28), px(39.2), px(1.6), px(1.6))}, kLitGlyph);
  text(p, bold, 17, 56, 30, "Not supported", kGlyph);
  text(p, regular, 11, 56, 47, "This file cannot be played.", kDim);
  return p;
}

// A button of the question: `mark` 0 a play mark, 1 a back arrow.
void answer(Picture& p, int x, int y, int w, bool lit, int mark, const std::string& label) {
  const Rgb ink = lit ? kLitGlyph : kGlyph;
  paint(p, {round_rect(px(x), px(y), px(x + w), px(y + 22), px(5))}, lit ? kLitEdge : kButtonEdge);
  paint(p, {round_rect(px(x + 1), px(y + 1), px(x + w - 1), px(y + 21), px(4))}, lit ? kLit : kButton);
  const double mx = x + 10, my = y + 11;
  if (mark == 0)
    paint(p, {triangle(px(mx - 3), px(my - 5), px(mx - 3), px(my + 5), px(mx + 5), px(my))}, ink);
  else
    paint(p, {triangle(px(mx - 5), px(my), px(mx), px(my - 5), px(mx), px(my + 5)), rect(px(mx), px(my - 2), px(mx + 5), px(my + 2))},
          ink);
  text(p, bold, 12, x + 22, y + 15, label, ink);
}

Picture resume() {
  Picture p(264, 88);
  card(p, kEdge, kTop, kBottom, 8);
  centred_text(p, bold, 15, 132, 24, "Resume the last movie?", kGlyph);
  answer(p, 24, 38, 100, true, 0, "Resume");
  answer(p, 140, 38, 100, false, 1, "Browse");
  centred_text(p, regular, 10, 74, 76, "open button", kDim);
  centred_text(p, regular, 10, 190, 76, "back button", kDim);
  return p;
}

// ---- Output -------------------------------------------------------------------

bool save_png(const Picture& p, const std::string& path) {
  const bool rgb = p.opaque();
  std::vector<png_byte> bytes;
  for (const Rgba& c : p.pixels) {
    bytes.insert(bytes.end(), {png_byte(c.r), png_byte(c.g), png_byte(c.b)});
    if (!rgb) bytes.push_back(png_byte(c.a));
  }
  png_image image = {};
  image.version = PNG_IMAGE_VERSION;
  image.width = png_uint_32(p.w);
  image.height = png_uint_32(p.h);
  image.format = rgb ? PNG_FORMAT_RGB : PNG_FORMAT_RGBA;
  if (!png_image_write_to_file(&image, path.c_str(), 0, bytes.data(), 0, nullptr)) {
    fprintf(stderr, "make_shell_pictures: cannot write %s: %s\n", path.c_str(), image.message);
    return false;
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2 && argc != 4) {
    fprintf(stderr, "usage: make_shell_pictures OUTDIR [REGULAR.ttf BOLD.ttf]\n");
    return 2;
  }
  if (!regular.open(argc == 4 ? argv[2] : kRegularFont) || !bold.open(argc == 4 ? argv[3] : kBoldFont)) return 1;
  const std::string out = argv[1], common = out + "/imgcommon/", movie = out + "/imgmovie/";
  for (const std::string& dir : {out, common, movie}) mkdir(dir.c_str(), 0777);

  struct Named {
    std::string path;
    Picture picture;
  };
  std::vector<Named> all = {
      {movie + "body.png", body()},
      {movie + "full.png", clock_level(0)},
      {movie + "normal.png", clock_level(1)},
      {movie + "save.png", clock_level(2)},
      {common + "folder.png", folder_icon()},
      {common + "mp3.png", note(false, Rgb{110, 190, 250})},
      {common + "ogg.png", note(true, Rgb{120, 220, 140})},
      {common + "avi.png", avi_icon()},
      {common + "selectbar.png", select_bar()},
      {common + "loading.png", loading()},
      {common + "NotSupported.png", not_supported()},
      {common + "resume.png", resume()},
  };
  static const char* const roots[3] = {"sd", "nand", "ext"};
  for (int i = 0; i < 3; ++i) {
    all.push_back({common + roots[i] + ".png", root(i, false)});
    all.push_back({common + roots[i] + "_on.png", root(i, true)});
  }
  for (const Named& n : all)
    if (!save_png(n.picture, n.path)) return 1;
  return 0;
}
