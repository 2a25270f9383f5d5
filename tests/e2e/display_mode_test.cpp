// Started with its display-mode words and without KESK_DISPLAY, the player
// shows on the output the words name: the recorded pictures have that
// output's size, and the display controller's registers, which _clokka
// reads, say so.
#include <gtest/gtest.h>

#include <fstream>

#include "tests/e2e/player.h"
#include "tests/support/media.h"

namespace {

struct Words {
  const char* words;
  int width, height;
  int x_max, y_max;  // the registers' last column and line (per field on TV)
};

void PrintTo(const Words& w, std::ostream* os) { *os << '"' << w.words << '"'; }

class DisplayMode : public testing::TestWithParam<Words> {};

TEST_P(DisplayMode, TheBrowserShowsOnTheOutputTheWordsName) {
  const Words& w = GetParam();
  const std::string root = test_temp_dir("display-mode");
  test_run("mkdir -p '" + root + "/usr/kesk' '" + root + "/mnt/sd' '" + root + "/rec'");
  std::ofstream(root + "/input") << "1500 quit\n";
  const int status = test_run("cd '" + std::string(KESK_SOURCE_DIR) + "' && env -u KESK_DISPLAY KESK_ROOT='" + root +
                              "' KESK_RECORD='" + root + "/rec' KESK_INPUT='" + root + "/input' timeout -s KILL 30 '" +
                              KESK_BUILD_DIR + "/quellix' " + w.words + " >'" + root + "/output' 2>&1");
  ASSERT_EQ(status, 1) << read_file(root + "/output");
  Recording rec;
  ASSERT_TRUE(read_recording(root + "/rec", rec));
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

INSTANTIATE_TEST_SUITE_P(Words, DisplayMode,
                         testing::Values(Words{"lcd NTSC", 320, 240, 319, 239}, Words{"monitor PAL", 800, 600, 799, 599},
                                         Words{"tv NTSC", 670, 464, 669, 231}, Words{"tv PAL", 670, 560, 669, 279}),
                         [](const auto& info) {
                           std::string n = info.param.words;
                           for (char& c : n)
                             if (c == ' ') c = '_';
                           return n;
                         });

}  // namespace
