// The subtitle area of the overlay: the lines of the subtitle due, white
// with a dark outline, from row 180 down; a line too wide for the layer is
// broken into rows that fit, and the block rises so that its last line
// stays where it would be.
#include "subtitles/subdisp.h"

#include <stdint.h>
#include <string.h>

#include <algorithm>
#include <string>
#include <vector>

#include "gfx/gfxfont.h"
#include "gfx/scr_fb.h"
#include "subtitles/subreader.h"

const std::atomic<int>* sub_quit_event;

namespace {

const int area_top = 180;
const int line_step = 20;
const int layer_width = 320;
// Rows above the control panel's 67 are not used.
const int highest_row = 67;
// Centring guesses the width of a line of the file's own bytes from its
// bytes.
const int byte_width = 7;
const uint16_t outline_color = 0x0841;
const uint16_t text_color = 0xFFFF;

// The top of what the last drawing used, so that a raised block is
// cleared with the rest.
int drawn_top = area_top;

struct Row {
  std::string text;
  int x;
};

int width_of(OverlayDevice* dev, const std::string& s, bool utf8) {
  int w = 0;
  for (size_t i = 0; i < s.size();) {
    int bytes;
    w += gfx_char_advance(dev, s.c_str() + i, utf8, &bytes);
    if (bytes <= 0) break;
    i += size_t(bytes);
  }
  return w;
}

// Where a row starts: the file's own bytes are centred by their count, as
// they always were, where the row then fits on the layer; UTF-8 text, and
// rows that would be cut so, by the pixels they take.
int left_of(OverlayDevice* dev, const std::string& s, bool utf8) {
  const int guess = byte_width * int(s.size());
  const int width = width_of(dev, s, utf8);
  if (!utf8 && guess <= layer_width && (layer_width - guess) / 2 + width <= layer_width)
    return (layer_width - guess) / 2;
  return std::max(0, (layer_width - width) / 2);
}

// A line as rows at most `layer_width` wide: broken at the last space that
// fits, or between characters where a word alone is too wide.
void wrap(OverlayDevice* dev, const std::string& line, bool utf8, std::vector<Row>& rows) {
  if (width_of(dev, line, utf8) <= layer_width) {
    rows.push_back({line, left_of(dev, line, utf8)});
    return;
  }
  size_t begin = 0;
  while (begin < line.size()) {
    while (begin < line.size() && line[begin] == ' ') ++begin;
    if (begin == line.size()) break;
    size_t i = begin, space = std::string::npos, cut = line.size();
    int w = 0;
    while (i < line.size()) {
      int bytes;
      const int a = gfx_char_advance(dev, line.c_str() + i, utf8, &bytes);
      if (bytes <= 0) break;
      if (line[i] == ' ') space = i;
      if (w + a > layer_width && i > begin) {
        cut = i;
        break;
      }
      w += a;
      i += size_t(bytes);
    }
    size_t end = cut;
    size_t next = cut;
    if (cut < line.size() && line[cut] != ' ' && space != std::string::npos && space > begin) {
      end = space;
      next = space + 1;
    }
    std::string piece = line.substr(begin, end - begin);
    while (!piece.empty() && piece.back() == ' ') piece.pop_back();
    // The rows of a broken line are centred by their pixels.
    if (!piece.empty()) rows.push_back({piece, (layer_width - width_of(dev, piece, utf8)) / 2});
    begin = next;
  }
}

}  // namespace

void sub_disp() {
  if (sub_quit_event && sub_quit_event->load() == 1) return;
  OverlayDevice* dev = psd;
  // The video thread publishes vo_sub in one atomic step; it and its lines
  // stay valid until the movie's teardown, after both threads ended.
  Subtitle* s = std::atomic_ref<Subtitle*>(vo_sub).load(std::memory_order_acquire);
  if (dev && dev->fill_rect) {
    // Line i stands at row 180 + 20 i; the rows a long line is broken into
    // end there, and the lines above move up before them.
    std::vector<Row> rows;
    std::vector<int> at;
    const bool utf8 = s && s->utf8;
    if (s && dev->mixed_text) {
      const int lines = s->lines < SUB_MAX_TEXT ? s->lines : SUB_MAX_TEXT;
      int y = 0;
      for (int i = lines - 1; i >= 0; --i) {
        if (!s->text[i]) continue;
        std::vector<Row> mine;
        wrap(dev, s->text[i], utf8, mine);
        const int natural = area_top + line_step * i;
        y = rows.empty() ? natural : std::min(natural, y - line_step);
        for (size_t r = mine.size(); r-- > 0; y -= line_step) {
          // Rows that would reach into the control panel are left out.
          if (y < highest_row) continue;
          rows.push_back(mine[r]);
          at.push_back(y);
        }
        y += line_step;
      }
    }
    // The area from the highest row this drawing or the last one uses; the
    // rows below the screen are skipped by the primitives.
    const int top = at.empty() ? area_top : std::min(area_top, at.back());
    gfx_draw_sized_rect(dev, 0, std::min(drawn_top, top), dev->w, dev->h, MMSP2_COLOR_KEY);
    drawn_top = top;
    for (size_t r = rows.size(); r-- > 0;) {
      dev->outline_color = outline_color;
      dev->text_color = text_color;
      if (utf8) gfx_utf8_text(dev, uint16_t(rows[r].x), uint16_t(at[r]), rows[r].text.c_str());
      else dev->mixed_text(dev, uint16_t(rows[r].x), uint16_t(at[r]), rows[r].text.c_str());
    }
  }
  std::atomic_ref<int>(subtitle_changed).store(0, std::memory_order_release);
}
