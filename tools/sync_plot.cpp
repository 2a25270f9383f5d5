/*
 * Pairs the recording's flashes with its beeps and plots each offset against the console clock.
 * The steps run in order: sync_figures() produces the numbers, plan_sync_plot() fixes the layout
 * and scale from them, and draw_sync_plot() only paints the plan. Every position on the picture
 * comes from SyncPlot::x_of and y_of, so the marks, grid and labels share one mapping.
 */
#include "tools/sync_plot.h"

#include <math.h>
#include <stdio.h>

#include <algorithm>
#include <string>

namespace {

constexpr Rgb kPaper{250, 250, 247}, kInk{30, 30, 30}, kFaint{120, 120, 120}, kGrid{225, 225, 225},
    kBand{222, 242, 222}, kGood{30, 120, 60}, kBad{200, 40, 40}, kMedian{40, 90, 200}, kLost{150, 150, 150};

// Keeps one decimal and forces a sign when `sign` is set, so 12.34 becomes "+12.3 ms".
std::string ms_text(double v, bool sign) {
  char s[32];
  snprintf(s, sizeof s, sign ? "%+.1f ms" : "%.1f ms", v);
  return s;
}

// The r*r + r bound rounds the disc's edge. With r = 3, (3,1) at 10 is painted and (3,2) at 13 is
// not.
void dot(Image& im, int cx, int cy, int r, Rgb c) {
  for (int y = -r; y <= r; ++y)
    for (int x = -r; x <= r; ++x)
      if (x * x + y * y <= r * r + r) put_pixel(im, cx + x, cy + y, c);
}

}  // namespace

// Each flash goes to av_offsets alone, so an empty result marks just that flash as unpaired. The
// median is the upper middle for even counts: 4 offsets give index 2. Worst stays 0 when nothing
// paired.
SyncFigures sync_figures(const Recording& rec) {
  SyncFigures f;
  const std::vector<double> flashes = flash_times(rec), beeps = beep_times(rec);
  f.beeps = beeps.size();
  std::vector<double> offsets;
  for (double t : flashes) {
    const std::vector<double> one = av_offsets({t}, beeps);
    f.flashes.push_back(SyncFlash{t, !one.empty(), one.empty() ? 0.0 : one[0]});
    if (!one.empty()) offsets.push_back(one[0]);
  }
  f.pairs = offsets.size();
  if (!offsets.empty()) {
    std::sort(offsets.begin(), offsets.end());
    f.median = offsets[offsets.size() / 2];
    for (double o : offsets) f.worst = std::max(f.worst, fabs(o));
  }
  return f;
}

int SyncPlot::x_of(double ms) const {
  // Maps start_ms to `left` and end_ms to the plot's last column; it needs end_ms > start_ms,
  // which plan_sync_plot ensures.
  return left + int(lround((ms - start_ms) * (plot_width - 1) / (end_ms - start_ms)));
}

// Positive offsets go up from the middle. Up to linear_ms the scale is linear over `inner`, which
// is 65% of the half-height when an outer band exists. Beyond that it is logarithmic, capped at
// the edge: with 50 and 500, an offset of 158 lands halfway through the outer band. The outer band
// is set only when some offset exceeds linear_ms.
int SyncPlot::y_of(double offset) const {
  const double mid = top + (plot_height - 1) / 2.0, half = (plot_height - 1) / 2.0;
  const double inner = outer_ms > 0 ? half * 0.65 : half;
  const double a = fabs(offset);
  double d;
  if (a <= linear_ms)
    d = a / linear_ms * inner;
  else
    d = inner + std::min(1.0, log10(a / linear_ms) / log10(outer_ms / linear_ms)) * (half - inner);
  return int(lround(offset >= 0 ? mid - d : mid + d));
}

SyncPlot plan_sync_plot(const SyncFigures& figures) {
  SyncPlot p;
  p.figures = figures;
  p.width = 1000;
  p.height = 700;
  p.left = 90;
  p.top = 80;
  p.plot_width = p.width - p.left - 110;  // the median is written right of the plot
  p.plot_height = p.height - p.top - 60;
  double first = 0, last = 1000;
  // The span is at least a second, with a 3% margin each side and no start below 0. Flashes at
  // 2000 and 12000 give 1700 to 12300.
  if (!figures.flashes.empty()) first = figures.flashes.front().ms, last = figures.flashes.back().ms;
  const double span = std::max(1000.0, last - first);
  p.start_ms = std::max(0.0, first - span * 0.03);
  p.end_ms = last + span * 0.03;
  if (p.end_ms <= p.start_ms) p.end_ms = p.start_ms + 1000;
  // Unpaired flashes are at most half a second from a beep.
  if (figures.pairs && figures.worst > p.linear_ms) p.outer_ms = 500;
  return p;
}

Image draw_sync_plot(const SyncPlot& p) {
  const SyncFigures& f = p.figures;
  Image im = blank_image(p.width, p.height, kPaper);
  draw_text(im, 20, 28, 18, "A/V sync: when each beep was heard, against its flash", kInk, true);
  std::string summary;
  if (f.pairs) {
    summary = std::to_string(f.flashes.size()) + " flashes, " + std::to_string(f.pairs) + " with a beep:  median " +
              ms_text(f.median, true) + ",  worst " + ms_text(f.worst, false);
  } else {
    summary = std::to_string(f.flashes.size()) + " flashes, " + std::to_string(f.beeps) + " beeps: no flash with a beep";
  }
  // The summary turns red when the worst offset leaves the band.
  draw_text(im, 20, 54, 15, summary, f.pairs && f.worst > kSyncBandMs ? kBad : kInk, true);
  draw_text(im, p.width - 20 - text_width(12, "positive: the sound came later"), 54, 12,
            "positive: the sound came later", kFaint);

  const int right = p.left + p.plot_width - 1, bottom = p.top + p.plot_height - 1;
  // The band, the grid and the scale.
  fill_rect(im, p.left, p.y_of(kSyncBandMs), p.plot_width, p.y_of(-kSyncBandMs) - p.y_of(kSyncBandMs) + 1, kBand);
  std::vector<double> ticks = {-50, -40, -30, -20, -10, 0, 10, 20, 30, 40, 50};
  if (p.outer_ms > 0) ticks.insert(ticks.end(), {-500, -200, -100, 100, 200, 500});
  for (double t : ticks) {
    const int y = p.y_of(t);
    draw_line(im, p.left, y, right, y, t == 0 ? kFaint : kGrid);
    const std::string label = t == 0 ? "0" : (t > 0 ? "+" : "") + std::to_string(int(t));
    draw_text(im, p.left - 8 - text_width(11, label), y + 4, 11, label, fabs(t) == kSyncBandMs ? kGood : kInk,
              fabs(t) == kSyncBandMs);
  }
  if (p.outer_ms > 0) {
    const int y_hi = p.y_of(p.linear_ms), y_lo = p.y_of(-p.linear_ms);
    draw_text(im, 8, (p.top + y_hi) / 2 + 4, 10, "log scale", kFaint);
    draw_text(im, 8, (bottom + y_lo) / 2 + 4, 10, "log scale", kFaint);
  }
  draw_text(im, 8, p.top + p.plot_height / 2 + 4, 12, "ms", kInk, true);
  // Time along the bottom.
  const double span = p.end_ms - p.start_ms;
  // Picks the first step that leaves at least 70 px between ticks; otherwise it keeps 1000. For
  // 800 px over 60000 ms, 5000 gives about 67 px, so the step becomes 10000.
  double step = 1000;
  for (double s : {1000.0, 2000.0, 5000.0, 10000.0, 30000.0, 60000.0, 300000.0, 600000.0})
    if (s * p.plot_width / span >= 70) {
      step = s;
      break;
    }
  for (double t = ceil(p.start_ms / step) * step; t <= p.end_ms; t += step) {
    const int x = p.x_of(t);
    draw_line(im, x, p.top, x, bottom, kGrid, 2);
    char label[32];
    snprintf(label, sizeof label, "%g s", t / 1000);
    draw_text(im, x - text_width(11, label) / 2, bottom + 18, 11, label, kInk);
  }
  draw_text(im, right - text_width(11, "console clock"), bottom + 36, 11, "console clock", kFaint);
  draw_frame(im, p.left, p.top, p.plot_width, p.plot_height, kFaint);

  if (f.pairs) {
    const int y = p.y_of(f.median);
    draw_line(im, p.left, y, right, y, kMedian, 6);
    draw_text(im, right + 8, y - 3, 12, "median", kMedian, true);
    draw_text(im, right + 8, y + 12, 12, ms_text(f.median, true), kMedian, true);
  }
  bool worst_labelled = false;
  for (const SyncFlash& s : f.flashes) {
    const int x = p.x_of(s.ms);
    // Unpaired flashes have no offset, so they are drawn as a cross on the bottom edge.
    if (!s.paired) {
      draw_line(im, x - 3, bottom - 9, x + 3, bottom - 3, kLost);
      draw_line(im, x - 3, bottom - 3, x + 3, bottom - 9, kLost);
      continue;
    }
    const int y = p.y_of(s.offset);
    dot(im, x, y, 3, fabs(s.offset) <= kSyncBandMs ? kGood : kBad);
    // Labels only the first flash matching the worst. The label sits to the right unless it would
    // cross the plot's right edge, then to the left.
    if (!worst_labelled && fabs(s.offset) == f.worst) {
      worst_labelled = true;
      const std::string label = "worst " + ms_text(s.offset, true);
      const int w = text_width(12, label, true);
      const int tx = x + 8 + w < right ? x + 8 : x - 8 - w;
      draw_text(im, tx, s.offset >= 0 ? y - 6 : y + 16, 12, label, fabs(s.offset) <= kSyncBandMs ? kGood : kBad,
                true);
    }
  }
  // The legend appears only when some flash went unpaired.
  if (f.flashes.size() > f.pairs) draw_text(im, p.left + 6, bottom - 12, 11, "x  a flash without a beep", kLost);
  return im;
}
