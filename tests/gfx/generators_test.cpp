// The generators of the embedded fonts and panel pictures, run again,
// write exactly the committed tables.
#include <gtest/gtest.h>

#include "tests/support/media.h"

namespace {

// Compares a freshly generated file with the committed one byte for byte. An empty generated file
// fails first, because two empty reads would otherwise compare equal.
void expect_same(const std::string& made, const std::string& committed) {
  const std::string a = read_file(made), b = read_file(committed);
  ASSERT_FALSE(a.empty()) << made;
  EXPECT_TRUE(a == b) << made << " differs from " << committed << " (" << a.size() << " and " << b.size()
                      << " bytes): run the generator and commit what it writes";
}

TEST(Generators, TheFontTablesAreRemadeByteForByte) {
  const std::string dir = test_temp_dir("make-fonts");
  // RUN_GENERATOR is a string literal joined to the opening quote. The script and the output
  // folder are each wrapped in single quotes for the shell.
  ASSERT_EQ(test_run(std::string(RUN_GENERATOR "'") + MAKE_FONTS + "' '" + dir + "'"), 0);
  for (const char* name : {"gulim_96_10_han.cpp", "gulim_96_10_eng.cpp"})
    expect_same(dir + "/" + name, std::string(KESK_SOURCE_DIR) + "/gfx/" + name);
}

TEST(Generators, ThePanelPicturesAreRemadeByteForByte) {
  const std::string dir = test_temp_dir("make-panel");
  ASSERT_EQ(test_run(std::string(RUN_GENERATOR "'") + MAKE_PANEL + "' '" + dir + "/panel_images.cpp'"), 0);
  expect_same(dir + "/panel_images.cpp", std::string(KESK_SOURCE_DIR) + "/gfx/panel_images.cpp");
}

TEST(Generators, AFontThatIsMissingIsAnErrorNotAnEmptyTable) {
  const std::string dir = test_temp_dir("make-fonts-missing");
  // Font files that cannot be found must give a non-zero exit status. stderr is discarded so the
  // expected error message does not fill the log.
  EXPECT_NE(test_run(std::string(RUN_GENERATOR "'") + MAKE_FONTS + "' '" + dir + "' /nonexistent/a.pcf /nonexistent/b.pcf 2>/dev/null"), 0);
}

}  // namespace
