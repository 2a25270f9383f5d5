// The fourteen formats: a small file of each, written from the format's
// public description, read into its table of entries; and which format a
// file that two tests could claim is taken for.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/subtitles/sub_test_support.h"

namespace {

struct FormatCase {
  const char* name;  // the file's name, extension included
  int format;
  int uses_time;
  float fps;
  std::string content;
  std::vector<Entry> expected;
  std::vector<int> alignment = {};  // per entry, when the format carries one
};

// EUC-KR words for the Korean SAMI file.
#define ANNYEONG "\xBE\xC8\xB3\xE7"
#define HASEYO "\xC7\xCF\xBC\xBC\xBF\xE4"
#define DULJJAE "\xB5\xD1\xC2\xB0"
#define JUL "\xC1\xD9"

const std::vector<FormatCase>& format_cases() {
  static const std::vector<FormatCase> cases = {
      {"a.sub", SUB_MICRODVD, 0, 23.976f,
       // Frames; an empty end takes six seconds' worth; {y:i} is a style code.
       "{100}{}Hello|World\n{1000}{1100}{y:i}Styled\n{2000}{2050}Last|\n",
       {{100, 243, {"Hello", "World"}}, {1000, 1100, {"Styled"}}, {2000, 2050, {"Last"}}}},
      {"a.txt", SUB_MPL2, 1, 25,
       // Tenths of a second; a leading "/" marks an italic line.
       "[10][25]Line one|/Italic two\n[30][40]Next\n",
       {{100, 250, {"Line one", "Italic two"}}, {300, 400, {"Next"}}}},
      {"a.sub", SUB_SUBRIP, 1, 25,
       "[INFORMATION]\n[TITLE]A film\n[END INFORMATION]\n"
       "00:00:01.00,00:00:03.50\nFirst line[br]Second line\n\n"
       "00:00:04.00,00:00:05.00\nPipe|split\n",
       {{100, 350, {"First line", "Second line"}}, {400, 500, {"Pipe", "split"}}}},
      {"a.srt", SUB_SUBVIEWER, 1, 25,
       // Milliseconds; markup removed; 10 cs of overlap split between the two.
       "1\r\n00:00:01,000 --> 00:00:03,100\r\n<i>Hello</i> there\r\nsecond line\r\n\r\n"
       "2\r\n00:00:03,000 --> 00:00:04,000\r\nNext\r\n\r\n"
       "3\r\n01:02:03,450 --> 01:02:04,500 X1:10 X2:20\r\n<font color=\"red\">Late</font>\r\n",
       {{100, 304, {"Hello there", "second line"}}, {305, 400, {"Next"}}, {372345, 372450, {"Late"}}}},
      {"a.smi", SUB_SAMI, 1, 25,
       "<SAMI>\n<HEAD>\n<TITLE>Film</TITLE>\n<STYLE TYPE=\"text/css\">\n<!--\n"
       "P { margin-left:8pt; margin-right:8pt; }\n.KRCC { Name:Korean; lang:ko-KR; }\n-->\n</STYLE>\n</HEAD>\n<BODY>\n"
       "<SYNC Start=1000><P Class=KRCC>" ANNYEONG "&nbsp;" HASEYO "<br>\n" DULJJAE " " JUL "\n"
       "<SYNC Start=3000><P Class=KRCC>&nbsp;\n"
       "<SYNC Start=4000><P Class=KRCC>{\\a6}Top &amp; centre\n"
       "<SYNC Start=\"6500\"><p class=ENCC>English<P Class=KRCC>" ANNYEONG "\n"
       "</BODY>\n</SAMI>\n",
       // The &nbsp; entry only clears; the last one lasts the slack time.
       // Of the two languages the Korean one is shown.
       {{100, 299, {ANNYEONG " " HASEYO, DULJJAE " " JUL}},
        {400, 649, {"Top & centre"}},
        {650, 20650, {ANNYEONG}}},
       {2, 8, 2}},
      {"a.txt", SUB_VPLAYER, 1, 25,
       "00:00:01:First|line two\n00:00:04 Second\n00:00:00:Zero is skipped\n00:00:09:|skipped too\n",
       {{100, 399, {"First", "line two"}}, {400, 1000, {"Second"}}}},
      {"a.rt", SUB_RT, 1, 25,
       "<window height=\"100\" width=\"300\" wordwrap=\"true\">\n"
       "<Time begin=\"0:00:01.5\" end=\"0:00:03.25\"/><clear/>First|second\n"
       "<TIME BEGIN=\"1:02.50\"/><clear/><b>Bold</b> text\n"
       "<time begin=\"2:00:01.2\" end=\"2:00:02\"/><clear/>Late\n</window>\n",
       {{150, 325, {"First", "second"}}, {6250, 6450, {"Bold text"}}, {720120, 720200, {"Late"}}}},
      {"a.ssa", SUB_SSA, 1, 25,
       "[Script Info]\nScriptType: v4.00\n\n[Events]\n"
       "Format: Marked, Start, End, Style, Name, MarginL, MarginR, MarginV, Effect, Text\n"
       "Dialogue: Marked=0,0:00:01.00,0:00:02.00,Default,,0000,0000,0000,,{\\i1}Hello{\\i0}\\NWorld\n"
       "Comment: Marked=0,0:00:01.00,0:00:02.00,Default,,0000,0000,0000,,Not shown\n"
       "Dialogue: Marked=0,0:00:05.00,0:00:06.50,Default,,0000,0000,0000,,Second, with a comma,too\n",
       {{100, 200, {"Hello", "World"}}, {500, 650, {"Second, with a comma,too"}}}},
      {"a.pjs", SUB_PJS, 1, 25,
       "  100,  250,\"First line\"\n  300,  450,\"Second\"\n\n",
       {{1000, 2500, {"First line"}}, {3000, 4500, {"Second"}}}},
      {"a.sub", SUB_QLSUB, 1, 25,
       // Each pair waits from the end of the entry before.
       "TITLE=Test\nAUTHOR=Someone\nFORMAT=TIME\nNOTE=x\n\n1.5 2.3\nFirst\nsecond\n\n0.7 1\nThird\n\n0 0.01\nTiny",
       {{150, 380, {"First", "second"}}, {450, 549, {"Third"}}, {550, 551, {"Tiny"}}}},
      {"a.sub", SUB_QLSUB, 0, 25,
       "FORMAT=25\n\n10 50\nFrames\n\n5 0\nNo length\n",
       {{10, 60, {"Frames"}}, {65, 215, {"No length"}}}},
      {"a.aqt", SUB_AQT, 0, 25,
       // Frames; a marker ends the entry before; the text is one line and
       // a second broken at "|".
       "-->> 000100\nFirst line\nsecond|third\n\n-->> 000250\n\n\n-->> 000300\nAgain\n-->> 000400\nNo gap",
       {{100, 249, {"First line", "second", "third"}}, {250, 299, {}}, {300, 399, {"Again"}}, {400, 550, {"No gap"}}}},
      {"a.sub", SUB_SUBVIEWER2, 1, 25,
       "{T 00:00:01:50\nFirst\nSecond\n}\n{T 00:00:05:00\nNext\n}\n",
       {{105, 499, {"First", "Second"}}, {500, 1100, {"Next"}}}},
      {"a.txt", SUB_SUBRIP09, 1, 25,
       "[TITLE]\nA film\n[AUTHOR]\nSomeone\n[00:00:01]\nFirst|second\n[00:00:04]\n\n[00:00:06]\nThird\n",
       {{100, 399, {"First", "second"}}, {400, 599, {}}, {600, 1200, {"Third"}}}},
      {"a.jss", SUB_JACOSUB, 1, 25,
       // Ticks of the timer resolution, shifted; the first word is a
       // directive; {comments}, "~" and runs of blanks.
       "#TITLE A film\n#TIMERES 100\n#S 50\n"
       "0:00:01.00 0:00:03.00 VB Hello\\nWorld {a comment} ~x\n"
       "@500 @700 JL Left   aligned\n@800 @900 RDB Hidden\n@1000 @1100 JR \\BRight\\b\n",
       {{150, 350, {"Hello", "World x"}}, {550, 750, {"Left aligned"}}, {1050, 1150, {"Right"}}},
       {2, 1, 3}},
  };
  return cases;
}

void PrintTo(const FormatCase& c, std::ostream* os) { *os << c.name << " format " << c.format; }

class FormatTest : public ::testing::TestWithParam<FormatCase> {
 protected:
  void SetUp() override { reset_sub_settings(); }
};

TEST_P(FormatTest, ReadsItsEntries) {
  const FormatCase& c = GetParam();
  const std::string path = write_sub_file(c.name, c.content);
  SubtitleData* data = sub_read_file(path.c_str(), c.fps);
  ASSERT_NE(data, nullptr);
  EXPECT_EQ(sub_format, c.format);
  EXPECT_EQ(data->uses_time, c.uses_time);
  EXPECT_EQ(entries_of(data), c.expected);
  EXPECT_STREQ(data->filename, path.c_str());
  for (size_t i = 0; i < c.alignment.size() && i < size_t(data->count); ++i)
    EXPECT_EQ(data->subtitles[i].alignment, c.alignment[i]) << "entry " << i;
  sub_free(data);
}

std::string case_name(const ::testing::TestParamInfo<FormatCase>& info) {
  const std::string n = std::to_string(info.index) + "_";
  static const char* const names[] = {"microdvd", "subrip", "subviewer", "sami", "vplayer", "rt", "ssa",
                                      "pjs", "qlsub", "aqt", "subviewer2", "subrip09", "jacosub", "mpl2"};
  return n + names[info.param.format];
}

INSTANTIATE_TEST_SUITE_P(Subtitles, FormatTest, ::testing::ValuesIn(format_cases()), case_name);

// Lines that two or more of the tests could claim go to the earliest test.
TEST(Detection, TheEarliestTestClaimsALine) {
  struct {
    const char* content;
    int format, uses_time;
  } cases[] = {
      {"{1}{2}text\n[1][2]text\n", SUB_MICRODVD, 0},
      {"{5}\n", SUB_MICRODVD, 0},
      {"[1][2]text\n", SUB_MPL2, 1},
      {"00:00:01.00,00:00:02.00\n", SUB_SUBRIP, 1},
      // Also "%d:%d:%d:" of the vplayer test reads three numbers here.
      {"1\n00:00:01,000 --> 00:00:02,000\n", SUB_SUBVIEWER, 1},
      {"00:00:01.000 --> 00:00:02.000\n", SUB_SUBVIEWER, 1},
      {"{T 0:00:01:00\n", SUB_SUBVIEWER2, 1},
      {"<SAMI>\n", SUB_SAMI, 1},
      {"<sami>\n<body>\n", SUB_SAMI, 1},
      {"<window>\n", SUB_RT, 1},
      // Also "%d:%d:%d " of the vplayer test.
      {"0:00:01.00 0:00:02.00 D text\n", SUB_JACOSUB, 1},
      {"@10 @20 text\n", SUB_JACOSUB, 1},
      {"00:00:01:text\n", SUB_VPLAYER, 1},
      {"00:00:01 text\n", SUB_VPLAYER, 1},
      {"[Script Info]\nDialogue: 0,0:00:01.00,0:00:02.00,,,0,0,0,,x\n", SUB_SSA, 1},
      {"1,2,\"x\"\n", SUB_PJS, 1},
      {"FORMAT=TIME\n", SUB_QLSUB, 1},
      {"FORMAT=25\n", SUB_QLSUB, 0},
      {"FORMAT=TIMX\n-->> 10\n", SUB_AQT, 0},
      {"[00:00:01]\n", SUB_SUBRIP09, 1},
      {"\xEF\xBB\xBF{1}{2}text with a byte-order mark\n", SUB_MICRODVD, 0},
  };
  for (const auto& c : cases) {
    const std::string path = write_sub_file("d.txt", c.content);
    FILE* f = fopen(path.c_str(), "r");
    ASSERT_NE(f, nullptr);
    int uses_time = -1;
    EXPECT_EQ(sub_autodetect(f, &uses_time), c.format) << c.content;
    EXPECT_EQ(uses_time, c.uses_time) << c.content;
    fclose(f);
  }
}

// Only the first hundred lines are looked at.
TEST(Detection, GivesUpAfterAHundredLines) {
  for (int junk : {99, 100}) {
    std::string content;
    for (int i = 0; i < junk; ++i) content += "nothing to see here\n";
    content += "{1}{2}late\n";
    const std::string path = write_sub_file("late.sub", content);
    FILE* f = fopen(path.c_str(), "r");
    int uses_time = 0;
    EXPECT_EQ(sub_autodetect(f, &uses_time), junk == 99 ? SUB_MICRODVD : -1) << junk;
    fclose(f);
    reset_sub_settings();
    SubtitleData* data = sub_read_file(path.c_str(), 25);
    EXPECT_EQ(data != nullptr, junk == 99);
    EXPECT_EQ(sub_format, junk == 99 ? SUB_MICRODVD : -1);
    sub_free(data);
  }
}

}  // namespace
