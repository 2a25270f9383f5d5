// Movies whose B-frames are packed the way DivX 5 writes them: an anchor
// and the B-picture after it in one chunk, a not-coded placeholder of a few
// bytes in the B-picture's own chunk. Every picture is shown, each for its
// own frame time, as ffmpeg decodes it: from the start, after seeks, to the
// end, with and without sound.
#include <gtest/gtest.h>

#include <algorithm>
#include <ostream>
#include <string>
#include <vector>

#include "tests/e2e/player.h"
#include "tests/host/decoder/avi_frames.h"
#include "tests/support/media.h"

namespace {

struct PackedCase {
  const char* name;
  const char* medium;  // a bframes_* recipe
  double frame_ms;
  int gop;
  std::vector<std::pair<int, char>> keys;  // seek keys ("l" on, "j" back) and when
  Placement at;
};

// Runs of consecutive shown frames; a run ends where the frame number goes
// back or jumps ahead (a seek).
struct Stretch {
  std::vector<int> frames, ms;
};

std::vector<Stretch> runs_of(const std::vector<int>& frames, const std::vector<int>& ms) {
  std::vector<Stretch> runs;
  for (size_t i = 0; i < frames.size(); ++i) {
    if (runs.empty() || frames[i] <= runs.back().frames.back() || frames[i] > runs.back().frames.back() + 12)
      runs.emplace_back();
    runs.back().frames.push_back(frames[i]);
    runs.back().ms.push_back(ms[i]);
  }
  return runs;
}

void PrintTo(const PackedCase& c, std::ostream* os) { *os << c.medium; }

class PackedBFrames : public testing::TestWithParam<PackedCase> {};

TEST_P(PackedBFrames, EveryPictureForItsOwnFrameTime) {
  const PackedCase& c = GetParam();
  const std::string source = test_media(c.medium);
  ASSERT_FALSE(source.empty());
  AviVideo v;
  ASSERT_TRUE(read_avi_video(source, &v));
  const std::vector<std::vector<uint8_t>> packed = pack_b_frames_as_divx(v.frames);
  ASSERT_EQ(packed.size(), v.frames.size());
  const long placeholders =
      std::count_if(packed.begin(), packed.end(), [](const auto& f) { return !f.empty() && f.size() <= 8; });
  ASSERT_GE(placeholders, long(v.frames.size()) / 3) << "hardly any B-frames were packed";
  const std::string scratch = test_temp_dir("packed-b");
  const std::string movie = scratch + "/" + std::string(c.medium).replace(0, 7, "packed");
  ASSERT_TRUE(rewrite_avi_video(source, movie, "DX50", packed));

  // ffmpeg reads the packed file into every picture of the unpacked one:
  // one for each frame but the empty ones (ffmpeg writes one behind the
  // first frame of a movie with B-frames, where a frame time passes
  // without a new picture).
  const long empty = std::count_if(v.frames.begin(), v.frames.end(), [](const auto& f) { return f.empty(); });
  const std::vector<Image> refs = reference_frames(movie, scratch, c.at);
  ASSERT_EQ(refs.size(), v.frames.size() - size_t(empty));

  std::string input;
  for (const auto& [ms, key] : c.keys) input += input_key(ms, key);
  PlayRun run = play_movie("packed-b", movie, input, "", 90);
  ASSERT_EQ(run.status, 1) << output_tail(run.output);

  std::vector<double> quality;
  std::vector<int> ms;
  const std::vector<int> shown = matched_frames(run.rec, refs, &quality, &ms);
  for (size_t i = 0; i < quality.size(); ++i) EXPECT_GE(quality[i], 35.0) << "picture of frame " << shown[i];
  const std::vector<Stretch> runs = runs_of(shown, ms);
  ASSERT_EQ(runs.size(), c.keys.size() + 1) << "one run from the start and one after each seek: "
                                             << frame_gaps(shown);
  for (size_t r = 0; r < runs.size(); ++r) {
    const Stretch& run_r = runs[r];
    SCOPED_TRACE("run " + std::to_string(r) + " from frame " + std::to_string(run_r.frames.front()));
    // The video layer comes up with the third picture, and a few more
    // may be replaced within one look of the recorder while the pictures
    // catch up with the sound; after a seek it starts at a key frame.
    const int first = run_r.frames.front();
    if (r == 0) {
      EXPECT_LE(first, 8);
    } else {
      EXPECT_LE(first % c.gop, 3) << "a seek lands on a key frame";
    }
    // Every frame in order. A picture the player put up late is replaced
    // by the next within one look of the recorder (10 ms) and so never
    // recorded: on a busy machine a few; when pictures are lost for
    // want of their times, every other one.
    int missing = 0;
    for (size_t i = 1; i < run_r.frames.size(); ++i) missing += run_r.frames[i] - run_r.frames[i - 1] - 1;
    const int spanned = run_r.frames.back() - first + 1;
    EXPECT_LE(missing, std::max(2, spanned / 20)) << frame_gaps(run_r.frames);
    // Each picture stays its frame time, give or take the recorder's look
    // and a busy machine; over the whole run exactly its frame time.
    if (run_r.frames.size() < 12) continue;
    std::vector<double> held;
    for (size_t i = 5; i < run_r.ms.size(); ++i)
      held.push_back(double(run_r.ms[i] - run_r.ms[i - 1]) / (run_r.frames[i] - run_r.frames[i - 1]));
    std::sort(held.begin(), held.end());
    EXPECT_NEAR(held[held.size() / 2], c.frame_ms, 6.0) << "median time on screen";
    EXPECT_NEAR(held[held.size() / 10], c.frame_ms, 16.0) << "the shortest tenth";
    EXPECT_NEAR(held[held.size() * 9 / 10], c.frame_ms, 16.0) << "the longest tenth";
    const double mean = double(run_r.ms.back() - run_r.ms[4]) / (run_r.frames.back() - run_r.frames[4]);
    EXPECT_NEAR(mean, c.frame_ms, 3.0) << "mean time on screen";
  }
  EXPECT_EQ(runs.back().frames.back(), int(refs.size()) - 1) << "the last picture is shown";
}

INSTANTIATE_TEST_SUITE_P(
    Movies, PackedBFrames,
    testing::Values(PackedCase{"Silent", "bframes_320x240_25_25_none_8s.avi", 40.0, 25, {}, {320, 240, 0, 0, 320, 240}},
                    // On from about frame 56 to 350, back from about 380 to 100.
                    PackedCase{"PcmWithSeeks", "bframes_320x240_25_50_pcm_16s.avi", 40.0, 50, {{2500, 'l'}, {3700, 'j'}},
                               {320, 240, 0, 0, 320, 240}},
                    // 176 x 144 on the LCD: 293 x 240 at 13, 0.
                    PackedCase{"Mp3MonoWithSeek", "bframes_176x144_30000-1001_60_mp3_16s.avi", 1001.0 / 30.0, 60,
                               {{3000, 'l'}}, {293, 240, 13, 0, 320, 240}}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
