/*
 * Checks mmsp2_scaled_place, which fits a source picture into a display area at a given horizontal
 * offset and returns the ratio, size and placement. For the wide movie, 640 by 272 into 320 by 240
 * gives ratio 2, so 320 by 136, with top (240 - 136) / 2 = 52.
 */
#include <gtest/gtest.h>

#include "coproc/mmsp2_940_if.h"

namespace {

struct Case {
  const char* what;
  int w, h, area_w, area_h, offset;
  float ratio;
  int width, height, left, top;
};

class ScalingTest : public ::testing::TestWithParam<Case> {};

TEST_P(ScalingTest, FitsTheDisplayAreaKeepingTheAspect) {
  const Case& c = GetParam();
  ScaledPlace p = mmsp2_scaled_place(c.w, c.h, c.area_w, c.area_h, c.offset);
  EXPECT_NEAR(p.ratio, c.ratio, 1e-3) << c.what;
  EXPECT_EQ(p.width, c.width) << c.what;
  EXPECT_EQ(p.height, c.height) << c.what;
  EXPECT_EQ(p.left, c.left) << c.what;
  EXPECT_EQ(p.top, c.top) << c.what;
}

// Ratios below 1 enlarge: 176 by 144 uses 144 / 240 = 0.6, giving 293 columns and left (320 - 293)
// / 2 = 13.
INSTANTIATE_TEST_SUITE_P(
    Outputs, ScalingTest,
    ::testing::Values(
        Case{"wide movie on the LCD", 640, 272, 320, 240, 0, 2.0f, 320, 136, 0, 52},
        Case{"small movie enlarged on the LCD", 176, 144, 320, 240, 0, 0.6f, 293, 240, 13, 0},
        Case{"VGA on PAL", 640, 480, 670, 560, 12, 640.0f / 670.0f, 670, 503, 12, 28},
        Case{"PAL source on NTSC is height-limited", 720, 576, 670, 464, 12, 576.0f / 464.0f, 580, 464, 57, 0},
        Case{"exactly the LCD", 320, 240, 320, 240, 0, 1.0f, 320, 240, 0, 0},
        Case{"equal ratios on the monitor", 400, 300, 800, 600, 0, 0.5f, 800, 600, 0, 0}));

}  // namespace
