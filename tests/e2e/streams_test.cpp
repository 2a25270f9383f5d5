// Movies with one stream, a sound nobody decodes, and a sound card that
// cannot be had.
#include <gtest/gtest.h>

#include "tests/e2e/player.h"
#include "tests/support/media.h"

namespace {

// Seconds of sound louder than a whisper.
double audible_seconds(const Recording& rec) {
  double s = 0;
  for (const RecordedSound& sound : rec.sounds) {
    size_t loud = 0;
    for (size_t i = 0; i + 1 < sound.samples.size(); i += 2)
      if (std::abs(int(sound.samples[i])) > 300 || std::abs(int(sound.samples[i + 1])) > 300) ++loud;
    s += double(loud) / sound.rate;
  }
  return s;
}

// Every frame from the third (or, when the start catches up, the fourth)
// to the last is shown, in order.
void expect_every_frame(const PlayRun& run, const std::string& movie) {
  const std::vector<Image> refs = reference_frames(movie, run.root);
  ASSERT_GT(refs.size(), 10u);
  std::vector<double> quality;
  const std::vector<int> shown = matched_frames(run.rec, refs, &quality);
  ASSERT_FALSE(shown.empty());
  EXPECT_GE(shown.front(), 2);
  EXPECT_LE(shown.front(), 3);
  std::vector<int> expected;
  for (int i = shown.front(); i < int(refs.size()); ++i) expected.push_back(i);
  EXPECT_EQ(shown, expected) << frame_gaps(shown) << "last shown " << shown.back() << " of " << refs.size() - 1;
  for (double q : quality) EXPECT_GE(q, 35.0);
}

// Sound-only files come through the audio-file reader, which is not part
// of the player yet; an AVI must have a picture, and one without is
// refused cleanly: no sound, no coprocessor, the player still answers.
TEST(Streams, AnAviWithSoundButNoPictureIsRefusedCleanly) {
  const std::string movie = test_media("mp3_only.avi");
  ASSERT_FALSE(movie.empty());
  PlayRun run = play_movie("audio-only", movie, "2000 quit\n", "", 60);
  EXPECT_EQ(run.status, 1) << run.output;
  EXPECT_NE(run.output.find("AVI_NI: No video stream found."), std::string::npos) << run.output;
  EXPECT_NE(run.output.find("media play initialize error"), std::string::npos);
  EXPECT_EQ(run.output.find("width = "), std::string::npos);
  EXPECT_EQ(audible_seconds(run.rec), 0.0);
}

TEST(Streams, AMovieWithoutSoundPlaysEveryPictureAtItsPace) {
  const std::string movie = test_media("xvid_only_320x240.avi");
  ASSERT_FALSE(movie.empty());
  PlayRun run = play_movie("video-only", movie, "", "", 60);
  EXPECT_EQ(run.status, 1) << run.output;
  EXPECT_NE(run.output.find("Audio: no sound"), std::string::npos);
  EXPECT_TRUE(run.rec.sounds.empty()) << "the sound card stays closed";
  EXPECT_EQ(count_of(run.output, "EVENT_QUIT_PLAY occur"), 1);
  expect_every_frame(run, movie);
  // Paced by its frame rate, not shown as fast as decoded: 47 frame times
  // at least between the third picture and the last.
  ASSERT_GE(run.rec.pictures.size(), 3u);
  EXPECT_GE(run.rec.pictures[run.rec.pictures.size() - 2].ms - run.rec.pictures[1].ms, 47 * 40 - 100);
}

TEST(Streams, AMovieWhoseOnlySoundHasNoDecoderIsRefused) {
  const std::string movie = test_media("xvid_ac3_320x240.avi");
  ASSERT_FALSE(movie.empty());
  PlayRun run = play_movie("no-decoder", movie, "2000 quit\n", "", 60);
  EXPECT_EQ(run.status, 1) << run.output;
  EXPECT_NE(run.output.find("init_best_audio_codec load fail"), std::string::npos) << run.output;
  EXPECT_NE(run.output.find("media play initialize error"), std::string::npos);
  EXPECT_EQ(run.output.find("width = "), std::string::npos) << "the coprocessor is never set up";
  EXPECT_TRUE(run.rec.sounds.empty());
  // Not one frame of its picture.
  const std::vector<Image> refs = reference_frames(movie, run.root);
  EXPECT_TRUE(matched_frames(run.rec, refs, nullptr).empty());
}

TEST(Streams, WhenTheSoundCardIsBusyThePicturePlaysAlone) {
  const std::string movie = test_media("xvid_mp3_320x240.avi");
  ASSERT_FALSE(movie.empty());
  PlayRun run = play_movie("dsp-busy", movie, "", "KESK_HOST_DSP_REFUSE=1", 60);
  EXPECT_EQ(run.status, 1) << run.output;
  EXPECT_NE(run.output.find("Could not open/initialize audio device -> no sound."), std::string::npos);
  EXPECT_TRUE(run.rec.sounds.empty());
  EXPECT_EQ(count_of(run.output, "EVENT_QUIT_PLAY occur"), 1);
  expect_every_frame(run, movie);
}

}  // namespace
