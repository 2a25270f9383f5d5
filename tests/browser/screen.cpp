/*
 * Recognises what the browser drew by building the screen it should show and comparing that with a
 * captured one. The pictures are loaded once into a shared set. over_background draws one of them
 * over the body picture at a given place and caches the result, so the pictures must be loaded
 * before any reading. read_browser tries each root, clock, icon and bar position through shows.
 * row_shows and row_text_end compare text by whiteness alone, drawing names with DrawTextOut.
 * image_of turns each 16-bit surface into 8-bit RGB, so every comparison works on one format.
 */
#include "tests/browser/screen.h"

#include <stdlib.h>

#include <map>
#include <tuple>

#include <SDL/SDL_image.h>

#include "browser/DirDisplay.h"
#include "browser/DirList.h"
#include "gfx/FontDisplay.h"

namespace {

// Surfaces read by load_browser_pictures and released by free_browser_pictures. A null member
// means that picture is missing, and shows then reports it as not shown.
struct Pictures {
  SDL_Surface* body = nullptr;
  SDL_Surface* roots[3][2] = {};  // plain, highlighted
  SDL_Surface* clocks[3] = {};
  // read_browser stores this index as the kind, and the tests compare it with a listing entry's
  // kind, so this order has to follow the kind numbers.
  SDL_Surface* icons[4] = {};     // by kind: folder, mp3, ogg, avi
  SDL_Surface* bar = nullptr;
};
Pictures pictures;

// A blank surface with the 320 by 240 screen's 16-bit 5-6-5 layout, so images built on it go
// through image_of just as the real screen does; the caller frees it.
SDL_Surface* screen_surface() {
  return SDL_CreateRGBSurface(SDL_SWSURFACE, 320, 240, 16, 0xF800, 0x07E0, 0x001F, 0);
}

// What the screen shows with `picture` drawn at (x, y) over the background,
// as the recorder widens it; made once for each place.
std::map<std::tuple<SDL_Surface*, int, int>, Image> drawn;

// A zero width marks a place not yet drawn, since the map default-constructs an entry on first
// lookup. The key is the surface pointer, which is why free_browser_pictures clears the cache: a
// newly loaded picture could land at a freed address.
const Image& over_background(SDL_Surface* picture, int x, int y) {
  Image& im = drawn[{picture, x, y}];
  if (im.width) return im;
  SDL_Surface* s = screen_surface();
  SDL_BlitSurface(pictures.body, nullptr, s, nullptr);
  SDL_Rect at = {Sint16(x), Sint16(y), 0, 0};
  SDL_BlitSurface(picture, nullptr, s, &at);
  im = image_of(s);
  SDL_FreeSurface(s);
  return im;
}

// SDL blends even opaque pixels by 255/256 of their colour, so what lies
// under a picture may move a pixel by one step of the 16-bit screen.
bool alike(const uint8_t* a, const uint8_t* b) {
  // After widening, one step of a 5-bit channel is 8 (red 10 gives 82, 11 gives 90) and one step
  // of the 6-bit green is 4 (20 gives 81, 21 gives 85), so each limit allows one step plus a
  // rounding unit.
  return abs(a[0] - b[0]) <= 9 && abs(a[1] - b[1]) <= 5 && abs(a[2] - b[2]) <= 9;
}

// Whether the picture is what the screen shows at (x, y): almost all of
// its area alike (the area may be crossed by a neighbour's edge).
bool shows(const Image& screen, SDL_Surface* picture, int x, int y) {
  if (!picture) return false;
  const Image& want = over_background(picture, x, y);
  int same = 0, all = 0;
  // Only the part inside the screen is counted. The threshold rounds down, so a 16 by 16 icon of
  // 256 pixels needs 248 alike.
  for (int j = y; j < y + picture->h && j < 240; ++j)
    for (int i = x; i < x + picture->w && i < 320; ++i, ++all) {
      same += alike(screen.at(i, j), want.at(i, j));
    }
  // A picture lying wholly off the screen, or of zero size, compares no pixel and is never shown.
  return all && same >= all * 97 / 100;
}

// Text is told apart only by full white, so a pixel short of 255 in any channel counts as
// background.
bool white(const uint8_t* p) { return p[0] == 255 && p[1] == 255 && p[2] == 255; }

// The text area of a row: up to the screen's edge, the 12 rows of a glyph.
constexpr int kTextRows = 12;

}  // namespace

Image image_of(SDL_Surface* s) {
  Image im;
  im.width = s->w;
  im.height = s->h;
  im.rgb.resize(size_t(s->w * s->h * 3));
  for (int y = 0; y < s->h; ++y)
    for (int x = 0; x < s->w; ++x) {
      // Each pixel is read as one 16-bit word through the row pitch, so the surface must be 16
      // bits deep with red in the top five bits.
      const Uint16 v = *reinterpret_cast<const Uint16*>(static_cast<const Uint8*>(s->pixels) + y * s->pitch + x * 2);
      const int r = v >> 11, g = v >> 5 & 63, b = v & 31;
      uint8_t* out = &im.rgb[size_t((y * s->w + x) * 3)];
      // The high bits are repeated into the low ones so full scale stays full: red 31 becomes 248
      // | 7 = 255, and green 63 becomes 252 | 3 = 255.
      out[0] = uint8_t(r << 3 | r >> 2);
      out[1] = uint8_t(g << 2 | g >> 4);
      out[2] = uint8_t(b << 3 | b >> 2);
    }
  return im;
}

bool load_browser_pictures(const std::string& dir) {
  // Freeing first lets the pictures be reloaded from another folder without keeping the old
  // surfaces or their cached renders.
  free_browser_pictures();
  auto load = [&](const std::string& name) { return IMG_Load((dir + "/" + name).c_str()); };
  pictures.body = load("imgmovie/body.png");
  const char* const roots[3] = {"sd", "nand", "ext"};
  for (int i = 0; i < 3; ++i) {
    pictures.roots[i][0] = load(std::string("imgcommon/") + roots[i] + ".png");
    pictures.roots[i][1] = load(std::string("imgcommon/") + roots[i] + "_on.png");
  }
  const char* const clocks[3] = {"full", "normal", "save"};
  for (int i = 0; i < 3; ++i) pictures.clocks[i] = load(std::string("imgmovie/") + clocks[i] + ".png");
  const char* const icons[4] = {"folder", "mp3", "ogg", "avi"};
  for (int i = 0; i < 4; ++i) pictures.icons[i] = load(std::string("imgcommon/") + icons[i] + ".png");
  pictures.bar = load("imgcommon/selectbar.png");

  // Every load is attempted before this check, so a partial set stays loaded. The result is true
  // only when all 15 surfaces were read.
  bool all = pictures.body && pictures.bar;
  for (int i = 0; i < 3; ++i) all = all && pictures.roots[i][0] && pictures.roots[i][1] && pictures.clocks[i];
  for (SDL_Surface* s : pictures.icons) all = all && s;
  return all;
}

void free_browser_pictures() {
  drawn.clear();
  auto drop = [](SDL_Surface*& s) {
    if (s) SDL_FreeSurface(s);
    s = nullptr;
  };
  drop(pictures.body);
  drop(pictures.bar);
  for (auto& r : pictures.roots) drop(r[0]), drop(r[1]);
  for (SDL_Surface*& s : pictures.clocks) drop(s);
  for (SDL_Surface*& s : pictures.icons) drop(s);
}

BrowserView read_browser(const Image& screen) {
  BrowserView v;
  // A screen of any other size gives the default view: no roots, no clock, no icons and no bar.
  if (screen.width != 320 || screen.height != 240) return v;
  int roots = 0;
  for (int i = 0; i < 3; ++i) {
    // At each root the highlighted picture is tried first. A root found in either state counts
    // toward the three needed.
    if (shows(screen, pictures.roots[i][1], kRootX, kRootY[i])) {
      ++roots;
      // A second highlighted root sets lit_root to 99, so a double highlight never matches a
      // cursor value.
      v.lit_root = v.lit_root < 0 ? i : 99;
    } else if (shows(screen, pictures.roots[i][0], kRootX, kRootY[i])) {
      ++roots;
    }
  }
  v.roots = roots == 3;
  for (int i = 0; i < 3; ++i)
    if (shows(screen, pictures.clocks[i], 0, 0)) v.clock = i;
  for (int k = 0; k < kBrowserRows; ++k) {
    const int y = kRowTop + kRowPitch * k;
    for (int kind = 0; kind < 4; ++kind)
      if (shows(screen, pictures.icons[kind], kRowIconX, y)) v.icons[k] = kind;
    // The bar sits kSelectBarDrop below the row's top. Finding it on two rows also gives 99.
    if (shows(screen, pictures.bar, kSelectBarX, y + kSelectBarDrop)) v.bar = v.bar < 0 ? k : 99;
  }
  return v;
}

bool row_shows(const Image& screen, int row, const std::string& name, int strip) {
  SDL_Surface* s = screen_surface();
  const int y = kRowTop + kRowPitch * row;
  // The name is converted without its last strip bytes and drawn at the row's place and width; the
  // converted buffer is released once drawn.
  uint16_t* text = OnUTF8ToUnicode(name.c_str(), strip);
  DrawTextOut(s, kRowTextX, y, kRowTextWidth, text, 255, 255, 255);
  free(text);
  const Image want = image_of(s);
  SDL_FreeSurface(s);
  bool ink = false;
  // Every pixel of the glyph band, from the text's left edge to the screen's right edge, must
  // agree in whiteness, so extra, missing or shifted text fails at its first differing pixel.
  for (int j = y; j < y + kTextRows; ++j)
    for (int i = kRowTextX; i < 320; ++i) {
      if (white(screen.at(i, j)) != white(want.at(i, j))) return false;
      ink = ink || white(want.at(i, j));
    }
  // An empty name shows as nothing at all.
  return ink || name.size() <= size_t(strip);
}

bool shows_centred(const Image& screen, const std::string& file, int rows) {
  SDL_Surface* picture = IMG_Load(file.c_str());
  // An unreadable file or a wrongly sized screen gives false, and a loaded picture is freed either
  // way.
  if (!picture || screen.width != 320 || screen.height != 240) {
    if (picture) SDL_FreeSurface(picture);
    return false;
  }
  SDL_Surface* s = screen_surface();
  // Centring uses integer division, so a 200 by 100 picture is placed at (60, 70).
  SDL_Rect at = {Sint16((320 - picture->w) / 2), Sint16((240 - picture->h) / 2), 0, 0};
  SDL_BlitSurface(picture, nullptr, s, &at);
  SDL_FreeSurface(picture);
  const Image want = image_of(s);
  SDL_FreeSurface(s);
  // Rows from `rows` downward are skipped; the default of 240 compares the whole screen.
  for (int y = 0; y < 240 && y < rows; ++y)
    for (int x = 0; x < 320; ++x)
      if (!alike(screen.at(x, y), want.at(x, y))) return false;
  return true;
}

int row_text_end(const Image& screen, int row) {
  const int y = kRowTop + kRowPitch * row;
  int end = -1;
  for (int j = y; j < y + kTextRows; ++j)
    for (int i = kRowTextX; i < 320; ++i)
      if (white(screen.at(i, j)) && i > end) end = i;
  return end;
}

std::string describe(const BrowserView& v) {
  std::string out;
  if (v.roots) {
    // lit_root prints -1 when no root is lit and 99 when several are.
    out = "roots lit " + std::to_string(v.lit_root);
  } else {
    out = "rows";
    // Only folders and avi files get a letter of their own. Every other kind prints as M, and an
    // empty row prints as -.
    for (int k : v.icons) out += k < 0 ? " -" : k == KIND_FOLDER ? " F" : k == KIND_AVI ? " A" : " M";
    out += " bar " + std::to_string(v.bar);
  }
  return out + " clock " + std::to_string(v.clock);
}
