// QuickTime, MP4 and ASF movies named to the player: those it can decode
// play every picture as ffmpeg decodes it and their sound; those whose
// picture or sound it cannot decode are refused cleanly.
#include <string.h>

#include <algorithm>

#include <gtest/gtest.h>

#include "tests/e2e/player.h"
#include "tests/support/media.h"

namespace {

struct Plays {
  const char* movie;
  double min_db;  // the sound against ffmpeg's decode
};

const Plays kPlays[] = {
    {"ct_mpeg4_mp3-2-44100_320x240_25_g12_2s.mp4", 50},
    // Two B-frames between the references, the header first, 23.976 fps:
    // the last reference picture, which the decoder holds back until the
    // movie ends, is shown too.
    {"ct_mpeg4bf_mp3-1-22050_176x144_24000-1001_g24_3s_fs.mp4", 50},
    {"ct_xvid_s16le-2-22050_176x144_30_g15_2s.mov", 90},
    {"ct_xvid_mp3-2-44100_320x240_25_g25_2s.asf", 50},
    {"ct_divx_s16le-1-22050_176x144_30_g37_3s.asf", 90},
};

size_t first_loud(const std::vector<int16_t>& s, int channels) {
  for (size_t i = 0; i < s.size(); ++i)
    if (std::abs(int(s[i])) > 2000) return i / size_t(channels);
  return s.size() / size_t(channels);
}

// ffmpeg's decode of the sound as the card plays it.
std::vector<int16_t> ffmpeg_sound(const std::string& movie, const std::string& scratch, int rate, int channels) {
  const std::string raw = scratch + "/ffmpeg.s16";
  test_run("ffmpeg -nostdin -v error -y -i '" + movie + "' -vn -ar " + std::to_string(rate) + " -ac " +
           std::to_string(channels) + " -f s16le '" + raw + "'");
  const std::string bytes = read_file(raw);
  std::vector<int16_t> s(bytes.size() / 2);
  if (!s.empty()) memcpy(s.data(), bytes.data(), s.size() * 2);
  return s;
}

class ContainerPlays : public testing::TestWithParam<Plays> {};

TEST_P(ContainerPlays, EveryPictureAsFfmpegDecodesItAndTheSound) {
  const Plays& c = GetParam();
  const std::string movie = test_media(c.movie);
  ASSERT_FALSE(movie.empty());
  PlayRun run = play_movie("containers", movie, "", "", 60);
  ASSERT_EQ(run.status, 1) << run.output;
  EXPECT_EQ(count_of(run.output, "EVENT_QUIT_PLAY occur"), 1) << run.output;

  int w = 0, h = 0;
  const size_t at = run.output.find("cal_width = ");
  ASSERT_NE(at, std::string::npos) << run.output;
  ASSERT_EQ(sscanf(run.output.c_str() + at, "cal_width = %d, cal_height = %d", &w, &h), 2);
  const std::vector<Image> refs = reference_frames(movie, run.root, w, h);
  ASSERT_GT(refs.size(), 20u);
  std::vector<double> quality;
  const std::vector<int> shown = matched_frames(run.rec, refs, &quality);
  // From the third picture (the layer stays dark for the first two), or a
  // little later when the start catches up with the sound, every frame in
  // order up to the last.
  ASSERT_FALSE(shown.empty());
  EXPECT_GE(shown.front(), 2);
  EXPECT_LE(shown.front(), 6);
  std::vector<int> expected;
  for (int i = shown.front(); i < int(refs.size()); ++i) expected.push_back(i);
  EXPECT_EQ(shown, expected) << frame_gaps(shown) << "last shown " << shown.back() << " of " << refs.size() - 1;
  for (size_t i = 0; i < quality.size(); ++i) EXPECT_GE(quality[i], 35.0) << "picture of frame " << shown[i];

  ASSERT_EQ(run.rec.sounds.size(), 1u);
  const RecordedSound& sound = run.rec.sounds[0];
  const std::vector<int16_t> ref = ffmpeg_sound(movie, run.root, sound.rate, sound.channels);
  ASSERT_GT(ref.size(), size_t(sound.rate));
  const int ch = sound.channels;
  // Aligned where the sound first turns loud, refined by the least
  // difference over half a second.
  const size_t ref_start = first_loud(ref, ch) * size_t(ch);
  const long guess = long(first_loud(sound.samples, ch)) - long(ref_start / size_t(ch));
  const size_t window = size_t(sound.rate / 2 * ch);
  ASSERT_LE(ref_start + window, ref.size());
  long shift = -1;
  double best = 1e300;
  for (long s = guess - 1500; s <= guess + 1500; ++s) {
    if (s < 0 || size_t(s) * size_t(ch) + ref_start + window > sound.samples.size()) continue;
    double sse = 0;
    for (size_t i = 0; i < window && sse < best; ++i) {
      const double d = double(sound.samples[size_t(s) * size_t(ch) + ref_start + i]) - double(ref[ref_start + i]);
      sse += d * d;
    }
    if (sse < best) best = sse, shift = s;
  }
  ASSERT_GE(shift, 0);
  const size_t heard = sound.samples.size() - size_t(shift) * size_t(ch);
  // The decoder may keep its last MP3 frame.
  EXPECT_GE(heard + 1152 * size_t(ch), ref.size()) << "sound missing at the end";
  const size_t n = std::min(heard, ref.size());
  const double db = psnr16(sound.samples.data() + size_t(shift) * size_t(ch), ref.data(), n);
  EXPECT_GE(db, c.min_db);
  printf("%s: pictures %d to %d of %d, lowest %.1f dB; sound %d Hz %d ch, %.1f dB against ffmpeg\n", c.movie,
         shown.front(), shown.back(), int(refs.size()) - 1,
         quality.empty() ? 0.0 : *std::min_element(quality.begin(), quality.end()), sound.rate, ch, db);
}

INSTANTIATE_TEST_SUITE_P(Movies, ContainerPlays, testing::ValuesIn(kPlays), [](const auto& info) {
  std::string n = info.param.movie;
  for (char& ch : n)
    if (!isalnum((unsigned char)ch)) ch = '_';
  return n;
});

struct Refused {
  const char* movie;
  const char* why;  // printed
};

const Refused kRefused[] = {
    // Windows Media picture and sound: no decoder for the sound.
    {"ct_wmv2_wmav2-2-44100_320x240_25_g25_2s.wmv", "Cannot find codec for audio format 0x161."},
    // AAC: no decoder for the sound.
    {"ct_mpeg4_aac-2-44100_320x240_25_g12_2s.mp4", "init_best_audio_codec load fail"},
    // H.264: not a picture the coprocessor decodes.
    {"ct_h264_mp3-2-44100_320x240_25_g25_2s.mp4", "is not supported in current mmsp2 firmware!"},
};

class ContainerRefused : public testing::TestWithParam<Refused> {};

TEST_P(ContainerRefused, SaysWhyAndPlaysNothing) {
  const Refused& c = GetParam();
  const std::string movie = test_media(c.movie);
  ASSERT_FALSE(movie.empty());
  PlayRun run = play_movie("containers-refused", movie, "2000 quit\n", "", 60);
  EXPECT_EQ(run.status, 1) << run.output;
  EXPECT_NE(run.output.find(c.why), std::string::npos) << run.output;
  EXPECT_NE(run.output.find("media play initialize error"), std::string::npos) << run.output;
  // The card may have been opened before the picture was refused; nothing
  // is heard from it.
  size_t loud = 0;
  for (const RecordedSound& sound : run.rec.sounds)
    for (int16_t v : sound.samples) loud += std::abs(int(v)) > 300;
  EXPECT_EQ(loud, 0u);
  const std::vector<Image> refs = reference_frames(movie, run.root);
  ASSERT_FALSE(refs.empty());
  EXPECT_TRUE(matched_frames(run.rec, refs, nullptr).empty());
}

INSTANTIATE_TEST_SUITE_P(Movies, ContainerRefused, testing::ValuesIn(kRefused), [](const auto& info) {
  std::string n = info.param.movie;
  for (char& ch : n)
    if (!isalnum((unsigned char)ch)) ch = '_';
  return n;
});

}  // namespace
