// Start-up and shutdown through quellix_main, with the console root in a
// scratch folder and the real INI library.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "engine/quellix.h"
#include "gfx/drawcontrol.h"
#include "platform/inistore.h"
#include "shell/gv.h"
#include "tests/shell/doubles.h"
#include "tests/support/media.h"

namespace {

using testing::internal::CaptureStdout;
using testing::internal::GetCapturedStdout;

// The scratch console root shared by every test, filled in once by RootEnvironment before any test
// runs; settings() writes under it and saved_settings() expects the INI library's console path to
// land in the same file.
std::string root;

struct RootEnvironment : testing::Environment {
  // Runs once for the whole binary, and setenv overwrites any KESK_ROOT already set, so the
  // program and the INI library use the scratch root.
  void SetUp() override {
    root = test_temp_dir("shell_root");
    setenv("KESK_ROOT", root.c_str(), 1);
  }
};
// Registration happens during static initialisation, so the environment is in place before the
// first test; gtest takes ownership of the object.
testing::Environment* const root_environment = testing::AddGlobalTestEnvironment(new RootEnvironment);

struct Startup : testing::Test {
  std::string cwd;
  // The first half keeps the starting directory for TearDown; the half from offset 2048 is reused
  // to read back the scratch directory.
  char saved_cwd[4096];

  void SetUp() override {
    doubles::reset();
    // The dummy driver lets SDL start video without a display.
    setenv("SDL_VIDEODRIVER", "dummy", 1);
    // The program test feeds scripted input through this variable; clearing it keeps a leftover
    // value from reaching these runs, which use pushed SDL events instead.
    unsetenv("KESK_INPUT");
    ASSERT_NE(getcwd(saved_cwd, sizeof saved_cwd), nullptr);
    // Each test gets its own working folder, named after the test.
    cwd = test_temp_dir(std::string("shell_cwd_") + testing::UnitTest::GetInstance()->current_test_info()->name());
    ASSERT_EQ(chdir(cwd.c_str()), 0);
    ASSERT_NE(getcwd(saved_cwd + 2048, 2048), nullptr);
    // Reading the directory back gives the form the program prints as "new path" for relative file
    // arguments, which TheFileArgumentPlacesTheListAndQueuesTheMovie compares against.
    cwd = saved_cwd + 2048;  // as the process sees it
    // Each test starts with no saved settings, so a file written by an earlier test cannot leak
    // in.
    unlink((root + "/usr/kesk/common.ini").c_str());
    disp_mode = g_bTVMode = 0;
    fresh();
  }
  // The shell's globals as a new process has them.
  static void fresh() {
    done = 0;
    vstate = STOP_STATUS;
    viewmode = VIEW_BROWSER;
    g_Command = NEXT_CMD;
    g_bUseMenu = 1;
    bFileSelect = 0;
    leftVol = 70;
    cpuclock = 0;
    pause_flag = quit_event = break_signal_sent = 0;
  }
  // Restoring the directory keeps later tests from running inside a scratch folder.
  void TearDown() override { ASSERT_EQ(chdir(saved_cwd), 0); }

  // Runs the program; the first play pushes `after_play` as joystick buttons
  // (pressed on the not-supported screen, since every movie fails here).
  int run_main(std::vector<std::string> args, std::vector<int> after_play = {8}) {
    doubles::failing.clear();
    // Marking the played path as failing makes the double reject the movie, so the program shows
    // its not-supported screen, where the pushed buttons are read; the default {8} leaves.
    doubles::on_play = [after_play, this] {
      doubles::failing.insert(doubles::plays.back().path);
      for (int b : after_play) {
        SDL_Event e = {};
        e.type = SDL_JOYBUTTONDOWN;
        e.jbutton.button = Uint8(b);
        SDL_PushEvent(&e);
      }
    };
    fresh();
    args.insert(args.begin(), "quellix");
    std::vector<char*> argv;
    // data() gives writable char* into the strings in args, which outlive the call; argv ends in
    // nullptr as a real main's does.
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    return quellix_main(int(args.size()), argv.data());
  }

  void settings(const std::string& text) {
    // mkdir -p also creates /usr under the root and succeeds when the folder already exists.
    ASSERT_EQ(system(("mkdir -p " + root + "/usr/kesk").c_str()), 0);
    std::ofstream(root + "/usr/kesk/common.ini") << text;
  }
  static std::pair<int, int> saved_settings() {
    INI_Open("/usr/kesk/common.ini");
    // The -999 defaults make a missing key show up as a value the program never writes.
    std::pair<int, int> v = {INI_ReadInt("sound", "volume", -999), INI_ReadInt("video", "speed", -999)};
    INI_Close();
    return v;
  }
};

// Each case lists the words after the program name, then SetMode's return value, the resulting
// disp_mode and g_bTVMode, and what it prints; the mode words are case-sensitive, so "LCD" is
// rejected.
TEST(SetMode, TheDisplayModeWords) {
  struct Case {
    std::vector<std::string> args;
    int result, mode, tv;
    const char* printed;
  } cases[] = {
      {{"lcd", "NTSC"}, 0, 1, 0, ""},
      {{"monitor", "PAL"}, 0, 2, 1, ""},
      {{"tv", "ntsc"}, 0, 3, 1, ""},  // only "NTSC" itself is NTSC
      {{"tv", "NTSC"}, 0, 3, 0, ""},
      {{"LCD", "NTSC"}, -1, 0, 0, "NOT argv mode LCD\n"},
      {{"film.avi", "x"}, -1, 0, 0, "NOT argv mode film.avi\n"},
      {{"lcd"}, 0, 0, 0, ""},  // any other count changes nothing
      {{"lcd", "NTSC", "x"}, 0, 0, 0, ""},
      {{}, 0, 0, 0, ""},
  };
  for (auto& c : cases) {
    // Both globals are zeroed per case, because argument counts other than two must leave them
    // untouched, and stale values would hide that.
    disp_mode = g_bTVMode = 0;
    std::vector<std::string> args = c.args;
    args.insert(args.begin(), "quellix");
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    CaptureStdout();
    int result = SetMode(int(argv.size()), argv.data());
    EXPECT_EQ(GetCapturedStdout(), c.printed);
    EXPECT_EQ(result, c.result);
    EXPECT_EQ(disp_mode, c.mode);
    EXPECT_EQ(g_bTVMode, c.tv);
  }
}

TEST_F(Startup, RejectedModeWordsEndBeforeAnythingStarts) {
  CaptureStdout();
  int rc = run_main({"LCD", "NTSC"});
  EXPECT_EQ(GetCapturedStdout(), "NOT argv mode LCD\nDisplay Mode Set failed!!\n");
  EXPECT_EQ(rc, -1);
  // SetMode fails before SDL starts and before any settings are saved, so neither SDL nor
  // common.ini is left behind.
  EXPECT_EQ(SDL_WasInit(SDL_INIT_EVERYTHING), 0u);
  EXPECT_EQ(access((root + "/usr/kesk/common.ini").c_str(), F_OK), -1);
}

TEST_F(Startup, TheFileArgumentPlacesTheListAndQueuesTheMovie) {
  std::vector<std::string> twelve;
  for (int i = 1; i <= 12; ++i) twelve.push_back(i == 10 ? "clip.avi" : "m" + std::to_string(i) + ".avi");
  struct Case {
    std::string arg, folder;
    std::vector<std::string> names;
    int cursor, first_row, end_row;
  } cases[] = {
      {"clip.avi", cwd, twelve, 9, 2, 10},  // tenth of twelve: rows 2..9, cursor on the last row
      {"/mnt/sd/a/b.avi", "/mnt/sd/a", {"A/", "a.avi", "b.avi"}, 2, 0, 3},
      {"movies/b.avi", cwd + "/movies", {"b.avi"}, 0, 0, 1},
      {"/mnt/sd/a/gone.avi", "/mnt/sd/a", {"A/", "a.avi", "b.avi"}, 2, 0, 3},  // missing: the last entry
      {"/mnt/sd/empty/x.avi", "/mnt/sd/empty", {}, 0, 0, 0},  // nothing to search; still queued
      {"/b.avi", "/", {"b.avi"}, 0, 0, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.arg);
    doubles::reset();
    // The double supplies the listing of the folder taken from the argument; relative arguments
    // resolve against the test's working directory.
    doubles::folders[c.folder] = c.names;
    CaptureStdout();
    EXPECT_EQ(run_main({c.arg}), 1);
    std::string out = GetCapturedStdout();
    EXPECT_NE(out.find("new path: " + c.folder + "\nnew filename: "), std::string::npos) << out;
    ASSERT_EQ(doubles::plays.size(), 1u);
    const doubles::PlaySnapshot& p = doubles::plays[0];
    EXPECT_EQ(p.path, c.arg);
    EXPECT_EQ(p.folder, c.folder);
    EXPECT_EQ(p.count, int(c.names.size()));
    // The snapshot is taken at play time, so these fields show the shell's state while the queued
    // movie plays, not after it ends.
    EXPECT_EQ(p.level, 1);
    EXPECT_EQ(p.cursor, c.cursor);
    EXPECT_EQ(p.first_row, c.first_row);
    EXPECT_EQ(p.end_row, c.end_row);
    EXPECT_EQ(p.command, EXIT_CMD);
    EXPECT_EQ(p.viewmode, VIEW_PLAYER);
    EXPECT_EQ(p.use_menu, 0);
    EXPECT_EQ(p.file_select, 1);
  }
}

TEST_F(Startup, WithoutAMovieTheBrowserShowsTheStorageRoots) {
  // Both with no words and with a valid mode pair, the program goes straight to the browser.
  for (std::vector<std::string> args : {std::vector<std::string>{}, {"monitor", "PAL"}}) {
    doubles::reset();
    fresh();
    doubles::on_play = [] { ADD_FAILURE() << "a movie was queued"; };
    // The program leaves from the browser with button 8, as soon as the loop runs.
    SDL_Init(SDL_INIT_VIDEO);  // so that the event can wait in the queue
    SDL_Event e = {};
    e.type = SDL_JOYBUTTONDOWN;
    e.jbutton.button = 8;
    SDL_PushEvent(&e);
    args.insert(args.begin(), "quellix");
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    CaptureStdout();
    EXPECT_EQ(quellix_main(int(argv.size()), argv.data()), 1);
    GetCapturedStdout();
    EXPECT_EQ(doubles::screen, "browser");
    EXPECT_EQ(g_bUseMenu, 1);
    EXPECT_EQ(viewmode, VIEW_BROWSER);
    // In the browser at level 0, the cursor is on the first root and three rows are shown.
    EXPECT_EQ(infoView.level, 0);
    EXPECT_EQ(infoView.cursor, 0);
    EXPECT_EQ(infoView.end_row, 3);
    EXPECT_EQ(SDL_WasInit(SDL_INIT_EVERYTHING), 0u);  // shut down
  }
  // fresh() does not reset the display mode, so after the loop it holds what "monitor PAL" set,
  // matching SetMode's table: mode 2 with TV on.
  EXPECT_EQ(disp_mode, 2);
  EXPECT_EQ(g_bTVMode, 1);
}

TEST_F(Startup, SettingsRoundTrip) {
  struct Case {
    const char* stored;
    std::vector<int> buttons;  // pressed once the movie failed
    int volume, speed;         // written at exit
  } cases[] = {
      {"", {8}, 70, 0},                                     // defaults
      {"[sound]\nvolume = 40\n[video]\nspeed = 1\n", {8}, 40, 1},
      {"[video]\nspeed = 5\n", {8}, 70, 0},                 // used by the start: 5 becomes 0
      {"[video]\nspeed = -1\n", {8}, 70, 2},                // -1 becomes 2
      {"[sound]\nvolume = 150\n", {8}, 150, 0},             // kept until the first change
      {"[sound]\nvolume = 150\n", {16, 8}, 100, 0},         // which brings it into range
      {"[sound]\nvolume = 0\n", {17, 16, 16, 8}, 20, 0},
  };
  // One listing serves every case; each case rewrites common.ini and clears the engine log, which
  // is printed if the saved values differ.
  doubles::folders["/mnt/sd"] = {"a.avi"};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.stored);
    settings(c.stored);
    doubles::engine.clear();
    CaptureStdout();
    EXPECT_EQ(run_main({"/mnt/sd/a.avi"}, c.buttons), 1);
    GetCapturedStdout();
    EXPECT_EQ(saved_settings(), std::make_pair(c.volume, c.speed)) << doubles::engine;
  }
}

// With no movie started, the speed is never applied and is written back as read, unlike the case
// in SettingsRoundTrip where starting a movie turns 5 into 0.
TEST_F(Startup, ANonRangeSpeedIsKeptWhenNothingUsedIt) {
  settings("[video]\nspeed = 5\n");
  // The event queue exists only after SDL_Init, so the exit button can be pushed before
  // quellix_main runs.
  SDL_Init(SDL_INIT_VIDEO);
  SDL_Event e = {};
  e.type = SDL_JOYBUTTONDOWN;
  e.jbutton.button = 8;
  SDL_PushEvent(&e);
  char name[] = "quellix";
  char* argv[] = {name, nullptr};
  CaptureStdout();
  EXPECT_EQ(quellix_main(1, argv), 1);
  GetCapturedStdout();
  EXPECT_EQ(saved_settings(), std::make_pair(70, 5));
}

TEST_F(Startup, AQuitDuringPlaybackWaitsForTheThreadsBeforeShuttingDown) {
  doubles::folders["/mnt/sd"] = {"a.avi"};
  // Pause, then quit, both arrive while the movie plays; the program must still end the engine
  // ("exit" in its log) and see playback stop before it shuts SDL down.
  doubles::on_play = [] {
    SDL_Event e = {};
    e.type = SDL_JOYBUTTONDOWN;
    e.jbutton.button = 18;  // pause
    SDL_PushEvent(&e);
    e.type = SDL_QUIT;
    SDL_PushEvent(&e);
  };
  char name[] = "quellix", movie[] = "/mnt/sd/a.avi";
  char* argv[] = {name, movie, nullptr};
  CaptureStdout();
  EXPECT_EQ(quellix_main(2, argv), 1);
  GetCapturedStdout();
  EXPECT_EQ(doubles::engine, "play a.avi;pause;exit");
  EXPECT_EQ(pause_flag, 0);  // a paused engine would never look at quit_event
  EXPECT_FALSE(doubles::playing);
}

// The engine reads the volume from the shell and shows its steps through a
// hook, both handed over at start-up; the indicator appears only on the
// panel.
TEST_F(Startup, TheEngineIsHandedTheVolumeAndTheIndicatorHook) {
  // Clearing both fields first proves that quellix_main sets them, rather than an earlier test.
  engine_link.volume = nullptr;
  engine_link.show_volume = nullptr;
  settings("[sound]\nvolume = 40\n");
  doubles::folders["/mnt/sd"] = {"a.avi"};
  CaptureStdout();
  EXPECT_EQ(run_main({"/mnt/sd/a.avi"}), 1);
  GetCapturedStdout();
  // The engine gets a pointer to leftVol, so it reads the shell's current volume, 40 from the
  // settings here.
  EXPECT_EQ(engine_link.volume, &leftVol);
  EXPECT_EQ(*engine_link.volume, 40);
  ASSERT_NE(engine_link.show_volume, nullptr);
  doubles::screen.clear();
  // The hook draws only while bMenuStatus is nonzero; it is reset to 0 at the end so later tests
  // start with the panel hidden.
  bMenuStatus = 0;
  engine_link.show_volume(5);
  EXPECT_EQ(doubles::screen, "");
  bMenuStatus = 1;
  engine_link.show_volume(5);
  EXPECT_EQ(doubles::screen, "volume 5");
  bMenuStatus = 0;
}

}  // namespace
