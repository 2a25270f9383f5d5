// The monkey: random buttons and keys, in bursts and holds, over movies
// playing in the real player, every button included (stop, next, previous,
// the exit buttons, the SDL quit). A session is one run of the player with
// one movie named on the command line; when a session ends (an exit button,
// the movie's end, its script's end) the next one starts, until the events
// are spent. Each session must end within its watchdog time, with exactly
// one EVENT_QUIT_PLAY and one teardown per movie that opened, and leave the
// settings file (and the resume record, once written) readable.
//
// KESK_MONKEY_EVENTS sets the events over all seeds (default 10,000);
// tools/robust.sh monkey runs more, or under a sanitizer build.
#include <gtest/gtest.h>

#include <dirent.h>
#include <stdlib.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "platform/inistore.h"
#include "tests/robust/robust_player.h"
#include "tests/support/media.h"

namespace {

// One thing the monkey may do on a screen, and how often.
struct Choice {
  enum Kind { BUTTON, KEY, QUIT } kind;
  int value;         // button number or character
  double weight;
  int hold_min = 0;  // ms a button is held, at least and at most
  int hold_max = 120;
};

// The playback screen: the stick, every button, the keys the player knows
// and some it does not. Leaving (buttons 8 and 9, 'b', the SDL quit) is
// rare, so that a session lasts some hundreds of events; the stop is
// rarer than the rest, so that movies play most of the time. Holding the
// stick left or right seeks to a percentage.
const std::vector<Choice> kPlaybackScreen = {
    {Choice::BUTTON, 0, 2},    {Choice::BUTTON, 1, 1},    {Choice::BUTTON, 2, 3},
    {Choice::BUTTON, 2, 2, 550, 2500},                     {Choice::BUTTON, 3, 1},
    {Choice::BUTTON, 4, 2},    {Choice::BUTTON, 5, 1},    {Choice::BUTTON, 6, 3},
    {Choice::BUTTON, 6, 2, 550, 2500},                     {Choice::BUTTON, 7, 1},
    {Choice::BUTTON, 8, 0.1},  {Choice::BUTTON, 9, 0.1},  {Choice::BUTTON, 10, 3},
    {Choice::BUTTON, 11, 3},   {Choice::BUTTON, 12, 1},   {Choice::BUTTON, 13, 4},
    {Choice::BUTTON, 13, 1, 550, 1500},                    {Choice::BUTTON, 14, 0.8},
    {Choice::BUTTON, 15, 5},   {Choice::BUTTON, 16, 3},   {Choice::BUTTON, 17, 3},
    {Choice::BUTTON, 18, 5},   {Choice::BUTTON, 18, 1, 550, 1500},
    {Choice::KEY, 'j', 4},     {Choice::KEY, 'l', 4},     {Choice::KEY, 'm', 3},
    {Choice::KEY, 'u', 3},     {Choice::KEY, 'x', 2},     {Choice::KEY, 'z', 2},
    {Choice::KEY, '0', 3},     {Choice::KEY, '9', 3},     {Choice::KEY, 'b', 0.1},
    {Choice::KEY, 'a', 1},     {Choice::KEY, 'q', 1},     {Choice::KEY, 'i', 1},
    {Choice::KEY, 'k', 1},     {Choice::QUIT, 0, 0.05},
};

// Starts a session may make: the movie named on the command line, on the
// playback screen. The browser, once it lists folders, adds its screen's
// table and sessions started without a movie.
struct Movie {
  const char* name;
};
const Movie kMovies[] = {
    {"robust-xvid-mp3-40s-320x240-g50.avi"},      {"robust-div3-ima-30s-176x144.avi"},
    {"robust-dx50-pcm16-30s-160x120-g15.avi"},    {"robust-divx-msadpcm-30s-240x176-g24.avi"},
    {"robust-xvid-mp3mono-20s-320x240-g1.avi"},   {"robust-xvid-none-20s-160x120.avi"},
    {"robust-none-mp3-5s-0x0.avi"},
};

bool ends_session(const Choice& c) {
  return c.kind == Choice::QUIT || (c.kind == Choice::BUTTON && (c.value == 8 || c.value == 9)) ||
         (c.kind == Choice::KEY && c.value == 'b');
}

struct Script {
  std::string text;
  std::vector<int> event_ms;  // when each event begins
  int first_exit_ms = -1;     // the first event that leaves the player
  int end_ms = 0;
};

Script make_script(std::mt19937& rng, const std::vector<Choice>& screen, int events) {
  std::vector<double> weights;
  for (const Choice& c : screen) weights.push_back(c.weight);
  std::discrete_distribution<size_t> pick(weights.begin(), weights.end());
  std::vector<std::pair<int, std::string>> lines;
  Script s;
  int t = 600;  // the movie is opening until about then
  for (int i = 0; i < events; ++i) {
    // Mostly bursts a few milliseconds apart, now and then a pause that
    // lets a seek or a stop finish.
    t += rng() % 64 == 0 ? 100 + int(rng() % 800) : int(rng() % 17);
    const Choice& c = screen[pick(rng)];
    s.event_ms.push_back(t);
    if (ends_session(c) && s.first_exit_ms < 0) s.first_exit_ms = t;
    switch (c.kind) {
      case Choice::BUTTON: {
        const int hold = c.hold_min + int(rng() % unsigned(c.hold_max - c.hold_min + 1));
        lines.push_back({t, "press " + std::to_string(c.value)});
        lines.push_back({t + hold, "release " + std::to_string(c.value)});
        break;
      }
      case Choice::KEY:
        lines.push_back({t, std::string("key ") + char(c.value)});
        break;
      case Choice::QUIT:
        lines.push_back({t, "quit"});
        break;
    }
  }
  int last = t;
  for (const auto& l : lines) last = std::max(last, l.first);
  s.end_ms = last + 300;
  lines.push_back({s.end_ms, "quit"});
  std::stable_sort(lines.begin(), lines.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  for (const auto& l : lines) s.text += std::to_string(l.first) + " " + l.second + "\n";
  return s;
}

// The settings file, and the resume record once one is written, read back
// through the INI library: present, whole, with values the player can
// have written; and no half-written file left beside them.
std::string check_stored_files(const std::string& root) {
  // Read where they lie (the library takes other paths as they are): the
  // console root of this process is fixed at its first use.
  std::string problems;
  if (!INI_Open((root + "/usr/kesk/common.ini").c_str())) return "common.ini cannot be opened";
  const int volume = INI_ReadInt("sound", "volume", -1);
  const int speed = INI_ReadInt("video", "speed", -1);
  INI_Close();
  if (volume < 0 || volume > 100) problems += "volume " + std::to_string(volume) + "; ";
  // The clock level: 0 full, 1 normal, 2 power save (the browser steps it).
  if (speed < 0 || speed > 2) problems += "speed " + std::to_string(speed) + "; ";
  if (access((root + "/usr/kesk/movie.ini").c_str(), F_OK) == 0) {
    if (!INI_Open((root + "/usr/kesk/movie.ini").c_str())) return problems + "movie.ini cannot be opened";
    const float time = INI_ReadFloat("resume", "time", -1.0f);
    const std::string path = INI_ReadText("resume", "path", "");
    const std::string file = INI_ReadText("resume", "file", "");
    INI_Close();
    if (time < 0 || path.empty() || file.empty()) problems += "resume record incomplete; ";
  }
  if (DIR* d = opendir((root + "/usr/kesk").c_str())) {
    while (dirent* e = readdir(d)) {
      const std::string n = e->d_name;
      if (n != "." && n != ".." && n != "common.ini" && n != "movie.ini") problems += "left behind: " + n + "; ";
    }
    closedir(d);
  }
  return problems;
}

int events_to_run() {
  const char* n = getenv("KESK_MONKEY_EVENTS");
  return n && atoi(n) > 0 ? atoi(n) : 10000;
}

const unsigned kSeeds[] = {11, 23, 37, 41};

class Monkey : public testing::TestWithParam<unsigned> {};

TEST_P(Monkey, EverySessionEndsCleanlyAndStoresReadableSettings) {
  const unsigned seed = GetParam();
  std::mt19937 rng(seed);
  const int budget = events_to_run() / int(sizeof kSeeds / sizeof kSeeds[0]);
  int scheduled = 0, delivered = 0, sessions = 0, opened = 0, refused = 0, hangs = 0;
  for (size_t m = seed % 7; delivered < budget; ++m) {
    const std::string movie = test_media(kMovies[m % (sizeof kMovies / sizeof kMovies[0])].name);
    ASSERT_FALSE(movie.empty());
    const int events = std::min(budget - delivered, 100 + int(rng() % 700));
    const Script script = make_script(rng, kPlaybackScreen, events);
    PlayerSetup setup;
    setup.tag = "monkey";
    setup.movie = movie;
    setup.input = script.text;
    setup.settings = "[sound]\nvolume = " + std::to_string(10 * int(rng() % 11)) + "\n\n[video]\nspeed = 0\n";
    setup.watchdog_s = script.end_ms / 1000.0 + 20;
    // Pictures of every session would fill the disk; what matters here is
    // how the player ends, which its output tells.
    setup.record = false;
    const PlayerRun run = run_player(setup);
    ++sessions;
    scheduled += events;
    // The events the player saw: those before it left (its exit, or the
    // end of its run on the console clock, which starts with it).
    int until = int(run.seconds * 1000) - 200;
    if (script.first_exit_ms >= 0) until = std::min(until, script.first_exit_ms);
    const int seen = int(std::count_if(script.event_ms.begin(), script.event_ms.end(), [&](int ms) { return ms <= until; }));
    delivered += std::max(seen, 1);

    SCOPED_TRACE("session " + std::to_string(sessions) + " with " + movie + ", script " + run.root + "/input");
    const std::string events_seen = playback_events(run.output);
    opened += int(std::count(events_seen.begin(), events_seen.end(), 'P'));
    refused += int(std::count(events_seen.begin(), events_seen.end(), 'R'));
    if (run.status == 124) {
      ++hangs;
      ADD_FAILURE() << "hung after " << run.seconds << " s; its threads:\n"
                    << run.threads << "\nlast output:\n"
                    << tail_lines(run.output, 15);
      // Each hang costs its whole watchdog time; two tell enough.
      if (hangs == 2) break;
      continue;
    }
    EXPECT_EQ(run.status, 1) << tail_lines(run.output, 30);
    EXPECT_EQ(sanitizer_report(run.output), "") << tail_lines(run.output, 60);
    EXPECT_EQ(check_one_end_per_movie(events_seen), "");
    EXPECT_EQ(check_stored_files(run.root), "");
    if (!HasFailure()) test_run("rm -rf '" + run.root + "'");
  }
  printf("monkey: seed %u: %d sessions, %d events delivered (%d scheduled), %d movies opened, %d refused, %d hangs\n",
         seed, sessions, delivered, scheduled, opened, refused, hangs);
}

INSTANTIATE_TEST_SUITE_P(Seeds, Monkey, testing::ValuesIn(kSeeds));

}  // namespace
