// A movie played to its end, picture by picture and sample by sample
// against ffmpeg's own decode of the same file.
#include <gtest/gtest.h>

#include "tests/e2e/player.h"
#include "tests/support/media.h"

namespace {

size_t first_loud(const std::vector<int16_t>& s, size_t from = 0) {
  for (size_t i = from; i < s.size(); ++i)
    if (std::abs(int(s[i])) > 2000) return i / 2;
  return s.size() / 2;
}

TEST(Playback, XvidMp3PlaysToItsEndEveryPictureAndTheSoundAsFfmpegDecodesThem) {
  const std::string movie = test_media("xvid_mp3_320x240.avi");
  ASSERT_FALSE(movie.empty());
  PlayRun run = play_movie("playback", movie, "", "", 60);
  ASSERT_EQ(run.status, 1) << run.output;  // a movie named on the command line ends the player
  ASSERT_FALSE(run.rec.pictures.empty());

  const std::vector<Image> refs = reference_frames(movie, run.root);
  ASSERT_GT(refs.size(), 50u);

  // The video layer stays dark until the decoder's third picture, as on
  // the console, so frames 0 and 1 are never on screen.
  std::vector<double> quality;
  const std::vector<int> shown = matched_frames(run.rec, refs, &quality);
  // The sound starts while the decoder still sets up, so the first
  // pictures catch up with it: those replaced within the same 10 ms look of
  // the host's compositor are not recorded (a few, more on a busy machine).
  // From the first recorded picture on, every frame is on screen, in order,
  // up to the last.
  ASSERT_FALSE(shown.empty());
  EXPECT_GE(shown.front(), 2);
  EXPECT_LE(shown.front(), 6);
  std::vector<int> expected;
  for (int i = shown.front(); i < int(refs.size()); ++i) expected.push_back(i);
  EXPECT_EQ(shown, expected) << frame_gaps(shown) << "last shown " << shown.back() << " of " << refs.size() - 1;
  for (size_t i = 0; i < quality.size(); ++i)
    EXPECT_GE(quality[i], 35.0) << "picture of frame " << shown[i];

  // Sound: one opening of the card, the whole of ffmpeg's decode in it.
  ASSERT_EQ(run.rec.sounds.size(), 1u);
  const RecordedSound& sound = run.rec.sounds[0];
  ASSERT_EQ(sound.channels, 2);
  const std::vector<int16_t> ref = reference_sound(movie, run.root, sound.rate);
  ASSERT_GT(ref.size(), size_t(sound.rate));
  // Aligned where the sound first becomes loud, refined by the least
  // difference over half a second.
  const long guess = long(first_loud(sound.samples)) - long(first_loud(ref));
  long shift = guess;
  double best_sse = 1e300;
  const size_t window = size_t(sound.rate) / 2 * 2;
  const size_t ref_start = first_loud(ref) * 2;
  for (long s = guess - 1200; s <= guess + 1200; ++s) {
    if (s < 0 || size_t(s) * 2 + ref_start + window > sound.samples.size()) continue;
    double sse = 0;
    for (size_t i = 0; i < window && sse < best_sse; ++i) {
      const double d = double(sound.samples[size_t(s) * 2 + ref_start + i]) - double(ref[ref_start + i]);
      sse += d * d;
    }
    if (sse < best_sse) best_sse = sse, shift = s;
  }
  ASSERT_GE(shift, 0);
  const size_t heard = sound.samples.size() - size_t(shift) * 2;
  // At the very end, the card takes whole bursts of 4096 bytes (a shorter
  // remainder stays unwritten) and the last MP3 frame may stay in the
  // decoder: at most 1024 + 1152 sample frames short.
  EXPECT_GE(heard + (1024 + 1152) * 2, ref.size()) << "sound missing at the end";
  const size_t n = std::min(heard, ref.size());
  EXPECT_GE(psnr16(sound.samples.data() + shift * 2, ref.data(), n), 50.0);
}

}  // namespace
