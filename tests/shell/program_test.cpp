// The quellix program as the console's launcher starts it, with scripted
// input in a fresh console root.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>

#include "tests/support/media.h"

namespace {

const std::string quellix = std::string(KESK_BUILD_DIR) + "/quellix";

TEST(Program, UpperCaseModeWordIsRejected) {
  std::string root = test_temp_dir("program_mode");
  std::string out = test_capture("KESK_ROOT='" + root + "' '" + quellix + "' LCD NTSC; echo status $?");
  EXPECT_EQ(out, "NOT argv mode LCD\nDisplay Mode Set failed!!\nstatus 255\n");
}

TEST(Program, Button8InTheBrowserLeavesAndSavesTheSettings) {
  std::string root = test_temp_dir("program_exit");
  std::ofstream(root + "/input") << "500 press 8\n";
  // A hang is cut off after 20 s and fails the status check.
  int status = test_run("cd '" + root + "' && KESK_ROOT='" + root + "' KESK_INPUT='" + root +
                        "/input' KESK_RECORD='" + root + "' timeout 20 '" + quellix + "' >/dev/null");
  EXPECT_EQ(status, 1);  // the player's normal end
  EXPECT_EQ(read_file(root + "/usr/kesk/common.ini"), "[sound]\nvolume = 70\n\n[video]\nspeed = 0\n");
}

}  // namespace
