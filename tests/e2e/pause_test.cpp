// Pause and resume in the real player: nothing of the movie is skipped.
// The resume goes back to the key frame at or before what the user saw and
// heard when pausing, so at most a little is shown and heard again; sound
// and picture restart together, and nothing is heard while paused. The
// movies' sound is noise, so every stretch of the recorded sound is found
// in the movie at one place only.
#include <gtest/gtest.h>

#include <stdint.h>
#include <string.h>

#include <algorithm>
#include <string>
#include <unordered_map>
#include <vector>

#include "tests/e2e/player.h"
#include "tests/support/media.h"

namespace {

// From the press to the silenced card: the event loop serves the press,
// which a busy machine may delay.
constexpr double kPauseTakesHoldMs = 250;

struct PauseCase {
  const char* name;
  const char* medium;  // a pause_* recipe
  int gop, channels, rate;
  int pause_ms, resume_ms;
};

// The first channel of the movie's sound as ffmpeg decodes it.
std::vector<int16_t> movie_sound(const std::string& movie, const std::string& scratch) {
  const std::string raw = scratch + "/ref.s16";
  EXPECT_EQ(0, test_run("ffmpeg -nostdin -hide_banner -loglevel error -y -i '" + movie +
                        "' -map 0:a -af pan=mono\\|c0=c0 -f s16le -c:a pcm_s16le '" + raw + "'"));
  const std::string bytes = read_file(raw);
  std::vector<int16_t> s(bytes.size() / 2);
  memcpy(s.data(), bytes.data(), s.size() * 2);
  return s;
}

// Finds stretches of the movie's sound by their first eight samples.
struct SoundIndex {
  const std::vector<int16_t>& movie;
  std::unordered_multimap<uint64_t, size_t> at;
  static uint64_t key(const int16_t* p) {
    uint64_t k = 0;
    for (int i = 0; i < 8; ++i) k = k * 1000003u + uint16_t(p[i]);
    return k;
  }
  explicit SoundIndex(const std::vector<int16_t>& m) : movie(m) {
    for (size_t i = 0; i + 8 <= m.size(); ++i) at.emplace(key(&m[i]), i);
  }
  // Where in the movie `n` samples equal to `p` lie; -1 when nowhere.
  long find(const int16_t* p, size_t n) const {
    auto range = at.equal_range(key(p));
    for (auto it = range.first; it != range.second; ++it)
      if (it->second + n <= movie.size() && memcmp(&movie[it->second], p, n * 2) == 0) return long(it->second);
    return -1;
  }
};

// The frame numbers shown and when, the black screens left out.
void shown_frames(const PlayRun& run, std::vector<int>* frames, std::vector<int>* ms) {
  for (const RecordedPicture& p : run.rec.pictures) {
    Image im;
    if (!read_ppm(run.rec.dir + "/" + p.file, im) || mean_luma(im, 0, 140, 320, 200) < 40) continue;
    const int code = frame_code(im);
    if (code < 0) continue;
    frames->push_back(code);
    ms->push_back(p.ms);
  }
}

class PauseResume : public testing::TestWithParam<PauseCase> {};

TEST_P(PauseResume, NothingIsSkippedAndNothingHeardWhilePaused) {
  const PauseCase& c = GetParam();
  const std::string movie = test_media(c.medium);
  ASSERT_FALSE(movie.empty());
  const std::string input = input_press(c.pause_ms, 18) + input_press(c.resume_ms, 18) +
                            std::to_string(c.resume_ms + 3000) + " quit\n";
  PlayRun run = play_movie("pause", movie, input, "", 60);
  ASSERT_EQ(run.status, 1) << output_tail(run.output);

  // Pictures: the last before the resume, then the first of the run after
  // it, which starts at the key frame at or before the last and goes on
  // without a gap.
  std::vector<int> frames, ms;
  shown_frames(run, &frames, &ms);
  size_t after = 0;
  while (after < frames.size() && ms[after] < c.resume_ms) ++after;
  ASSERT_GT(after, 10u);
  ASSERT_LT(after + 10, frames.size());
  const int last = frames[after - 1], first = frames[after];
  EXPECT_LE(first, last + 1) << "pictures skipped: paused on " << last;
  EXPECT_GE(first, (last - 2) / c.gop * c.gop) << "went back further than the key frame before " << last;
  EXPECT_LE(first % c.gop, 3) << "the resume lands on a key frame (or the picture after it)";
  // On from there without a gap (but a picture or two replaced within one
  // look of the recorder on a busy machine).
  int missing = 0;
  for (size_t i = after + 1; i < frames.size(); ++i) {
    ASSERT_GT(frames[i], frames[i - 1]) << "after the resume";
    missing += frames[i] - frames[i - 1] - 1;
  }
  EXPECT_LE(missing, 2) << "pictures missing after the resume";

  // Sound: one opening of the card, silent while paused.
  ASSERT_EQ(run.rec.sounds.size(), 1u);
  const RecordedSound& s = run.rec.sounds[0];
  ASSERT_EQ(s.channels, c.channels);
  ASSERT_EQ(s.rate, c.rate);
  const size_t frames_heard = s.samples.size() / size_t(s.channels);
  auto sample = [&](size_t f) { return s.samples[f * size_t(s.channels)]; };
  auto frame_at = [&](double t_ms) { return size_t(std::max(0.0, (t_ms - s.ms) * s.rate / 1000.0)); };
  // From where the pause took hold (soon after the press) to the resume.
  const size_t quiet_from = silent_from(s, c.pause_ms), quiet_to = frame_at(c.resume_ms - 10);
  ASSERT_LT(quiet_to, frames_heard);
  ASSERT_LE(s.ms_of(quiet_from), c.pause_ms + kPauseTakesHoldMs) << "sound went on after the pause";
  for (size_t f = quiet_from; f < quiet_to; ++f) ASSERT_EQ(sample(f), 0) << "heard while paused, at frame " << f;
  // The last sound before the pause and the first after it.
  size_t end = quiet_from, start = quiet_to;
  while (end > 0 && sample(end - 1) == 0) --end;
  while (start < frames_heard && sample(start) == 0) ++start;
  const size_t n = 1024;
  ASSERT_GT(end, n);
  ASSERT_LT(start + n, frames_heard);
  std::vector<int16_t> before(n), again(n);
  for (size_t i = 0; i < n; ++i) before[i] = sample(end - n + i), again[i] = sample(start + i);

  const std::vector<int16_t> ref = movie_sound(movie, run.root);
  const SoundIndex index(ref);
  const long b = index.find(before.data(), n), a = index.find(again.data(), n);
  ASSERT_GE(b, 0) << "the sound before the pause is not the movie's";
  ASSERT_GE(a, 0) << "the sound after the resume is not the movie's";
  const double heard_to = double(b + long(n)) / c.rate, heard_from = double(a) / c.rate;
  EXPECT_LE(heard_from, heard_to + 0.002) << "sound skipped";
  EXPECT_GE(heard_from, heard_to - double(c.gop) / 25.0 - 0.3) << "went back further than a key frame";
  EXPECT_NEAR(heard_from, first / 25.0, 0.05) << "the sound restarts with its picture";
  // And what was heard last is what was seen last (the picture put up
  // as the pause came may be the next one).
  EXPECT_NEAR(heard_to, (last + 0.5) / 25.0, 0.12);
}

INSTANTIATE_TEST_SUITE_P(Movies, PauseResume,
                         testing::Values(PauseCase{"KeyEverySecondMono", "pause_g25_1ch_44100_12s.avi", 25, 1, 44100,
                                                   3000, 5000},
                                         PauseCase{"KeyEveryTenSecondsStereo", "pause_g250_2ch_22050_12s.avi", 250, 2,
                                                   22050, 4200, 5400},
                                         PauseCase{"KeyEveryTenSecondsMono", "pause_g250_1ch_44100_12s.avi", 250, 1,
                                                   44100, 2600, 4000}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
