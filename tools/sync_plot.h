// The figures av_offsets prints for a movie whose picture flashes as it
// beeps, and the plot of them: each flash's offset (beep minus flash, ms)
// against the console clock, with the median and the worst written on it.
#pragma once

#include <stddef.h>

#include <vector>

#include "tools/draw.h"
#include "tools/record.h"

struct SyncFlash {
  double ms;      // console clock of the flash on screen
  bool paired;    // a beep was heard within half a second of it
  double offset;  // beep minus flash (ms) when paired
};

struct SyncFigures {
  std::vector<SyncFlash> flashes;
  size_t beeps = 0, pairs = 0;
  double median = 0, worst = 0;  // of the paired offsets; worst by magnitude
};

SyncFigures sync_figures(const Recording& rec);

struct SyncPlot {
  SyncFigures figures;
  int width = 0, height = 0;
  int left = 0, top = 0, plot_width = 0, plot_height = 0;  // the plotting area
  double start_ms = 0, end_ms = 0;                          // its left and right edges
  // Offsets up to `linear_ms` either way lie on a linear scale; beyond, when
  // some offset is larger, a logarithmic band to `outer_ms` above and below
  // keeps them on the plot without squeezing the part people read.
  double linear_ms = 50, outer_ms = 0;
  int x_of(double ms) const;
  int y_of(double offset) const;
};

// The band a person judges by: lip sync is kept within it.
constexpr double kSyncBandMs = 40;

SyncPlot plan_sync_plot(const SyncFigures& figures);
Image draw_sync_plot(const SyncPlot& plot);
