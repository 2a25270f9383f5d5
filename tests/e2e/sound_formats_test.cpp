// Every sound format an AVI carries and the decoders produce plays its
// length through the real player, judged on what the sound card heard: the
// tones of the first two channels at their pitch and level, sample by
// sample against ffmpeg's decode where the card plays the stream's own rate,
// and the movie's last picture shown.
#include <gtest/gtest.h>
#include <math.h>
#include <stdio.h>
#include <string.h>

#include <algorithm>
#include <string>
#include <vector>

#include "tests/e2e/player.h"
#include "tests/support/media.h"

namespace {

// The media are snd-KIND-CHANNELS-RATE.avi of make_media.sh: channel i a
// tone of 500 + 250 i Hz, amplitude 0.5 on the first channel and 0.3 on the
// second; 3.5 s long with one channel, 2.5 s with two, 2 s with more.
constexpr double kTone[2] = {500, 750};
constexpr double kAmplitude[2] = {0.5, 0.3};

struct SoundCase {
  const char* kind;  // the ffmpeg encoder
  int channels, rate;
  // Least PSNR against ffmpeg's decode, in dB; 0 when the card plays
  // another rate than the stream's (the resampler takes the nearest sample,
  // ffmpeg filters, so the two differ sample by sample).
  double min_db;
  // Sound that may be missing at the end, in sample frames (a frame the
  // decoder still holds).
  int codec_tail;
  // How far the tones' level may lie from what was coded, in dB: lossy
  // coders change it a little (ffmpeg's decode then shows the same).
  double level_tolerance;
};

std::string medium_of(const SoundCase& c) {
  return std::string("snd-") + c.kind + "-" + std::to_string(c.channels) + "-" + std::to_string(c.rate) + ".avi";
}

void PrintTo(const SoundCase& c, std::ostream* os) { *os << medium_of(c); }

double seconds_of(const SoundCase& c) { return c.channels == 1 ? 3.5 : c.channels == 2 ? 2.5 : 2.0; }

// What the host card plays: at most 48000 Hz and two channels.
int card_rate(const SoundCase& c) { return std::min(c.rate, 48000); }
int card_channels(const SoundCase& c) { return std::min(c.channels, 2); }

// One channel of interleaved samples.
std::vector<int16_t> channel(const std::vector<int16_t>& s, int channels, int which) {
  std::vector<int16_t> out;
  for (size_t i = size_t(which); i < s.size(); i += size_t(channels)) out.push_back(s[i]);
  return out;
}

// The stretch between the first and the last sample louder than a tenth of
// full scale; {0, 0} when there is none.
std::pair<size_t, size_t> loud_stretch(const std::vector<int16_t>& s) {
  size_t first = s.size(), last = 0;
  for (size_t i = 0; i < s.size(); i++)
    if (std::abs(int(s[i])) > 3277) {
      first = std::min(first, i);
      last = i;
    }
  return first < s.size() ? std::make_pair(first, last) : std::make_pair(size_t(0), size_t(0));
}

// Pitch from the rising zero crossings of [from, to).
double pitch(const std::vector<int16_t>& s, size_t from, size_t to, int rate) {
  long first = -1, last = -1, n = 0;
  for (size_t i = from + 1; i < to; i++)
    if (s[i - 1] < 0 && s[i] >= 0) {
      if (first < 0) first = long(i);
      last = long(i);
      n++;
    }
  return n > 1 ? double(n - 1) * rate / double(last - first) : 0;
}

// Level of [from, to) in dB of full scale (RMS).
double level_db(const std::vector<int16_t>& s, size_t from, size_t to) {
  double sum = 0;
  for (size_t i = from; i < to; i++) sum += double(s[i]) * s[i];
  return 10 * log10(sum / double(to - from) / (32768.0 * 32768.0));
}

// The movie's frames as ffmpeg decodes them, scaled the way the player
// printed it would ("cal_width = W, cal_height = H").
std::vector<Image> placed_frames(const std::string& movie, const PlayRun& run) {
  int w = 0, h = 0;
  const size_t at = run.output.find("cal_width = ");
  if (at == std::string::npos || sscanf(run.output.c_str() + at, "cal_width = %d, cal_height = %d", &w, &h) != 2) {
    ADD_FAILURE() << "no picture size in the player's output";
    return {};
  }
  return reference_frames(movie, run.root, w, h);
}

// The recorded pictures that show a frame of the movie: their time (ms) and
// the frame (the closest of refs, when it is close: the loading and stopped
// screens show none).
std::vector<std::pair<int, int>> shown_frames(const Recording& rec, const std::vector<Image>& refs) {
  std::vector<std::pair<int, int>> shown;
  for (const RecordedPicture& p : rec.pictures) {
    Image im;
    if (!read_ppm(rec.dir + "/" + p.file, im) || im.rgb.size() != refs[0].rgb.size()) continue;
    // Chosen on every 7th byte, judged on all.
    size_t best = 0;
    double best_sse = 1e300;
    for (size_t i = 0; i < refs.size(); i++) {
      double sse = 0;
      for (size_t k = 0; k < im.rgb.size() && sse < best_sse; k += 7) {
        const double d = double(im.rgb[k]) - double(refs[i].rgb[k]);
        sse += d * d;
      }
      if (sse < best_sse) best_sse = sse, best = i;
    }
    if (psnr(im.rgb.data(), refs[best].rgb.data(), im.rgb.size()) >= 25) shown.emplace_back(p.ms, int(best));
  }
  return shown;
}

// ffmpeg's decode of the movie's sound as the card gets it: the stream's own
// rate, 16-bit, the first two channels (not a downmix) or the one.
std::vector<int16_t> ffmpeg_sound(const std::string& movie, const std::string& scratch, int channels) {
  const std::string raw = scratch + "/ffmpeg.s16";
  const std::string route = channels == 1 ? "-ac 1" : "-af 'pan=stereo|c0=c0|c1=c1'";
  test_run("ffmpeg -nostdin -v error -y -i '" + movie + "' -vn " + route + " -f s16le '" + raw + "'");
  const std::string bytes = read_file(raw);
  std::vector<int16_t> s(bytes.size() / 2);
  if (!s.empty()) memcpy(s.data(), bytes.data(), s.size() * 2);
  return s;
}

// The recording's frame offset against ref that matches best over half a
// second from where ref first turns loud.
long alignment(const std::vector<int16_t>& rec, const std::vector<int16_t>& ref, int channels, int rate) {
  const size_t start = loud_stretch(ref).first / size_t(channels) * size_t(channels);
  const long guess = long(loud_stretch(rec).first / size_t(channels)) - long(start / size_t(channels));
  const size_t window = size_t(rate / 2 * channels);
  long best = guess;
  double best_sse = 1e300;
  for (long s = guess - 2000; s <= guess + 2000; s++) {
    if (s < 0 || size_t(s) * channels + start + window > rec.size() || start + window > ref.size()) continue;
    double sse = 0;
    for (size_t i = 0; i < window && sse < best_sse; i++) {
      const double d = double(rec[size_t(s) * channels + start + i]) - double(ref[start + i]);
      sse += d * d;
    }
    if (sse < best_sse) best_sse = sse, best = s;
  }
  return best;
}

class SoundFormats : public ::testing::TestWithParam<SoundCase> {};

TEST_P(SoundFormats, PlaysItsLengthWithItsSound) {
  const SoundCase& c = GetParam();
  const double seconds = seconds_of(c);
  const std::string movie = test_media(medium_of(c));
  ASSERT_FALSE(movie.empty());
  PlayRun run = play_movie(std::string("sound-") + c.kind, movie, "", "", 60);
  ASSERT_EQ(run.status, 1) << run.output;
  EXPECT_EQ(count_of(run.output, "EVENT_QUIT_PLAY occur"), 1) << run.output;
  EXPECT_EQ(run.output.find("Audio: no sound"), std::string::npos) << run.output;

  // One opening of the card, at the rate and channels it plays.
  ASSERT_EQ(run.rec.sounds.size(), 1u) << run.output;
  const RecordedSound& sound = run.rec.sounds[0];
  ASSERT_EQ(sound.rate, card_rate(c));
  ASSERT_EQ(sound.channels, card_channels(c));
  // What may be missing at the end: a frame the decoder may hold. The last
  // partial block of the card is played, padded with silence.
  const double tail = double(c.codec_tail) / sound.rate;

  // The movie's pictures go up in order, the last of them no earlier than
  // the movie's length (less that tail and a few frames) after its sound
  // began: a movie cut short shows its last picture early.
  const std::vector<Image> refs = placed_frames(movie, run);
  ASSERT_GT(refs.size(), 20u);
  const std::vector<std::pair<int, int>> shown = shown_frames(run.rec, refs);
  ASSERT_GT(shown.size(), 2u) << "no picture of the movie shown";
  for (size_t i = 1; i < shown.size(); i++)
    EXPECT_GT(shown[i].second, shown[i - 1].second) << "frame " << shown[i].second << " after " << shown[i - 1].second;
  const size_t sound_start = loud_stretch(sound.samples).first / size_t(sound.channels);
  const double until = (shown.back().first - sound.ms_of(sound_start)) / 1000.0;
  const double frame_s = seconds / double(refs.size());
  EXPECT_GE(until, seconds - tail - 4 * frame_s) << "the last picture, frame " << shown.back().second;
  char line[160];
  snprintf(line, sizeof line, ": pictures %d to %d of %d, the last %.2f s into the sound; card %d Hz %d ch",
           shown.front().second, shown.back().second, int(refs.size()) - 1, until, sound.rate, sound.channels);
  std::string figures = medium_of(c) + line;

  // Each channel's tone, heard for the movie's length at its pitch and level.
  for (int ch = 0; ch < sound.channels; ch++) {
    SCOPED_TRACE("channel " + std::to_string(ch));
    const std::vector<int16_t> s = channel(sound.samples, sound.channels, ch);
    const auto [first, last] = loud_stretch(s);
    ASSERT_GT(last, first) << "silence";
    const double heard = double(last - first) / sound.rate;
    EXPECT_LE(heard, seconds + 0.01);
    EXPECT_GE(heard, seconds - tail - 0.01);
    // Away from the ends, where an encoder's window fades the tone in.
    const size_t margin = size_t(sound.rate / 20);
    ASSERT_GT(last - first, 2 * margin);
    const double hz = pitch(s, first + margin, last - margin, sound.rate);
    const double db = level_db(s, first + margin, last - margin);
    EXPECT_NEAR(hz, kTone[ch], 1.0);
    EXPECT_NEAR(db, 20 * log10(kAmplitude[ch] / sqrt(2.0)), c.level_tolerance);
    snprintf(line, sizeof line, "; ch%d %.3f s %.1f Hz %.2f dBFS", ch, heard, hz, db);
    figures += line;
  }

  if (c.min_db > 0) {
    // ffmpeg does not read Vorbis in AVI: the Ogg it was made from is the
    // reference.
    const std::string source = std::string(c.kind) == "vorbis" ? movie.substr(0, movie.size() - 4) + ".ogg" : movie;
    const std::vector<int16_t> ref = ffmpeg_sound(source, run.root, sound.channels);
    ASSERT_GT(ref.size(), size_t(sound.rate * sound.channels));
    const long shift = alignment(sound.samples, ref, sound.channels, sound.rate);
    ASSERT_GE(shift, 0);
    const size_t n = std::min(sound.samples.size() - size_t(shift) * sound.channels, ref.size());
    const double db = psnr16(sound.samples.data() + size_t(shift) * sound.channels, ref.data(), n);
    EXPECT_GE(db, c.min_db);
    EXPECT_GE(double(n) / sound.channels / sound.rate, double(ref.size()) / sound.channels / sound.rate - tail - 0.01)
        << "sound missing at the end";
    snprintf(line, sizeof line, "; %.1f dB against ffmpeg", db);
    figures += line;
  }
  printf("%s\n", figures.c_str());
}

// 999 is the figure of equal samples.
INSTANTIATE_TEST_SUITE_P(
    Avi, SoundFormats,
    ::testing::Values(SoundCase{"pcm_u8", 1, 11025, 999, 0, 0.1}, SoundCase{"pcm_u8", 2, 11025, 999, 0, 0.1},
                      SoundCase{"pcm_u8", 1, 22050, 999, 0, 0.1}, SoundCase{"pcm_u8", 2, 22050, 999, 0, 0.1},
                      SoundCase{"pcm_u8", 1, 44100, 999, 0, 0.1}, SoundCase{"pcm_u8", 2, 44100, 999, 0, 0.1},
                      SoundCase{"pcm_s16le", 2, 44100, 999, 0, 0.1}, SoundCase{"pcm_s16le", 1, 8000, 999, 0, 0.1},
                      SoundCase{"pcm_s24le", 2, 48000, 999, 0, 0.1}, SoundCase{"pcm_f32le", 2, 44100, 80, 0, 0.1},
                      // Sound of more channels than two: the downmix test.
                      SoundCase{"pcm_s16le", 2, 96000, 0, 0, 0.1},
                      SoundCase{"pcm_alaw", 1, 8000, 999, 0, 0.1}, SoundCase{"pcm_mulaw", 2, 11025, 999, 0, 0.1},
                      SoundCase{"adpcm_ima_wav", 2, 22050, 40, 0, 0.1},
                      SoundCase{"adpcm_ima_wav", 1, 44100, 40, 0, 0.1}, SoundCase{"adpcm_ms", 1, 22050, 999, 0, 0.1},
                      SoundCase{"adpcm_ms", 2, 44100, 999, 0, 0.1}, SoundCase{"libgsm_ms", 1, 8000, 60, 0, 0.3},
                      SoundCase{"mp3", 2, 44100, 50, 1152, 0.6}, SoundCase{"mp3", 1, 22050, 50, 1152, 0.6},
                      SoundCase{"vorbis", 2, 44100, 80, 1024, 0.6}, SoundCase{"vorbis", 1, 22050, 80, 1024, 0.6}),
    [](const ::testing::TestParamInfo<SoundCase>& info) {
      std::string name = medium_of(info.param).substr(4);
      name = name.substr(0, name.size() - 4);
      std::replace(name.begin(), name.end(), '-', '_');
      return name;
    });

}  // namespace
