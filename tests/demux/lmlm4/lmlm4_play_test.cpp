// An LMLM4 capture (MPEG-4 pictures tagged DIVX, layer II sound) through
// the real player: its pictures on the LCD against ffmpeg's decode of the
// stream the capture was written from, and its sound heard.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/demux/lmlm4/lmlm4_writer.h"
#include "tests/e2e/player.h"
#include "tests/support/media.h"

namespace {

TEST(Lmlm4Play, CapturePlaysToItsEnd) {
  const std::string dir = test_temp_dir("lmlm4-play");
  const Capture c = write_capture(0);
  const std::string movie = write_bytes(dir + "/capture.lmlm4", c.bytes);
  PlayRun run = play_movie("lmlm4-play", movie, "", "", 60);
  ASSERT_EQ(run.status, 1) << run.output;  // the movie ended and so did the player
  EXPECT_NE(run.output.find("RAW LMLM4 file format detected."), std::string::npos) << run.output;

  // ffmpeg's decode of the pictures the capture was written from.
  const std::vector<Image> refs = reference_frames(test_media("wrap_mpeg4_320x240.m4v"), run.root);
  ASSERT_EQ(refs.size(), c.pictures);
  std::vector<double> quality;
  const std::vector<int> shown = matched_frames(run.rec, refs, &quality);
  // The first pictures may be passed over while the decoder sets up (as
  // for any movie); from there on every frame, in order, to the last.
  ASSERT_FALSE(shown.empty());
  EXPECT_LE(shown.front(), 6);
  std::vector<int> expected;
  for (int i = shown.front(); i < int(refs.size()); ++i) expected.push_back(i);
  EXPECT_EQ(shown, expected) << frame_gaps(shown);
  for (size_t i = 0; i < quality.size(); ++i) EXPECT_GE(quality[i], 35.0) << "frame " << shown[i];

  // The sound: all of the capture's heard (the card's recording also
  // holds the silence before the first block and after the last one).
  const double heard = recorded_sound_seconds(run.rec);
  const double coded = c.frames * 1152.0 / 48000.0;
  EXPECT_GE(heard, coded - 0.05) << run.output;
  EXPECT_LE(heard, coded + 0.3) << run.output;
  test_run("rm -rf '" + dir + "'");
}

}  // namespace
