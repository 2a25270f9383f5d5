/*
 * Builds a contact sheet in two steps. plan_sheet reads the recording into a SheetPlan: thumbnails
 * and their grid places, a time strip with one lane of per-column peak levels for each channel,
 * and marks where the card was opened. draw_sheet then paints that plan without reading any file.
 * The strip maps console milliseconds to columns through x_of and ms_of, which depend on start_ms,
 * end_ms, strip_x and strip_width, so those are set before measure_sound runs. A plan is drawn
 * only after plan_sheet has succeeded.
 */
#include "tools/sheet.h"

#include <math.h>
#include <stdio.h>

#include <algorithm>

namespace {

// Eight 160-pixel columns with 8-pixel gaps and 16-pixel margins make the sheet 1368 wide; the
// strip starts 60 from the left and is 1292 columns wide.
constexpr int kMargin = 16, kHeader = 64, kThumbWidth = 160, kGap = 8, kColumns = 8, kLabel = 20;
constexpr int kLaneLabel = 44, kLaneHeight = 64;
constexpr double kFloorDb = -60;  // the quietest level the lanes show above nothing

constexpr Rgb kPaper{250, 250, 247}, kInk{30, 30, 30}, kFaint{120, 120, 120}, kLane{255, 255, 255},
    kNoLane{236, 236, 236};

std::string base_name(const std::string& dir) {
  std::string d = dir;
  while (d.size() > 1 && d.back() == '/') d.pop_back();
  const size_t slash = d.find_last_of('/');
  return slash == std::string::npos ? d : d.substr(slash + 1);
}

std::string seconds(double ms, int decimals = 3) {
  char s[32];
  snprintf(s, sizeof s, "%.*f s", decimals, ms / 1000.0);
  return s;
}

std::string channels_name(int channels) {
  return channels == 1 ? "mono" : channels == 2 ? "stereo" : std::to_string(channels) + " ch";
}

double sound_end_ms(const RecordedSound& s) { return s.ms + 1000.0 * s.seconds(); }

// Fills the lanes: for each column, each sound that was playing in it.
void measure_sound(const Recording& rec, SheetPlan& plan) {
  // There is at least one lane even without sound. A sound with fewer channels than the widest
  // fills only the first lanes.
  int channels = 1;
  for (const RecordedSound& s : rec.sounds) channels = std::max(channels, s.channels);
  plan.lanes.assign(size_t(channels), SheetLane{});
  for (SheetLane& lane : plan.lanes) {
    lane.state.assign(size_t(plan.strip_width), SHEET_NO_SOUND);
    lane.peak.assign(size_t(plan.strip_width), 0);
  }
  for (const RecordedSound& s : rec.sounds) {
    const int64_t frames = int64_t(s.samples.size()) / s.channels;
    for (int col = 0; col < plan.strip_width; ++col) {
      const double a = plan.ms_of(plan.strip_x + col), b = plan.ms_of(plan.strip_x + col + 1);
      // These are the frames timed within the column's span [a, b). At 48000 Hz, for a sound
      // starting at 0 ms, a column from 0 to 10 ms covers frames 0 through 479, and ceil puts each
      // frame in exactly one column.
      int64_t f0 = int64_t(ceil((a - s.ms) * s.rate / 1000.0)), f1 = int64_t(ceil((b - s.ms) * s.rate / 1000.0));
      // Clamping trims the parts before the sound began or after it ended, so a column entirely
      // outside the sound fails the f0 >= f1 test.
      f0 = std::clamp<int64_t>(f0, 0, frames);
      f1 = std::clamp<int64_t>(f1, 0, frames);
      if (f0 >= f1) continue;
      for (int ch = 0; ch < s.channels; ++ch) {
        int peak = 0;
        for (int64_t f = f0; f < f1; ++f) peak = std::max(peak, std::abs(int(s.samples[size_t(f * s.channels + ch)])));
        SheetLane& lane = plan.lanes[size_t(ch)];
        lane.peak[size_t(col)] = std::max(lane.peak[size_t(col)], peak);
        // Overlapping sounds combine by max, so a column keeps its largest peak and the larger
        // state value. A non-zero peak marks sound, and all zeros mark silence.
        lane.state[size_t(col)] = std::max<uint8_t>(lane.state[size_t(col)], peak ? SHEET_SOUND : SHEET_SILENT);
      }
    }
  }
  for (size_t i = 0; i < rec.sounds.size(); ++i) {
    const RecordedSound& s = rec.sounds[i];
    // The first sound, and any sound whose rate or channel count differs from the one before, is a
    // change; the others are plain reopenings.
    const bool changed = i == 0 || s.rate != rec.sounds[i - 1].rate || s.channels != rec.sounds[i - 1].channels;
    plan.marks.push_back(SheetMark{s.ms, s.rate, s.channels, changed});
  }
}

// A time step whose labels stand at least `min_px` apart.
double tick_step(const SheetPlan& plan, int min_px) {
  // Steps are tried from small to large until ticks stand min_px apart. A 60000 ms axis over 1292
  // columns gives about 46.4 ms per column, so 2000 ms (43 px) fails and 5000 ms (108 px) is taken
  // against 70.
  const double per_px = (plan.end_ms - plan.start_ms) / plan.strip_width;
  for (double step : {100.0, 200.0, 500.0, 1000.0, 2000.0, 5000.0, 10000.0, 15000.0, 30000.0, 60000.0, 120000.0,
                      300000.0, 600000.0, 1800000.0, 3600000.0})
    if (step / per_px >= min_px) return step;
  return 7200000.0;
}

}  // namespace

int SheetPlan::x_of(double ms) const {
  // floor keeps a time that falls inside a column in that column, negative offsets included.
  return strip_x + int(floor((ms - start_ms) * strip_width / (end_ms - start_ms)));
}

double SheetPlan::ms_of(int x) const { return start_ms + double(x - strip_x) * (end_ms - start_ms) / strip_width; }

std::vector<size_t> sheet_pictures(const Recording& rec, size_t max_thumbs) {
  std::vector<size_t> chosen;
  const size_t n = rec.pictures.size();
  if (n <= max_thumbs) {
    for (size_t i = 0; i < n; ++i) chosen.push_back(i);
    return chosen;
  }
  const double first = rec.pictures.front().ms, last = rec.pictures.back().ms;
  size_t at = 0;
  for (size_t k = 0; k < max_thumbs; ++k) {
    // With more pictures than max_thumbs, evenly spaced target times run from the first picture to
    // the last, and each target takes the latest picture shown at or before it. Targets landing on
    // the same picture are merged, so fewer than max_thumbs may be chosen.
    const double t = max_thumbs > 1 ? first + (last - first) * double(k) / double(max_thumbs - 1) : first;
    while (at + 1 < n && rec.pictures[at + 1].ms <= t) ++at;
    if (chosen.empty() || chosen.back() != at) chosen.push_back(at);
  }
  return chosen;
}

bool plan_sheet(const Recording& rec, SheetPlan& plan, std::string* error, size_t max_thumbs) {
  plan = SheetPlan{};
  if (rec.pictures.empty() && rec.sounds.empty()) {
    if (error) *error = rec.dir + " holds no recording (no lcd.tsv or audio.tsv lines)";
    return false;
  }
  plan.width = 2 * kMargin + kColumns * kThumbWidth + (kColumns - 1) * kGap;
  plan.thumb_width = kThumbWidth;
  plan.columns = kColumns;
  int thumb_height = 0;
  int number = 0;
  for (size_t i : sheet_pictures(rec, max_thumbs)) {
    Image full;
    const std::string path = rec.dir + "/" + rec.pictures[i].file;
    if (!read_ppm(path, full)) {
      if (error) *error = "cannot read the picture " + path;
      return false;
    }
    // The height keeps the aspect ratio with rounding and is at least 1: a 320 × 240 picture gives
    // (160 · 240 + 160) / 320 = 120.
    const int h = std::max(1, (kThumbWidth * full.height + full.width / 2) / full.width);
    SheetThumb t{i, ++number, rec.pictures[i].ms, 0, 0, scale_down(full, kThumbWidth, h)};
    thumb_height = std::max(thumb_height, h);
    plan.thumbs.push_back(std::move(t));
  }
  // Every cell takes the tallest thumbnail's height plus the label row.
  plan.cell_height = thumb_height + kLabel;
  for (size_t k = 0; k < plan.thumbs.size(); ++k) {
    plan.thumbs[k].x = kMargin + int(k % kColumns) * (kThumbWidth + kGap);
    plan.thumbs[k].y = kHeader + int(k / kColumns) * (plan.cell_height + kGap);
  }
  // Rows are rounded up, so 9 thumbnails make 2.
  const int rows = int((plan.thumbs.size() + kColumns - 1) / kColumns);
  const int grid_bottom = kHeader + rows * (plan.cell_height + kGap);

  // The time axis: from the console clock's start to whichever ends last.
  plan.start_ms = 0;
  double end = 0;
  if (!rec.pictures.empty()) end = rec.pictures.back().ms;
  for (const RecordedSound& s : rec.sounds) end = std::max(end, sound_end_ms(s));
  // The axis runs one percent past the last event and covers at least a second, which also keeps
  // end_ms - start_ms from being 0 in x_of and ms_of.
  plan.end_ms = std::max(end * 1.01, plan.start_ms + 1000.0);
  plan.strip_x = kMargin + kLaneLabel;
  plan.strip_width = plan.width - kMargin - plan.strip_x;
  // Legend, then the thumbnails' numbers, then the lanes.
  plan.strip_y = grid_bottom + 8 + 22 + 18;
  plan.lane_height = kLaneHeight;
  measure_sound(rec, plan);
  // Lanes, two rows of mark labels, the time axis.
  plan.height = plan.strip_y + int(plan.lanes.size()) * kLaneHeight + 2 * 15 + 30 + kMargin;

  // The title gives the last event's time, not the padded end of the axis.
  char summary[256];
  snprintf(summary, sizeof summary,
           "%zu pictures shown (%zu here), %.1f s of sound in %zu opening%s of the card; console clock 0 to %s",
           rec.pictures.size(), plan.thumbs.size(), recorded_sound_seconds(rec), rec.sounds.size(),
           rec.sounds.size() == 1 ? "" : "s", seconds(end, 1).c_str());
  plan.title = summary;
  plan.name = base_name(rec.dir);
  return true;
}

Image draw_sheet(const SheetPlan& plan) {
  Image im = blank_image(plan.width, plan.height, kPaper);
  draw_text(im, kMargin, 30, 18, "Contact sheet of " + plan.name, kInk, true);
  draw_text(im, kMargin, 52, 13, plan.title, kFaint);

  for (const SheetThumb& t : plan.thumbs) {
    paste(im, t.image, t.x, t.y);
    draw_frame(im, t.x - 1, t.y - 1, t.image.width + 2, t.image.height + 2, Rgb{180, 180, 180});
    const std::string number = "#" + std::to_string(t.number);
    const int baseline = t.y + t.image.height + 15;
    draw_text(im, t.x, baseline, 12, number, kFaint, true);
    const std::string time = std::to_string(t.ms) + " ms";
    draw_text(im, t.x + plan.thumb_width - text_width(12, time), baseline, 12, time, kInk);
  }

  // The legend.
  const int ly = plan.strip_y - 40;
  // draw_text returns the width it drew, so lx moves along the legend as each key is placed.
  int lx = kMargin + draw_text(im, kMargin, ly, 12, "Sound", kInk, true) + 16;
  auto key = [&](Rgb c, const std::string& what) {
    fill_rect(im, lx, ly - 9, 10, 10, c);
    lx += 14 + draw_text(im, lx + 14, ly, 12, what, kInk) + 18;
  };
  key(kSheetLevel, "peak level, -60 to 0 dBFS");
  key(kSheetSilent, "the card played zeros");
  key(kSheetClosed, "the card was closed");
  key(kSheetChange, "rate or channels changed");
  key(kSheetOpening, "opened again");

  // The thumbnails' times on the strip's axis.
  int free_from = 0;
  for (const SheetThumb& t : plan.thumbs) {
    const int x = plan.x_of(t.ms);
    draw_line(im, x, plan.strip_y - 5, x, plan.strip_y - 1, kFaint);
    const std::string label = std::to_string(t.number);
    const int w = text_width(10, label);
    // A number is written only if it starts at least 3 pixels past the previous one; its tick is
    // drawn either way.
    if (x - w / 2 >= free_from) {
      draw_text(im, x - w / 2, plan.strip_y - 7, 10, label, kFaint);
      free_from = x + w / 2 + 3;
    }
  }

  // One lane per channel.
  for (size_t l = 0; l < plan.lanes.size(); ++l) {
    const SheetLane& lane = plan.lanes[l];
    const int top = plan.lane_top(int(l)), mid = top + plan.lane_height / 2, half = plan.lane_height / 2 - 3;
    draw_text(im, kMargin, mid + 4, 12, "ch " + std::to_string(l + 1), kInk);
    for (int c = 0; c < plan.strip_width; ++c) {
      const int x = plan.strip_x + c;
      switch (lane.state[size_t(c)]) {
        // Columns with no open card get a diagonal hatch, one pixel in eight.
        case SHEET_NO_SOUND:
          for (int y = top; y < top + plan.lane_height; ++y)
            put_pixel(im, x, y, (x + y) % 8 == 0 ? kSheetClosed : kNoLane);
          break;
        case SHEET_SILENT:
          fill_rect(im, x, top, 1, plan.lane_height, kLane);
          fill_rect(im, x, mid - 3, 1, 7, kSheetSilent);
          break;
        default: {
          fill_rect(im, x, top, 1, plan.lane_height, kLane);
          // The peak in dBFS, from -60 to 0, is scaled to half the lane. With lane height 64, half
          // is 29, so a peak of 32767 gives 29, a peak of 1024 (about -30 dB) gives 14, and
          // anything below -60 dB gives 0, a one-pixel line.
          const double db = 20 * log10(std::max(1, lane.peak[size_t(c)]) / 32768.0);
          const int h = std::max(0, int(lround((db - kFloorDb) / -kFloorDb * half)));
          fill_rect(im, x, mid - h, 1, 2 * h + 1, kSheetLevel);
        }
      }
    }
    draw_line(im, plan.strip_x, top, plan.strip_x + plan.strip_width - 1, top, Rgb{210, 210, 210});
  }
  const int lanes_bottom = plan.lane_top(int(plan.lanes.size()));
  draw_frame(im, plan.strip_x - 1, plan.strip_y - 1, plan.strip_width + 2, lanes_bottom - plan.strip_y + 2,
             Rgb{160, 160, 160});

  // Openings and changes of the card, labelled below the lanes in two rows.
  int row_free[2] = {0, 0};
  for (const SheetMark& m : plan.marks) {
    const int x = plan.x_of(m.ms);
    const Rgb c = m.changed ? kSheetChange : kSheetOpening;
    // Changes are drawn solid and reopenings dashed, three pixels on and three off.
    draw_line(im, x, plan.strip_y - 1, x, lanes_bottom + 3, c, m.changed ? 0 : 3);
    const std::string label = std::to_string(m.rate) + " Hz " + channels_name(m.channels);
    // A label goes in the first row if that row is free at x, otherwise in the second. When both
    // rows are taken the label is left out, but its line stays.
    const int row = row_free[0] <= x ? 0 : 1;
    if (row_free[row] > x) continue;
    draw_text(im, x + 2, lanes_bottom + 14 + row * 15, 11, label, c, m.changed);
    row_free[row] = x + 4 + text_width(11, label, m.changed) + 6;
  }

  // The time axis.
  const int axis = lanes_bottom + 2 * 15 + 6;
  draw_line(im, plan.strip_x, axis, plan.strip_x + plan.strip_width - 1, axis, kFaint);
  const double step = tick_step(plan, 70);
  // Ticks run from 0 and stop at the strip's right edge; steps under a second show one decimal.
  for (double t = 0; t <= plan.end_ms; t += step) {
    const int x = plan.x_of(t);
    if (x >= plan.strip_x + plan.strip_width) break;
    draw_line(im, x, axis, x, axis + 4, kFaint);
    const std::string label = seconds(t, step < 1000 ? 1 : 0);
    draw_text(im, x - text_width(11, label) / 2, axis + 17, 11, label, kInk);
  }
  draw_text(im, kMargin, axis + 17, 11, "clock", kFaint);
  return im;
}
