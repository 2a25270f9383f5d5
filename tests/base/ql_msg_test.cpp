/*
 * Checks the message printer: which stream each level goes to, per-module thresholds, codes
 * outside the module table, cutting long messages, and translation through a gettext catalogue.
 * The fixture reinitialises the printer before each test, so thresholds one test changes do not
 * reach the next.
 */
#include "base/ql_msg.h"

#include <gtest/gtest.h>
#include <libintl.h>
#include <locale.h>
#include <stdint.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <fstream>
#include <string>
#include <vector>

#include "tests/support/media.h"

namespace {

using testing::internal::CaptureStderr;
using testing::internal::CaptureStdout;
using testing::internal::GetCapturedStderr;
using testing::internal::GetCapturedStdout;

struct Output {
  std::string out, err;
};

template <typename F>
Output capture(F f) {
  CaptureStdout();
  CaptureStderr();
  f();
  Output o;
  o.err = GetCapturedStderr();
  o.out = GetCapturedStdout();
  return o;
}

struct QlMsg : testing::Test {
  void SetUp() override { ql_msg_init(); }
};

TEST_F(QlMsg, LevelsUpToTwoGoToStandardErrorTheRestToStandardOutput) {
  ql_msg_set_level(MSGL_DBG3);
  for (int level = MSGL_FATAL; level <= MSGL_DBG3; ++level) {
    // ql_msg_c takes the module and level packed as module × 256 + level.
    Output o = capture([&] { ql_msg_c(MSGT_DEMUX * 256 + level, "level %d\n", level); });
    std::string line = "level " + std::to_string(level) + "\n";
    if (level <= MSGL_WARN) {
      EXPECT_EQ(o.err, line);
      EXPECT_EQ(o.out, "");
    } else {
      EXPECT_EQ(o.out, line);
      EXPECT_EQ(o.err, "");
    }
  }
}

TEST_F(QlMsg, ThresholdsDecideWhatIsPrinted) {
  // ql_msg_init leaves 5 everywhere: status lines print, verbose ones do not.
  EXPECT_EQ(ql_msg_test(MSGT_CPLAYER, MSGL_STATUS), 1);
  EXPECT_EQ(ql_msg_test(MSGT_CPLAYER, MSGL_V), 0);
  // Start-up lowers it to 4: a status line is no longer printed.
  ql_msg_set_level(MSGL_INFO);
  EXPECT_EQ(capture([] { ql_msg(MSGT_CPLAYER, MSGL_STATUS, "status\n"); }).out, "");
  EXPECT_EQ(capture([] { ql_msg(MSGT_CPLAYER, MSGL_INFO, "info\n"); }).out, "info\n");
  // A media open raises it to 5 again.
  ql_msg_set_level(MSGL_STATUS);
  EXPECT_EQ(capture([] { ql_msg(MSGT_CPLAYER, MSGL_STATUS, "status\n"); }).out, "status\n");
  // Each module has its own threshold.
  ql_msg_levels[MSGT_DEMUX] = MSGL_DBG3;
  EXPECT_EQ(capture([] { ql_msg(MSGT_DEMUX, MSGL_DBG3, "demux\n"); }).out, "demux\n");
  EXPECT_EQ(capture([] { ql_msg(MSGT_DEMUXER, MSGL_DBG3, "demuxer\n"); }).out, "");
}

TEST_F(QlMsg, CodesOutsideTheModuleTablePrintNothing) {
  ql_msg_set_level(MSGL_DBG3);
  // The codes are one past the last module, a negative code, a negative module with a valid level,
  // and a very large module.
  for (int code : {MSGT_MAX * 256 + MSGL_ERR, -1, -256 + MSGL_ERR, 0x7FFFFF00}) {
    Output o = capture([&] { ql_msg_c(code, "x\n"); });
    EXPECT_EQ(o.out + o.err, "") << code;
  }
}

TEST_F(QlMsg, LongMessagesAreCutAndStillEndTheirLine) {
  struct Case {
    size_t length;
    std::string expected;
  } cases[] = {
      {5000, std::string(3070, 'a') + "\n"},
      {3071, std::string(3070, 'a') + "\n"},
      {3070, std::string(3070, 'a') + "\n"},  // fills the buffer: the cut adds the line end
      {3069, std::string(3069, 'a')},         // fits: printed as it is
  };
  // Messages of 3070 characters or more come out as 3070 characters plus a line end; shorter ones
  // are printed unchanged, on both streams.
  for (const Case& c : cases) {
    std::string text(c.length, 'a');
    EXPECT_EQ(capture([&] { ql_msg(MSGT_GLOBAL, MSGL_INFO, "%s", text.c_str()); }).out, c.expected)
        << c.length;
    EXPECT_EQ(capture([&] { ql_msg(MSGT_GLOBAL, MSGL_ERR, "%s", text.c_str()); }).err, c.expected)
        << c.length;
  }
}

// A message catalogue with one translation, in the .mo form gettext reads.
void write_catalogue(const std::string& path, const std::string& from, const std::string& to) {
  const std::string header = "Content-Type: text/plain; charset=UTF-8\n";
  std::vector<std::string> orig = {"", from}, trans = {header, to};
  // The header is seven 32-bit words, so the table of originals starts at 28; with two 8-byte
  // entries per table, the translations start at 44 and the strings at 60.
  const uint32_t n = 2, orig_table = 28, trans_table = orig_table + 8 * n;
  uint32_t offset = trans_table + 8 * n;
  std::vector<uint32_t> words = {0x950412de, 0, n, orig_table, trans_table, 0, offset};
  std::string strings;
  for (const auto* table : {&orig, &trans})
    for (const std::string& s : *table) {
      words.push_back(uint32_t(s.size()));
      words.push_back(offset + uint32_t(strings.size()));
      strings += s + '\0';
    }
  std::ofstream f(path, std::ios::binary);
  f.write(reinterpret_cast<const char*>(words.data()), std::streamsize(words.size() * 4));
  f << strings;
}

TEST(QlMsgCatalogue, FormatsComeFromTheMessageCatalogue) {
  std::string dir = test_temp_dir("ql_msg_locale");
  ASSERT_EQ(mkdir((dir + "/kx").c_str(), 0755), 0);
  ASSERT_EQ(mkdir((dir + "/kx/LC_MESSAGES").c_str(), 0755), 0);
  write_catalogue(dir + "/kx/LC_MESSAGES/quellix.mo", "Playing %s.\n", "Spielt %s.\n");

  setenv("LC_ALL", "C.UTF-8", 1);
  setenv("LANGUAGE", "kx", 1);
  // The check below reads the message locale after ql_msg_init; if it is still C, gettext ignores
  // LANGUAGE, so the test is skipped.
  ql_msg_init();
  ASSERT_NE(setlocale(LC_MESSAGES, nullptr), nullptr);
  if (std::string(setlocale(LC_MESSAGES, nullptr)) == "C") GTEST_SKIP() << "no C.UTF-8 locale here";
  // The domain is bound to the temporary folder so the kx catalogue written above is found.
  bindtextdomain("quellix", dir.c_str());

  EXPECT_EQ(capture([] { ql_msg(MSGT_CPLAYER, MSGL_INFO, "Playing %s.\n", "a.avi"); }).out, "Spielt a.avi.\n");
  // A format absent from the catalogue is printed untranslated.
  EXPECT_EQ(capture([] { ql_msg(MSGT_CPLAYER, MSGL_INFO, "Other %d\n", 3); }).out, "Other 3\n");

  // The environment and locale are restored so later tests print untranslated text.
  unsetenv("LANGUAGE");
  unsetenv("LC_ALL");
  setlocale(LC_ALL, "C");
}

}  // namespace
