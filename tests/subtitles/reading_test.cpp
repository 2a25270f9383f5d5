// Reading whole files: timing clean-up, the overlap merge, the order of
// entries, recoding, and files that are damaged, huge or not subtitles at
// all.
#include <gtest/gtest.h>

#include <stdlib.h>
#include <string.h>

#include <random>
#include <string>
#include <vector>

#include "base/ql_msg.h"
#include "tests/subtitles/sub_test_support.h"

namespace {

// Each test runs with settings reset and at verbose message level, so the "Adjusted"/"Read" counts
// are printed. TearDown resets the settings again and puts the message level back to 0.
class Reading : public ::testing::Test {
 protected:
  void SetUp() override {
    reset_sub_settings();
    ql_msg_set_level(MSGL_V);
  }
  void TearDown() override {
    reset_sub_settings();
    ql_msg_set_level(0);
  }
  // Reads `content` written as `name`; the table of its entries.
  std::vector<Entry> read(const std::string& name, const std::string& content, float fps = 25,
                          SubtitleData** keep = nullptr) {
    // The file is written under `name`, read at `fps` and turned into entries. With `keep`, the
    // caller gets the data to inspect fields such as errors or uses_time, and must free it.
    SubtitleData* data = sub_read_file(write_sub_file(name, content).c_str(), fps);
    std::vector<Entry> out = entries_of(data);
    if (keep) *keep = data;
    else sub_free(data);
    return out;
  }
};

// in and out are the table before and after adjust_subs_time; adjusted is the count it should
// report.
struct AdjustCase {
  const char* what;
  int uses_time;
  int block;
  std::vector<Entry> in, out;
  int adjusted;
};

// Six seconds of slack at 25 fps. A missing end gets start + 600 (100 → 700). An overlap of up to
// 0.2 s is split, so 310 over 300 gives 304/305. A larger overlap ends one before the next start
// (321 → 299). In frames the slack is 150 (100 → 250) and 0.2 s is 5 frames.
TEST_F(Reading, TimingCleanUp) {
  const AdjustCase cases[] = {
      {"a missing end lasts six seconds", 1, 1, {{100, 0, {}}}, {{100, 700, {}}}, 1},
      {"an end before the start", 1, 1, {{500, 100, {}}}, {{500, 1100, {}}}, 1},
      {"0.1 s of overlap split", 1, 1, {{100, 310, {}}, {300, 400, {}}}, {{100, 304, {}}, {305, 400, {}}}, 0},
      {"0.2 s of overlap split", 1, 1, {{100, 320, {}}, {300, 400, {}}}, {{100, 309, {}}, {310, 400, {}}}, 0},
      {"more overlap ends before the next", 1, 1, {{100, 321, {}}, {300, 400, {}}}, {{100, 299, {}}, {300, 400, {}}}, 0},
      {"an end on the next start", 1, 1, {{100, 300, {}}, {300, 400, {}}}, {{100, 299, {}}, {300, 400, {}}}, 0},
      {"cut back, yet too long", 1, 1, {{100, 2000, {}}, {1000, 1100, {}}}, {{100, 700, {}}, {1000, 1100, {}}}, 1},
      {"equal starts", 1, 1, {{100, 200, {}}, {100, 300, {}}}, {{100, 700, {}}, {100, 300, {}}}, 1},
      {"both at zero", 1, 1, {{0, 0, {}}, {0, 50, {}}}, {{0, 600, {}}, {0, 50, {}}}, 1},
      {"no blocks: overlaps stay", 1, 0, {{100, 500, {}}, {300, 0, {}}}, {{100, 500, {}}, {300, 900, {}}}, 1},
      {"frames: six seconds at 25 fps", 0, 1, {{100, 0, {}}, {300, 0, {}}}, {{100, 250, {}}, {300, 450, {}}}, 2},
      {"frames: 0.2 s is 5 frames", 0, 1, {{100, 104, {}}, {102, 200, {}}}, {{100, 102, {}}, {103, 200, {}}}, 0},
  };
  for (const AdjustCase& c : cases) {
    Subtitle* subs = make_subs(c.in);
    testing::internal::CaptureStdout();
    // The last three arguments are the block setting, the entry count and whether the entries are
    // in time.
    adjust_subs_time(subs, 6.0f, 25.0f, c.block, int(c.in.size()), c.uses_time);
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(entries_of(subs, int(c.in.size())), c.out) << c.what;
    // The message is printed only when at least one entry was adjusted. Overlap splits are not
    // counted.
    const std::string message = "SUB: Adjusted " + std::to_string(c.adjusted) + " subtitle(s).\n";
    EXPECT_EQ(out, c.adjusted ? message : "") << c.what;
    free_subs(subs, int(c.in.size()));
  }
}

struct MergeCase {
  const char* what;
  std::vector<Entry> in, out;
};

// n entries with the same times and one line each.
std::vector<Entry> simultaneous(int n) {
  std::vector<Entry> v;
  for (int i = 0; i < n; ++i) v.push_back({100, 200, {"L" + std::to_string(i)}});
  return v;
}

// The single entry that n simultaneous lines should merge into.
std::vector<Entry> one_block_of(int n) {
  Entry e{100, 200, {}};
  for (int i = 0; i < n; ++i) e.lines.push_back("L" + std::to_string(i));
  return {e};
}

// Overlapping entries are cut into pieces at each start and end. Every entry keeps its line slot
// through all its pieces, and an empty slot is filled with " ". For A 100–300 and B 200–400 this
// gives A alone 100–199, both 200–300, and B alone 301–400. At most ten lines may stack; taller
// groups are copied unchanged.
TEST_F(Reading, OverlapMerge) {
  const MergeCase cases[] = {
      {"two overlapping: alone, stacked, alone",
       {{100, 300, {"A"}}, {200, 400, {"B"}}},
       {{100, 199, {"A", " "}}, {200, 300, {"A", "B"}}, {301, 400, {" ", "B"}}}},
      {"one inside another",
       {{100, 500, {"A"}}, {200, 300, {"B"}}},
       {{100, 199, {"A", " "}}, {200, 300, {"A", "B"}}, {301, 500, {"A", " "}}}},
      {"apart: unchanged", {{100, 200, {"A"}}, {300, 400, {"B"}}}, {{100, 200, {"A"}}, {300, 400, {"B"}}}},
      {"a two-line entry keeps its lines together",
       {{100, 300, {"A1", "A2"}}, {200, 400, {"B"}}},
       {{100, 199, {"A1", "A2", " "}}, {200, 300, {"A1", "A2", "B"}}, {301, 400, {" ", " ", "B"}}}},
      {"a freed slot exactly as tall is taken first",
       {{100, 400, {"A"}}, {100, 200, {"B"}}, {100, 400, {"C"}}, {250, 400, {"D"}}},
       {{100, 200, {"A", "B", "C"}}, {201, 249, {"A", " ", "C"}}, {250, 400, {"A", "D", "C"}}}},
      {"else the shortest longer run",
       {{100, 500, {"A"}}, {100, 200, {"B1", "B2"}}, {100, 500, {"C"}}, {100, 150, {"F1", "F2"}}, {250, 500, {"D"}}},
       {{100, 150, {"A", "B1", "B2", "C", "F1", "F2"}},
        {151, 200, {"A", "B1", "B2", "C", " ", " "}},
        {201, 249, {"A", " ", " ", "C", " ", " "}},
        {250, 500, {"A", "D", " ", "C", " ", " "}}}},
      {"ten at once fit", simultaneous(10), one_block_of(10)},
      {"eleven at once are copied unchanged", simultaneous(11), simultaneous(11)},
      {"six and five lines are too tall",
       {{100, 300, {"1", "2", "3", "4", "5", "6"}}, {200, 400, {"a", "b", "c", "d", "e"}}},
       {{100, 300, {"1", "2", "3", "4", "5", "6"}}, {200, 400, {"a", "b", "c", "d", "e"}}}},
      {"an entry without text",
       {{100, 300, {"A"}}, {200, 400, {}}},
       {{100, 199, {"A"}}, {200, 300, {"A"}}, {301, 400, {" "}}}},
  };
  for (const MergeCase& c : cases) {
    int count = int(c.in.size());
    // The count goes in by pointer and comes back as the merged table's length, which is the
    // length freed.
    Subtitle* merged = sub_merge_overlaps(make_subs(c.in), &count);
    EXPECT_EQ(entries_of(merged, count), c.out) << c.what;
    free_subs(merged, count);
  }
}

// Which files are merged and which have their overlaps cut.
TEST_F(Reading, MergedByFormat) {
  // Two events, 1–3 s and 2–4 s, in both formats.
  const std::string ssa =
      "[Events]\nDialogue: 0,0:00:01.00,0:00:03.00,Default,,0,0,0,,A\n"
      "Dialogue: 0,0:00:02.00,0:00:04.00,Default,,0,0,0,,B\n";
  const std::string srt = "1\n00:00:01,000 --> 00:00:03,000\nA\n\n2\n00:00:02,000 --> 00:00:04,000\nB\n";
  const std::vector<Entry> merged = {{100, 199, {"A", " "}}, {200, 300, {"A", "B"}}, {301, 400, {" ", "B"}}};
  const std::vector<Entry> cut = {{100, 199, {"A"}}, {200, 400, {"B"}}};
  struct {
    int overlap;
    const std::string& content;
    const char* name;
    const std::vector<Entry>& expected;
  } cases[] = {
      {1, ssa, "a.ssa", merged}, {0, ssa, "a.ssa", cut}, {1, srt, "a.srt", cut}, {2, srt, "a.srt", merged},
  };
  for (const auto& c : cases) {
    suboverlap_enabled = c.overlap;
    EXPECT_EQ(read(c.name, c.content), c.expected) << c.name << " with overlap setting " << c.overlap;
  }
}

// The sort keeps file order among equal starts: A before B at 1000, C before D at 3000.
TEST_F(Reading, EntriesComeOutSortedEqualStartsInFileOrder) {
  std::vector<std::string> order;
  for (const Entry& e : read("a.sub", "{3000}{3100}C\n{1000}{1100}A\n{3000}{3050}D\n{1000}{1050}B\n{2000}{2100}M\n"))
    order.push_back(e.lines.at(0));
  EXPECT_EQ(order, (std::vector<std::string>{"A", "B", "M", "C", "D"}));
}

// A marker that ends the entry before it, read out of order: the entry it
// lands after gets its end, and the new one takes over that entry's end.
TEST_F(Reading, EndMarkersOutOfOrder) {
  // After sorting, each marker's entry ends one before the next start. The last entry gets six
  // seconds of frames at 25 fps: 300 + 150 = 450.
  EXPECT_EQ(read("a.aqt", "-->> 300\nC\n\n-->> 100\nA\n\n-->> 200\nB\n"),
            (std::vector<Entry>{{100, 199, {"A"}}, {200, 299, {"B"}}, {300, 450, {"C"}}}));
}

// Recoding from a named character set, except for files named as UTF-8
// (only the very end of the name counts).
TEST_F(Reading, RecodingAndUtf8Names) {
  // Static, because sub_cp is a non-const char pointer that must outlive the reads.
  static char latin1[] = "ISO-8859-1";
  sub_cp = latin1;
  const std::string text = "{1}{2}Caf\xE9\n";
  struct {
    const char* name;
    const char* line;
  } cases[] = {
      {"a.utf8.srt", "Caf\xC3\xA9"}, {"a.srt", "Caf\xC3\xA9"}, {"a.utf", "Caf\xE9"},
      {"a.UTF-8", "Caf\xE9"},         {"a.utf8", "Caf\xE9"},
  };
  for (const auto& c : cases) {
    const std::vector<Entry> got = read(c.name, text);
    ASSERT_EQ(got.size(), 1u) << c.name;
    EXPECT_EQ(got[0].lines, std::vector<std::string>{c.line}) << c.name;
    // sub_utf8 is back at 0 after each file, whatever its name.
    EXPECT_EQ(sub_utf8, 0) << "restored after " << c.name;
  }
  // Long lines recode whole: 999 characters of two bytes each.
  const std::vector<Entry> got = read("long.sub", "{1}{2}" + std::string(993, '\xE9') + "\n");
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].lines.at(0).size(), 993u * 2);
  // A line that cannot be recoded abandons the file.
  static char utf8[] = "UTF-8";
  sub_cp = utf8;
  testing::internal::CaptureStderr();
  // 0xFF is no valid UTF-8, so recoding from UTF-8 fails: the whole file yields no entries and the
  // error goes to stderr.
  EXPECT_TRUE(read("bad.sub", "{1}{2}good\n{3}{4}b\xFF" "d\n").empty());
  EXPECT_NE(testing::internal::GetCapturedStderr().find("SUB: error recoding line (1).\n"), std::string::npos);
}

TEST_F(Reading, BrokenPjsLineAbandonsTheFile) {
  // A blank line between PJS entries is skipped. A line that is no PJS entry drops every entry,
  // even those read before it.
  EXPECT_EQ(read("a.pjs", "100,200,\"A\"\n\n300,400,\"B\"\n").size(), 2u);
  EXPECT_TRUE(read("a.pjs", "100,200,\"A\"\nnot a line\n300,400,\"B\"\n").empty());
}

TEST_F(Reading, NothingToRead) {
  // Empty, blank, plain text, an entry with no text, and a header with no text: either detection
  // fails or zero entries are read, and both give null.
  for (const char* content : {"", "\n\n\n", "just some text\nand more\n", "{1}{2}\n", "1\n00:00:01,000 --> 00:00:02,000\n"}) {
    testing::internal::CaptureStderr();
    testing::internal::CaptureStdout();
    SubtitleData* data = sub_read_file(write_sub_file("n.srt", content).c_str(), 25);
    const std::string err = testing::internal::GetCapturedStderr();
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(data, nullptr) << content;
    sub_free(data);
    EXPECT_TRUE(err.find("SUB: Could not determine file format\n") != std::string::npos ||
                out.find("SUB: Read 0 subtitles.\n") != std::string::npos)
        << content << err << out;
  }
  // A null name and a missing file both give null.
  EXPECT_EQ(sub_read_file(nullptr, 25), nullptr);
  EXPECT_EQ(sub_read_file((write_sub_file("x", "") + "-missing").c_str(), 25), nullptr);
}

TEST_F(Reading, LongLines) {
  // A line past 999 characters arrives in pieces; the entry after it is
  // intact.
  const std::string a(2500, 'a');
  // 2500 = 999 + 999 + 502: the line is cut into 999-character pieces, each piece becomes a line,
  // and the second entry is still read whole.
  std::vector<Entry> got = read("a.srt", "1\n00:00:01,000 --> 00:00:02,000\n" + a + "\n\n2\n00:00:03,000 --> 00:00:04,000\nB\n");
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0].lines, (std::vector<std::string>{std::string(999, 'a'), std::string(999, 'a'), std::string(502, 'a')}));
  EXPECT_EQ(got[1], (Entry{300, 400, {"B"}}));
  // A line of exactly 999 characters: its line end is no empty line.
  got = read("b.srt", "1\n00:00:01,000 --> 00:00:02,000\n" + std::string(999, 'x') + "\nsecond\n");
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].lines, (std::vector<std::string>{std::string(999, 'x'), "second"}));
  // One long line of a whole SAMI file.
  std::string sami = "<SAMI><BODY>";
  // A hundred SYNCs on one line. At least 95 come back, and the first ends one before the second
  // SYNC (2000 ms → 200 cs).
  for (int i = 1; i <= 100; ++i) sami += "<SYNC Start=" + std::to_string(i * 1000) + "><P>Line " + std::to_string(i);
  got = read("one-line.smi", sami + "</BODY></SAMI>");
  ASSERT_GE(got.size(), 95u);
  EXPECT_EQ(got.front(), (Entry{100, 199, {"Line 1"}}));
}

TEST_F(Reading, AtMostTenLines) {
  std::string srt = "1\n00:00:01,000 --> 00:00:02,000\n";
  std::string bars;
  // Fifteen text lines for SubRip, and the same fifteen joined with "|" in bars for MicroDVD.
  for (int i = 0; i < 15; ++i) srt += "line " + std::to_string(i) + "\n", bars += (i ? "|" : "") + std::to_string(i);
  std::vector<Entry> got = read("a.srt", srt + "\n2\n00:00:03,000 --> 00:00:04,000\nB\n");
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0].lines.size(), 10u);
  EXPECT_EQ(got[0].lines.back(), "line 9");
  EXPECT_EQ(got[1].lines, std::vector<std::string>{"B"});

  testing::internal::CaptureStderr();
  got = read("a.sub", "{1}{2}" + bars + "\n");
  // MicroDVD also stops at ten lines, and warns on stderr.
  EXPECT_NE(testing::internal::GetCapturedStderr().find("Too many lines in a subtitle\n"), std::string::npos);
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].lines.size(), 10u);
}

// Impossible times skip their entry and are counted; the rest is read.
TEST_F(Reading, MalformedAndNegativeTimes) {
  // Each file has bad entries (counted in errors) followed by a good one that must survive. In the
  // VPlayer case, A is good too, so two entries remain.
  struct {
    const char* name;
    std::string content;
    size_t entries;
    int errors;
  } cases[] = {
      {"a.srt", "1\n00:-1:00,000 --> 00:00:02,000\nX\n\n2\n00:00:03,000 --> 00:00:04,-5\nY\n\n3\n00:00:05,000 --> 00:00:06,000\nOK\n", 1, 2},
      {"a.sub", "{-5}{10}X\n{99999999999}{99999999999}Y\n{20}{30}OK\n", 1, 2},
      {"a.txt", "[-1][5]X\n[9223372036854775807][1]Y\n[10][20]OK\n", 1, 2},
      {"a.jss", "@-1 @5 X\n4000000000:0:0.0 4000000000:0:0.0 Y\n@10 @20 D OK\n", 1, 2},
      {"a.sub", "FORMAT=TIME\n\nnan 1\nX\n\n1 inf\nY\n\n1 1\nOK\n", 1, 2},
      {"a.ssa", "Dialogue: 0,0:-1:01.00,0:00:02.00,,,0,0,0,,X\nDialogue: 0,0:00:05.00,0:00:06.00,,,0,0,0,,OK\n", 1, 1},
      {"a.txt", "00:00:01:A\n00:-2:03:X\n00:00:05:OK\n", 2, 1},
  };
  for (const auto& c : cases) {
    SubtitleData* data = nullptr;
    const std::vector<Entry> got = read(c.name, c.content, 25, &data);
    EXPECT_EQ(got.size(), c.entries) << c.content;
    ASSERT_NE(data, nullptr) << c.content;
    EXPECT_EQ(data->errors, c.errors) << c.content;
    EXPECT_EQ(got.back().lines, std::vector<std::string>{"OK"}) << c.content;
    // No start that is read goes above 0x7FFFFFFF, whatever number the file held.
    for (const Entry& e : got) EXPECT_LE(e.start, 0x7FFFFFFFu) << c.content;
    sub_free(data);
  }
}

// Bytes that are no subtitle file, and subtitle files cut or flipped at
// random: whatever is read, nothing is read past a buffer (the sanitizer
// builds watch) and every entry holds what it claims.
TEST_F(Reading, JunkAndDamagedFiles) {
  // Quiet, because junk input prints many messages.
  ql_msg_set_level(0);
  std::mt19937 rng(1234);
  const std::string samples[] = {
      "{1}{2}a|b\n{3}{}c\n", "[1][2]a\n", "00:00:01.00,00:00:02.00\na[br]b\n",
      "1\n00:00:01,000 --> 00:00:02,000\n<i>a</i>\n\n", "<SAMI><SYNC Start=10><P>a{\\a3}b<br>c</SAMI>",
      "00:00:01:a|b\n", "<Time begin=\"1.5\" end=\"2\"/><clear/>a\n",
      "Dialogue: 0,0:00:01.00,0:00:02.00,S,,0,0,0,,{\\b1}a\\Nb\n", "1,2,\"a\"\n", "FORMAT=TIME\n1 2\na\n\n",
      "-->> 1\na\nb|c\n", "{T 0:0:1:0\na\n}\n", "[0:0:1]\na\n", "#T 10\n@1 @2 JL a\\nb {c} ~d\n",
  };
  // 300 rounds over the 14 samples, each tripled: kind 0 truncates at a random length, kind 1
  // overwrites four random bytes, and kind 2 is up to 2999 random bytes.
  for (int round = 0; round < 300; ++round) {
    std::string bytes = samples[size_t(round) % std::size(samples)];
    bytes = bytes + bytes + bytes;
    const int kind = round % 3;
    if (kind == 0) {
      bytes.resize(rng() % (bytes.size() + 1));
    } else if (kind == 1) {
      // The size is never zero here: every sample is non-empty, and kind 1 does not resize.
      for (int k = 0; k < 4; ++k) bytes[rng() % bytes.size()] = char(rng());
    } else {
      bytes.resize(size_t(rng() % 3000));
      for (char& b : bytes) b = char(rng());
    }
    SubtitleData* data = sub_read_file(write_sub_file("junk", bytes).c_str(), 25);
    // Getting nothing back is allowed; only what was read is checked.
    if (!data) continue;
    for (int i = 0; i < data->count; ++i) {
      const Subtitle& s = data->subtitles[i];
      ASSERT_GE(s.lines, 0);
      ASSERT_LE(s.lines, SUB_MAX_TEXT);
      // Each line count is between 0 and SUB_MAX_TEXT, and each line is under 1000 bytes, matching
      // the 999-character pieces.
      for (int l = 0; l < s.lines; ++l) ASSERT_LT(strlen(s.text[l]), 1000u);
    }
    sub_free(data);
  }
}

// Every format reads a file in any encoding: the text comes out as UTF-8
// and the entries say so; ASCII and EUC-KR files keep their bytes.
TEST_F(Reading, EncodingsOfEveryFormat) {
  const std::string korean = "안녕하세요";
  const std::string euc_kr = "\xBE\xC8\xB3\xE7\xC7\xCF\xBC\xBC\xBF\xE4";
  const struct {
    const char* name;
    std::string content;  // UTF-8, with "@" where the text goes
  } files[] = {
      {"a.srt", "1\n00:00:01,000 --> 00:00:02,000\n@\n\n"},
      {"a.sub", "{25}{50}@\n"},
      {"a.smi", "<SAMI><BODY>\n<SYNC Start=1000><P Class=KRCC>@\n<SYNC Start=2000><P Class=KRCC>&nbsp;\n</BODY></SAMI>\n"},
      {"a.ssa", "[Events]\nDialogue: 0,0:00:01.00,0:00:02.00,S,,0,0,0,,@\n"},
      {"a.txt", "[10][20]@\n"},
  };
  // Builds UTF-16 with a byte-order mark (FE FF big-endian, FF FE little-endian). A lead byte of
  // 0xE0 or above takes three bytes: E0 A0 80 gives (0 << 12) | (0x20 << 6) | 0 = 0x0800. Any
  // other byte is one unit, so 'A' becomes 41 00 little-endian.
  auto utf16 = [](const std::string& utf8, bool big) {
    std::string out = big ? "\xFE\xFF" : "\xFF\xFE";
    // Hangul and ASCII only: one unit each.
    for (size_t i = 0; i < utf8.size();) {
      uint32_t cp = uint8_t(utf8[i]);
      if (cp >= 0xE0) {
        cp = (cp & 0x0F) << 12 | (uint8_t(utf8[i + 1]) & 0x3F) << 6 | (uint8_t(utf8[i + 2]) & 0x3F);
        i += 3;
      } else {
        ++i;
      }
      out += big ? char(cp >> 8) : char(cp & 0xFF);
      out += big ? char(cp & 0xFF) : char(cp >> 8);
    }
    return out;
  };
  for (const auto& f : files) {
    std::string body = f.content;
    // Each template gets the UTF-8 text, or the legacy bytes, in place of its "@".
    body.replace(body.find('@'), 1, korean);
    std::string legacy = f.content;
    legacy.replace(legacy.find('@'), 1, euc_kr);
    const struct {
      const char* what;
      std::string bytes;
      std::string line;
      int utf8;
    } kinds[] = {
        {"UTF-8 with a mark", "\xEF\xBB\xBF" + body, korean, 1},
        {"UTF-8", body, korean, 1},
        {"UTF-16LE", utf16(body, false), korean, 1},
        {"UTF-16BE", utf16(body, true), korean, 1},
        {"EUC-KR", legacy, euc_kr, 0},
    };
    for (const auto& k : kinds) {
      SubtitleData* data = nullptr;
      const std::vector<Entry> got = read(f.name, k.bytes, 25, &data);
      ASSERT_EQ(got.size(), 1u) << f.name << " " << k.what;
      EXPECT_EQ(got[0].lines, std::vector<std::string>{k.line}) << f.name << " " << k.what;
      // Every Unicode input must come back as UTF-8 with the entry's flag set to 1. The legacy
      // input must come back byte for byte with the flag at 0.
      EXPECT_EQ(data->subtitles[0].utf8, k.utf8) << f.name << " " << k.what;
      sub_free(data);
    }
  }
}

// A first MicroDVD entry {1}{1}RATE gives the rate of the file's frames:
// the entries come out in centiseconds, the rate line is not one of them.
TEST_F(Reading, MicroDvdFrameRateLine) {
  SubtitleData* data = nullptr;
  // {1}{1}23.976 is a rate line: the entries become centiseconds and the line itself is dropped.
  // Frame 240 is 10.01 s → 1001, and its empty end adds six seconds → 1601. Frame 503's end runs
  // up to frame 504 (21.02 s) → 2101.
  std::vector<Entry> got = read("rate.sub", "{1}{1}23.976\n{24}{47}One second\n{240}{}Ten\n{480}{503}Twenty\n", 25, &data);
  ASSERT_NE(data, nullptr);
  EXPECT_EQ(data->uses_time, 1);
  sub_free(data);
  // Frame 24 at 23.976 fps is 1.001 s; the end is that of frame 47.
  EXPECT_EQ(got, (std::vector<Entry>{{100, 199, {"One second"}}, {1001, 1601, {"Ten"}}, {2002, 2101, {"Twenty"}}}));
  // Without the line the movie's rate counts, in frames.
  got = read("norate.sub", "{24}{47}One second\n", 25, &data);
  EXPECT_EQ(data->uses_time, 0);
  sub_free(data);
  EXPECT_EQ(got, (std::vector<Entry>{{24, 47, {"One second"}}}));
  // Only a number as the very first entry is a rate.
  for (const char* file : {"{1}{1}Hello\n{24}{47}x\n", "{24}{47}x\n{1}{1}25\n", "{1}{2}25\n{24}{47}x\n", "{1}{1}0\n{24}{47}x\n"}) {
    got = read("text.sub", file, 25, &data);
    EXPECT_EQ(data->uses_time, 0) << file;
    EXPECT_EQ(got.size(), 2u) << file;
    sub_free(data);
  }
  // The file's rate of 25 overrides the 30 passed in: frame 25 is 1.00 s → 100, and the end runs
  // up to frame 50 (2.00 s) → 199.
  got = read("pal.sub", "{1}{1}25.000\n{25}{49}x\n", 30, &data);
  EXPECT_EQ(got, (std::vector<Entry>{{100, 199, {"x"}}}));
  sub_free(data);
}

// A SAMI file in two languages: one is shown, each entry from its own SYNC
// to the next of its language.
TEST_F(Reading, BilingualSamiShowsOneLanguage) {
  const std::string head =
      "<SAMI>\n<HEAD>\n<STYLE TYPE=\"text/css\">\n<!--\nP { margin-left:8pt; font-size:8.5pt; }\n"
      ".ENCC { Name:English; lang:en-US; SAMIType:CC; }\n.KRCC { Name:Korean; lang:ko-KR; SAMIType:CC; }\n"
      "-->\n</STYLE>\n</HEAD>\n<BODY>\n";
  // Both classes clear at 3000. After that their SYNCs differ: Korean runs 4000 to 6000 and
  // English 3900 to 9900.
  const std::string body =
      "<SYNC Start=1000><P Class=ENCC>Hello\n<SYNC Start=1000><P Class=KRCC>안녕\n"
      "<SYNC Start=3000><P Class=ENCC>&nbsp;\n<SYNC Start=3000><P Class=KRCC>&nbsp;\n"
      "<SYNC Start=3900><P Class=ENCC>Second\n"
      "<SYNC Start=4000><P Class=KRCC>둘째\n"
      "<SYNC Start=6000><P Class=KRCC>&nbsp;\n"
      "<SYNC Start=9900><P Class=ENCC>&nbsp;\n"
      "<SYNC Start=12000><P Class=ENCC>Both<P Class=KRCC>모두\n"
      "<SYNC Start=13000><P Class=ENCC>&nbsp;<P Class=KRCC>&nbsp;\n</BODY>\n</SAMI>\n";
  // Each entry ends one before the next SYNC of its own class, so the English "Second" runs 390 to
  // 989 and the Korean one 400 to 599.
  const std::vector<Entry> korean = {{100, 299, {"안녕"}}, {400, 599, {"둘째"}}, {1200, 1299, {"모두"}}};
  const std::vector<Entry> english = {{100, 299, {"Hello"}}, {390, 989, {"Second"}}, {1200, 1299, {"Both"}}};
  EXPECT_EQ(read("bi.smi", head + body), korean);
  const struct {
    const char* setting;
    std::vector<Entry> shown;
  } choices[] = {{"ENCC", english}, {"encc", english}, {"English", english}, {"en", english}, {"en-US", english},
                 {"KRCC", korean},  {"ko", korean},    {"FRCC", korean}};
  // The setting matches a class name in any case, its Name, or a lang value or its prefix. An
  // unknown class (FRCC) falls back to the Korean. The static buffer is there because sub_language
  // is a non-const char pointer.
  for (const auto& c : choices) {
    static char setting[16];
    snprintf(setting, sizeof setting, "%s", c.setting);
    sub_language = setting;
    EXPECT_EQ(read("bi.smi", head + body), c.shown) << c.setting;
  }
  // Cleared so that the reads below use no language setting.
  sub_language = nullptr;
  // Without a Korean class, the first the file names.
  std::string other = head + body;
  // Turns every Korean class and lang into a French one. With no Korean class left, the first
  // class the file names, English, is shown.
  for (const char* from : {"KRCC", "ko-KR"}) {
    for (size_t at = other.find(from); at != std::string::npos; at = other.find(from))
      other.replace(at, strlen(from), from[0] == 'K' ? "FRCC" : "fr-FR");
  }
  EXPECT_EQ(read("enfr.smi", other), english);
  // One class (or none): read as always, the other language's paragraphs
  // on lines of their own.
  EXPECT_EQ(read("one.smi", "<SAMI><BODY>\n<SYNC Start=1000><P Class=KRCC>안녕\n<SYNC Start=2000><P Class=KRCC>&nbsp;\n"),
            (std::vector<Entry>{{100, 199, {"안녕"}}}));
}

// Fifty thousand entries: in order, in reverse order, and an SSA chain in
// which every event overlaps the next.
TEST_F(Reading, FiftyThousandEntries) {
  // Quiet, so the count messages for three large files are not printed.
  ql_msg_set_level(0);
  const int n = 50000;
  std::string srt, dvd, ssa = "[Events]\n";
  char line[200];
  for (int i = 0; i < n; ++i) {
    // SRT entry i lasts from 2i s to 2i s + cs × 10 ms. For i = 49999, s = 99998 and cs = 99999 %
    // 100 = 99, which gives 9999800 to 9999899 cs.
    const int s = i * 2, cs = (i * 2 + 1) % 100;
    snprintf(line, sizeof line, "%d\n%02d:%02d:%02d,%03d --> %02d:%02d:%02d,%03d\nEntry %d\n\n", i + 1, s / 3600,
             s / 60 % 60, s % 60, 0, s / 3600, s / 60 % 60, s % 60, cs * 10, i);
    srt += line;
    // MicroDVD entries are written from the last to the first. After sorting, entry i starts at
    // frame (i + 1) × 10.
    snprintf(line, sizeof line, "{%d}{%d}Entry %d\n", (n - i) * 10, (n - i) * 10 + 5, n - i);
    dvd += line;
    const int t = i * 100;  // centiseconds; each lasts 1.5 s
    snprintf(line, sizeof line, "Dialogue: 0,%d:%02d:%02d.%02d,%d:%02d:%02d.%02d,S,,0,0,0,,E%d\n", t / 360000,
             t / 6000 % 60, t / 100 % 60, t % 100, (t + 150) / 360000, (t + 150) / 6000 % 60, (t + 150) / 100 % 60,
             (t + 150) % 100, i);
    ssa += line;
  }
  std::vector<Entry> got = read("big.srt", srt);
  ASSERT_EQ(got.size(), size_t(n));
  EXPECT_EQ(got.back(), (Entry{uint32_t((n - 1) * 200), uint32_t((n - 1) * 200 + (2 * n - 1) % 100 * 1), {"Entry 49999"}}));

  got = read("big.sub", dvd);
  ASSERT_EQ(got.size(), size_t(n));
  for (int i = 0; i < n; ++i) ASSERT_EQ(got[size_t(i)].start, uint32_t((i + 1) * 10)) << i;

  // Each 1.5 s event overlaps the next by 0.5 s. The merge gives each event an alone piece and an
  // overlap piece, plus a tail for the last: 2n - 1 pieces.
  got = read("big.ssa", ssa);
  ASSERT_EQ(got.size(), size_t(2 * n - 1));
  EXPECT_EQ(got[0], (Entry{0, 99, {"E0", " "}}));
  EXPECT_EQ(got[1], (Entry{100, 150, {"E0", "E1"}}));
  EXPECT_EQ(got[2], (Entry{151, 199, {" ", "E1"}}));
  // E2 starts at 200, after E0 has ended at 150, and takes the first line that E0 freed while E1
  // still holds the second.
  EXPECT_EQ(got[3], (Entry{200, 250, {"E2", "E1"}}));
  // The slots alternate: the last event sits on the second line.
  EXPECT_EQ(got.back(), (Entry{uint32_t((n - 1) * 100 + 51), uint32_t((n - 1) * 100 + 150), {" ", "E49999"}}));
}

}  // namespace
