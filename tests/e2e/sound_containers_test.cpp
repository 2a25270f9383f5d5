// Sound in the containers beyond AVI through the real player: an Ogg Vorbis
// file and a transport stream with MP3 play their tones for their length,
// sample by sample close to ffmpeg's decode.
#include <gtest/gtest.h>
#include <math.h>
#include <string.h>

#include <algorithm>
#include <string>
#include <vector>

#include "tests/e2e/player.h"
#include "tests/support/media.h"

namespace {

// Rising zero crossings per second of one channel over [from, to) frames.
double pitch(const std::vector<int16_t>& s, int channels, int ch, size_t from, size_t to, int rate) {
  long first = -1, last = -1, n = 0;
  for (size_t i = from + 1; i < to; i++)
    if (s[(i - 1) * channels + ch] < 0 && s[i * channels + ch] >= 0) {
      if (first < 0) first = long(i);
      last = long(i);
      n++;
    }
  return n > 1 ? double(n - 1) * rate / double(last - first) : 0;
}

double level_db(const std::vector<int16_t>& s, int channels, int ch, size_t from, size_t to) {
  double sum = 0;
  for (size_t i = from; i < to; i++) sum += double(s[i * channels + ch]) * s[i * channels + ch];
  return 10 * log10(sum / double(to - from) / (32768.0 * 32768.0));
}

// Frames of the first and the last sample louder than a tenth of full scale.
std::pair<size_t, size_t> loud_stretch(const std::vector<int16_t>& s, int channels) {
  size_t first = s.size(), last = 0;
  for (size_t i = 0; i < s.size(); i++)
    if (std::abs(int(s[i])) > 3277) first = std::min(first, i / channels), last = i / channels;
  return first < s.size() ? std::make_pair(first, last) : std::make_pair(size_t(0), size_t(0));
}

// The media: 500 Hz at 0.5 on the first channel, 750 Hz at 0.3 on the
// second, stereo at 44100 Hz.
struct SoundCase {
  const char* medium;
  const char* says;  // what the reader says when it opens the file
  double seconds;
  double min_db;  // least PSNR against ffmpeg's decode
};

void PrintTo(const SoundCase& c, std::ostream* os) { *os << c.medium; }

class ContainerSound : public testing::TestWithParam<SoundCase> {};

TEST_P(ContainerSound, PlaysItsTones) {
  const SoundCase& c = GetParam();
  const std::string movie = test_media(c.medium);
  PlayRun run = play_movie("containers", movie, "", "", 60);
  ASSERT_EQ(run.status, 1) << run.output;
  EXPECT_NE(run.output.find(c.says), std::string::npos) << run.output;
  EXPECT_NE(run.output.find("Video: no video"), std::string::npos) << run.output;
  ASSERT_EQ(run.rec.sounds.size(), 1u) << run.output;
  const RecordedSound& sound = run.rec.sounds[0];
  ASSERT_EQ(sound.rate, 44100);
  ASSERT_EQ(sound.channels, 2);

  const auto [first, last] = loud_stretch(sound.samples, 2);
  ASSERT_GT(last, first);
  const double heard = double(last - first) / sound.rate;
  EXPECT_NEAR(heard, c.seconds, 0.05);
  const size_t margin = size_t(sound.rate / 20);
  const double tone[2] = {500, 750}, amplitude[2] = {0.5, 0.3};
  for (int ch = 0; ch < 2; ch++) {
    EXPECT_NEAR(pitch(sound.samples, 2, ch, first + margin, last - margin, sound.rate), tone[ch], 1.0);
    EXPECT_NEAR(level_db(sound.samples, 2, ch, first + margin, last - margin), 20 * log10(amplitude[ch] / sqrt(2.0)),
                0.6);
  }

  // Against ffmpeg's decode, aligned where the first second matches best.
  const std::vector<int16_t> ref = reference_sound(movie, run.root, 44100);
  const auto [ref_first, ref_last] = loud_stretch(ref, 2);
  ASSERT_GT(ref_last, ref_first);
  long at = -1;
  double best = -1;
  for (long shift = -1200; shift <= 1200; shift++) {
    const long from = long(first) - long(ref_first) + shift;
    if (from < 0 || size_t(from) * 2 >= sound.samples.size()) continue;
    const size_t n = std::min({sound.samples.size() / 2 - size_t(from), ref.size() / 2, size_t(44100)});
    const double db = psnr16(sound.samples.data() + size_t(from) * 2, ref.data(), n * 2);
    if (db > best) best = db, at = from;
  }
  ASSERT_GE(at, 0);
  const size_t n = std::min(sound.samples.size() / 2 - size_t(at), ref.size() / 2);
  const double db = psnr16(sound.samples.data() + size_t(at) * 2, ref.data(), n * 2);
  EXPECT_GE(db, c.min_db);
  EXPECT_GE(double(n) / 44100, double(ref.size()) / 2 / 44100 - 0.05) << "sound missing at the end";
  printf("%s: %.3f s heard, %.1f dB against ffmpeg\n", c.medium, heard, db);
}

INSTANTIATE_TEST_SUITE_P(Media, ContainerSound,
                         testing::Values(SoundCase{"ogg_vorbis_stereo_44100.ogg", "Ogg : stream 0 is vorbis", 4.0, 80},
                                         SoundCase{"ts_mp3_44100.ts", "Opened TS demuxer, audio: 50", 3.0, 50}),
                         [](const testing::TestParamInfo<SoundCase>& info) {
                           std::string n = info.param.medium;
                           n = n.substr(0, n.find('.'));
                           for (char& ch : n)
                             if (!isalnum((unsigned char)ch)) ch = '_';
                           return n;
                         });

}  // namespace
