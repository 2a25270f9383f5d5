/*
 * Records, as text, what the shell under test asks of the engine, the browser, the display layers
 * and the widgets, appending entries to doubles::engine or doubles::screen. init_media_play
 * snapshots the shell's state into plays, runs on_play, and then either fails for paths in failing
 * or sets playing. engine_step then stands in for the playback threads, pushing one
 * EVENT_QUIT_PLAY once quit is asked and playback is not paused. GetDirInfo builds listings from
 * doubles::folders. reset clears this state between cases, including the hand-moved clock that
 * SDL_GetTicks returns.
 */
#include "tests/shell/doubles.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "browser/DirList.h"
#include "browser/filelistview.h"
#include "coproc/subdisp.h"
#include "engine/quellix.h"
#include "gfx/drawcontrol.h"
#include "shell/gv.h"
#include "shell/resume.h"
#include "subtitles/subdisp.h"

namespace doubles {
// The clock the tests move by hand; SDL_GetTicks below returns it.
Uint32 ticks;
std::string engine, screen;
std::map<std::string, std::vector<std::string>> folders;
std::set<std::string> failing;
std::function<void()> on_play;
std::vector<PlaySnapshot> plays;
bool playing;

// Puts ';' only between entries, so two calls give "play a.avi;exit" with no leading separator.
static void add(std::string& log, const std::string& what) { log += (log.empty() ? "" : ";") + what; }

// %g keeps numbers short: 10 gives "10", -10 gives "-10" and 749.3 gives "749.3", matching the
// cases' expected logs.
static std::string number(double v) {
  char text[32];
  snprintf(text, sizeof text, "%g", v);
  return text;
}

void engine_step() {
  // break_signal_sent is set before the push, so each movie gets at most one EVENT_QUIT_PLAY; a
  // paused movie gets none until resume_playback clears pause_flag.
  if (playing && quit_event && !pause_flag && !break_signal_sent) {
    break_signal_sent = 1;
    SDL_Event ev = {};
    ev.type = EVENT_QUIT_PLAY;
    SDL_PushEvent(&ev);
  }
}

// Only the doubles' own state is cleared; the engine's atomics and the shell's globals are left to
// the caller.
void reset() {
  engine.clear();
  screen.clear();
  folders.clear();
  failing.clear();
  on_play = nullptr;
  plays.clear();
  playing = false;
  ticks = 0;
}
}  // namespace doubles

using doubles::add;

// Defined here, so every SDL_GetTicks the shell makes reads doubles::ticks.
extern "C" Uint32 SDL_GetTicks(void) { return doubles::ticks; }

// Engine.
std::atomic<int> quit_event, pause_flag, break_signal_sent, TotalPlayTime;
std::atomic<float> CurrentPlayTime;
static void fake_audio_reset() { add(doubles::engine, "reset"); }
// Only the reset slot is filled; it logs "reset".
static const AudioOutDriver fake_output = {nullptr, nullptr, nullptr, nullptr, fake_audio_reset,
                                           nullptr, nullptr, nullptr, nullptr, nullptr};
const AudioOutDriver* audio_out = &fake_output;

// The snapshot is taken before on_play and before the failure check, so a path in failing is still
// logged and recorded, returns -1 and leaves playing false.
int init_media_play(const char* path) {
  const char* base = strrchr(path, '/');
  add(doubles::engine, std::string("play ") + (base ? base + 1 : path));
  // A listing with no path is recorded as an empty folder name.
  doubles::plays.push_back({path, infoDir.path ? infoDir.path : "", infoView.cursor, infoView.first_row,
                            infoView.end_row, infoView.level, infoDir.count, g_Command, viewmode,
                            g_bUseMenu, bFileSelect, cpuclock});
  if (doubles::on_play) doubles::on_play();
  if (doubles::failing.count(path)) return -1;
  doubles::playing = true;
  return 1;
}

void exit_media_play() {
  add(doubles::engine, "exit");
  doubles::playing = false;
}

int movie_seek(float value, int mode) {
  add(doubles::engine, "seek " + doubles::number(value) + " " + std::to_string(mode));
  return 1;
}

void pause_playback() {
  add(doubles::engine, "pause");
  pause_flag = 1;
}

void resume_playback() {
  add(doubles::engine, "resume");
  pause_flag = 0;
}

void volume_change(int up) {
  add(doubles::engine, "vol " + std::to_string(up));
  // Steps of 10 clamped to 0..100: 95 up gives 100, and 5 down gives 0.
  leftVol += up ? 10 : -10;
  if (leftVol > 100) leftVol = 100;
  if (leftVol < 0) leftVol = 0;
}

// Codec table.
int all_codec_register() { return 1; }

// What the engine takes from the shell.
EngineLink engine_link;

// Browser.
static int kind_of(const std::string& name) {
  // Only the last four characters are compared, without case, and index k maps to kind k + 1
  // (".mp3" gives 1, ".txt" gives 8); shorter names and other endings give KIND_OTHER.
  static const char* const ext[] = {".mp3", ".ogg", ".avi", ".bmp", ".gif", ".png", ".jpg", ".txt"};
  if (name.size() >= 4)
    for (int k = 0; k < 8; ++k)
      if (strcasecmp(name.c_str() + name.size() - 4, ext[k]) == 0) return k + 1;
  return KIND_OTHER;
}

// The path is always duplicated, even for an unknown or empty folder, which returns 0 with no
// entries; DeleteDirInfo frees it. mode is only logged.
int GetDirInfo(FolderListing* listing, const char* path, int mode) {
  add(doubles::screen, std::string("list ") + path + " " + std::to_string(mode));
  listing->path = strdup(path);
  listing->entries = nullptr;
  listing->count = 0;
  auto it = doubles::folders.find(path);
  if (it == doubles::folders.end() || it->second.empty()) return 0;
  listing->count = int(it->second.size());
  listing->entries = static_cast<FolderEntry*>(calloc(size_t(listing->count), sizeof(FolderEntry)));
  for (int i = 0; i < listing->count; ++i) {
    std::string name = it->second[size_t(i)];
    // A trailing '/' marks a folder and is removed from the stored name.
    bool folder = name.back() == '/';
    if (folder) name.pop_back();
    listing->entries[i].name = strdup(name.c_str());
    listing->entries[i].kind = folder ? KIND_FOLDER : kind_of(name);
  }
  return listing->count;
}

// Frees the names, the array and the path, then zeroes the listing, so calling it twice is
// harmless.
void DeleteDirInfo(FolderListing* listing) {
  for (int i = 0; listing->entries && i < listing->count; ++i) free(listing->entries[i].name);
  free(listing->entries);
  free(listing->path);
  *listing = FolderListing{nullptr, nullptr, 0};
}

FolderListing infoDir = {nullptr, nullptr, 3};
ListView infoView = {0, 3, 0, 0};
BrowserShell browser_shell;
void FileView_Initialize() {}
void FileView_Exitialize() {}
void FileView_OnDraw(SDL_Surface*) { add(doubles::screen, "browser"); }
// Buttons are logged by number and keys as their character, so key 'b' logs "proc b".
void FileView_OnProc(SDL_Surface*, SDL_Event* event, SDL_Event*) {
  if (event->type == SDL_JOYBUTTONDOWN) add(doubles::screen, "proc " + std::to_string(event->jbutton.button));
  if (event->type == SDL_KEYDOWN) add(doubles::screen, std::string("proc ") + char(event->key.keysym.sym));
}
void FileView_OnJoystickDown(SDL_Surface*, int button, SDL_Event*) {
  add(doubles::screen, "repeat " + std::to_string(button));
}

// Layers. The display mode is the scaler's; weak, so that wherever the
// program keeps it, these tests link.
__attribute__((weak)) int disp_mode;
__attribute__((weak)) int g_bTVMode;
int g_FBStatus = 1;
int osd_plane_open() { return 0; }
void osd_plane_close() {}
// g_FBStatus follows the switches: 2 after fb1, 1 after fb0; state() reports it as fb.
void switch_fb0_to_fb1() {
  add(doubles::screen, "fb1");
  g_FBStatus = 2;
}
void switch_fb1_to_fb0() {
  add(doubles::screen, "fb0");
  g_FBStatus = 1;
}

// Widgets.
int bMenuStatus, posCursor;
// bMenuStatus mirrors the menu's visibility for state()'s menu field.
void ShowMenu() {
  add(doubles::screen, "menu");
  bMenuStatus = 1;
}
void HideMenu() {
  add(doubles::screen, "hide");
  bMenuStatus = 0;
}
void OnDraw_MoveMenu(int a, int b) { add(doubles::screen, "move " + std::to_string(a) + " " + std::to_string(b)); }
void OnDraw_Volume(int level) { add(doubles::screen, "volume " + std::to_string(level)); }
void OnDraw_Progress(int x, int y, int p) {
  add(doubles::screen, "progress " + std::to_string(x) + " " + std::to_string(y) + " " + std::to_string(p));
}
void OnDraw_Progress2(int x, int y, int p) {
  add(doubles::screen, "progress2 " + std::to_string(x) + " " + std::to_string(y) + " " + std::to_string(p));
}
void OnDraw_SmallNumberText(int, int, int m, int s) {
  add(doubles::screen, "small " + std::to_string(m) + ":" + std::to_string(s));
}
void OnDraw_LargeNumberText(int, int, int m, int s) {
  add(doubles::screen, "large " + std::to_string(m) + ":" + std::to_string(s));
}
void OnHide_SmallNumber() {}
void OnHide_SmallNumber2() {}
void OnHide_LargeNumber2() {}

// Subtitles.
void sub_disp() { add(doubles::screen, "sub"); }
