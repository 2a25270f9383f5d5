// Stepping through the movies of a folder in the real quellix: next and
// previous, movies that end by themselves, the play icon after a stop, and
// storms of them all pressed faster than movies open.
#include <gtest/gtest.h>

#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "tests/e2e/player.h"
#include "tests/support/media.h"

namespace {

// /mnt/sd of a fresh console root: a folder A, the movies a.avi, b.avi and
// c.avi (2.5 s each, of different kinds) and notes.txt, which the movie
// filter leaves out, so the listing reads A, a.avi, b.avi, c.avi.
PlayRun folder_root(const std::string& tag) {
  PlayRun run;
  run.root = test_temp_dir("e2e-step-" + tag);
  const std::string sd = run.root + "/mnt/sd";
  test_run("mkdir -p '" + sd + "/A' '" + run.root + "/usr/kesk'");
  const char* media[][2] = {{"step_xvid_mp3_320x240_2500ms.avi", "a.avi"},
                            {"step_divx_pcm_400x224_2500ms.avi", "b.avi"},
                            {"step_dx50_176x144_2500ms.avi", "c.avi"}};
  for (const auto& m : media) {
    const std::string path = test_media(m[0]);
    EXPECT_FALSE(path.empty());
    test_run("cp '" + path + "' '" + sd + "/" + m[1] + "'");
  }
  std::ofstream(sd + "/notes.txt") << "not a movie\n";
  std::ofstream(sd + "/A/inside.avi") << "never reached\n";
  return run;
}

// Every movie that opened ended exactly once and was torn down once (one
// that could not be opened has nothing to end).
void expect_each_movie_ended_once(const PlayRun& run) {
  const int opened = count_of(run.output, "play file name : ") - count_of(run.output, "media play initialize error");
  EXPECT_EQ(count_of(run.output, "EVENT_QUIT_PLAY occur"), opened) << output_tail(run.output);
  EXPECT_EQ(count_of(run.output, "rtc close"), opened) << "torn down once each";
}

struct StepCase {
  const char* name;
  const char* start;  // the movie named on the command line; "" for the browser
  std::string input;
  const char* played;  // the movies started, in order
  int stops;           // how often the stopped panel came up
};

// A movie has opened and plays well before 1.2 s, and is still playing.
const StepCase step_cases[] = {
    {"next on the last movie does nothing; its end ends the program", "c.avi", input_key(1200, '0'), "c.avi", 0},
    {"previous on the first movie (a folder before it) does nothing; next plays the next, and the rest follow",
     "a.avi", input_key(1200, '9') + input_key(1500, '0') + "14000 quit\n", "a.avi b.avi c.avi", 1},
    {"from the browser three movies ending by themselves play in turn and stop", "",
     input_press(600, 13) + input_press(900, 4) + input_press(1200, 13) + "14000 quit\n", "a.avi b.avi c.avi", 1},
    {"stopped, the key 9 and the play icon: the movie, then the previous, then on", "b.avi",
     input_press(1200, 14) + input_key(1500, '9') + input_press(1800, 2) + input_press(2100, 2) +
         input_press(2400, 13) + "20000 quit\n",
     "b.avi b.avi a.avi b.avi c.avi", 2},
    {"a movie replayed after a stop is followed by the panel again", "b.avi",
     input_press(1200, 14) + input_press(1500, 2) + input_press(1800, 2) + input_press(2100, 13) + "7500 quit\n",
     "b.avi b.avi", 2},
};

TEST(Stepping, ThroughTheFolder) {
  for (const StepCase& c : step_cases) {
    SCOPED_TRACE(c.name);
    PlayRun run = folder_root("table");
    const std::string args = *c.start ? "'" + run.root + "/mnt/sd/" + c.start + "'" : "";
    run_quellix(run, args, c.input, "", 40);
    EXPECT_EQ(run.status, 1) << output_tail(run.output);
    EXPECT_EQ(started_movies(run.output), c.played);
    EXPECT_EQ(count_of(run.output, "STOP_CMD"), c.stops);
    EXPECT_EQ(count_of(run.output, "media play initialize error"), 0);
    expect_each_movie_ended_once(run);
  }
}

// Next, previous, stop, the play icon and seeks pressed in bursts faster
// than movies open and close, across the folder, then the exit key: each
// movie that started ended exactly once and was torn down, and nothing
// hung. The same seed gives the same storm.
TEST(Stepping, StormsFasterThanMoviesOpen) {
  int all_movies = 0;
  for (unsigned seed : {1u, 2u, 3u}) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::mt19937 random(seed);
    // '0' next, '9' previous, 'l' and 'j' seek (or move the panel's cursor),
    // 'u' activates the panel's icon, 14 stops (or opens the browser), 15
    // shows or hides the panel, 13 activates or opens.
    const std::vector<std::string> moves = {"k0", "k0", "k9", "k9", "kl", "kj", "ku", "b14", "b15", "b13", "b18"};
    std::string input;
    int t = 600;
    for (int burst = 0; burst < 12; ++burst) {
      for (int i = 0; i < 15; ++i, t += int(random() % 6)) {
        const std::string& m = moves[random() % moves.size()];
        input += m[0] == 'k' ? input_key(t, m[1]) : input_press(t, std::stoi(m.substr(1)));
      }
      t += int(random() % 400);  // now and then a movie gets to open
    }
    input += input_key(t + 300, 'b') + std::to_string(t + 3000) + " quit\n";
    PlayRun run = folder_root("storm");
    run_quellix(run, "'" + run.root + "/mnt/sd/b.avi'", input, "", 60);
    ASSERT_EQ(run.status, 1) << "hung or crashed:\n" << output_tail(run.output);
    expect_each_movie_ended_once(run);
    const int movies = count_of(run.output, "play file name : ");
    RecordProperty("movies" + std::to_string(seed), movies);
    all_movies += movies;
  }
  // Where a storm goes depends on when movies open; over the three it
  // stepped through the folder.
  EXPECT_GT(all_movies, 6);
}

}  // namespace
