/*
 * Tests the settings store against real files under a temporary console root: each test opens one
 * settings file by its console path, reads or writes typed values, closes it, and then checks the
 * file on disk or opens it again. The console path "/usr/kesk/<test name>/settings.ini" maps to
 * the same path under the root, so each test works in its own folder. The file is rewritten at
 * INI_Close, which is also where a failed rewrite reports 0, while reading alone creates nothing.
 * Only one file can be open at a time, and TearDown closes whatever a failed assertion left open.
 */
#include "platform/inistore.h"

#include <dirent.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/resource.h>

#include <fstream>
#include <sstream>
#include <string>

#include "tests/support/media.h"

namespace {

// Set once by RootEnvironment before any test runs; IniStore builds each test's on-disk paths from
// it.
std::string root;

// The console root is read once per process, so it is set before any test.
struct RootEnvironment : testing::Environment {
  void SetUp() override {
    root = test_temp_dir("inistore_root");
    setenv("KESK_ROOT", root.c_str(), 1);
  }
};
// Registering during static initialisation makes gtest run SetUp before the first test; gtest
// takes ownership of the environment object.
testing::Environment* const root_environment = testing::AddGlobalTestEnvironment(new RootEnvironment);

void put(const std::string& path, const std::string& text) {
  // The temporary stream is flushed and closed at the end of the statement, so the file is
  // complete before the next line opens it.
  std::ofstream(path) << text;
}

// Names in the folder other than the ones expected (left-over temporary files).
int entries_in(const std::string& dir) {
  int n = 0;
  if (DIR* d = opendir(dir.c_str())) {
    // Names starting with a dot, "." and ".." among them, are not counted; a folder that cannot be
    // opened counts as 0.
    while (dirent* e = readdir(d))
      if (e->d_name[0] != '.') ++n;
    closedir(d);
  }
  return n;
}

struct IniStore : testing::Test {
  std::string dir, file, console;
  void SetUp() override {
    // Test names are unique within the fixture, so each test gets its own folder and file and
    // never sees another test's settings.
    std::string tag = testing::UnitTest::GetInstance()->current_test_info()->name();
    console = "/usr/kesk/" + tag + "/settings.ini";
    dir = root + "/usr/kesk/" + tag;
    file = dir + "/settings.ini";
  }
  // Closes a file that a failed ASSERT left open; after a normal close this second call only
  // returns 0, as OneFileAtATime shows.
  void TearDown() override { INI_Close(); }
};

TEST_F(IniStore, AMissingFileReadsAsDefaultsAndIsNotCreatedByReading) {
  ASSERT_EQ(INI_Open(console.c_str()), 1);
  EXPECT_EQ(INI_ReadInt("sound", "volume", 70), 70);
  EXPECT_FLOAT_EQ(INI_ReadFloat("resume", "time", 0.0f), 0.0f);
  EXPECT_STREQ(INI_ReadText("resume", "path", "none"), "none");
  EXPECT_EQ(INI_Close(), 1);
  EXPECT_EQ(access(file.c_str(), F_OK), -1) << "reading wrote a file";
}

TEST_F(IniStore, ValuesSurviveTheRoundTripInsideTheConsoleRoot) {
  // Texts with separators, comment marks, quotes, padding, a tab, backslashes, an empty string and
  // non-ASCII bytes; each is stored as key t0, t1 and so on and must come back byte for byte.
  const char* texts[] = {
      "/mnt/sd/movies", "b.avi", "a;b#c.avi", " padded ", "say \"hi\".avi", "it's.avi", "", "x=y.avi",
      "\xed\x95\x9c\xea\xb8\x80.avi", "a\"b'c", "\"abc", "'abc'", "''", "\"\"", "tab\tin", "C:\\movies\\", "\"q\\",
  };
  ASSERT_EQ(INI_Open(console.c_str()), 1);  // the folder does not exist yet
  EXPECT_EQ(INI_WriteInt("sound", "volume", 150), 1);
  EXPECT_EQ(INI_WriteInt("video", "speed", -1), 1);
  EXPECT_EQ(INI_WriteFloat("resume", "time", 754.3f), 1);
  for (size_t i = 0; i < std::size(texts); ++i)
    EXPECT_EQ(INI_WriteText("texts", ("t" + std::to_string(i)).c_str(), texts[i]), 1) << texts[i];
  ASSERT_EQ(INI_Close(), 1);
  // The float is written as the short text 754.3 rather than with the float's rounding digits.
  EXPECT_NE(read_file(file).find("time = 754.3\n"), std::string::npos) << read_file(file);

  ASSERT_EQ(INI_Open(console.c_str()), 1);
  EXPECT_EQ(INI_ReadInt("sound", "volume", 0), 150);
  EXPECT_EQ(INI_ReadInt("video", "speed", 0), -1);
  // Exact equality: the text written for 754.3f must read back to the very same float.
  EXPECT_EQ(INI_ReadFloat("resume", "time", 0.0f), 754.3f);
  for (size_t i = 0; i < std::size(texts); ++i)
    EXPECT_STREQ(INI_ReadText("texts", ("t" + std::to_string(i)).c_str(), "absent"), texts[i]);
  EXPECT_EQ(INI_Close(), 1);
}

TEST_F(IniStore, RewritingKeepsWhatItDidNotTouch) {
  // The folder is made by the shell so the test can plant a file before INI_Open.
  ASSERT_EQ(system(("mkdir -p " + dir).c_str()), 0);
  put(file, "[sound]\nvolume = 40\nbass = 3\n\n[other]\nname = kept\n");
  ASSERT_EQ(INI_Open(console.c_str()), 1);
  EXPECT_EQ(INI_ReadInt("sound", "volume", 70), 40);
  EXPECT_EQ(INI_WriteInt("sound", "volume", 50), 1);
  ASSERT_EQ(INI_Close(), 1);
  ASSERT_EQ(INI_Open(console.c_str()), 1);
  EXPECT_EQ(INI_ReadInt("sound", "volume", 0), 50);
  EXPECT_EQ(INI_ReadInt("sound", "bass", 0), 3);
  EXPECT_STREQ(INI_ReadText("other", "name", ""), "kept");
  EXPECT_EQ(INI_Close(), 1);
  // One entry: the rewrite left no temporary file beside settings.ini.
  EXPECT_EQ(entries_in(dir), 1);
}

TEST_F(IniStore, SectionsWhoseNamesHoldAColonSurviveARewrite) {
  ASSERT_EQ(system(("mkdir -p " + dir).c_str()), 0);
  // Both section names start with "resume"; after the rewrite "resume:old" must still be a section
  // of its own with its own key.
  put(file, "[resume:old]\nfile = x.avi\n[resume]\npath = /mnt/sd\n");
  ASSERT_EQ(INI_Open(console.c_str()), 1);
  EXPECT_EQ(INI_WriteText("resume", "file", "b.avi"), 1);
  ASSERT_EQ(INI_Close(), 1);
  ASSERT_EQ(INI_Open(console.c_str()), 1);
  EXPECT_STREQ(INI_ReadText("resume", "file", ""), "b.avi");
  EXPECT_STREQ(INI_ReadText("resume", "path", ""), "/mnt/sd");
  EXPECT_STREQ(INI_ReadText("resume:old", "file", ""), "x.avi");
  EXPECT_EQ(INI_Close(), 1);
}

// A damaged file whose section name holds a colon and an equals sign (the
// fuzz target's finding): its keys were written back under the section
// before the colon with names starting "=", which made the whole rewritten
// file unreadable, the player's new value with it.
TEST_F(IniStore, ASectionNamedLikeAKeyOfAnotherSurvivesARewrite) {
  ASSERT_EQ(system(("mkdir -p " + dir).c_str()), 0);
  put(file, "[o:=x]\ntime = 754.3\n[o]\nname = kept\n");
  ASSERT_EQ(INI_Open(console.c_str()), 1);
  EXPECT_EQ(INI_WriteText("resume", "file", "/m"), 1);
  ASSERT_EQ(INI_Close(), 1);
  ASSERT_EQ(INI_Open(console.c_str()), 1);
  EXPECT_STREQ(INI_ReadText("resume", "file", "missing"), "/m") << read_file(file);
  // The damaged section's value is read back as text, so its key must still sit under "o:=x" after
  // the rewrite.
  EXPECT_STREQ(INI_ReadText("o:=x", "time", "missing"), "754.3");
  EXPECT_STREQ(INI_ReadText("o", "name", "missing"), "kept");
  EXPECT_EQ(INI_Close(), 1);
}

TEST_F(IniStore, AFailedWriteLeavesTheOldFileWhole) {
  ASSERT_EQ(system(("mkdir -p " + dir).c_str()), 0);
  const std::string old = "[sound]\nvolume = 40\n";
  put(file, old);
  ASSERT_EQ(INI_Open(console.c_str()), 1);
  // 900 bytes of text make the rewritten file larger than the 100-byte limit set below.
  EXPECT_EQ(INI_WriteText("big", "text", std::string(900, 'x').c_str()), 1);
  // The disk "fills up" after 100 bytes.
  signal(SIGXFSZ, SIG_IGN);
  rlimit saved, small = {100, 100};
  getrlimit(RLIMIT_FSIZE, &saved);
  // Only the soft limit is lowered; keeping the hard limit is what lets the later setrlimit raise
  // it back to the saved value.
  small.rlim_max = saved.rlim_max;
  setrlimit(RLIMIT_FSIZE, &small);
  int closed = INI_Close();
  setrlimit(RLIMIT_FSIZE, &saved);
  EXPECT_EQ(closed, 0);
  // The old text is still there byte for byte, so the failed rewrite never replaced it.
  EXPECT_EQ(read_file(file), old);
  EXPECT_EQ(entries_in(dir), 1) << "the aside copy was left behind";
}

TEST_F(IniStore, ValuesAnIniFileCannotHoldAreRefused) {
  ASSERT_EQ(INI_Open(console.c_str()), 1);
  EXPECT_EQ(INI_WriteText("resume", "file", "line\nbreak.avi"), 0);
  EXPECT_EQ(INI_WriteText("resume", "file", "both\"'quotes;"), 0);
  // 2000 bytes are refused, while the 900 bytes of the test above were taken.
  EXPECT_EQ(INI_WriteText("resume", "file", std::string(2000, 'x').c_str()), 0);
  EXPECT_EQ(INI_Close(), 1);
  // Every write was refused, so there was nothing to save and closing created no file.
  EXPECT_EQ(access(file.c_str(), F_OK), -1);
}

TEST_F(IniStore, ADamagedFileReadsAsDefaultsAndIsReplacedByTheNextWrite) {
  ASSERT_EQ(system(("mkdir -p " + dir).c_str()), 0);
  // One line that is neither a section nor an entry makes the whole file read as defaults, so 70
  // comes back, not 40.
  put(file, "[sound]\nvolume = 40\nthis line is not an entry\n");
  ASSERT_EQ(INI_Open(console.c_str()), 1);
  EXPECT_EQ(INI_ReadInt("sound", "volume", 70), 70);
  EXPECT_EQ(INI_WriteInt("sound", "volume", 60), 1);
  ASSERT_EQ(INI_Close(), 1);
  ASSERT_EQ(INI_Open(console.c_str()), 1);
  EXPECT_EQ(INI_ReadInt("sound", "volume", 70), 60);
}

TEST_F(IniStore, FloatsAsPeopleAndOtherProgramsWriteThem) {
  ASSERT_EQ(system(("mkdir -p " + dir).c_str()), 0);
  put(file, "[resume]\na = 749.3\nb = 3\nc = 1e3\nd = -0.5\ne = +2.25\nf = abc\ng = \nh = 12,5\n");
  struct Case {
    const char* key;
    float value;
  } cases[] = {{"a", 749.3f}, {"b", 3.0f}, {"c", 1000.0f}, {"d", -0.5f}, {"e", 2.25f},
               {"f", -1.0f},  {"g", -1.0f}, {"h", 12.0f}, {"missing", -1.0f}};
  ASSERT_EQ(INI_Open(console.c_str()), 1);
  // Each key is read with -1 as default: "f", the empty "g" and the missing key fall back to it,
  // and "h" reads 12, the digits before the comma.
  for (const Case& c : cases) EXPECT_EQ(INI_ReadFloat("resume", c.key, -1.0f), c.value) << c.key;
}

TEST_F(IniStore, OneFileAtATime) {
  ASSERT_EQ(INI_Open(console.c_str()), 1);
  // A second open fails while the first file is open and leaves that file open, since the next
  // close succeeds.
  EXPECT_EQ(INI_Open("/usr/kesk/other.ini"), 0);
  EXPECT_EQ(INI_Close(), 1);
  EXPECT_EQ(INI_Close(), 0);  // nothing open any more
  // With nothing open, writes return 0 and reads give the default.
  EXPECT_EQ(INI_WriteInt("a", "b", 1), 0);
  EXPECT_EQ(INI_ReadInt("a", "b", 7), 7);
}

}  // namespace
