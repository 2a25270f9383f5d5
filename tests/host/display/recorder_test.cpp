// The picture recording: lcd.tsv and its PPM files, from the recorder's
// calls and from a whole process driving the display.
#include <stdio.h>
#include <sys/stat.h>

#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/host/recorder_lcd.h"
#include "tests/support/media.h"

namespace {

struct Line {
  uint32_t ms;
  std::string file;
};

std::vector<Line> read_tsv(const std::string& dir) {
  std::vector<Line> lines;
  std::ifstream in(dir + "/lcd.tsv");
  std::string text;
  while (std::getline(in, text)) {
    Line l;
    size_t tab = text.find('\t');
    EXPECT_NE(tab, std::string::npos) << text;
    if (tab == std::string::npos) continue;
    l.ms = uint32_t(std::stoul(text.substr(0, tab)));
    l.file = text.substr(tab + 1);
    lines.push_back(l);
  }
  return lines;
}

// The pixels of a binary PPM, checking its header; empty when malformed.
std::vector<uint8_t> read_ppm(const std::string& path, int width, int height) {
  std::ifstream in(path, std::ios::binary);
  std::string magic;
  int w = 0, h = 0, max = 0;
  in >> magic >> w >> h >> max;
  in.get();  // the one white-space byte before the pixels
  EXPECT_EQ(magic, "P6") << path;
  EXPECT_EQ(w, width) << path;
  EXPECT_EQ(h, height) << path;
  EXPECT_EQ(max, 255) << path;
  std::vector<uint8_t> px(size_t(width) * height * 3);
  in.read(reinterpret_cast<char*>(px.data()), std::streamsize(px.size()));
  if (size_t(in.gcount()) != px.size() || in.peek() != EOF) return {};
  return px;
}

std::vector<uint8_t> solid(int w, int h, uint8_t r, uint8_t g, uint8_t b) {
  std::vector<uint8_t> px(size_t(w) * h * 3);
  for (size_t i = 0; i < px.size(); i += 3) px[i] = r, px[i + 1] = g, px[i + 2] = b;
  return px;
}

TEST(LcdRecorder, WritesOneLineAndOnePictureForEachChange) {
  const std::string dir = test_temp_dir("lcd") + "/record";  // made by the recorder
  ASSERT_EQ(host_lcd_record_open(dir.c_str()), 0);
  const auto red = solid(320, 240, 255, 0, 0), blue = solid(320, 240, 0, 0, 255);
  auto dot = red;
  dot[(239 * 320 + 319) * 3 + 1] = 1;  // one byte differs, in the last pixel
  const auto big = solid(800, 600, 0, 0, 255);
  EXPECT_EQ(host_lcd_record_picture(5, red.data(), 320, 240), 1);
  EXPECT_EQ(host_lcd_record_picture(9, red.data(), 320, 240), 0);
  EXPECT_EQ(host_lcd_record_picture(40, dot.data(), 320, 240), 1);
  EXPECT_EQ(host_lcd_record_picture(80, blue.data(), 320, 240), 1);
  EXPECT_EQ(host_lcd_record_picture(81, big.data(), 800, 600), 1);  // a new display area
  EXPECT_EQ(host_lcd_record_picture(120, red.data(), 320, 240), 1);
  host_lcd_record_close();
  EXPECT_EQ(host_lcd_record_picture(130, blue.data(), 320, 240), -1);
  host_lcd_record_close();

  const auto lines = read_tsv(dir);
  const std::vector<std::pair<uint32_t, const std::vector<uint8_t>*>> want = {
      {5, &red}, {40, &dot}, {80, &blue}, {81, &big}, {120, &red}};
  ASSERT_EQ(lines.size(), want.size());
  for (size_t i = 0; i < want.size(); ++i) {
    SCOPED_TRACE(i);
    char name[32];
    snprintf(name, sizeof name, "lcd-%06zu.ppm", i);
    EXPECT_EQ(lines[i].ms, want[i].first);
    EXPECT_EQ(lines[i].file, name);
    const int w = want[i].second == &big ? 800 : 320, h = want[i].second == &big ? 600 : 240;
    EXPECT_TRUE(read_ppm(dir + "/" + lines[i].file, w, h) == *want[i].second);
  }

  // A second recording into the same folder starts lcd.tsv anew.
  ASSERT_EQ(host_lcd_record_open(dir.c_str()), 0);
  EXPECT_EQ(host_lcd_record_picture(7, blue.data(), 320, 240), 1);
  host_lcd_record_close();
  const auto again = read_tsv(dir);
  ASSERT_EQ(again.size(), 1u);
  EXPECT_EQ(again[0].ms, 7u);
  EXPECT_EQ(again[0].file, "lcd-000000.ppm");
}

TEST(LcdRecorder, RefusesAFolderItCannotMake) {
  const std::string dir = test_temp_dir("lcd-bad");
  ASSERT_EQ(test_run("touch '" + dir + "/file'"), 0);
  EXPECT_EQ(host_lcd_record_open((dir + "/file/record").c_str()), -1);
  const auto px = solid(320, 240, 1, 2, 3);
  EXPECT_EQ(host_lcd_record_picture(1, px.data(), 320, 240), -1);
}

// A whole process: its pictures, in order, at the times they became
// visible, with the last one recorded although the process exited at once.
TEST(LcdRecorder, RecordsAProcessFromStartToExit) {
  const std::string dir = test_temp_dir("lcd-probe");
  const std::string out = test_capture("KESK_RECORD='" + dir + "' KESK_DISPLAY=lcd " HOST_DISPLAY_PROBE);
  std::map<std::string, std::pair<uint32_t, uint32_t>> steps;  // name -> before, after
  std::istringstream in(out);
  std::string name, before, after;
  while (std::getline(in, name, '\t') && std::getline(in, before, '\t') && std::getline(in, after))
    steps[name] = {uint32_t(std::stoul(before)), uint32_t(std::stoul(after))};
  ASSERT_EQ(steps.size(), 8u) << out;

  const auto lines = read_tsv(dir);
  // Black (the SDL screen before the player drew); the browser drawn on
  // it; the overlay and a video picture change nothing visible while fb0
  // is on; then video under the keyed overlay; a new video picture; a line
  // drawn into the overlay; back to fb0, which still shows the browser.
  ASSERT_EQ(lines.size(), 6u);
  std::vector<std::vector<uint8_t>> pics;
  for (const Line& l : lines) {
    pics.push_back(read_ppm(dir + "/" + l.file, 320, 240));
    ASSERT_FALSE(pics.back().empty()) << l.file;
  }
  auto px = [&](int pic, int x, int y) {
    const uint8_t* p = &pics[pic][(size_t(y) * 320 + x) * 3];
    return std::array<int, 3>{p[0], p[1], p[2]};
  };
  using C = std::array<int, 3>;
  const C black{0, 0, 0}, navy{0, 0, 132}, red{255, 0, 0}, blue{0, 0, 255}, green{0, 255, 0},
      white{255, 255, 255};
  EXPECT_EQ(px(0, 160, 120), black);
  EXPECT_EQ(px(1, 160, 120), navy);  // 128 through RGB565: 16 -> 132
  EXPECT_EQ(px(1, 319, 239), navy);
  EXPECT_EQ(px(2, 160, 120), red);
  EXPECT_EQ(px(2, 10, 10), blue);
  EXPECT_EQ(px(3, 160, 120), red);
  EXPECT_EQ(px(3, 10, 10), green);
  EXPECT_EQ(px(3, 10, 200), green);
  EXPECT_EQ(px(4, 10, 200), white);
  EXPECT_EQ(px(4, 10, 10), green);
  EXPECT_EQ(px(5, 10, 10), navy);
  EXPECT_EQ(px(5, 160, 120), navy);

  // Switches and video pictures carry the time they were made; what is
  // drawn into memory shows from when it was found, before the next step.
  EXPECT_GE(lines[0].ms, steps["open"].first);
  EXPECT_LT(lines[0].ms, steps["browser"].first);
  EXPECT_GE(lines[1].ms, steps["browser"].first);
  EXPECT_LT(lines[1].ms, steps["overlay"].first);
  EXPECT_GE(lines[2].ms, steps["to fb1"].first);
  EXPECT_LE(lines[2].ms, steps["to fb1"].second);
  EXPECT_GE(lines[3].ms, steps["video"].first);
  EXPECT_LE(lines[3].ms, steps["video"].second);
  EXPECT_GE(lines[4].ms, steps["draw"].first);
  EXPECT_LT(lines[4].ms, steps["to fb0"].first);
  EXPECT_GE(lines[5].ms, steps["to fb0"].first);
  EXPECT_LE(lines[5].ms, steps["to fb0"].second);
}

}  // namespace
