// The browser's view on the host console's SDL screen, over folders of a
// console root: cursor and window after moves, the parent folder, opening
// and playing, the clock level, the keys, and what each row shows, read
// back from the screen.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include <SDL/SDL_image.h>

#include "browser/DirDisplay.h"
#include "browser/DirList.h"
#include "browser/filelistview.h"
#include "gfx/FontDisplay.h"
#include "tests/browser/screen.h"
#include "tests/support/media.h"

namespace {

// The dummy driver's video surface, set once by the environment and drawn on by every test.
SDL_Surface* screen;
// The temporary folder given to the browser as KESK_ROOT. The tests name folders as /mnt/..., and
// these folders are created under this root.
std::string root;

// Long enough that its glyphs are wider than a row, which the names test checks before it tests
// the cut.
const char kLongName[] = "A movie whose name runs on far longer than any row could show 123.avi";
const char kHangul[] = "\xeb\xb9\x84\xeb\x94\x94\xec\x98\xa4.avi";  // "비디오.avi"
// A name that is not valid UTF-8.
const char kBroken[] = "bro\xff" "ken.avi";

// Creates an empty file, or leaves an existing one as it is; a failure is ignored.
void touch(const std::string& path) {
  const int fd = open(path.c_str(), O_CREAT | O_WRONLY, 0644);
  if (fd >= 0) close(fd);
}

// Pads to two digits so byte order follows number order: 9 gives "09", which sorts before "10".
std::string two_digits(int i) { return (i < 10 ? "0" : "") + std::to_string(i); }

// The console root's folders, and the screen, for every test.
class BrowserEnvironment : public ::testing::Environment {
 public:
  // Builds the tree once for all tests. twelve holds three folders and nine movies, five holds
  // five movies, and many holds twelve folders. /mnt/sd gets four entries, with five second after
  // empty. /mnt/nand gets four entries, with films third.
  void SetUp() override {
    root = test_temp_dir("browser-view-root");
    setenv("KESK_ROOT", root.c_str(), 1);
    const std::string sd = root + "/mnt/sd", nand = root + "/mnt/nand";
    for (const std::string& d : {sd, sd + "/twelve", sd + "/five", sd + "/empty", sd + "/names", nand,
                                 nand + "/a", nand + "/b", nand + "/films", nand + "/many"})
      test_run("mkdir -p '" + d + "'");
    for (const char* f : {"A1", "A2", "A3"}) mkdir((sd + "/twelve/" + f).c_str(), 0755);
    for (int i = 1; i <= 9; ++i) touch(sd + "/twelve/m" + two_digits(i) + ".avi");
    for (int i = 1; i <= 5; ++i) touch(sd + "/five/m" + two_digits(i) + ".avi");
    for (int i = 0; i < 12; ++i) mkdir((nand + "/many/f" + two_digits(i)).c_str(), 0755);
    mkdir((sd + "/names/Folder.avi").c_str(), 0755);
    for (const char* f : {kLongName, kHangul, kBroken, ".avi"}) touch(sd + "/names/" + f);

    // The pictures are found from the working directory, as the player's.
    ASSERT_EQ(chdir(KESK_BUILD_DIR), 0);
    // Checked before the video starts, so a build without the pictures is reported with this
    // message rather than through every later comparison.
    ASSERT_TRUE(load_browser_pictures(KESK_BUILD_DIR)) << "the shell's pictures are not in the build folder";
    // Must be set before SDL_Init so that the screen surface is made without a window.
    setenv("SDL_VIDEODRIVER", "dummy", 1);
    ASSERT_EQ(SDL_Init(SDL_INIT_VIDEO), 0);
    screen = SDL_SetVideoMode(320, 240, 16, 0);
    ASSERT_NE(screen, nullptr);
  }
  void TearDown() override {
    // The browser's pictures and its last listing are released before the test's own pictures and
    // SDL are shut down.
    FileView_Exitialize();
    DeleteDirInfo(&infoDir);
    free_browser_pictures();
    SDL_Quit();
  }
};
::testing::Environment* const environment = ::testing::AddGlobalTestEnvironment(new BrowserEnvironment);

// What the browser handed to the shell.
int clock_value;
std::vector<std::string> played;
int gave_input;

// Every test starts at the roots with the browser initialised and drawn, and with a shell whose
// calls are recorded in the globals above.
class View : public ::testing::Test {
 protected:
  void SetUp() override {
    DeleteDirInfo(&infoDir);
    // Three entries at level 0 stand for the storage roots. ListView's fields are the first row,
    // the end row, the cursor and the level.
    infoDir.count = 3;
    infoView = ListView{0, 3, 0, 0};
    clock_value = 0;
    played.clear();
    gave_input = 0;
    browser_shell = BrowserShell{
        [] {
          // The level is wrapped into 0..2 and written back, so a step past 2 reads as 0, and a
          // stray 7 also reads as 0.
          if (clock_value < 0) clock_value = 2;
          if (clock_value > 2) clock_value = 0;
          return clock_value;
        },
        [] { ++clock_value; },
        [](char* path, SDL_Event* event) {
          // This callback takes the path, copies it into played and then frees it.
          played.push_back(path);
          free(path);
          event->type = SDL_USEREVENT;
        },
        [] { ++gave_input; }};
    FileView_Initialize();
    FileView_OnDraw(screen);
  }

  // Lists a folder as the browser does on entering it, with the window at
  // (cursor, first, end) and drawn.
  void in_folder(const std::string& path, int cursor = 0, int first = 0, int end = -1) {
    DeleteDirInfo(&infoDir);
    GetDirInfo(&infoDir, path.c_str(), 4);
    // When no end is given, the window shows at most eight rows: five entries give an end of 5,
    // and twelve give 8. Level 1 marks a folder rather than the roots.
    infoView = ListView{first, end < 0 ? (infoDir.count < 8 ? infoDir.count : 8) : end, cursor, 1};
    FileView_OnDraw(screen);
  }

  // Sends a single button press. Whatever the browser writes into `user` is discarded after the
  // call.
  void press(int button) {
    SDL_Event e = {}, user = {};
    e.type = SDL_JOYBUTTONDOWN;
    e.jbutton.button = Uint8(button);
    FileView_OnProc(screen, &e, &user);
  }

  // In SDL a letter's key code is its lower-case ASCII value, so a char can serve as the key.
  void key(char k) {
    SDL_Event e = {}, user = {};
    e.type = SDL_KEYDOWN;
    e.key.keysym.sym = SDLKey(k);
    FileView_OnProc(screen, &e, &user);
  }

  // A cursor of 8 with rows 1 to 9 shown prints "8 1..9", the form every case's expectation uses.
  static std::string window() {
    return std::to_string(infoView.cursor) + " " + std::to_string(infoView.first_row) + ".." +
           std::to_string(infoView.end_row);
  }

  // The screen against the state: the rows' icons and names, the bar.
  void expect_screen_matches_state(const std::string& what) {
    const Image im = image_of(screen);
    const BrowserView v = read_browser(im);
    SCOPED_TRACE(what + ": " + describe(v));
    if (infoView.level == 0) {
      EXPECT_TRUE(v.roots);
      EXPECT_EQ(v.lit_root, infoView.cursor);
      return;
    }
    EXPECT_FALSE(v.roots);
    const bool shown = infoView.cursor >= infoView.first_row && infoView.cursor < infoView.end_row;
    // A cursor outside the window, such as 10 with rows 0..8, must leave no bar on the screen.
    EXPECT_EQ(v.bar, shown ? infoView.cursor - infoView.first_row : -1);
    for (int k = 0; k < 8; ++k) {
      const int r = infoView.first_row + k;
      if (r >= infoView.end_row) {
        EXPECT_EQ(v.icons[k], -1) << "row " << k;
        continue;
      }
      const FolderEntry& e = infoDir.entries[r];
      EXPECT_EQ(v.icons[k], e.kind) << "row " << k;
      // A file's name loses four bytes for its extension, so "m01.avi" must show as "m01". A
      // folder's name is shown whole, even "Folder.avi".
      EXPECT_TRUE(row_shows(im, k, e.name, e.kind == KIND_FOLDER ? 0 : 4)) << "row " << k << " " << e.name;
    }
  }
};

TEST_F(View, CursorAndWindowAfterMoves) {
  const std::string sd = "/mnt/sd";
  const struct {
    const char* what;
    std::string folder;  // empty: the roots
    int cursor, first, end;
    std::vector<int> buttons;
    const char* expected;  // "cursor first..end"
  } cases[] = {
      {"down to the eighth row scrolls by one", sd + "/twelve", 0, 0, 8, {4, 4, 4, 4, 4, 4, 4, 4}, "8 1..9"},
      {"down within the window", sd + "/twelve", 0, 0, 8, {4, 4, 4}, "3 0..8"},
      {"down on the last wraps to the top", sd + "/twelve", 11, 4, 12, {4}, "0 0..8"},
      {"up on the first wraps to the last", sd + "/twelve", 0, 0, 8, {0}, "11 4..12"},
      {"up above the window scrolls by one", sd + "/twelve", 4, 4, 12, {0}, "3 3..11"},
      {"up on the first of five", sd + "/five", 0, 0, 5, {0}, "4 0..5"},
      {"down on the last of five", sd + "/five", 4, 0, 5, {4}, "0 0..5"},
      {"nothing moves in an empty folder", sd + "/empty", 0, 0, 0, {4, 0, 4}, "0 0..0"},
      {"a cursor below the window comes into view going down", "/mnt/nand/many", 10, 0, 8, {4}, "11 4..12"},
      {"and going up", "/mnt/nand/many", 10, 0, 8, {0}, "9 2..10"},
      {"the roots: down", "", 0, 0, 3, {4}, "1 0..3"},
      {"the roots: down past the last", "", 2, 0, 3, {4}, "0 0..3"},
      {"the roots: up past the first", "", 0, 0, 3, {0}, "2 0..3"},
  };
  // Each case starts from a listing, or from the roots with only the cursor set. It applies its
  // buttons, checks the window and the screen, then returns to the roots for the next case.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.folder.empty())
      infoView.cursor = c.cursor;
    else
      in_folder(c.folder, c.cursor, c.first, c.end);
    // Button 4 moves down and button 0 moves up. In twelve, eight presses down pass the window's
    // last row, and the window scrolls to 1..9.
    for (int b : c.buttons) press(b);
    EXPECT_EQ(window(), c.expected);
    expect_screen_matches_state(c.what);
    DeleteDirInfo(&infoDir);
    infoDir.count = 3;
    infoView = ListView{0, 3, 0, 0};
  }
}

TEST_F(View, TheParentFolderPutsTheCursorOnTheFolderLeft) {
  const struct {
    const char* from;
    int level;
    const char* path;      // listed after (null at the roots)
    const char* expected;  // "cursor first..end"
  } cases[] = {
      {"/mnt/nand/films", 1, "/mnt/nand", "2 0..4"},
      {"/mnt/nand/FILMS", 1, "/mnt/nand", "2 0..4"},
      {"/mnt/sd/five/", 1, "/mnt/sd", "1 0..4"},
      // Beyond the eighth row: selected, the window left at the top.
      {"/mnt/nand/many/f10", 1, "/mnt/nand/many", "10 0..8"},
      {"/mnt/sd", 0, nullptr, "0 0..3"},
      {"/mnt/nand", 0, nullptr, "1 0..3"},
      {"/mnt/ext", 0, nullptr, "2 0..3"},
      // The roots' names are matched exactly, "/mnt" in any case.
      {"/MNT/SD", 0, nullptr, "2 0..3"},
  };
  // Button 2 goes up from each folder. It selects the folder left, matched without regard to case:
  // films is third in /mnt/nand, so the cursor lands on 2.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.from);
    in_folder(c.from);
    press(2);
    EXPECT_EQ(infoView.level, c.level);
    if (c.path) {
      ASSERT_NE(infoDir.path, nullptr);
      EXPECT_STREQ(infoDir.path, c.path);
    } else {
      EXPECT_EQ(infoDir.path, nullptr);
      EXPECT_EQ(infoDir.count, 3);
    }
    EXPECT_EQ(window(), c.expected);
    expect_screen_matches_state(c.from);
  }
  // At the roots there is nothing above.
  press(14);
  EXPECT_EQ(infoView.level, 0);
}

TEST_F(View, OpeningARootThenAFolderThenPlayingAMovie) {
  // The roots are listed as sd, nand, ext, so one step down followed by button 13 opens /mnt/nand
  // with its four entries.
  press(4);
  press(13);
  EXPECT_EQ(infoView.level, 1);
  EXPECT_STREQ(infoDir.path, "/mnt/nand");
  EXPECT_EQ(window(), "0 0..4");
  expect_screen_matches_state("the NAND root");

  in_folder("/mnt/sd");
  press(4);
  // In /mnt/sd, five comes second, so one step down and then the u key open it.
  key('u');
  EXPECT_STREQ(infoDir.path, "/mnt/sd/five");
  EXPECT_EQ(window(), "0 0..5");
  expect_screen_matches_state("a folder");

  press(4);
  // Button 18 plays the entry under the cursor, here m02.avi at index 1.
  press(18);
  ASSERT_EQ(played.size(), 1u);
  EXPECT_EQ(played[0], "/mnt/sd/five/m02.avi");
  // The browser's pictures are given up for the movie; its place is kept.
  EXPECT_EQ(pImgBackGround, nullptr);
  EXPECT_EQ(pImgClockIcon[0], nullptr);
  EXPECT_STREQ(infoDir.path, "/mnt/sd/five");
  EXPECT_EQ(window(), "1 0..5");
}

TEST_F(View, AnEmptyFolderOpensToNoRowsAndPlaysNothing) {
  in_folder("/mnt/sd");
  press(13);  // "empty", the first of its folders
  EXPECT_STREQ(infoDir.path, "/mnt/sd/empty");
  EXPECT_EQ(infoDir.count, 0);
  expect_screen_matches_state("empty");
  // Neither 13 nor u does anything in an empty listing: nothing is played and the folder stays
  // open.
  press(13);
  key('u');
  EXPECT_TRUE(played.empty());
  EXPECT_STREQ(infoDir.path, "/mnt/sd/empty");
  // And back up.
  key('j');
  EXPECT_STREQ(infoDir.path, "/mnt/sd");
  EXPECT_EQ(infoView.cursor, 0);
}

TEST_F(View, AMovieInTheFileSystemsRootGetsOneSlash) {
  DeleteDirInfo(&infoDir);
  // A hand-built listing of "/" checks how the played path joins the folder and the name; here 13
  // plays the file as 18 does.
  infoDir.path = strdup("/");
  infoDir.entries = static_cast<FolderEntry*>(calloc(1, sizeof(FolderEntry)));
  infoDir.entries[0] = FolderEntry{strdup("x.avi"), KIND_AVI};
  infoDir.count = 1;
  infoView = ListView{0, 1, 0, 1};
  press(13);
  ASSERT_EQ(played.size(), 1u);
  EXPECT_EQ(played[0], "/x.avi");
}

TEST_F(View, ThreeClockStepsComeBackToTheStartEachShownAtTheTopLeft) {
  // Starting at 2, three presses of 15 take the shell's level to 3, which reads back as 0, then 1,
  // then 2.
  clock_value = 2;
  FileView_OnDraw(screen);
  EXPECT_EQ(read_browser(image_of(screen)).clock, 2);
  std::vector<int> shown;
  for (int i = 0; i < 3; ++i) {
    press(15);
    shown.push_back(read_browser(image_of(screen)).clock);
  }
  EXPECT_EQ(shown, (std::vector<int>{0, 1, 2}));
  EXPECT_EQ(clock_value, 2);
  // A level out of range is shown as the shell brings it back.
  clock_value = 7;
  FileView_OnDraw(screen);
  EXPECT_EQ(read_browser(image_of(screen)).clock, 0);
}

TEST_F(View, KeysDoWhatTheirButtonsDo) {
  in_folder("/mnt/sd/twelve");
  // k and i move down and up like buttons 4 and 0, u opens like 13, and j goes to the parent like
  // 2, which puts the cursor back on A2.
  key('k');
  key('k');
  EXPECT_EQ(window(), "2 0..8");
  key('i');
  EXPECT_EQ(window(), "1 0..8");
  key('u');  // A2
  EXPECT_STREQ(infoDir.path, "/mnt/sd/twelve/A2");
  key('j');
  EXPECT_EQ(window(), "1 0..8");
  // Other keys and buttons, and releases, change nothing.
  for (int b : {1, 3, 5, 6, 7, 9, 10, 11, 12, 16, 17}) press(b);
  for (char k : {'a', 'l', 'm', '0'}) key(k);
  // Releasing the down button must not move the cursor either.
  SDL_Event up = {}, user = {};
  up.type = SDL_JOYBUTTONUP;
  up.jbutton.button = 4;
  FileView_OnProc(screen, &up, &user);
  EXPECT_EQ(window(), "1 0..8");
  EXPECT_STREQ(infoDir.path, "/mnt/sd/twelve");
  EXPECT_TRUE(played.empty());
}

TEST_F(View, YGivesTheInputToThePlayerWithoutRedrawing) {
  in_folder("/mnt/sd/five");
  const Image before = image_of(screen);
  key('y');
  EXPECT_EQ(gave_input, 1);
  EXPECT_EQ(pImgBackGround, nullptr);
  // The screen is compared pixel for pixel, so any redraw after the pictures were given up would
  // show here.
  EXPECT_TRUE(image_of(screen).rgb == before.rgb);
}

TEST_F(View, NamesAreShownWithoutTheirExtensionCutToTheRow) {
  in_folder("/mnt/sd/names");
  // Folder.avi (a folder keeps its whole name), ".avi" (nothing left), the
  // long name, the broken one, the Hangul one, in byte order.
  ASSERT_EQ(infoDir.count, 5);
  expect_screen_matches_state("names");
  const Image im = image_of(screen);
  int long_row = -1;
  // The long name's row is found by its name, since the listing decides the order.
  for (int k = 0; k < infoDir.count; ++k)
    if (strcmp(infoDir.entries[k].name, kLongName) == 0) long_row = k;
  ASSERT_GE(long_row, 0);
  uint16_t* whole = OnUTF8ToUnicode(kLongName, 4);
  // The whole name must be wider than the row, or the cut tested below would test nothing.
  EXPECT_GT(GlyphTextWidth(whole, -1), kRowTextWidth);
  free(whole);
  const int end = row_text_end(im, long_row);
  // The text must end within the row's last 40 pixels, so it is cut close to the row's width
  // rather than far short of it.
  EXPECT_GT(end, kRowTextX + kRowTextWidth - 40);
  EXPECT_LT(end, kRowTextX + kRowTextWidth);
  // Drawing the first 40 bytes as they stand must not match the row, so the row is not a plain cut
  // of the bytes.
  EXPECT_FALSE(row_shows(im, long_row, std::string(kLongName).substr(0, 40), 0));
}

TEST_F(View, WithoutItsPicturesTheBrowserDrawsWhatItHas) {
  // Only the clock pictures where the player looks.
  const std::string dir = test_temp_dir("browser-view-pictures");
  test_run("mkdir -p '" + dir + "/imgmovie' && cp '" KESK_BUILD_DIR "/imgmovie/full.png' '" KESK_BUILD_DIR
           "/imgmovie/normal.png' '" KESK_BUILD_DIR "/imgmovie/save.png' '" + dir + "/imgmovie/'");
  // The browser's relative loads now find only the three clock pictures.
  ASSERT_EQ(chdir(dir.c_str()), 0);
  testing::internal::CaptureStdout();
  FileView_Initialize();
  const std::string said = testing::internal::GetCapturedStdout();
  // The screen is filled with blue first, so every pixel the browser leaves alone can be
  // recognised.
  SDL_FillRect(screen, nullptr, SDL_MapRGB(screen->format, 0, 0, 255));
  in_folder("/mnt/sd/five");
  // The build folder becomes current again before any check, so a failed expectation does not
  // leave later tests without their pictures.
  ASSERT_EQ(chdir(KESK_BUILD_DIR), 0);
  EXPECT_EQ(said, "no load ./imgmovie/body.png\n");
  const Image im = image_of(screen);
  EXPECT_EQ(read_browser(im).clock, 0);
  // Nothing of the list, the screen as it was beyond the clock's picture.
  const uint8_t* p = im.at(200, 150);
  EXPECT_TRUE(p[0] == 0 && p[1] == 0 && p[2] == 255);
  // No white text in the first row means no name was drawn.
  EXPECT_EQ(row_text_end(im, 0), -1);

  // Nor is anything drawn without a screen, a background or a listing.
  OnDraw_Dir(nullptr, nullptr, 0, 5, 0, 1, &infoDir);
  FileView_OnDraw(nullptr);
  SDL_Surface* body = IMG_Load(KESK_BUILD_DIR "/imgmovie/body.png");
  ASSERT_NE(body, nullptr);
  OnDraw_Dir(screen, body, 0, 5, 0, 1, nullptr);
  OnDraw_Dir(screen, nullptr, 0, 5, 0, 1, &infoDir);
  SDL_FreeSurface(body);
  // After all these calls the screen must still equal the capture taken before them.
  EXPECT_TRUE(image_of(screen).rgb == im.rgb);
}

}  // namespace
