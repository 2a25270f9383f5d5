// Subtitle files of today, played by the real quellix: UTF-8 and UTF-16
// text in Korean, accented Latin and Chinese, legacy Windows-1252 and
// Shift-JIS files, broken bytes, a MicroDVD file with its own frame rate,
// a bilingual SAMI file and lines too long for the screen. Every recorded
// picture must show exactly the text due at its frame, drawn as this test
// expects it from the fonts themselves: ASCII from the embedded ASCII font,
// Hangul and the other signs of KS X 1001 from the embedded Korean font,
// everything else from the glyphs the glyph library gives for the code
// point; long lines broken at spaces into centred rows of at most 320
// pixels, the block raised so that its last line stays on its row.
#include <gtest/gtest.h>

#include <iconv.h>
#include <string.h>

#include <algorithm>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "gfx/gfxfont.h"
#include "platform/glyphset.h"
#include "tests/e2e/player.h"
#include "tests/support/media.h"

namespace {

// The code points of UTF-8 text (well-formed: the test writes it).
std::vector<uint32_t> code_points(const std::string& s) {
  std::vector<uint32_t> out;
  for (size_t i = 0; i < s.size();) {
    const uint8_t b = uint8_t(s[i]);
    const int n = b < 0x80 ? 1 : b < 0xE0 ? 2 : b < 0xF0 ? 3 : 4;
    uint32_t cp = n == 1 ? b : b & (0x7F >> n);
    for (int k = 1; k < n; ++k) cp = cp << 6 | (uint8_t(s[i + size_t(k)]) & 0x3F);
    out.push_back(cp);
    i += size_t(n);
  }
  return out;
}

std::string convert(const std::string& text, const char* from, const char* to) {
  iconv_t cd = iconv_open(to, from);
  EXPECT_NE(cd, iconv_t(-1));
  std::string out(text.size() * 4 + 16, '\0');
  char* in = const_cast<char*>(text.data());
  char* o = out.data();
  size_t in_left = text.size(), o_left = out.size();
  const size_t r = iconv(cd, &in, &in_left, &o, &o_left);
  iconv_close(cd);
  out.resize(out.size() - o_left);
  return r == size_t(-1) ? std::string() : out;
}

// A glyph as the player is to draw it: its rows (bit 15 leftmost) and
// width; it advances width + 2 and sits one pixel in from its box.
struct Glyph {
  uint16_t rows[12] = {};
  int width = 0;
};

// The embedded Korean font's glyph of a KS X 1001 sign (not the letters of
// the alphabetic scripts, which the glyph library draws), or none.
bool korean_glyph(uint32_t cp, Glyph* g) {
  if (cp < 0x530) return false;
  const std::string euc = convert(std::string(reinterpret_cast<const char*>(&cp), 4), "UTF-32LE", "EUC-KR");
  if (euc.size() != 2) return false;
  const int lead = uint8_t(euc[0]), trail = uint8_t(euc[1]);
  if (lead > 0xC8) return false;
  const int index = 94 * (lead - 0xA1 - (lead >= 0xB0 ? 3 : 0)) + trail - 0xA1;
  memcpy(g->rows, gulim_96_10_han_font + index * 12, sizeof g->rows);
  g->width = 13;
  return true;
}

Glyph glyph_of(uint32_t cp) {
  Glyph g;
  if (cp >= 0x20 && cp < 0x7F) {
    memcpy(g.rows, gulim_96_10_eng_font + (cp - 32) * 12, sizeof g.rows);
    g.width = gulim_96_10_eng_width[cp - 32];
    return g;
  }
  if (korean_glyph(cp, &g)) return g;
  int height = 0;
  GetFont(uint16_t(cp), g.rows, &height, &g.width);
  if (g.width <= 0) GetFont(0xFFFD, g.rows, &height, &g.width);
  return g;
}

int advance(uint32_t cp) { return glyph_of(cp).width + 2; }

int width_of(const std::vector<uint32_t>& cps) {
  int w = 0;
  for (uint32_t cp : cps) w += advance(cp);
  return w;
}

// A line broken into rows at most 320 wide: whole words while they fit, a
// word wider than a row between its characters.
std::vector<std::vector<uint32_t>> rows_of(const std::vector<uint32_t>& line) {
  std::vector<std::vector<uint32_t>> rows;
  std::vector<uint32_t> row;
  size_t i = 0;
  while (i < line.size()) {
    size_t j = i;
    while (j < line.size() && line[j] != ' ') ++j;
    std::vector<uint32_t> word(line.begin() + long(i), line.begin() + long(j));
    std::vector<uint32_t> with = row;
    if (!with.empty()) with.push_back(' ');
    with.insert(with.end(), word.begin(), word.end());
    if (width_of(with) <= 320) {
      row = with;
    } else {
      if (!row.empty()) rows.push_back(row);
      row.clear();
      for (uint32_t cp : word) {
        if (width_of(row) + advance(cp) > 320) rows.push_back(row), row.clear();
        row.push_back(cp);
      }
    }
    i = j;
    while (i < line.size() && line[i] == ' ') ++i;
  }
  if (!row.empty()) rows.push_back(row);
  return rows;
}

// The white pixels of the subtitle area (rows 64 to 239; the frame code
// stands above).
const int kTop = 64;
typedef std::vector<bool> Mask;

Mask white_of(const Image& im) {
  Mask m(size_t(320 * (240 - kTop)));
  for (int y = kTop; y < 240; ++y)
    for (int x = 0; x < 320; ++x) {
      const uint8_t* p = im.at(x, y);
      m[size_t((y - kTop) * 320 + x)] = p[0] >= 240 && p[1] >= 240 && p[2] >= 240;
    }
  return m;
}

// One subtitle as the test expects it: UTF-8 lines; `bytes_centred` for
// a file of ASCII, whose lines are centred by 7 pixels a byte where they
// fit so, as they always were; broken lines by their pixels.
struct Shown {
  uint32_t start, end;  // centiseconds
  std::vector<std::string> lines;
  bool bytes_centred = false;
};

Mask expected(const Shown& s) {
  Mask m(size_t(320 * (240 - kTop)));
  int y = 0;
  bool first = true;
  for (int i = int(s.lines.size()) - 1; i >= 0; --i) {
    const std::vector<std::vector<uint32_t>> rows = rows_of(code_points(s.lines[size_t(i)]));
    y = first ? 180 + 20 * i : std::min(180 + 20 * i, y - 20);
    first = false;
    for (size_t r = rows.size(); r-- > 0; y -= 20) {
      if (y < 67) continue;
      // A line of ASCII that is not broken stands where its bytes centre
      // it, when it fits there.
      const int bytes = int(rows[r].size()), w = width_of(rows[r]);
      int x = (320 - w) / 2;
      if (s.bytes_centred && rows.size() == 1 && 7 * bytes <= 320 && (320 - 7 * bytes) / 2 + w <= 320)
        x = (320 - 7 * bytes) / 2;
      for (uint32_t cp : rows[r]) {
        const Glyph g = glyph_of(cp);
        for (int row = 0; row < 12; ++row)
          for (int col = 0; col < g.width && col < 16; ++col)
            if (g.rows[row] >> (15 - col) & 1) {
              const int px = x + 1 + col, py = y + 1 + row;
              if (px >= 0 && px < 320 && py >= kTop && py < 240) m[size_t((py - kTop) * 320 + px)] = true;
            }
        x += g.width + 2;
      }
    }
    y += 20;
  }
  return m;
}

// The frame number in the stripes of the top quarter, or -1.
int code_of(const Image& im) {
  int code = 0;
  for (int i = 0; i < 10; ++i) {
    const int x = (2 * i + 1) * 16;
    const double luma = mean_luma(im, x - 3, 15, x + 3, 45);
    if (luma > 180) code |= 1 << i;
    else if (luma > 60) return -1;
  }
  return code;
}

struct Case {
  const char* name;
  const char* extension;
  std::string file;
  std::string settings;  // more of common.ini
  std::vector<Shown> subtitles;
};

std::string srt(const std::vector<Shown>& subs) {
  std::string out;
  char times[64];
  for (size_t i = 0; i < subs.size(); ++i) {
    const Shown& s = subs[i];
    snprintf(times, sizeof times, "00:00:%02u,%03u --> 00:00:%02u,%03u", s.start / 100, s.start % 100 * 10,
             s.end / 100, s.end % 100 * 10);
    out += std::to_string(i + 1) + "\r\n" + times + "\r\n";
    for (const std::string& l : s.lines) out += l + "\r\n";
    out += "\r\n";
  }
  return out;
}

// Each entry ends one centisecond before the next could begin: the file's
// end times are the ones shown.
const std::vector<Shown> kScripts = {
    {100, 240, {"안녕하세요, 자막입니다.", "“따옴표”와 말줄임표…"}},
    {300, 440, {"Größe Übermaß Straße", "Ça va? «Sí», señor. Crème brûlée"}},
    {500, 640, {"你好，世界！这是中文字幕测试。"}},
    {700, 840, {"Ελληνικά, Русский; 日本語のテスト"}},
};

std::vector<Case> cases() {
  std::vector<Case> c;
  const std::string scripts = srt(kScripts);
  c.push_back({"utf8_mark", "srt", "\xEF\xBB\xBF" + scripts, "", kScripts});
  c.push_back({"utf8", "srt", scripts, "", kScripts});
  c.push_back({"utf16le", "srt", "\xFF\xFE" + convert(scripts, "UTF-8", "UTF-16LE"), "", kScripts});
  c.push_back({"utf16be", "srt", "\xFE\xFF" + convert(scripts, "UTF-8", "UTF-16BE"), "", kScripts});

  // Broken bytes among good UTF-8 show the replacement mark.
  const std::vector<Shown> mixed_text = {{100, 240, {"좋은 UTF-8 자막입니다"}},
                                         {300, 440, {"caf\xE9 cr\xE8me"}},
                                         {500, 640, {"다시 좋은 줄, 한글 자막"}}};
  std::vector<Shown> mixed_shown = mixed_text;
  mixed_shown[1].lines = {"caf\xEF\xBF\xBD cr\xEF\xBF\xBDme"};
  c.push_back({"broken_utf8", "srt", srt(mixed_text), "", mixed_shown});

  const std::vector<Shown> western = {{100, 240, {"Größe Übermaß Straße"}},
                                      {300, 440, {"“Quoted” … €5 — voilà"}},
                                      {500, 640, {"Crème brûlée, ça va très bien, señor"}}};
  c.push_back({"windows1252", "srt", convert(srt(western), "UTF-8", "WINDOWS-1252"), "", western});
  const std::vector<Shown> japanese = {{100, 240, {"こんにちは、元気ですか？"}},
                                       {300, 440, {"日本語の字幕テストです。"}},
                                       {500, 640, {"今日はいい天気ですね。"}}};
  c.push_back({"shift_jis", "srt", convert(srt(japanese), "UTF-8", "SHIFT_JIS"), "", japanese});

  // 23.976 frames a second on a 25 fps movie: frame 24 is 1.001 s.
  c.push_back({"microdvd_rate", "sub", "{1}{1}23.976\n{24}{59}Frame 24 to 59\n{96}{143}Frame 96 to 143\n{192}{263}End\n",
               "",
               {{100, 249, {"Frame 24 to 59"}, true}, {400, 600, {"Frame 96 to 143"}, true},
                {801, 1100, {"End"}, true}}});

  const std::string sami =
      "<SAMI>\n<HEAD>\n<STYLE TYPE=\"text/css\">\n<!--\nP { margin-left:8pt; }\n"
      ".KRCC { Name:Korean; lang:ko-KR; SAMIType:CC; }\n.ENCC { Name:English; lang:en-US; SAMIType:CC; }\n-->\n"
      "</STYLE>\n</HEAD>\n<BODY>\n"
      "<SYNC Start=1000><P Class=KRCC>첫째 자막\n<SYNC Start=1000><P Class=ENCC>First subtitle\n"
      "<SYNC Start=2500><P Class=KRCC>&nbsp;\n<SYNC Start=2500><P Class=ENCC>&nbsp;\n"
      "<SYNC Start=3900><P Class=ENCC>Second, English\n"
      "<SYNC Start=4000><P Class=KRCC>둘째 자막\n"
      "<SYNC Start=6000><P Class=KRCC>&nbsp;\n"
      "<SYNC Start=9900><P Class=ENCC>&nbsp;\n</BODY>\n</SAMI>\n";
  c.push_back({"sami_korean", "smi", sami, "", {{100, 249, {"첫째 자막"}}, {400, 599, {"둘째 자막"}}}});
  c.push_back({"sami_english", "smi", sami, "[subtitle]\nlanguage = English\n",
               {{100, 249, {"First subtitle"}}, {390, 989, {"Second, English"}}}});

  const std::string l46 = "The third one, a little longer than the others";
  const std::string l180 =
      "This line of one hundred and eighty characters is far too long for the screen of the console, so it is "
      "broken at its spaces into rows that fit, each of them centred above the last.";
  c.push_back({"long_ascii", "srt", "", "",
               {{100, 240, {l46}, true}, {300, 540, {l180}, true}, {600, 740, {l180.substr(0, 120), "Second line"}, true}}});
  c.back().file = srt(c.back().subtitles);
  const std::vector<Shown> long_utf8 = {
      {100, 290, {"이것은 화면에 한 줄로 다 들어가지 않는 아주 긴 한국어 자막입니다. 공백에서 나뉘어 여러 줄이 됩니다."}},
      {400, 590, {"这是一个没有空格的很长的中文字幕行，它必须在字符之间断开，以便每一行都能放进三百二十像素的宽度里面。"}},
  };
  c.push_back({"long_utf8", "srt", srt(long_utf8), "", long_utf8});
  return c;
}

void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

class SubtitleScripts : public ::testing::TestWithParam<Case> {};

TEST_P(SubtitleScripts, EachPictureShowsTheTextDueAsTheFontsDrawIt) {
  const Case& c = GetParam();
  const std::string movie = test_media("subs_topcode_320x240_25_mp3.avi");
  ASSERT_FALSE(movie.empty());
  ASSERT_FALSE(c.file.empty());
  PlayRun run;
  run.root = test_temp_dir(std::string("e2e-scripts-") + c.name);
  const std::string movies = run.root + "/mnt/sd/movies";
  test_run("mkdir -p '" + movies + "' '" + run.root + "/usr/kesk' '" + run.root + "/home'");
  const std::string path = movies + "/clip.avi";
  test_run("cp '" + movie + "' '" + path + "'");
  std::ofstream(movies + "/clip." + c.extension, std::ios::binary) << c.file;
  std::ofstream(run.root + "/usr/kesk/common.ini") << "[sound]\nvolume = 100\n" << c.settings;
  run_quellix(run, "'" + path + "'", "", "HOME='" + run.root + "/home'", 60);
  ASSERT_EQ(run.status, 1) << output_tail(run.output);
  ASSERT_NE(run.output.find("SUB: added subtitle file (1): "), std::string::npos) << output_tail(run.output);

  std::vector<Mask> masks;
  for (const Shown& s : c.subtitles) {
    masks.push_back(expected(s));
    ASSERT_GT(std::count(masks.back().begin(), masks.back().end(), true), 50) << "subtitle draws no text";
  }
  std::map<int, int> pictures_of;
  int frames_seen = 0, partial = 0;
  for (const RecordedPicture& p : run.rec.pictures) {
    Image im;
    ASSERT_TRUE(read_ppm(run.rec.dir + "/" + p.file, im));
    const int f = code_of(im);
    if (f <= 0) continue;
    ++frames_seen;
    const Mask m = white_of(im);
    const bool blank = std::find(m.begin(), m.end(), true) == m.end();
    int shown = -1;
    for (size_t i = 0; i < masks.size(); ++i)
      if (m == masks[i]) shown = int(i);
    if (shown < 0 && !blank) {
      // Caught while the main thread draws or clears the area.
      bool part = false;
      for (const Mask& k : masks) {
        bool inside = true;
        for (size_t i = 0; i < m.size() && inside; ++i) inside = !m[i] || k[i];
        part = part || inside;
      }
      ASSERT_TRUE(part) << "frame " << f << " (" << p.file << ") shows what no subtitle is";
      ++partial;
      continue;
    }
    if (shown >= 0) ++pictures_of[shown];
    // The subtitle due one frame before, at or after.
    bool right = false;
    for (int g : {f - 1, f, f + 1}) {
      const uint32_t key = uint32_t(g * 4);  // centiseconds at 25 fps
      int due = -1;
      for (size_t i = 0; i < c.subtitles.size(); ++i)
        if (g > 0 && c.subtitles[i].start <= key && key <= c.subtitles[i].end) due = int(i);
      right = right || due == shown;
    }
    EXPECT_TRUE(right) << "frame " << f << " (" << p.file << ", " << p.ms << " ms) shows "
                       << (shown < 0 ? "nothing" : c.subtitles[size_t(shown)].lines[0]);
  }
  EXPECT_GT(frames_seen, 200);
  EXPECT_LE(partial, 3);
  for (size_t i = 0; i < c.subtitles.size(); ++i) {
    const double frames_long = (c.subtitles[i].end - c.subtitles[i].start) / 4.0;
    EXPECT_GE(pictures_of[int(i)], int(frames_long / 2)) << "subtitle " << i << " shown in too few pictures";
  }
}

INSTANTIATE_TEST_SUITE_P(Subtitles, SubtitleScripts, ::testing::ValuesIn(cases()),
                         [](const ::testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

}  // namespace
