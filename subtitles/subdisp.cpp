// The subtitle area of the overlay: the lines of the subtitle due, white
// with a dark outline, from row 180 down.
#include "subtitles/subdisp.h"

#include <stdint.h>
#include <string.h>

#include "gfx/scr_fb.h"
#include "subtitles/subreader.h"

const std::atomic<int>* sub_quit_event;

namespace {

const int area_top = 180;
const int line_step = 20;
const int layer_width = 320;
// Centring guesses the width of a line from its bytes.
const int byte_width = 7;
const uint16_t outline_color = 0x0841;
const uint16_t text_color = 0xFFFF;

}  // namespace

void sub_disp() {
  if (sub_quit_event && sub_quit_event->load() == 1) return;
  OverlayDevice* dev = psd;
  // The video thread publishes vo_sub in one atomic step; it and its lines
  // stay valid until the movie's teardown, after both threads ended.
  Subtitle* s = std::atomic_ref<Subtitle*>(vo_sub).load(std::memory_order_acquire);
  if (dev && dev->fill_rect) {
    // The rows below the screen are skipped by the primitives.
    gfx_draw_sized_rect(dev, 0, area_top, dev->w, dev->h, MMSP2_COLOR_KEY);
    if (s && dev->mixed_text) {
      const int lines = s->lines < SUB_MAX_TEXT ? s->lines : SUB_MAX_TEXT;
      for (int i = 0; i < lines; ++i) {
        if (!s->text[i]) continue;
        dev->outline_color = outline_color;
        dev->text_color = text_color;
        // A line too wide for the layer starts at its left edge and is cut
        // at the right, rather than (as a negative start taken as 16 bits
        // would) not showing at all.
        int x = (layer_width - byte_width * int(strlen(s->text[i]))) / 2;
        if (x < 0) x = 0;
        dev->mixed_text(dev, uint16_t(x), uint16_t(area_top + line_step * i), s->text[i]);
      }
    }
  }
  std::atomic_ref<int>(subtitle_changed).store(0, std::memory_order_release);
}
