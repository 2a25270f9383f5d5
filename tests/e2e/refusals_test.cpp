// Files the player cannot play, each refused by the real quellix with the
// not-supported picture and the reason under it in the user's words,
// drawn with the glyph library's glyphs; the log keeps its own lines.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <fstream>
#include <string>
#include <vector>

#include "platform/glyphset.h"
#include "tests/e2e/player.h"
#include "tests/support/media.h"

namespace {

// Where the reason stands: under the picture (rows 88 to 151), a row of
// 12 pixels a line, 16 apart, centred.
const int kReasonTop = 158, kReasonStep = 16;

// The bright pixels of the rows under the picture.
std::vector<bool> bright_of(const Image& im) {
  std::vector<bool> m(size_t(320 * 2 * kReasonStep));
  for (int y = kReasonTop; y < kReasonTop + 2 * kReasonStep; ++y)
    for (int x = 0; x < 320; ++x) {
      const uint8_t* p = im.at(x, y);
      m[size_t((y - kReasonTop) * 320 + x)] = p[0] + p[1] + p[2] > 300;
    }
  return m;
}

// The reason's lines (ASCII here) as the glyph library's glyphs, centred.
std::vector<bool> expected_reason(const std::vector<std::string>& lines) {
  EXPECT_LE(lines.size(), 2u);
  std::vector<bool> m(size_t(320 * 2 * kReasonStep));
  for (size_t l = 0; l < lines.size(); ++l) {
    int width = 0;
    for (char c : lines[l]) {
      uint16_t rows[12];
      int h, w;
      GetFont(uint16_t(uint8_t(c)), rows, &h, &w);
      width += w > 0 ? w : 0;
    }
    int x = (320 - width) / 2;
    for (char c : lines[l]) {
      uint16_t rows[12] = {};
      int h = 0, w = 0;
      GetFont(uint16_t(uint8_t(c)), rows, &h, &w);
      for (int r = 0; r < h && r < 12; ++r)
        for (int col = 0; col < w; ++col)
          if (rows[r] >> (15 - col) & 1) m[size_t((int(l) * kReasonStep + r) * 320 + x + col)] = true;
      x += w > 0 ? w : 0;
    }
  }
  return m;
}

std::string picture_rows(const std::vector<bool>& m) {
  std::string out;
  for (int y = 0; y < 2 * kReasonStep; ++y) {
    for (int x = 0; x < 320; ++x) out += m[size_t(y * 320 + x)] ? '#' : '.';
    out += '\n';
  }
  return out;
}

struct Refusal {
  const char* what;
  std::string path;       // the file named on the command line
  std::vector<std::string> reason;  // its lines as the screen shows them
  const char* logged;     // a line the log keeps
};

TEST(Refusals, TheNotSupportedScreenSaysWhy) {
  const std::string scratch = test_temp_dir("refusals");
  // A header damaged past its form: RIFF AVI, then nothing that reads.
  std::string damaged = read_file(test_media("xvid_mp3_320x240.avi"));
  ASSERT_GT(damaged.size(), 4096u);
  for (size_t i = 12; i < 2048; ++i) damaged[i] = char(0xEE);
  std::ofstream(scratch + "/damaged.avi", std::ios::binary) << damaged;
  std::ofstream(scratch + "/letter.avi") << "Dear reader,\nthis is no movie.\n";
  mkdir((scratch + "/Folder.avi").c_str(), 0755);

  const Refusal cases[] = {
      {"AC-3 sound", test_media("xvid_ac3_320x240.avi"), {"Sound: AC-3 cannot be decoded"}, "init_best_audio_codec load fail"},
      {"a 720 x 576 picture", test_media("xvid_mp3_720x576.avi"),
       {"Picture: 720 x 576 is larger", "than the decoder's 512 lines"}, "width and height are not supported"},
      {"a FLAC file", test_media("af-flac-1-22050-1.flac"), {"FLAC files are not supported"}, "init_best_audio_codec load fail"},
      {"an unknown video tag", test_media("abcd_mp3_320x240.avi"), {"Picture: ABCD cannot be decoded"},
       "AVI compressor(fourcc) is not supported in current mmsp2 firmware!"},
      {"MPEG-1 in a program stream", test_media("ps_mpeg1_mp2_352x240.mpg"), {"Picture: MPEG-1 cannot be decoded"},
       "AVI compressor(fourcc) is not supported in current mmsp2 firmware!"},
      {"bare H.264", test_media("es_h264_352x288.h264"), {"Picture: H.264 cannot be decoded"}, "No stream found."},
      {"a damaged header", scratch + "/damaged.avi", {"The file is damaged"}, "media play initialize error"},
      {"a letter named .avi", scratch + "/letter.avi", {"Not a movie file"}, "media play initialize error"},
      {"a folder", scratch + "/Folder.avi", {"Not a movie file"}, "media play initialize error"},
  };
  for (const Refusal& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_FALSE(c.path.empty());
    PlayRun run;
    run.root = test_temp_dir("e2e-refusal");
    test_run("mkdir -p '" + run.root + "/usr/kesk'");
    run_quellix(run, "'" + c.path + "'", "2500 quit\n", "", 60);
    EXPECT_EQ(run.status, 1) << output_tail(run.output);
    EXPECT_NE(run.output.find("media play initialize error"), std::string::npos) << output_tail(run.output);
    EXPECT_NE(run.output.find(c.logged), std::string::npos) << output_tail(run.output);
    ASSERT_FALSE(run.rec.pictures.empty());
    Image last;
    ASSERT_TRUE(read_ppm(run.rec.dir + "/" + run.rec.pictures.back().file, last));
    // The picture: its card stands out of the black screen.
    EXPECT_GT(mean_luma(last, 60, 95, 260, 145), 20) << run.rec.pictures.back().file;
    const std::vector<bool> got = bright_of(last), want = expected_reason(c.reason);
    EXPECT_EQ(got, want) << "shown:\n" << picture_rows(got) << "expected:\n" << picture_rows(want);
  }
}

}  // namespace
