// The control panel and the time, volume and progress widgets.
#include "gfx/drawcontrol.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "gfx/FontDisplay.h"
#include "gfx/scr_fb.h"

int bMenuStatus;
int posCursor;
PanelSources panel_sources;

namespace {

// The panel picture is shown with its column c at x c + 3.
constexpr int kPanelX = 3, kPanelW = 314, kPanelH = 67;
constexpr int kIconY = 26, kIconSize = 21;
constexpr int kVolX = 271, kVolY = 34, kBarW = 6, kBarH = 16;
constexpr int kBarLength = 230, kBarRows = 5;
// The title runs from x 20 up to the time's area, which is redrawn from
// x 258 on every half second; wider, its end would be cut away there.
constexpr int kTitleX = 20, kTitleY = 7, kTitleWidth = 258 - kTitleX;

void put(int x, int y, uint16_t colour) {
  if (psd && psd->draw_pixel) psd->draw_pixel(psd, x, y, colour);
}

void fill(int x1, int y1, int x2, int y2, uint16_t colour) {
  if (psd && psd->fill_rect) psd->fill_rect(psd, x1, y1, x2, y2, colour);
}

uint16_t colour_of(const unsigned char* p) { return rgb565(p[0], p[1], p[2]); }

bool see_through(const unsigned char* p) { return p[0] == 242 || p[1] == 109 || p[2] == 125; }

// The panel picture's pixel shown at (x, y): the key colour where the
// panel is see-through or does not reach.
uint16_t panel_at(int x, int y) {
  const int c = x - kPanelX;
  if (c < 0 || c >= kPanelW || y < 0 || y >= kPanelH) return MMSP2_COLOR_KEY;
  const unsigned char* p = backimage + (y * kPanelW + c) * 3;
  return see_through(p) ? uint16_t(MMSP2_COLOR_KEY) : colour_of(p);
}

// A w x h picture of R, G, B bytes at (x, y), every pixel.
void draw_picture(int x, int y, const unsigned char* rgb, int w, int h) {
  for (int j = 0; j < h; ++j)
    for (int i = 0; i < w; ++i) put(x + i, y + j, colour_of(rgb + (j * w + i) * 3));
}

// Digits and colons leave (255, 102, 255) out.
template <typename T>
void draw_glyph(int x, int y, const T* rgb, int w, int h) {
  for (int j = 0; j < h; ++j)
    for (int i = 0; i < w; ++i) {
      const T* p = rgb + (j * w + i) * 3;
      if (p[0] == 255 && p[1] == 102 && p[2] == 255) continue;
      put(x + i, y + j, rgb565(uint8_t(p[0]), uint8_t(p[1]), uint8_t(p[2])));
    }
}

// "%02d" of both values, the digits drawn right to left from x, the colon
// `colon_gap` right of where the seconds end, the minutes `step` left of
// the colon.
void draw_time(int x, int y, int minutes, int seconds, int step, int colon_gap, void (*digit)(int, int, int),
               void (*colon)(int, int)) {
  char mm[16], ss[16];
  snprintf(mm, sizeof mm, "%02d", minutes);
  snprintf(ss, sizeof ss, "%02d", seconds);
  int at = x;
  for (int i = int(strlen(ss)) - 1; i >= 0; --i, at -= step) digit(at, y, ss[i] - '0');
  const int colon_x = at + colon_gap;
  colon(colon_x, y);
  at = colon_x - step;
  for (int i = int(strlen(mm)) - 1; i >= 0; --i, at -= step) digit(at, y, mm[i] - '0');
}

int clamp(int v, int lo, int hi) { return v < lo ? lo : v > hi ? hi : v; }

}  // namespace

void ShowMenu() {
  if (panel_sources.layers_on) panel_sources.layers_on();
  for (int y = 0; y < kPanelH; ++y)
    for (int c = 0; c < kPanelW; ++c) {
      const unsigned char* p = backimage + (y * kPanelW + c) * 3;
      if (!see_through(p)) put(c + kPanelX, y, colour_of(p));
    }
  const int icon = clamp(posCursor, 0, 7);
  draw_picture(posicon[icon], kIconY, img_button + icon * kIconSize * kIconSize * 3, kIconSize, kIconSize);
  bMenuStatus = 1;

  if (const char* name = panel_sources.title ? panel_sources.title() : nullptr) {
    uint16_t* text = OnUTF8ToUnicode(name, 4);
    Menu_DrawTextOut(kTitleX, kTitleY, kTitleWidth, text, 255, 255, 255);
    free(text);
  }
  OnDraw_Volume(panel_sources.volume_level ? panel_sources.volume_level() : 0);

  const float played = panel_sources.play_time ? panel_sources.play_time() : 0.0f;
  const int s = played > 0 ? int(played) : 0;
  OnDraw_SmallNumberText(300, 4, s / 60, s % 60);
  const int length = panel_sources.length ? panel_sources.length() : 0;
  OnDraw_LargeNumberText(300, 15, length / 60, length % 60);
  printf("TotalPlayTime %d\n", length);

  if (panel_sources.redraw_subtitle) panel_sources.redraw_subtitle();
}

void HideMenu() {
  fill(kPanelX, 0, kPanelX + kPanelW - 1, kPanelH - 1, MMSP2_COLOR_KEY);
  bMenuStatus = 0;
}

void OnDraw_MoveMenu(int old_pos, int new_pos) {
  if (old_pos >= 0 && old_pos < 8) {
    // From the picture's column p - 2 on: the icons' first column is the
    // panel's own in every picture, so what is left there is right.
    const int p = posicon[old_pos];
    for (int y = kIconY; y < kIconY + kIconSize; ++y)
      for (int c = p - 2; c <= p + 24; ++c) put(c + kPanelX, y, panel_at(c + kPanelX, y));
  }
  if (new_pos >= 0 && new_pos < 8)
    draw_picture(posicon[new_pos], kIconY, img_button + new_pos * kIconSize * kIconSize * 3, kIconSize, kIconSize);
}

void OnDraw_Volume(int level) {
  level = clamp(level, 0, 7);
  for (int i = 0; i < 7; ++i) {
    const int x = kVolX + kBarW * i;
    if (i < level) {
      draw_picture(x, kVolY, img_volume + i * kBarW * kBarH * 3, kBarW, kBarH);
      continue;
    }
    for (int y = kVolY; y < kVolY + kBarH; ++y)
      for (int dx = 0; dx < kBarW; ++dx) put(x + dx, y, panel_at(x + dx, y));
  }
}

void OnDraw_Progress(int x, int y, int percent) {
  percent = clamp(percent, 0, 100);
  // 2.3 columns a percent, in whole numbers so that 50 % is half of 230.
  const int filled = percent * 23 / 10;
  for (int row = y; row < y + kBarRows; ++row) {
    for (int col = x; col < x + filled; ++col) put(col, row, 0xFFFF);
    for (int col = x + filled; col < x + kBarLength; ++col) put(col, row, panel_at(col, row));
  }
}

void OnDraw_Progress2(int x, int y, int percent) { OnDraw_Progress(x, y, percent); }

void OnDraw_SmallNumber(int x, int y, int digit) {
  if (digit >= 0 && digit <= 9) draw_glyph(x, y, img_SNumber + digit * 6 * 9 * 3, 6, 9);
}

void OnDraw_SColon(int x, int y) { draw_glyph(x, y, img_SColon, 3, 9); }

void OnDraw_LargeNumber(int x, int y, int digit) {
  if (digit >= 0 && digit <= 9) draw_glyph(x, y, img_LNumber + digit * 10 * 14 * 3, 10, 14);
}

void OnDraw_LColon(int x, int y) { draw_glyph(x, y, img_LColon, 4, 14); }

void OnDraw_SmallNumberText(int x, int y, int minutes, int seconds) {
  draw_time(x, y, minutes, seconds, 6, 3, OnDraw_SmallNumber, OnDraw_SColon);
}

void OnDraw_LargeNumberText(int x, int y, int minutes, int seconds) {
  draw_time(x, y, minutes, seconds, 10, 6, OnDraw_LargeNumber, OnDraw_LColon);
}

void OnHide_SmallNumber() {
  for (int y = 0; y <= 13; ++y)
    for (int x = 258; x <= 316; ++x) put(x, y, panel_at(x, y));
}

void OnHide_SmallNumber2() { fill(258, 0, 316, 13, MMSP2_COLOR_KEY); }

void OnHide_LargeNumber2() { fill(258, 15, 316, 28, MMSP2_COLOR_KEY); }
