// av_offsets --plot: the plot's points are the figures av_offsets prints,
// on a scale that keeps +-40 ms readable whatever else is on it.
#include <gtest/gtest.h>
#include <math.h>
#include <stdio.h>

#include <sstream>

#include "tests/e2e/player.h"
#include "tests/support/media.h"
#include "tools/draw.h"
#include "tools/sync_plot.h"

namespace {

const std::string kTool = std::string(KESK_BUILD_DIR) + "/tools/av_offsets";

struct Printed {
  std::vector<SyncFlash> flashes;
  size_t pairs = 0;
  double median = 0, worst = 0;
  bool summary = false;
};

Printed parse(const std::string& out) {
  Printed p;
  std::istringstream in(out);
  std::string line;
  while (std::getline(in, line)) {
    double ms, offset, median, worst;
    size_t pairs;
    if (sscanf(line.c_str(), "flash %lf ms beep %lf ms", &ms, &offset) == 2)
      p.flashes.push_back(SyncFlash{ms, true, offset});
    else if (line.find("no beep") != std::string::npos && sscanf(line.c_str(), "flash %lf ms", &ms) == 1)
      p.flashes.push_back(SyncFlash{ms, false, 0});
    else if (sscanf(line.c_str(), "pairs %zu median %lf ms worst %lf ms", &pairs, &median, &worst) == 3)
      p.pairs = pairs, p.median = median, p.worst = worst, p.summary = true;
  }
  return p;
}

TEST(SyncPlot, ItsPointsAreTheFiguresAvOffsetsPrints) {
  const std::string movie = test_media("avsync_20s.avi");
  ASSERT_FALSE(movie.empty());
  // Seven seconds of the clip: a flash and its beep each second.
  PlayRun run = play_movie("sync-plot", movie, "7000 quit\n", "", 60);
  ASSERT_LE(run.status, 1) << output_tail(run.output);

  const std::string png = run.root + "/sync.png";
  const std::string out = test_capture("'" + kTool + "' --plot '" + png + "' '" + run.rec.dir + "' 2>&1");
  const Printed printed = parse(out);
  ASSERT_TRUE(printed.summary) << out;
  EXPECT_NE(out.find("plot: " + png), std::string::npos) << out;
  ASSERT_GE(printed.pairs, 3u) << out;

  // The figures the plot is drawn from.
  const SyncPlot plot = plan_sync_plot(sync_figures(run.rec));
  const SyncFigures& f = plot.figures;
  ASSERT_EQ(f.flashes.size(), printed.flashes.size()) << out;
  EXPECT_EQ(f.pairs, printed.pairs);
  EXPECT_NEAR(f.median, printed.median, 0.05);
  EXPECT_NEAR(f.worst, printed.worst, 0.05);

  Image im;
  ASSERT_TRUE(read_png(png, im));
  EXPECT_EQ(im.width, plot.width);
  EXPECT_EQ(im.height, plot.height);
  for (size_t i = 0; i < f.flashes.size(); ++i) {
    SCOPED_TRACE("flash " + std::to_string(i));
    const SyncFlash& s = f.flashes[i];
    EXPECT_NEAR(s.ms, printed.flashes[i].ms, 0.5);
    ASSERT_EQ(s.paired, printed.flashes[i].paired);
    if (!s.paired) continue;
    EXPECT_NEAR(s.offset, printed.flashes[i].offset, 0.05);
    // Its dot is where the scale puts that offset, in the colour that says
    // whether it lies within +-40 ms.
    const Rgb centre = pixel(im, plot.x_of(s.ms), plot.y_of(s.offset));
    const bool within = fabs(s.offset) <= kSyncBandMs;
    EXPECT_EQ(centre, within ? (Rgb{30, 120, 60}) : (Rgb{200, 40, 40}));
  }
}

TEST(SyncPlot, TheScaleKeepsFortyMillisecondsReadable) {
  struct Case {
    const char* what;
    std::vector<double> offsets;
  } cases[] = {
      {"all in sync", {-3, 0, 2, 5, 1}},
      {"one far out", {-3, 0, 2, 480, 1}},
      {"late by a lot", {-450, -300, 120}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    SyncFigures f;
    for (size_t i = 0; i < c.offsets.size(); ++i) f.flashes.push_back(SyncFlash{1000.0 * i + 480, true, c.offsets[i]});
    f.pairs = c.offsets.size();
    f.worst = 0;
    for (double o : c.offsets) f.worst = std::max(f.worst, fabs(o));
    const SyncPlot p = plan_sync_plot(f);
    // 10 ms stays at least 30 pixels tall within +-50 ms, and the scale
    // never turns back.
    for (double o = -50; o < 50; o += 10) EXPECT_GE(p.y_of(o) - p.y_of(o + 10), 30) << o;
    for (double o = -500; o < 500; o += 5) EXPECT_GE(p.y_of(o), p.y_of(o + 5)) << o;
    // Every point is on the plot, the larger offsets farther out.
    for (const SyncFlash& s : f.flashes) {
      EXPECT_GE(p.y_of(s.offset), p.top);
      EXPECT_LT(p.y_of(s.offset), p.top + p.plot_height);
      EXPECT_GE(p.x_of(s.ms), p.left);
      EXPECT_LT(p.x_of(s.ms), p.left + p.plot_width);
    }
    if (f.worst > 50) {
      EXPECT_LT(p.y_of(480) + 10, p.y_of(100));
    }
  }
}

}  // namespace
