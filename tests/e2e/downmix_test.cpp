// Sound of three to eight channels through the real player onto the host's
// stereo card, judged on what is heard. Each channel holds a tone of its
// own: left and right must hold the front tones on their side, the centre's
// (and a back centre's) on both and each surround's on its side, all at the
// levels of the standard downmix (-3 dB for all but the front pair), and
// nothing of the low-frequency channel; every channel's full-scale tone in
// phase, which a plain sum would clip, comes out at full scale, unclipped.
#include <gtest/gtest.h>
#include <math.h>

#include <algorithm>
#include <string>
#include <vector>

#include "tests/e2e/player.h"
#include "tests/support/media.h"

namespace {

// The media are mix-KIND-CHANNELS-RATE.EXT of make_media.sh: channel i a
// tone of kTone[i] Hz at 0.3 of full scale from 0.5 s on; before that every
// channel the same 400 Hz tone at 0.95, in phase.
constexpr double kTone[8] = {500, 700, 1100, 80, 1300, 1700, 1900, 2300};
constexpr double kLevel = 0.3, kInPhase = 0.95;

// What each channel is by the channel count, in the order of WAVE files.
enum Speaker { L, R, C, LFE, BL, BR, BC, SL, SR };
std::vector<Speaker> layout(int channels) {
  switch (channels) {
    case 3: return {L, R, C};
    case 4: return {L, R, BL, BR};
    case 5: return {L, R, C, BL, BR};
    case 6: return {L, R, C, LFE, BL, BR};
    case 7: return {L, R, C, LFE, BC, SL, SR};
    default: return {L, R, C, LFE, BL, BR, SL, SR};
  }
}

// A speaker's share of the left and the right side before scaling: the
// front pair whole, centres and surrounds at -3 dB, the low frequencies none.
std::pair<double, double> share(Speaker s) {
  const double c = 1 / sqrt(2.0);
  switch (s) {
    case L: return {1, 0};
    case R: return {0, 1};
    case C:
    case BC: return {c, c};
    case BL:
    case SL: return {c, 0};
    case BR:
    case SR: return {0, c};
    case LFE: return {0, 0};
  }
  return {0, 0};
}

// The amplitude (of full scale) of `hz` in one channel of interleaved
// stereo over [from, from + n) frames, by correlation with a sine and a
// cosine over whole cycles.
double amplitude(const std::vector<int16_t>& s, int side, size_t from, size_t n, int rate, double hz) {
  double re = 0, im = 0;
  for (size_t i = 0; i < n; i++) {
    const double v = s[(from + i) * 2 + size_t(side)] / 32768.0, a = 2 * M_PI * hz * double(i) / rate;
    re += v * cos(a);
    im += v * sin(a);
  }
  return 2 * sqrt(re * re + im * im) / double(n);
}

struct MixCase {
  const char* medium;
  int channels, rate;
};

void PrintTo(const MixCase& c, std::ostream* os) { *os << c.medium; }

class Downmix : public ::testing::TestWithParam<MixCase> {};

TEST_P(Downmix, EveryChannelHeardAtItsShareAndNothingClips) {
  const MixCase& c = GetParam();
  const std::string movie = test_media(c.medium);
  ASSERT_FALSE(movie.empty());
  PlayRun run = play_movie("downmix", movie, "", "", 60);
  ASSERT_EQ(run.status, 1) << output_tail(run.output);
  EXPECT_EQ(run.output.find("Audio: no sound"), std::string::npos) << output_tail(run.output);
  ASSERT_EQ(run.rec.sounds.size(), 1u) << output_tail(run.output);
  const RecordedSound& sound = run.rec.sounds[0];
  ASSERT_EQ(sound.channels, 2);
  ASSERT_EQ(sound.rate, c.rate);
  const std::vector<int16_t>& s = sound.samples;

  // Where the sound begins.
  size_t start = 0;
  while (start < s.size() / 2 && std::abs(int(s[start * 2])) < 1000 && std::abs(int(s[start * 2 + 1])) < 1000) start++;
  const size_t rate = size_t(c.rate);
  ASSERT_GE(s.size() / 2, start + rate * 12 / 5) << "less than 2.4 s of sound";

  const std::vector<Speaker> speakers = layout(c.channels);
  double side_sum = 0;
  for (Speaker sp : speakers) side_sum += share(sp).first;
  std::string figures = c.medium;
  char line[160];

  // The first half second: full scale in phase on every channel comes out
  // as the same tone at full scale (the shares of a side add up to one),
  // neither clipped nor distorted.
  for (int side = 0; side < 2; side++) {
    SCOPED_TRACE(side ? "right" : "left");
    int peak = 0;
    for (size_t i = start + rate / 20; i < start + rate * 9 / 20; i++) peak = std::max(peak, std::abs(int(s[i * 2 + size_t(side)])));
    EXPECT_LT(peak, 32767) << "clipped";
    EXPECT_NEAR(peak / 32768.0, kInPhase, 0.01);
    const double a = amplitude(s, side, start + rate / 10, rate * 3 / 10, c.rate, 400);
    EXPECT_NEAR(20 * log10(a / kInPhase), 0, 0.2);
    snprintf(line, sizeof line, "; in phase %s peak %.3f", side ? "R" : "L", peak / 32768.0);
    figures += line;
  }

  // A second from 1 s on: each channel's tone at its share on each side.
  const size_t from = start + rate, n = rate;
  for (int ch = 0; ch < c.channels; ch++) {
    const auto [l, r] = share(speakers[size_t(ch)]);
    for (int side = 0; side < 2; side++) {
      SCOPED_TRACE(testing::Message() << "channel " << ch << " (" << kTone[ch] << " Hz) on the " << (side ? "right" : "left"));
      const double want = kLevel * (side ? r : l) / side_sum;
      const double got = amplitude(s, side, from, n, c.rate, kTone[ch]);
      if (want > 0) {
        EXPECT_NEAR(20 * log10(got / want), 0, 0.2) << got << " of full scale, " << want << " wanted";
      } else {
        EXPECT_LT(got, kLevel * 1e-3) << "heard where it does not belong";
      }
      snprintf(line, sizeof line, "; ch%d %s %.4f", ch, side ? "R" : "L", got);
      figures += line;
    }
  }
  printf("%s\n", figures.c_str());
}

INSTANTIATE_TEST_SUITE_P(
    Media, Downmix,
    ::testing::Values(MixCase{"mix-pcm_s16le-6-48000.avi", 6, 48000}, MixCase{"mix-pcm_s24le-6-44100.wav", 6, 44100},
                      MixCase{"mix-pcm_u8-4-22050.avi", 4, 22050}, MixCase{"mix-pcm_s16le-3-44100.wav", 3, 44100},
                      MixCase{"mix-pcm_s16le-5-32000.avi", 5, 32000}, MixCase{"mix-pcm_s32le-7-44100.wav", 7, 44100},
                      MixCase{"mix-pcm_s16le-8-48000.avi", 8, 48000}),
    [](const ::testing::TestParamInfo<MixCase>& info) {
      std::string name = std::string(info.param.medium).substr(4);
      std::replace(name.begin(), name.end(), '-', '_');
      std::replace(name.begin(), name.end(), '.', '_');
      return name;
    });

}  // namespace
