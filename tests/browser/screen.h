// Reading the browser back from a picture of the screen: the storage roots
// and which is highlighted, the clock level, each row's icon and name, and
// the row under the highlight bar. Each is found by comparing the screen
// with the browser's own pictures as SDL draws them over the background.
#pragma once

#include <SDL/SDL.h>

#include <string>

#include "tools/record.h"

struct BrowserView {
  bool roots = false;  // the three storage roots are shown
  int lit_root = -1;   // the highlighted root
  int clock = -1;      // the clock level shown at the top left
  int icons[8] = {-1, -1, -1, -1, -1, -1, -1, -1};  // a row's icon by kind, -1 for none
  int bar = -1;        // the row under the highlight bar
};

// Reads the pictures from DIR/imgcommon and DIR/imgmovie; false when one
// cannot be read.
bool load_browser_pictures(const std::string& dir);
void free_browser_pictures();

BrowserView read_browser(const Image& screen);
// Whether row `row` shows exactly the white text the glyph library draws
// for `name` without its last `strip` bytes, cut to the row's width.
bool row_shows(const Image& screen, int row, const std::string& name, int strip);
// The rightmost column holding white text in row `row`; -1 when none.
int row_text_end(const Image& screen, int row);

// Whether the screen is black with the picture DIR/`file` centred on it,
// as the shell shows its messages; only the rows above `rows` are compared
// (the not-supported picture has the refusal's reason under it).
bool shows_centred(const Image& screen, const std::string& file, int rows = 240);

// A 16-bit screen as the host console records it.
Image image_of(SDL_Surface* screen);
// "roots lit 1 clock 0" or "rows F F A - ... bar 3 clock 2", for messages.
std::string describe(const BrowserView& v);
