// The output the player's display-mode words name becomes the host
// console's, as the display area and the display controller's registers
// show it, unless KESK_DISPLAY chose one.
#include <stdlib.h>

#include <gtest/gtest.h>

#include "platform/host/registers.h"
#include "platform/host/video_layer.h"
#include "platform/seam.h"

namespace {

struct Area {
  HostDisplayMode mode;
  int width, height;
};

Area area_now() {
  HostVideoLayer& layer = host_video_layer();
  std::lock_guard<std::mutex> lock(layer.mutex);
  return {layer.mode, layer.width, layer.height};
}

TEST(DisplayOutput, TheWordsChooseTheOutputUnlessKeskDisplayDid) {
  unsetenv("KESK_DISPLAY");
  // (disp_mode, television standard) as the words set them; the output,
  // its area and the registers' last column and last line (per field on TV).
  const struct {
    int disp_mode, tv;
    HostDisplayMode mode;
    int width, height, x_max, y_max;
  } cases[] = {
      {2, 1, HOST_DISPLAY_MONITOR, 800, 600, 799, 599},  // monitor PAL
      {3, 0, HOST_DISPLAY_NTSC, 670, 464, 669, 231},     // tv NTSC
      {3, 1, HOST_DISPLAY_PAL, 670, 560, 669, 279},      // tv PAL
      {1, 0, HOST_DISPLAY_LCD, 320, 240, 319, 239},      // lcd NTSC
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.width);
    kesk_display_output(c.disp_mode, c.tv);
    const Area a = area_now();
    EXPECT_EQ(a.mode, c.mode);
    EXPECT_EQ(a.width, c.width);
    EXPECT_EQ(a.height, c.height);
    EXPECT_EQ(host_reg_read(HOST_REG_DPC_X_MAX), c.x_max);
    EXPECT_EQ(host_reg_read(HOST_REG_DPC_Y_MAX), c.y_max);
  }
  // No words: the output stays.
  kesk_display_output(3, 1);
  kesk_display_output(0, 0);
  EXPECT_EQ(area_now().mode, HOST_DISPLAY_PAL);

  // KESK_DISPLAY wins over the words.
  setenv("KESK_DISPLAY", "monitor", 1);
  host_video_layer_set_mode(HOST_DISPLAY_MONITOR);
  kesk_display_output(3, 0);
  EXPECT_EQ(area_now().mode, HOST_DISPLAY_MONITOR);
  unsetenv("KESK_DISPLAY");
  host_video_layer_set_mode(HOST_DISPLAY_LCD);
}

}  // namespace
