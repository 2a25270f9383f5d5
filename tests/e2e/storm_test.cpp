// Stop, next and previous pressed in storms while movies play: each movie
// that starts ends exactly once, nothing hangs, the player leaves cleanly.
#include <gtest/gtest.h>

#include <string>

#include "tests/e2e/player.h"
#include "tests/support/media.h"

namespace {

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
  EXPECT_EQ(run.status, 1) << "hung or crashed:\n"
                           << run.output.substr(run.output.size() > 4000 ? run.output.size() - 4000 : 0);
  EXPECT_EQ(count_of(run.output, "play file name : "), 1);
  EXPECT_EQ(count_of(run.output, "EVENT_QUIT_PLAY occur"), 1);
  EXPECT_EQ(count_of(run.output, "STOP_CMD"), 1) << "stopped by button 14, not by its end";
  EXPECT_EQ(count_of(run.output, "rtc close"), 1) << "torn down once";
  // It played (and sought) before the stop.
  EXPECT_GT(run.rec.pictures.size(), 10u);
}

}  // namespace
