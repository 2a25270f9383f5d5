// Started with its display-mode words and without KESK_DISPLAY, the player
// shows on the output the words name: the recorded pictures have that
// output's size, and the display controller's registers, which _clokka
// reads, say so.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>

#include "tests/e2e/player.h"
#include "tests/support/media.h"

namespace {

struct Words {
  const char* words;
  int width, height;
  int x_max, y_max;  // the registers' last column and line (per field on TV)
  // Where a 400 x 224 movie lands in the recorded display area: scaled to
  // the area's width and centred (on TV the post-processor's 12 columns of
  // left offset lie outside the visible area).
  int left, top, movie_width, movie_height;
};

void PrintTo(const Words& w, std::ostream* os) { *os << '"' << w.words << '"'; }

class DisplayMode : public testing::TestWithParam<Words> {};

// Starts quellix with the words and no KESK_DISPLAY in a fresh console root
// whose SD card holds `movie` (when given), feeds it `input` and reads its
// recording.
std::string run_with_words(const Words& w, const std::string& input, const std::string& movie, Recording& rec) {
  const std::string root = test_temp_dir("display-mode");
  test_run("mkdir -p '" + root + "/usr/kesk' '" + root + "/mnt/sd' '" + root + "/rec'");
  if (!movie.empty()) test_run("cp '" + movie + "' '" + root + "/mnt/sd/'");
  std::ofstream(root + "/input") << input;
  const int status = test_run("cd '" + std::string(KESK_SOURCE_DIR) + "' && env -u KESK_DISPLAY KESK_ROOT='" + root +
                              "' KESK_RECORD='" + root + "/rec' KESK_INPUT='" + root + "/input' timeout -s KILL 30 '" +
                              KESK_BUILD_DIR + "/quellix' " + w.words + " >'" + root + "/output' 2>&1");
  EXPECT_EQ(status, 1) << read_file(root + "/output");
  EXPECT_TRUE(read_recording(root + "/rec", rec));
  return root;
}

TEST_P(DisplayMode, TheBrowserShowsOnTheOutputTheWordsName) {
  const Words& w = GetParam();
  Recording rec;
  const std::string root = run_with_words(w, "1500 quit\n", "", rec);
  ASSERT_FALSE(rec.pictures.empty());
  for (const RecordedPicture& p : rec.pictures) {
    Image im;
    ASSERT_TRUE(read_ppm(rec.dir + "/" + p.file, im)) << p.file;
    EXPECT_EQ(im.width, w.width) << p.file;
    EXPECT_EQ(im.height, w.height) << p.file;
  }
  // The display controller's size registers, 16-bit, at 0x2816 and 0x2818
  // of the register window.
  const std::string regs = read_file(root + "/.host/registers");
  ASSERT_GE(regs.size(), 0x281Au);
  auto reg = [&](size_t at) { return int(uint8_t(regs[at])) | int(uint8_t(regs[at + 1])) << 8; };
  EXPECT_EQ(reg(0x2816), w.x_max);
  EXPECT_EQ(reg(0x2818), w.y_max);
}

// Chosen in the browser (open the SD card, play its one movie), a movie
// fills its place in that output's display area and nothing else.
TEST_P(DisplayMode, AMovieLandsScaledAndCentredInThatOutputsArea) {
  const Words& w = GetParam();
  Recording rec;
  run_with_words(w, "1000 key u\n1800 key u\n4500 quit\n", test_media("green_400x224_4s.avi"), rec);
  // The picture showing the most of the movie's flat green.
  int best = -1, best_count = 0, x0 = 0, y0 = 0, x1 = -1, y1 = -1;
  for (const RecordedPicture& p : rec.pictures) {
    Image im;
    ASSERT_TRUE(read_ppm(rec.dir + "/" + p.file, im)) << p.file;
    ASSERT_EQ(im.width, w.width) << p.file;
    ASSERT_EQ(im.height, w.height) << p.file;
    int count = 0, left = im.width, top = im.height, right = -1, bottom = -1;
    for (int y = 0; y < im.height; ++y)
      for (int x = 0; x < im.width; ++x) {
        const uint8_t* px = im.at(x, y);
        if (px[1] > 150 && px[0] < 80 && px[2] < 80) {
          ++count;
          left = std::min(left, x), right = std::max(right, x);
          top = std::min(top, y), bottom = std::max(bottom, y);
        }
      }
    if (count > best_count) best = int(&p - rec.pictures.data()), best_count = count, x0 = left, y0 = top, x1 = right, y1 = bottom;
  }
  ASSERT_GE(best, 0) << "the movie was never shown";
  EXPECT_EQ(x0, w.left);
  EXPECT_EQ(y0, w.top);
  EXPECT_EQ(x1 - x0 + 1, w.movie_width);
  EXPECT_EQ(y1 - y0 + 1, w.movie_height);
  EXPECT_EQ(best_count, w.movie_width * w.movie_height) << "the place is not filled whole";
}

INSTANTIATE_TEST_SUITE_P(Words, DisplayMode,
                         testing::Values(Words{"lcd NTSC", 320, 240, 319, 239, 0, 30, 320, 179},
                                         Words{"monitor PAL", 800, 600, 799, 599, 0, 76, 800, 448},
                                         Words{"tv NTSC", 670, 464, 669, 231, 0, 44, 670, 375},
                                         Words{"tv PAL", 670, 560, 669, 279, 0, 92, 670, 375}),
                         [](const auto& info) {
                           std::string n = info.param.words;
                           for (char& c : n)
                             if (c == ' ') c = '_';
                           return n;
                         });

}  // namespace
