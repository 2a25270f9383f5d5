// The coprocessor path against the host console's decoder firmware and
// post-processor, which check every record as the console's drivers do:
// a movie's frames go through set-up, decoding steps and display, and the
// last picture is what ffmpeg decodes.
#include <gtest/gtest.h>
#include <math.h>
#include <fcntl.h>
#include <stdlib.h>

#include <algorithm>

#include "coproc/mmsp2_940_if.h"
#include "coproc/subdisp.h"
#include "gfx/scr_fb.h"
#include "platform/host/compositor.h"
#include "platform/sdl_port.h"
#include "platform/seam.h"
#include "platform/host/video_layer.h"
#include "tests/host/decoder/avi_frames.h"
#include "tests/support/media.h"


namespace {

// ffmpeg's decode of the movie's last picture, as packed RGB.
std::vector<uint8_t> ffmpeg_last_frame_rgb(const std::string& movie, size_t picture_bytes) {
  // Converted to RGB the way the post-processor stand-in does it.
  std::string all = test_capture("ffmpeg -nostdin -v error -i '" + movie +
                                 "' -vf scale=flags=bicubic,format=rgb24 -f rawvideo -");
  if (all.size() < picture_bytes) return {};
  return std::vector<uint8_t>(all.end() - long(picture_bytes), all.end());
}

double psnr(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b) {
  double sum = 0;
  for (size_t i = 0; i < a.size(); ++i) sum += double(a[i] - b[i]) * double(a[i] - b[i]);
  return sum == 0 ? 99 : 10 * log10(255.0 * 255.0 * double(a.size()) / sum);
}

TEST(CoprocOnTheHostConsole, PlaysAMovieOntoTheVideoLayer) {
  setenv("KESK_ROOT", test_temp_dir("coproc-root").c_str(), 1);
  const std::string movie = test_media("xvid_mp3_320x240.avi");
  AviVideo video;
  ASSERT_TRUE(read_avi_video(movie, &video));
  uint32_t tag;
  memcpy(&tag, video.tag.data(), 4);

  ASSERT_EQ(mmsp2_940_interface_buffer_init(), 1);
  ASSERT_EQ(open_dualcpu_vpp(), 1);
  ASSERT_EQ(mmsp2_setup_940_interface_buffer(video.width, video.height, tag), 1);
  ASSERT_EQ(set_FDC_YUVB_plane(video.width & ~15, video.height & ~15), 1);

  int shown = 0, decodable = 0;
  auto show = [](const uint16_t* planes, int, void* ctx) {
    run_FDC_and_display(planes[0], planes[1], planes[2]);
    ++*static_cast<int*>(ctx);
    return 1;
  };
  for (const std::vector<uint8_t>& frame : video.frames) {
    if (frame.size() <= 8) continue;
    ++decodable;
    ASSERT_EQ(mp4d_load_frame(frame.data(), int(frame.size())), 1);
    ASSERT_GE(mp4d_decode_step(show, &shown), 0);
  }
  EXPECT_EQ(shown, decodable);
  EXPECT_GT(decodable, 90);

  HostVideoLayer& layer = host_video_layer();
  std::vector<uint8_t> rgb;
  {
    std::lock_guard<std::mutex> lock(layer.mutex);
    EXPECT_TRUE(layer.enabled);
    rgb = host_video_layer_rgb_locked(layer);
  }
  std::vector<uint8_t> reference = ffmpeg_last_frame_rgb(movie, rgb.size());
  ASSERT_EQ(rgb.size(), reference.size());
  EXPECT_GT(psnr(rgb, reference), 45.0);

  // The layer switches decide what the console shows: the video with the
  // overlay over it where the overlay is not keyed, or the GUI layer.
  SDL_videofd = kesk_open("/dev/fb0", O_RDWR);
  ASSERT_GE(SDL_videofd, 0);
  ASSERT_EQ(osd_plane_open(), 0);
  switch_fb0_to_fb1();
  EXPECT_EQ(g_FBStatus, 2);
  gfx_draw_sized_rect(psd, 0, 0, 10, 10, 0xF800);  // a red corner, the rest keyed
  std::vector<uint8_t> screen;
  int w = 0, h = 0;
  host_compose(&screen, &w, &h);
  ASSERT_EQ(screen.size(), rgb.size());
  EXPECT_EQ(screen[0], 255);
  EXPECT_EQ(screen[1], 0);
  const size_t centre = (120 * 320 + 160) * 3;
  EXPECT_TRUE(std::equal(screen.begin() + long(centre), screen.begin() + long(centre) + 3, rgb.begin() + long(centre)));
  switch_fb1_to_fb0();
  EXPECT_EQ(g_FBStatus, 1);
  host_compose(&screen, &w, &h);
  EXPECT_FALSE(std::equal(screen.begin() + long(centre), screen.begin() + long(centre) + 3, rgb.begin() + long(centre)))
      << "the GUI layer covers the video";
  osd_plane_close();
  kesk_close(SDL_videofd);
  SDL_videofd = -1;
  EXPECT_EQ(close_dualcpu_vpp_unmap(), 0);
}

}  // namespace
