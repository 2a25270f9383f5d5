// Draws the playback screen's control panel and its widgets' pictures and
// writes them as the tables the overlay draws from (gfx/panel_images.cpp):
//   backimage     the panel, 314 x 67, shown at x 3..316 of the overlay
//   img_button    the eight icons highlighted, 21 x 21 each
//   img_volume    the seven lit volume bars, 6 x 16 each
//   img_SNumber   small digits 6 x 9, img_SColon 3 x 9
//   img_LNumber   large digits 10 x 14, img_LColon 4 x 14
// All arithmetic is integer, so every machine draws the same bytes.
// Usage: make_panel OUT.cpp [PREVIEW.ppm]
#include <stdio.h>
#include <stdlib.h>

#include <string>
#include <vector>

#include "assets/c_source.h"
#include "assets/shapes.h"

namespace {

// The overlay's key colour 0xCE79 is see-through, and the panel's own
// transparency marks any pixel whose red is 242, green 109 or blue 125:
// no drawn pixel may hit either by chance.
constexpr Rgb kClear = {242, 109, 125};
constexpr Rgb kDigitClear = {255, 102, 255};

uint16_t rgb565(Rgb c) { return uint16_t((c.r & 0xF8) << 8 | (c.g & 0xFC) << 3 | c.b >> 3); }

Rgb opaque(Rgb c) {
  if (c.r == 242) c.r = 243;
  if (c.g == 109) c.g = 110;
  if (c.b == 125) c.b = 126;
  if (rgb565(c) == 0xCE79) c.b = c.b >= 8 ? c.b - 8 : c.b + 8;
  return c;
}

// A picture in overlay coordinates: pixel (x, y) of the overlay is at
// (x - ox, y - oy) of the picture.
struct Canvas {
  int ox, oy, w, h;
  std::vector<Rgb> px;
  Canvas(int ox_, int oy_, int w_, int h_) : ox(ox_), oy(oy_), w(w_), h(h_), px(size_t(w_ * h_), Rgb{0, 0, 0}) {}
  bool inside(int x, int y) const { return x >= ox && y >= oy && x < ox + w && y < oy + h; }
  Rgb& at(int x, int y) { return px[size_t((y - oy) * w + (x - ox))]; }
  Rgb get(int x, int y) const { return px[size_t((y - oy) * w + (x - ox))]; }
  // A piece of this canvas as a picture of its own.
  Canvas crop(int x, int y, int cw, int ch) const {
    Canvas c(x, y, cw, ch);
    for (int j = 0; j < ch; ++j)
      for (int i = 0; i < cw; ++i) c.at(x + i, y + j) = get(x + i, y + j);
    return c;
  }
};

// Paints the union of `shapes` in `colour`, each pixel by its share of
// covered samples, within the pixel rectangle (x0, y0)..(x1, y1).
void paint(Canvas& c, const std::vector<Shape>& shapes, Rgb colour, int x0, int y0, int x1, int y1) {
  for (int y = y0; y <= y1; ++y)
    for (int x = x0; x <= x1; ++x) {
      if (!c.inside(x, y)) continue;
      if (const int cover = coverage(shapes, x, y)) c.at(x, y) = opaque(mix(c.get(x, y), colour, cover));
    }
}

// ---- The panel ----------------------------------------------------------

const int kIconX[8] = {13, 44, 76, 106, 137, 169, 198, 230};
constexpr int kIconY = 26, kIconSize = 21;
constexpr int kVolX = 271, kVolY = 34, kBarW = 6, kBarH = 16;

constexpr Rgb kTop = {46, 54, 70}, kBottom = {22, 26, 36};
constexpr Rgb kEdge = {96, 110, 138};
constexpr Rgb kWell = {10, 13, 20};
constexpr Rgb kButton = {52, 61, 80}, kButtonEdge = {70, 82, 106};
constexpr Rgb kGlyph = {214, 222, 234};
constexpr Rgb kLit = {255, 186, 64}, kLitEdge = {255, 226, 150}, kLitGlyph = {28, 24, 20};
constexpr Rgb kBarOff = {58, 66, 84};

// The icon glyphs, centred on (cx, cy) in units: previous, next, rewind,
// forward, play, pause, stop, open the browser.
std::vector<Shape> icon(int which, long cx, long cy) {
  const long s = U;  // one pixel
  switch (which) {
    case 0:
      return {rect(cx - 6 * s, cy - 5 * s, cx - 4 * s, cy + 5 * s), triangle(cx + 5 * s, cy - 5 * s, cx + 5 * s, cy + 5 * s, cx - 4 * s, cy)};
    case 1:
      return {rect(cx + 4 * s, cy - 5 * s, cx + 6 * s, cy + 5 * s), triangle(cx - 5 * s, cy - 5 * s, cx - 5 * s, cy + 5 * s, cx + 4 * s, cy)};
    case 2:
      return {triangle(cx, cy - 5 * s, cx, cy + 5 * s, cx - 7 * s, cy),
              triangle(cx + 7 * s, cy - 5 * s, cx + 7 * s, cy + 5 * s, cx, cy)};
    case 3:
      return {triangle(cx, cy - 5 * s, cx, cy + 5 * s, cx + 7 * s, cy),
              triangle(cx - 7 * s, cy - 5 * s, cx - 7 * s, cy + 5 * s, cx, cy)};
    case 4: return {triangle(cx - 4 * s, cy - 6 * s, cx - 4 * s, cy + 6 * s, cx + 6 * s, cy)};
    case 5: return {rect(cx - 5 * s, cy - 5 * s, cx - 1 * s, cy + 5 * s), rect(cx + 1 * s, cy - 5 * s, cx + 5 * s, cy + 5 * s)};
    case 6: return {round_rect(cx - 5 * s, cy - 5 * s, cx + 5 * s, cy + 5 * s, s)};
    default:  // a folder: tab and body
      return {round_rect(cx - 7 * s, cy - 5 * s, cx - 1 * s, cy - 1 * s, s),
              round_rect(cx - 7 * s, cy - 3 * s, cx + 7 * s, cy + 5 * s, s)};
  }
}

void draw_button(Canvas& c, int i, bool lit) {
  const int x = kIconX[i];
  // The plate leaves the icon's first column to the panel: moving the
  // highlight away restores only from the second column on.
  const long x0 = long(x + 1) * U, x1 = long(x + kIconSize) * U, y0 = long(kIconY) * U, y1 = long(kIconY + kIconSize) * U;
  const int px0 = x + 1, px1 = x + kIconSize - 1, py0 = kIconY, py1 = kIconY + kIconSize - 1;
  paint(c, {round_rect(x0, y0, x1, y1, 4 * U)}, lit ? kLitEdge : kButtonEdge, px0, py0, px1, py1);
  paint(c, {round_rect(x0 + U, y0 + U, x1 - U, y1 - U, 3 * U)}, lit ? kLit : kButton, px0, py0, px1, py1);
  paint(c, icon(i, (x0 + x1) / 2, (y0 + y1) / 2), lit ? kLitGlyph : kGlyph, px0, py0, px1, py1);
}

int bar_height(int i) { return 4 + 2 * i; }

Rgb bar_colour(int i) {
  return i < 4 ? lerp(Rgb{96, 214, 128}, Rgb{200, 220, 90}, i, 4) : lerp(Rgb{236, 204, 76}, Rgb{244, 96, 72}, i - 4, 2);
}

void draw_bar(Canvas& c, int i, bool lit) {
  const int x = kVolX + kBarW * i, bottom = kVolY + kBarH;
  paint(c, {rect(long(x + 1) * U, long(bottom - bar_height(i)) * U, long(x + 5) * U, long(bottom) * U)},
        lit ? bar_colour(i) : kBarOff, x, kVolY, x + kBarW - 1, bottom - 1);
}

Canvas draw_panel() {
  Canvas c(3, 0, 314, 67);
  for (int y = 0; y < c.h; ++y)
    for (int x = 3; x <= 316; ++x) c.at(x, y) = opaque(lerp(kTop, kBottom, y, c.h - 1));
  // The panel hangs from the top of the screen: square above, round below,
  // a light edge round the sides and bottom, see-through outside.
  const long L = 3L * U, R = 317L * U, B = 67L * U, r = 7L * U;
  for (int y = 0; y < c.h; ++y)
    for (int x = 3; x <= 316; ++x) {
      int in = 0, edge = 0;
      for (int sy = 0; sy < 4; ++sy)
        for (int sx = 0; sx < 4; ++sx) {
          const long ux = long(x) * U + 1 + 2 * sx, uy = long(y) * U + 1 + 2 * sy;
          const Shape outer = round_rect(L, -r, R, B, r), inner = round_rect(L + U, -r, R - U, B - U, r - U);
          if (outer.contains(ux, uy)) ++in;
          if (outer.contains(ux, uy) && !inner.contains(ux, uy)) ++edge;
        }
      if (in < kSamples / 2) {
        c.at(x, y) = kClear;
        continue;
      }
      c.at(x, y) = opaque(mix(c.get(x, y), kEdge, edge));
    }
  // The title's well; from x 13 to 242 on rows 10 to 14 it is one colour,
  // which the seek preview shows as the bar's unfilled part.
  paint(c, {round_rect(8L * U, 3L * U, 260L * U, 22L * U, 4 * U)}, kWell, 8, 3, 259, 21);
  // Time and length.
  paint(c, {round_rect(263L * U, 2L * U, 314L * U, 31L * U, 4 * U)}, kWell, 263, 2, 313, 30);
  for (int i = 0; i < 8; ++i) draw_button(c, i, false);
  // A speaker before the volume bars.
  paint(c, {rect(258L * U, 40L * U, 261L * U, 46L * U), triangle(260L * U, 43L * U, 266L * U, 37L * U, 266L * U, 49L * U)},
        kGlyph, 257, 36, 268, 49);
  for (int i = 0; i < 7; ++i) draw_bar(c, i, false);
  // The progress bar's groove: x 13..242, y 55..59 inside a one-pixel rim.
  paint(c, {rect(12L * U, 54L * U, 244L * U, 61L * U)}, kButtonEdge, 12, 54, 243, 60);
  paint(c, {rect(13L * U, 55L * U, 243L * U, 60L * U)}, kWell, 13, 55, 242, 59);
  return c;
}

// ---- Digits ---------------------------------------------------------------

const char* const kSmall[10][7] = {
    {".##.", "#..#", "#..#", "#..#", "#..#", "#..#", ".##."}, {"..#.", ".##.", "..#.", "..#.", "..#.", "..#.", ".###"},
    {".##.", "#..#", "...#", "..#.", ".#..", "#...", "####"}, {"###.", "...#", "...#", ".##.", "...#", "...#", "###."},
    {"..#.", ".##.", "#.#.", "#.#.", "####", "..#.", "..#."}, {"####", "#...", "###.", "...#", "...#", "#..#", ".##."},
    {".##.", "#...", "#...", "###.", "#..#", "#..#", ".##."}, {"####", "...#", "..#.", "..#.", ".#..", ".#..", ".#.."},
    {".##.", "#..#", "#..#", ".##.", "#..#", "#..#", ".##."}, {".##.", "#..#", "#..#", ".###", "...#", "...#", ".##."},
};
const char* const kLarge[10][12] = {
    {"..####..", ".######.", "###..###", "##....##", "##....##", "##....##", "##....##", "##....##", "##....##",
     "###..###", ".######.", "..####.."},
    {"...##...", "..###...", ".####...", "...##...", "...##...", "...##...", "...##...", "...##...", "...##...",
     "...##...", ".######.", ".######."},
    {"..####..", ".######.", "##....##", "......##", ".....###", "....###.", "...###..", "..###...", ".###....",
     "###.....", "########", "########"},
    {"..####..", ".######.", "##....##", "......##", "......##", "...####.", "...####.", "......##", "......##",
     "##....##", ".######.", "..####.."},
    {".....##.", "....###.", "...####.", "..##.##.", ".##..##.", "##...##.", "########", "########", ".....##.",
     ".....##.", ".....##.", ".....##."},
    {"########", "########", "##......", "##......", "######..", "#######.", "......##", "......##", "......##",
     "##....##", ".######.", "..####.."},
    {"..####..", ".######.", "##....##", "##......", "##......", "######..", "#######.", "##....##", "##....##",
     "##....##", ".######.", "..####.."},
    {"########", "########", "......##", ".....##.", ".....##.", "....##..", "....##..", "...##...", "...##...",
     "..##....", "..##....", "..##...."},
    {"..####..", ".######.", "##....##", "##....##", ".##..##.", "..####..", ".######.", "##....##", "##....##",
     "##....##", ".######.", "..####.."},
    {"..####..", ".######.", "##....##", "##....##", "##....##", ".#######", "..######", "......##", "......##",
     "##....##", ".######.", "..####.."},
};

constexpr Rgb kInk = {250, 250, 250}, kRim = {14, 18, 26};

// A glyph of pixel art in a cell one pixel larger on every side: ink, a
// dark rim on every cell pixel next to it (eight neighbours), see-through
// elsewhere.
Canvas glyph_cell(const std::vector<std::string>& art) {
  const int h = int(art.size()), w = int(art[0].size());
  Canvas c(0, 0, w + 2, h + 2);
  auto ink = [&](int x, int y) { return x >= 1 && y >= 1 && x <= w && y <= h && art[size_t(y - 1)][size_t(x - 1)] == '#'; };
  for (int y = 0; y < h + 2; ++y)
    for (int x = 0; x < w + 2; ++x) {
      bool near = false;
      for (int dy = -1; dy <= 1; ++dy)
        for (int dx = -1; dx <= 1; ++dx) near = near || ink(x + dx, y + dy);
      c.at(x, y) = ink(x, y) ? kInk : near ? kRim : kDigitClear;
    }
  return c;
}

std::vector<std::string> colon_art(int w, int h, int dot, int top, int bottom) {
  std::vector<std::string> art(size_t(h), std::string(size_t(w), '.'));
  for (int y : {top, bottom})
    for (int j = 0; j < dot; ++j)
      for (int i = 0; i < dot; ++i) art[size_t(y + j)][size_t((w - dot) / 2 + i)] = '#';
  return art;
}

// ---- Output ---------------------------------------------------------------

void append_bytes(std::vector<unsigned>& out, const Canvas& c) {
  for (const Rgb& p : c.px) out.insert(out.end(), {unsigned(p.r), unsigned(p.g), unsigned(p.b)});
}

// No pixel that is meant to show may be taken for a see-through one: the
// key colour never, the panel's channel rule where it applies. `clear` is
// the picture's own see-through colour, if it has one.
bool check(const Canvas& c, const char* what, const Rgb* clear, bool channel_rule) {
  for (const Rgb& p : c.px) {
    if (clear && p.r == clear->r && p.g == clear->g && p.b == clear->b) continue;
    if (rgb565(p) == 0xCE79 || (channel_rule && (p.r == 242 || p.g == 109 || p.b == 125))) {
      fprintf(stderr, "make_panel: %s holds a colour the overlay would not show\n", what);
      return false;
    }
  }
  return true;
}

void save_preview(const Canvas& panel, const std::vector<Canvas>& over, const char* path) {
  Canvas shot(0, 0, 320, 67);
  for (Rgb& p : shot.px) p = {40, 90, 140};
  for (int y = 0; y < 67; ++y)
    for (int x = 3; x <= 316; ++x) {
      const Rgb p = panel.get(x, y);
      if (p.r != kClear.r || p.g != kClear.g || p.b != kClear.b) shot.at(x, y) = p;
    }
  for (const Canvas& o : over)
    for (int y = o.oy; y < o.oy + o.h; ++y)
      for (int x = o.ox; x < o.ox + o.w; ++x) {
        const Rgb p = o.get(x, y);
        if (p.r != kDigitClear.r || p.g != kDigitClear.g || p.b != kDigitClear.b) shot.at(x, y) = p;
      }
  FILE* f = fopen(path, "wb");
  if (!f) return;
  fprintf(f, "P6\n%d %d\n255\n", shot.w, shot.h);
  for (const Rgb& p : shot.px) fputc(p.r, f), fputc(p.g, f), fputc(p.b, f);
  fclose(f);
}

Canvas moved(Canvas c, int x, int y) {
  c.ox = x;
  c.oy = y;
  return c;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2 && argc != 3) {
    fprintf(stderr, "usage: make_panel OUT.cpp [PREVIEW.ppm]\n");
    return 2;
  }
  const Canvas panel = draw_panel();

  std::vector<Canvas> buttons, bars, small, large;
  for (int i = 0; i < 8; ++i) {
    Canvas b = panel.crop(kIconX[i], kIconY, kIconSize, kIconSize);
    draw_button(b, i, true);
    buttons.push_back(b);
  }
  for (int i = 0; i < 7; ++i) {
    Canvas b = panel.crop(kVolX + kBarW * i, kVolY, kBarW, kBarH);
    draw_bar(b, i, true);
    bars.push_back(b);
  }
  for (int d = 0; d < 10; ++d) {
    small.push_back(glyph_cell(std::vector<std::string>(kSmall[d], kSmall[d] + 7)));
    large.push_back(glyph_cell(std::vector<std::string>(kLarge[d], kLarge[d] + 12)));
  }
  const Canvas small_colon = glyph_cell(colon_art(1, 7, 1, 2, 5));
  const Canvas large_colon = glyph_cell(colon_art(2, 12, 2, 3, 8));

  bool ok = check(panel, "the panel", &kClear, true);
  for (const Canvas& c : buttons) ok = ok && check(c, "a highlighted icon", nullptr, false);
  for (const Canvas& c : bars) ok = ok && check(c, "a volume bar", nullptr, false);
  for (const Canvas& c : small) ok = ok && check(c, "a small digit", &kDigitClear, false);
  for (const Canvas& c : large) ok = ok && check(c, "a large digit", &kDigitClear, false);
  if (!ok) return 1;

  CSource src;
  src.line("// Generated by assets/panel/make_panel; do not edit: change the generator");
  src.line("// and run it again. R, G, B bytes a pixel, rows from the top.");
  src.line("#include \"gfx/drawcontrol.h\"");
  src.line("");
  auto none = [](size_t) { return std::string(); };
  std::vector<unsigned> bytes;
  append_bytes(bytes, panel);
  src.line("// The panel, 314 x 67, drawn at x 3 of the overlay; (242, 109, 125) where");
  src.line("// it is see-through.");
  src.table("unsigned char", "backimage", "314 * 67 * 3", bytes, 942 / 2, "%u", [](size_t i) {
    return i % 942 ? std::string() : "row " + std::to_string(i / 942);
  });
  auto pictures = [&](const char* name, const char* count, const std::vector<Canvas>& list, size_t row_bytes,
                      const char* what) {
    std::vector<unsigned> v;
    for (const Canvas& c : list) append_bytes(v, c);
    const size_t per_picture = v.size() / list.size();
    src.line("");
    src.table("unsigned char", name, count, v, row_bytes, "%u", [&](size_t i) {
      return i % per_picture ? std::string() : std::string(what) + " " + std::to_string(i / per_picture);
    });
  };
  pictures("img_button", "8 * 21 * 21 * 3", buttons, 63, "icon");
  pictures("img_volume", "7 * 6 * 16 * 3", bars, 18, "bar");
  pictures("img_SNumber", "10 * 6 * 9 * 3", small, 18, "digit");
  pictures("img_LNumber", "10 * 10 * 14 * 3", large, 30, "digit");
  auto colon = [&](const char* name, const char* count, const Canvas& c, size_t per_line) {
    std::vector<int> v;
    for (const Rgb& p : c.px) v.insert(v.end(), {p.r, p.g, p.b});
    src.line("");
    src.line("// Each component as a 32-bit integer.");
    src.table("int", name, count, v, per_line, "%d", none);
  };
  colon("img_SColon", "3 * 9 * 3", small_colon, 9);
  colon("img_LColon", "4 * 14 * 3", large_colon, 12);
  src.line("");
  src.line("const int posicon[8] = {13, 44, 76, 106, 137, 169, 198, 230};");
  if (!src.save(argv[1])) return 1;

  if (argc == 3) {
    // The panel as shown with icon 4 highlighted, the volume at 5 bars and
    // 12:34 over 98:76, for a look without the player.
    std::vector<Canvas> over = {moved(buttons[4], kIconX[4], kIconY)};
    for (int i = 0; i < 5; ++i) over.push_back(moved(bars[size_t(i)], kVolX + kBarW * i, kVolY));
    const int sx[] = {279, 285, 294, 300}, sd[] = {1, 2, 3, 4}, lx[] = {266, 276, 290, 300}, ld[] = {9, 8, 7, 6};
    for (int i = 0; i < 4; ++i) over.push_back(moved(small[size_t(sd[i])], sx[i], 4));
    over.push_back(moved(small_colon, 291, 4));
    for (int i = 0; i < 4; ++i) over.push_back(moved(large[size_t(ld[i])], lx[i], 15));
    over.push_back(moved(large_colon, 286, 15));
    save_preview(panel, over, argv[2]);
  }
  return 0;
}
