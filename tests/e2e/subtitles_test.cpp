// Subtitle files beside a movie, played by the real quellix: every recorded
// picture shows the subtitle of the frame it shows (within one frame), as
// the drawing puts it on the overlay, Korean text with the embedded font.
#include <gtest/gtest.h>

#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "gfx/scr_fb.h"
#include "subtitles/subdisp.h"
#include "subtitles/subreader.h"
#include "tests/e2e/player.h"
#include "tests/subtitles/sub_test_support.h"
#include "tests/support/media.h"

namespace {

// One subtitle as the test expects it, times in the file's unit.
struct Shown {
  uint32_t start, end;
  std::vector<std::string> lines;
};

struct Case {
  const char* what;
  const char* movie;  // a subs_code_ medium
  double fps;
  int x0, y0, w, h;  // where the movie lies on the LCD
  const char* place;  // "beside" the movie, in the configuration's "sub/", or "default.sub" there
  const char* extension;
  std::string file;
  bool frames;  // times in frames, else centiseconds
  std::vector<Shown> subtitles;
};

#define ANNYEONG_HASEYO "\xBE\xC8\xB3\xE7\xC7\xCF\xBC\xBC\xBF\xE4"
#define JAMAG_IBNIDA "\xC0\xDA\xB8\xB7\xC0\xD4\xB4\xCF\xB4\xD9"
#define HANGUGEO_JAMAG "\xC7\xD1\xB1\xB9\xBE\xEE \xC0\xDA\xB8\xB7 \xC5\xD7\xBD\xBA\xC6\xAE"

const Case cases[] = {
    {"SubRip-style file, XVID with MP3 at 25 fps",
     "subs_code_320x240_25_mp3.avi", 25, 0, 0, 320, 240, "beside", "srt",
     "1\r\n00:00:01,000 --> 00:00:02,480\r\nFirst subtitle\r\n\r\n"
     "2\r\n00:00:03,000 --> 00:00:04,200\r\n<i>Two lines</i>\r\nof text here\r\n\r\n"
     "3\r\n00:00:05,520 --> 00:00:07,000\r\nThe third one, a little longer than the others\r\n\r\n"
     "4\r\n00:00:07,800 --> 00:00:09,000\r\nFour: 0123456789",
     false,
     {{100, 248, {"First subtitle"}},
      {300, 420, {"Two lines", "of text here"}},
      {552, 700, {"The third one, a little longer than the others"}},
      {780, 900, {"Four: 0123456789"}}}},
    {"EUC-KR SAMI file, DX50 with B-frames and PCM at 24 fps, letterboxed",
     "subs_code_640x272_24_pcm.avi", 24, 0, 52, 320, 136, "beside", "smi",
     "<SAMI>\n<HEAD>\n<TITLE>x</TITLE>\n<STYLE TYPE=\"text/css\">\n<!--\nP { margin-left:8pt; }\n"
     ".KRCC { Name:Korean; lang:ko-KR; SAMIType:CC; }\n-->\n</STYLE>\n</HEAD>\n<BODY>\n"
     "<SYNC Start=1200><P Class=KRCC>" ANNYEONG_HASEYO "<br>" JAMAG_IBNIDA "\n"
     "<SYNC Start=3000><P Class=KRCC>&nbsp;\n"
     "<SYNC Start=4500><P Class=KRCC>" HANGUGEO_JAMAG "\n"
     "<SYNC Start=6500><P Class=KRCC>&nbsp;\n</BODY>\n</SAMI>\n",
     false,
     {{120, 299, {ANNYEONG_HASEYO, JAMAG_IBNIDA}}, {450, 649, {HANGUGEO_JAMAG}}}},
    {"MicroDVD file in frames, a movie without sound at 30 fps",
     "subs_code_320x240_30_none.avi", 30, 0, 0, 320, 240, "beside", "sub",
     "{45}{100}Frames 45 to 100\n{150}{}Open end|two lines\n{260}{290}Last\n",
     true,
     {{45, 100, {"Frames 45 to 100"}}, {150, 259, {"Open end", "two lines"}}, {260, 290, {"Last"}}}},
    {"SSA file with overlapping events in the configuration's sub/ folder",
     "subs_code_320x240_25_mp3.avi", 25, 0, 0, 320, 240, "sub/", "ssa",
     "[Script Info]\nScriptType: v4.00+\n\n[V4+ Styles]\nFormat: Name, Fontname, Fontsize\nStyle: Default,Arial,20\n\n"
     "[Events]\nFormat: Layer, Start, End, Style, Name, MarginL, MarginR, MarginV, Effect, Text\n"
     "Dialogue: 0,0:00:01.00,0:00:04.00,Default,,0,0,0,,{\\an2}Long one\n"
     "Dialogue: 0,0:00:02.00,0:00:03.00,Default,,0,0,0,,Short\\Nsecond line\n"
     "Dialogue: 0,0:00:06.00,0:00:07.00,Default,,0,0,0,,Alone\n",
     false,
     // Stacked while both show; the long one keeps its line throughout.
     {{100, 199, {"Long one", " ", " "}},
      {200, 300, {"Long one", "Short", "second line"}},
      {301, 400, {"Long one", " ", " "}},
      {600, 700, {"Alone"}}}},
    {"default.sub of the configuration when no file is found (MPL2)",
     "subs_code_320x240_25_mp3.avi", 25, 0, 0, 320, 240, "default.sub", "txt",
     "[15][30]Default file|two lines\n[50][65]Second\n",
     false,
     {{150, 300, {"Default file", "two lines"}}, {500, 650, {"Second"}}}},
};

// The frame number in the stripes of the movie's upper half, or -1.
int code_of(const Image& im, const Case& c) {
  int code = 0;
  for (int i = 0; i < 10; ++i) {
    const int x = c.x0 + (2 * i + 1) * c.w / 20;
    const double luma = mean_luma(im, x - 3, c.y0 + c.h / 8, x + 3, c.y0 + c.h * 3 / 8);
    if (luma > 180) code |= 1 << i;
    else if (luma > 60) return -1;
  }
  return code;
}

// The white pixels of the subtitle area, rows 180 to 239.
typedef std::vector<bool> Mask;

Mask white_of(const Image& im) {
  Mask m(320 * 60);
  for (int y = 180; y < 240; ++y)
    for (int x = 0; x < 320; ++x) {
      const uint8_t* p = im.at(x, y);
      m[size_t((y - 180) * 320 + x)] = p[0] >= 240 && p[1] >= 240 && p[2] >= 240;
    }
  return m;
}

// The subtitle's white pixels as sub_disp draws it on an overlay.
Mask drawn(const Shown& s) {
  std::vector<uint16_t> pixels(320 * 240, 0);
  OverlayDevice dev;
  memory_overlay(&dev, pixels.data());
  Subtitle entry{};
  for (const std::string& l : s.lines) entry.text[entry.lines++] = const_cast<char*>(l.c_str());
  psd = &dev;
  vo_sub = &entry;
  sub_disp();
  vo_sub = nullptr;
  psd = nullptr;
  Mask m(320 * 60);
  for (size_t i = 0; i < m.size(); ++i) m[i] = pixels[180 * 320 + i] == 0xFFFF;
  return m;
}

bool subset(const Mask& a, const Mask& b) {
  for (size_t i = 0; i < a.size(); ++i)
    if (a[i] && !b[i]) return false;
  return true;
}

// The subtitle due at frame f (its index), or -1.
int due(const Case& c, int f) {
  if (f <= 0) return -1;
  const double t = f / c.fps;
  const uint32_t key = uint32_t(c.frames ? t * c.fps + 1e-9 : t * 100 + 1e-9);
  for (size_t i = 0; i < c.subtitles.size(); ++i)
    if (c.subtitles[i].start <= key && key <= c.subtitles[i].end) return int(i);
  return -1;
}

void PrintTo(const Case& c, std::ostream* os) { *os << c.what; }

class SubtitlesEndToEnd : public ::testing::TestWithParam<Case> {};

TEST_P(SubtitlesEndToEnd, EachSubtitleIsShownFromItsStartToItsEnd) {
  const Case& c = GetParam();
  const std::string movie = test_media(c.movie);
  ASSERT_FALSE(movie.empty());
  // The subtitle file, named like the movie, beside it or in the
  // configuration folder of a HOME of the test's own.
  std::string base = movie.substr(movie.rfind('/') + 1);
  base = base.substr(0, base.rfind('.'));
  const std::string home = test_temp_dir("e2e-subhome");
  const std::string place = c.place;
  std::string sub;
  std::vector<std::string> beside;
  if (place == "beside") {
    sub = test_temp_dir("e2e-subfile") + "/" + base + "." + c.extension;
    beside.push_back(sub);
  } else {
    test_run("mkdir -p '" + home + "/.quellix/sub'");
    sub = home + "/.quellix/" + (place == "sub/" ? "sub/" + base + "." + c.extension : place);
  }
  std::ofstream(sub, std::ios::binary) << c.file;

  PlayRun run = play_movie(std::string("subs-") + c.extension, movie, "", "HOME='" + home + "'", 60, beside);
  ASSERT_EQ(run.status, 1) << run.output;
  EXPECT_NE(run.output.find("SUB: added subtitle file (1): "), std::string::npos) << run.output;

  std::vector<Mask> masks;
  for (const Shown& s : c.subtitles) masks.push_back(drawn(s));
  for (size_t i = 0; i < masks.size(); ++i) {
    size_t n = 0;
    for (bool b : masks[i]) n += b;
    ASSERT_GT(n, 50u) << "subtitle " << i << " draws no text";
  }

  std::map<int, int> pictures_of;  // subtitle -> pictures that show it
  int frames_seen = 0, partial = 0, last_frame = -1;
  for (const RecordedPicture& p : run.rec.pictures) {
    Image im;
    ASSERT_TRUE(read_ppm(run.rec.dir + "/" + p.file, im));
    // The black screens before and after the movie read as frame 0, which
    // the decoder never shows.
    const int f = code_of(im, c);
    if (f <= 0) continue;
    ++frames_seen;
    last_frame = std::max(last_frame, f);
    const Mask m = white_of(im);
    const bool blank = std::find(m.begin(), m.end(), true) == m.end();
    bool known = blank;
    for (size_t i = 0; i < masks.size(); ++i)
      if (m == masks[i]) known = true, ++pictures_of[int(i)];
    if (!known) {
      // Caught while the main thread draws or clears the area.
      bool part = false;
      for (const Mask& k : masks) part = part || subset(m, k);
      ASSERT_TRUE(part) << "frame " << f << " (" << p.file << ") shows something that is no subtitle";
      ++partial;
      continue;
    }
    // What one of the subtitles due one frame before, at or after shows.
    bool right = false;
    for (int g : {f - 1, f, f + 1}) {
      const int i = due(c, g);
      right = right || (i < 0 ? blank : m == masks[size_t(i)]);
    }
    EXPECT_TRUE(right) << "frame " << f << " (" << p.file << ", " << p.ms << " ms) shows "
                       << (blank ? "nothing" : "another subtitle") << ", due " << due(c, f);
  }
  EXPECT_GT(frames_seen, int(8 * c.fps)) << "pictures of the movie recorded";
  EXPECT_GE(last_frame, int(9.5 * c.fps));
  EXPECT_LE(partial, 3);
  // Every picture above was judged; each subtitle was also seen in most
  // of its frames (on a busy machine a late stretch of pictures catches up
  // faster than the recorder looks).
  for (size_t i = 0; i < c.subtitles.size(); ++i) {
    const Shown& s = c.subtitles[i];
    const double frames_long = c.frames ? s.end - s.start : (s.end - s.start) / 100.0 * c.fps;
    EXPECT_GE(pictures_of[int(i)], int(frames_long / 2)) << "subtitle " << i << " shown in too few pictures";
  }
}

INSTANTIATE_TEST_SUITE_P(Subtitles, SubtitlesEndToEnd, ::testing::ValuesIn(cases),
                         [](const ::testing::TestParamInfo<Case>& info) {
                           return std::string(info.param.extension) + (info.param.place[0] == 'd' ? "_default" : "");
                         });

}  // namespace
