// The host console's window around the real player, on a virtual X
// server, its keys pressed as a person would (xdotool): the scale, full
// screen, screenshots that are the recorded picture of the same instant,
// and the title naming the movie and the console clock.
#include <gtest/gtest.h>
#include <signal.h>
#include <stdio.h>
#include <unistd.h>

#include <fstream>
#include <regex>
#include <sstream>

#include "tests/e2e/player.h"
#include "tests/support/media.h"
#include "tests/support/xserver.h"
#include "tools/draw.h"

namespace {

struct Screenshot {
  int at_ms, shown_ms;
  std::string picture, window;
  int width, height, window_width, window_height;
};

std::vector<Screenshot> screenshots(const std::string& output) {
  std::vector<Screenshot> shots;
  std::istringstream in(output);
  std::string line;
  const std::regex form(
      "screenshot at ([0-9]+) ms \\(the picture shown since ([0-9]+) ms\\): (/.*\\.png) \\(([0-9]+) x ([0-9]+)\\), "
      "(/.*-window\\.png) \\(([0-9]+) x ([0-9]+)\\)");
  while (std::getline(in, line)) {
    std::smatch m;
    if (!std::regex_match(line, m, form)) continue;
    shots.push_back(Screenshot{std::stoi(m[1]), std::stoi(m[2]), m[3], m[6], std::stoi(m[4]), std::stoi(m[5]),
                               std::stoi(m[7]), std::stoi(m[8])});
  }
  return shots;
}

TEST(Window, ScalesGoesFullScreenAndSavesWhatTheRecordingShows) {
  if (test_run("command -v Xvfb >/dev/null && command -v xdotool >/dev/null") != 0)
    GTEST_SKIP() << "no Xvfb or xdotool (tools/install-deps.sh installs them)";
  const std::string movie = test_media("avsync_20s.avi");
  ASSERT_FALSE(movie.empty());
  PlayRun run;
  run.root = test_temp_dir("e2e-window");
  XServer x(run.root);
  ASSERT_FALSE(x.display.empty()) << "Xvfb did not start";
  const std::string display = "DISPLAY=:" + x.display;
  const std::string shots = run.root + "/shots";
  test_run("mkdir -p '" + shots + "'");

  // The keys, once the window is there and the movie plays: a screenshot
  // at scale 2, the next scale and another, full screen and a third; the
  // title read last, then Escape leaves the player. Bounded: it gives up
  // after 20 s without a window; the movie's end (20 s) ends the player.
  const std::string keys = run.root + "/keys";
  const std::string script =
      "export " + display + "; "
      "for i in $(seq 200); do w=$(xdotool search --name 'Kesk' 2>/dev/null | head -n1); [ -n \"$w\" ] && break; "
      "sleep 0.1; done; [ -n \"$w\" ] || { echo 'no window'; exit 1; }; "
      "xdotool mousemove 100 100; xdotool windowfocus $w; sleep 3; "
      "xdotool key F12; sleep 0.7; xdotool key F9; sleep 0.7; xdotool key F12; sleep 0.7; "
      "xdotool key F11; sleep 1.2; xdotool key F12; sleep 0.7; "
      "echo \"title: $(xdotool getwindowname $w)\"; echo done; xdotool key Escape";
  test_run("(" + script + ") >'" + keys + "' 2>&1 &");
  run_quellix(run, "'" + movie + "'", "",
              display + " KESK_WINDOW=1 KESK_SCALE=2 KESK_SCREENSHOTS='" + shots + "' SDL_AUDIODRIVER=dummy", 60);
  for (int i = 0; i < 100 && read_file(keys).find("done") == std::string::npos; ++i) usleep(100000);
  const std::string pressed = read_file(keys);
  ASSERT_NE(pressed.find("done"), std::string::npos) << pressed;
  ASSERT_LE(run.status, 1) << output_tail(run.output);
  ASSERT_GT(run.rec.pictures.size(), 100u) << "recorded while the window showed it";

  // The title names the movie and the clock.
  EXPECT_TRUE(std::regex_search(pressed, std::regex("title: avsync_20s\\.avi - Kesk - [0-9]+:[0-5][0-9]\\.[0-9]\n")))
      << pressed;
  EXPECT_NE(run.output.find("window: 960 x 720 (scale 3)"), std::string::npos) << output_tail(run.output);
  EXPECT_NE(run.output.find("window: full screen, 1024 x 768"), std::string::npos) << output_tail(run.output);

  const std::vector<Screenshot> taken = screenshots(run.output);
  ASSERT_EQ(taken.size(), 3u) << output_tail(run.output);
  struct Want {
    int width, height, scale, left, top;
  } want[] = {{640, 480, 2, 0, 0}, {960, 720, 3, 0, 0}, {1024, 768, 3, 32, 24}};
  for (size_t i = 0; i < taken.size(); ++i) {
    const Screenshot& s = taken[i];
    SCOPED_TRACE("screenshot " + std::to_string(i + 1) + " at " + std::to_string(s.at_ms) + " ms");
    EXPECT_EQ(s.picture.rfind(shots + "/kesk-", 0), 0u) << s.picture;
    EXPECT_LE(s.shown_ms, s.at_ms);
    // The console's picture is the recorded one shown at that instant.
    const RecordedPicture* shown = nullptr;
    for (const RecordedPicture& p : run.rec.pictures)
      if (p.ms <= s.shown_ms) shown = &p;
    ASSERT_NE(shown, nullptr);
    Image recorded, picture, window;
    ASSERT_TRUE(read_ppm(run.rec.dir + "/" + shown->file, recorded));
    ASSERT_TRUE(read_png(s.picture, picture));
    ASSERT_TRUE(read_png(s.window, window));
    EXPECT_EQ(picture.width, 320);
    EXPECT_EQ(picture.height, 240);
    EXPECT_TRUE(picture.rgb == recorded.rgb) << "differs from " << shown->file;
    // The window: that picture scaled with sharp pixels, centred on black.
    const Want& w = want[i];
    ASSERT_EQ(window.width, w.width);
    ASSERT_EQ(window.height, w.height);
    EXPECT_EQ(s.window_width, w.width);
    int wrong = 0;
    for (int y = 0; y < window.height; ++y)
      for (int x = 0; x < window.width; ++x) {
        const int sx = x - w.left, sy = y - w.top;
        const bool inside = sx >= 0 && sy >= 0 && sx < 320 * w.scale && sy < 240 * w.scale;
        wrong += !(pixel(window, x, y) == (inside ? pixel(recorded, sx / w.scale, sy / w.scale) : Rgb{0, 0, 0}));
      }
    EXPECT_EQ(wrong, 0);
  }
}

}  // namespace
