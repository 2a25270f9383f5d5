// A DIV3 movie some of whose compressed frames end in zero bytes plays
// with every picture as ffmpeg decodes it.
#include <gtest/gtest.h>

#include <algorithm>

#include "tests/e2e/player.h"
#include "tests/host/decoder/avi_frames.h"
#include "tests/support/media.h"

namespace {

TEST(ExactPictures, Div3FramesEndingInZeroBytesShowAsFfmpegDecodesThem) {
  const std::string source = test_media("div3_pcm_176x144_15fps.avi");
  AviVideo v;
  ASSERT_TRUE(read_avi_video(source, &v));
  ASSERT_EQ(v.frames.size(), 120u);
  // Beside its own frames that end in one zero byte, P pictures ending in
  // 2, 300 and 3000; under the lower-case tag.
  const struct {
    size_t frame, zeros;
  } tails[] = {{20, 2}, {40, 300}, {62, 3000}};
  for (const auto& t : tails) v.frames[t.frame].resize(v.frames[t.frame].size() + t.zeros, 0);
  const std::string movie = test_temp_dir("div3-zero-tails") + "/div3_zero_tails.avi";
  ASSERT_TRUE(rewrite_avi_video(source, movie, "div3", v.frames));
  const long ending_in_zero =
      std::count_if(v.frames.begin(), v.frames.end(), [](const auto& f) { return !f.empty() && f.back() == 0; });
  ASSERT_GE(ending_in_zero, 4);

  PlayRun run = play_movie("div3-zero-tails", movie, "", "", 60);
  ASSERT_EQ(run.status, 1) << run.output;
  // 176 x 144 on the LCD: 293 x 240 at 13, 0.
  const std::vector<Image> refs = reference_frames(movie, run.root, {293, 240, 13, 0, 320, 240});
  ASSERT_EQ(refs.size(), 120u);
  std::vector<double> quality;
  const std::vector<int> shown = matched_frames(run.rec, refs, &quality);
  ASSERT_FALSE(shown.empty());
  // From the third decoded picture (the video layer comes up with it) or a
  // few later (catch-up pictures within the recorder's 10 ms look), every
  // frame to the last, each exactly as ffmpeg decodes and scales it.
  EXPECT_GE(shown.front(), 2);
  EXPECT_LE(shown.front(), 6);
  std::vector<int> expected;
  for (int i = shown.front(); i < int(refs.size()); ++i) expected.push_back(i);
  EXPECT_EQ(shown, expected) << frame_gaps(shown);
  for (size_t i = 0; i < quality.size(); ++i) EXPECT_EQ(quality[i], 999.0) << "picture of frame " << shown[i];
}

}  // namespace
