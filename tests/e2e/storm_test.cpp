// Input storms while movies play, and the pause that meets a pending seek:
// nothing hangs, each movie ends exactly once, a pause holds picture and
// sound, and the movie moves again afterwards.
#include <gtest/gtest.h>

#include <stdlib.h>

#include <algorithm>
#include <string>

#include "tests/e2e/player.h"
#include "tests/e2e/storm_driver.h"
#include "tests/support/media.h"

namespace {

std::string tail(const std::string& text) { return text.substr(text.size() > 4000 ? text.size() - 4000 : 0); }

int pictures_between(const Recording& rec, int from_ms, int to_ms) {
  return int(std::count_if(rec.pictures.begin(), rec.pictures.end(),
                           [&](const RecordedPicture& p) { return p.ms >= from_ms && p.ms <= to_ms; }));
}

// The loudest sample heard between two console-clock times.
int peak_between(const Recording& rec, int from_ms, int to_ms) {
  int peak = 0;
  for (const RecordedSound& s : rec.sounds)
    for (size_t i = 0; i < s.samples.size(); ++i) {
      const double ms = s.ms_of(i / size_t(s.channels));
      if (ms >= from_ms && ms <= to_ms) peak = std::max(peak, abs(int(s.samples[i])));
    }
  return peak;
}

// Stop, next and previous pressed in storms while movies play: each movie
// that starts ends exactly once, nothing hangs, the player leaves cleanly.
// The folder listing that next and previous step through comes with the
// browser; until then they find no neighbour, and the storm checks that
// they, seeks, pauses and a stop in the middle of it all end the movie
// exactly once and leave nothing running.
TEST(Storms, NextPreviousSeekPauseAndStopWhilePlaying) {
  // Long enough that no seek of the storm reaches its end.
  const std::string movie = test_media("avsync_20s.avi");
  ASSERT_FALSE(movie.empty());
  // Key '0' is next, '9' previous, 'l' and 'j' seek, button 18 pauses and
  // resumes, button 14 stops; bursts a few milliseconds apart.
  std::string input;
  int t = 600;
  // One forward seek at most, so that the storm never reaches the end of
  // the movie and the stop is what ends it.
  for (int round = 0; round < 4; ++round) {
    const char* keys = round == 0 ? "09l9j0jj0990" : "09j9j0jj0990";
    for (const char* k = keys; *k; ++k, t += (round % 2 ? 3 : 40)) input += std::to_string(t) + " key " + *k + "\n";
    input += std::to_string(t) + " press 18\n" + std::to_string(t + 2) + " release 18\n";
    t += 150;
  }
  input += std::to_string(t) + " press 14\n";
  for (int i = 1; i <= 10; ++i) input += std::to_string(t + 3 * i) + " key " + (i % 2 ? "0" : "9") + "\n";
  input += std::to_string(t + 40) + " release 14\n" + std::to_string(t + 1000) + " quit\n";
  PlayRun run = play_movie("storm", movie, input, "", 60);
  EXPECT_EQ(run.status, 1) << "hung or crashed:\n" << tail(run.output);
  EXPECT_EQ(count_of(run.output, "play file name : "), 1);
  EXPECT_EQ(count_of(run.output, "EVENT_QUIT_PLAY occur"), 1);
  EXPECT_EQ(count_of(run.output, "STOP_CMD"), 1) << "stopped by button 14, not by its end";
  EXPECT_EQ(count_of(run.output, "rtc close"), 1) << "torn down once";
  // It played (and sought) before the stop.
  EXPECT_GT(run.rec.pictures.size(), 10u);
}

// The sequence that froze the player for good: the panel shown and hidden,
// a forward seek, a pause 10 ms later and a backward seek while the first
// is still pending. The pause holds picture and sound until the quit, which
// ends the program.
TEST(PauseMeetsSeek, TheSequenceThatHungEndsOnItsQuit) {
  const std::string movie = test_media("storm_xvid_mp3_320x240_180s.avi");
  ASSERT_FALSE(movie.empty());
  const int pause_ms = 3503, quit_ms = 5700;
  const std::string input = "3372 press 15\n3463 press 15\n3493 key l\n3503 press 18\n3630 key j\n5700 quit\n";
  PlayRun run = play_movie("pause-seek", movie, input, "", 30);
  ASSERT_EQ(run.status, 1) << "hung or crashed:\n" << tail(run.output);
  EXPECT_EQ(count_of(run.output, "rtc close"), 1) << "torn down once";
  EXPECT_GT(pictures_between(run.rec, 1000, pause_ms), 25) << "it played before the pause";
  EXPECT_GT(peak_between(run.rec, 1000, pause_ms), 3000);
  EXPECT_EQ(pictures_between(run.rec, pause_ms + 400, quit_ms - 100), 0) << "the pause holds the picture";
  EXPECT_LT(peak_between(run.rec, pause_ms + 400, quit_ms - 100), 50) << "and the sound";
}

// The same meeting five times over, each pause resumed: every time the
// picture and the sound hold while paused, and the movie moves again after
// the resume, which also carries out the seek that waited for it.
TEST(PauseMeetsSeek, EveryResumeSetsTheMovieMovingAgain) {
  const std::string movie = test_media("storm_xvid_mp3_320x240_180s.avi");
  ASSERT_FALSE(movie.empty());
  std::string input;
  const int first = 2500, period = 2500;
  for (int i = 0; i < 5; ++i) {
    const int t = first + i * period;
    for (const auto& [at, what] : {std::pair<int, const char*>{0, "key l"},
                                   {10, "press 18"}, {40, "release 18"}, {120, "key j"},
                                   {700, "press 18"}, {730, "release 18"}})
      input += std::to_string(t + at) + " " + what + "\n";
  }
  const int quit_ms = first + 5 * period;
  input += std::to_string(quit_ms) + " quit\n";
  PlayRun run = play_movie("pause-seek-resume", movie, input, "", 45);
  ASSERT_EQ(run.status, 1) << "hung or crashed:\n" << tail(run.output);
  for (int i = 0; i < 5; ++i) {
    SCOPED_TRACE("meeting " + std::to_string(i + 1));
    const int t = first + i * period;
    EXPECT_EQ(pictures_between(run.rec, t + 400, t + 650), 0) << "paused";
    EXPECT_LT(peak_between(run.rec, t + 400, t + 650), 50) << "paused";
    EXPECT_GT(pictures_between(run.rec, t + 1300, t + period - 100), 15) << "moving again";
    EXPECT_GT(peak_between(run.rec, t + 1300, t + period - 100), 3000) << "heard again";
  }
}

// Thousands of random presses of the stick, the panel, pause, the seek
// keys, the volume and holds-to-seek over a long movie, then the movie is
// left alone to play and the exit key pressed.
struct StormCase {
  unsigned seed;
  const char* movie;
};

void PrintTo(const StormCase& c, std::ostream* os) { *os << "seed " << c.seed << " on " << c.movie; }

class RandomStorm : public testing::TestWithParam<StormCase> {};

TEST_P(RandomStorm, EndsOnItsQuitEventWithTheMovieStillMoving) {
  const std::string movie = test_media(GetParam().movie);
  ASSERT_FALSE(movie.empty());
  StormOptions options;
  options.seed = GetParam().seed;
  const Storm storm = make_storm(options);
  const int exit_ms = storm.settled_ms + 3000;
  const std::string input = storm.input + std::to_string(exit_ms) + " key b\n";
  // The watchdog: the storm's own time and a margin.
  PlayRun run = play_movie("random-storm-" + std::to_string(options.seed), movie, input, "", exit_ms / 1000 + 40);
  ASSERT_EQ(run.status, 1) << "hung or crashed:\n" << tail(run.output);
  EXPECT_EQ(count_of(run.output, "play file name : "), 1);
  EXPECT_EQ(count_of(run.output, "EVENT_QUIT_PLAY occur"), 1) << "ended once, by the exit key";
  EXPECT_EQ(count_of(run.output, "rtc close"), 1) << "torn down once";
  EXPECT_EQ(count_of(run.output, "STOP_CMD"), 0);
  EXPECT_EQ(count_of(run.output, "KEY DOWN"), storm.keys + 1) << "every key reached the player before it left";
  // After the storm the movie plays: new pictures and sound right up to
  // the exit.
  EXPECT_GT(pictures_between(run.rec, exit_ms - 1500, exit_ms - 100), 15);
  EXPECT_GT(peak_between(run.rec, exit_ms - 1500, exit_ms - 200), 3000);
  RecordProperty("events", storm.events + 1);
}

INSTANTIATE_TEST_SUITE_P(Seeds, RandomStorm,
                         testing::Values(StormCase{1, "storm_xvid_mp3_320x240_180s.avi"},
                                         StormCase{2, "storm_divx_mp3_400x224_180s.avi"},
                                         StormCase{3, "storm_dx50_pcm_176x144_180s.avi"}),
                         [](const testing::TestParamInfo<StormCase>& info) {
                           return "seed" + std::to_string(info.param.seed);
                         });

}  // namespace
