// The browser in the real quellix, started as the console's launcher starts
// it (no movie named), steered by scripted buttons and judged on the
// pictures the host console recorded: the roots, moving the highlight, the
// window scrolling at the eighth row, entering a folder and going back,
// holding the stick, the clock level, and playing the chosen movie.
#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "browser/DirList.h"
#include "tests/browser/screen.h"
#include "tests/e2e/player.h"
#include "tests/support/media.h"

namespace {

class BrowserRun : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { ASSERT_TRUE(load_browser_pictures(KESK_BUILD_DIR)); }
  static void TearDownTestSuite() { free_browser_pictures(); }

  // The last picture shown before `ms`.
  Image before(const PlayRun& run, int ms) {
    Image im;
    const RecordedPicture* last = nullptr;
    for (const RecordedPicture& p : run.rec.pictures)
      if (p.ms < ms) last = &p;
    if (!last || !read_ppm(run.rec.dir + "/" + last->file, im)) ADD_FAILURE() << "no picture before " << ms << " ms";
    return im;
  }

  // Index of the first picture shown at or after `ms`; the count when none.
  static size_t first_from(const PlayRun& run, int ms) {
    size_t i = 0;
    while (i < run.rec.pictures.size() && run.rec.pictures[i].ms < ms) ++i;
    return i;
  }
};

// "press B" at `ms`, released 50 ms later.
std::string press(int ms, int button) {
  return std::to_string(ms) + " press " + std::to_string(button) + "\n" + std::to_string(ms + 50) + " release " +
         std::to_string(button) + "\n";
}

std::string clip(int i) { return std::string("Clip ") + (i < 10 ? "0" : "") + std::to_string(i); }

TEST_F(BrowserRun, MovingEnteringGoingBackAndPlayingAMovie) {
  PlayRun run;
  run.root = test_temp_dir("browser-e2e-moves");
  const std::string sd = run.root + "/mnt/sd", movie = test_media("xvid_only_320x240.avi");
  ASSERT_FALSE(movie.empty());
  test_run("mkdir -p '" + sd + "/Alpha' '" + sd + "/Beta' '" + sd + "/Gamma' '" + run.root + "/mnt/nand/Other'");
  test_run("touch '" + sd + "/Beta/inside.avi' '" + sd + "/Zoo.avi' '" + sd + "/notes.txt'");
  for (int i = 1; i <= 12; ++i)
    test_run(i == 6 ? "cp '" + movie + "' '" + sd + "/" + clip(i) + ".avi'" : "touch '" + sd + "/" + clip(i) + ".avi'");

  // At each time, what the screen shows just before it.
  std::string input = press(700, 4) + press(1000, 0) + press(1300, 13) + press(1600, 4) + press(1900, 13) +
                      press(2200, 2) + press(2500, 0) + press(2800, 0) + press(3100, 4);
  for (int i = 0; i < 8; ++i) input += press(3400 + 150 * i, 4);
  input += press(4700, 13) + "9500 quit\n";
  run_quellix(run, "", input);
  EXPECT_EQ(run.status, 1) << run.output;

  struct Look {
    int ms;
    const char* what;
    const char* expected;  // describe() of the screen
    std::vector<std::string> rows;  // names shown from the top
  };
  const std::vector<std::string> top = {"Alpha", "Beta", "Gamma", clip(1), clip(2), clip(3), clip(4), clip(5)};
  std::vector<Look> looks = {
      {700, "at start the roots, the SD card lit", "roots lit 0 clock 0", {}},
      {1000, "down: the internal memory", "roots lit 1 clock 0", {}},
      {1300, "up: the SD card again", "roots lit 0 clock 0", {}},
      {1600, "the SD card opened", "rows F F F A A A A A bar 0 clock 0", top},
      {1900, "down", "rows F F F A A A A A bar 1 clock 0", top},
      {2200, "Beta entered", "rows A - - - - - - - bar 0 clock 0", {"inside"}},
      {2500, "back up, on Beta", "rows F F F A A A A A bar 1 clock 0", top},
      {2800, "up", "rows F F F A A A A A bar 0 clock 0", top},
      {3100, "up from the first: the last", "rows A A A A A A A A bar 7 clock 0",
       {clip(6), clip(7), clip(8), clip(9), clip(10), clip(11), clip(12), "Zoo"}},
      {3400, "down from the last: the first", "rows F F F A A A A A bar 0 clock 0", top},
  };
  for (int i = 1; i < 8; ++i) looks.push_back({3400 + 150 * i, "down within the window", "", top});
  looks.push_back({4700, "down onto the eighth row: the window moves by one", "rows F F A A A A A A bar 7 clock 0",
                   {"Beta", "Gamma", clip(1), clip(2), clip(3), clip(4), clip(5), clip(6)}});
  for (const Look& l : looks) {
    SCOPED_TRACE(std::string(l.what) + " (before " + std::to_string(l.ms) + " ms)");
    const Image im = before(run, l.ms);
    const BrowserView v = read_browser(im);
    const std::string expected =
        *l.expected ? l.expected : "rows F F F A A A A A bar " + std::to_string((l.ms - 3400) / 150) + " clock 0";
    EXPECT_EQ(describe(v), expected);
    for (size_t k = 0; k < l.rows.size(); ++k) EXPECT_TRUE(row_shows(im, int(k), l.rows[k], 0)) << l.rows[k];
  }

  // Clip 06 chosen: it is pushed to the event loop, the loading picture
  // shows, then the movie's frames, each as ffmpeg decodes it.
  EXPECT_EQ(count_of(run.output, "play file name : /mnt/sd/Clip 06.avi\n"), 1) << run.output;
  const size_t chosen = first_from(run, 4700);
  bool loading = false;
  for (size_t i = chosen; i < run.rec.pictures.size() && !loading; ++i) {
    Image im;
    loading = read_ppm(run.rec.dir + "/" + run.rec.pictures[i].file, im) &&
              shows_centred(im, KESK_BUILD_DIR "/imgcommon/loading.png");
  }
  EXPECT_TRUE(loading) << "no loading picture after the movie was chosen";
  Recording playing = run.rec;
  playing.pictures.erase(playing.pictures.begin(), playing.pictures.begin() + long(chosen));
  std::vector<double> quality;
  const std::vector<int> frames = matched_frames(playing, reference_frames(movie, run.root), &quality);
  EXPECT_GE(frames.size(), 40u) << "of the movie's 50 frames";
  for (double q : quality) EXPECT_GT(q, 35.0);
  // It ended by itself; the next entry is a movie that cannot be played.
  EXPECT_EQ(count_of(run.output, "play file name : /mnt/sd/Clip 07.avi\n"), 1);
  // Its reason stands under the picture, from row 156.
  EXPECT_TRUE(shows_centred(before(run, 9500), KESK_BUILD_DIR "/imgcommon/NotSupported.png", 156));
}

TEST_F(BrowserRun, HoldingTheStickRepeatsAfter300MsAndTheClockLevelCycles) {
  PlayRun run;
  run.root = test_temp_dir("browser-e2e-hold");
  const std::string sd = run.root + "/mnt/sd";
  test_run("mkdir -p '" + sd + "'");
  for (int i = 0; i < 20; ++i) test_run("touch '" + sd + "/m" + std::to_string(100 + i) + ".avi'");

  const std::string input = press(600, 15) + press(900, 15) + press(1200, 15) + press(1500, 13) +
                            "1800 press 4\n2500 release 4\n" + press(2800, 15) + "3100 press 8\n";
  run_quellix(run, "", input);
  EXPECT_EQ(run.status, 1) << run.output;

  // Three steps of the clock come back to the first.
  const int levels[][2] = {{600, 0}, {900, 1}, {1200, 2}, {1500, 0}, {3100, 1}};
  for (const auto& l : levels) EXPECT_EQ(read_browser(before(run, l[0])).clock, l[1]) << "before " << l[0] << " ms";
  EXPECT_TRUE(read_browser(before(run, 1500)).roots);
  // The level shown last is what is kept.
  EXPECT_NE(read_file(run.root + "/usr/kesk/common.ini").find("speed = 1"), std::string::npos);

  // The press moves once at once; the next moves come only after 300 ms,
  // and then on and on while the stick is held. (States are told apart by
  // what they show, so that a picture caught half drawn counts for none.)
  EXPECT_EQ(read_browser(before(run, 1800)).bar, 0);
  auto bar_of = [&](size_t i) {
    Image im;
    EXPECT_TRUE(read_ppm(run.rec.dir + "/" + run.rec.pictures[i].file, im));
    return read_browser(im).bar;
  };
  const size_t n = run.rec.pictures.size();
  size_t moved = first_from(run, 1800);
  while (moved < n && bar_of(moved) != 1) ++moved;
  ASSERT_LT(moved, n) << "the press did not move the highlight";
  EXPECT_LT(run.rec.pictures[moved].ms, 2000);
  size_t again = moved + 1;
  while (again < n && bar_of(again) == 1) ++again;
  ASSERT_LT(again, n) << "holding the stick did not repeat";
  const int repeat = run.rec.pictures[again].ms;
  EXPECT_GE(repeat, 2100) << "the stick repeated before 300 ms";
  EXPECT_LE(repeat, 2400);
  EXPECT_GE(first_from(run, 2500) - again, 5u) << "few moves while held";
}

}  // namespace
