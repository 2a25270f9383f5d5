// The event loop: user input on the browser and the playback screen, the
// events of the playback threads, and the idle work between events.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <SDL/SDL_image.h>

#include <algorithm>
#include <string>
#include <vector>

#include "browser/filelistview.h"
#include "coproc/subdisp.h"
#include "engine/quellix.h"
#include "base/refusal.h"
#include "base/timer-lx.h"
#include "gfx/FontDisplay.h"
#include "gfx/drawcontrol.h"
#include "shell/gv.h"
#include "shell/resume.h"
#include "subtitles/subdisp.h"

int vstate = STOP_STATUS;
int done;
Uint32 NowTick;
Uint32 g_SeekTime;
int bSeekPrevStick, bSeekNextStick, bSeekPrevButton, bSeekNextButton;
int g_ProgressValue;

// The console's kernel turns the loop's 1 us sleep into one timer tick; on
// a PC it would spin. A pass that found no event sleeps a tick of 10 ms,
// well inside the 100, 300 and 500 ms of the idle work.
enum { kIdleSleepUs = 10000 };

// The refusal's reason: under the not-supported picture (rows 88 to 151).
enum { kReasonTop = 158, kReasonStep = 16, kReasonWidth = 300 };

// Milliseconds since `since`, right across the wrap of the tick counter.
static Uint32 elapsed(Uint32 since) { return SDL_GetTicks() - since; }

static void push_user_event(SDL_Event* user_event, int type, void* data1) {
  user_event->type = Uint8(type);
  user_event->user.data1 = data1;
  SDL_PushEvent(user_event);
}

// "%s/%s" of the listing's folder and the entry under the cursor, replacing ifile.
static void set_ifile_from_cursor() {
  const char* name = infoDir.entries[infoView.cursor].name;
  char* path = nullptr;
  if (asprintf(&path, "%s/%s", infoDir.path ? infoDir.path : "", name) < 0) path = nullptr;
  free(ifile);
  ifile = path;
}

static bool cursor_entry_exists() {
  return infoView.level == 1 && infoDir.entries && infoView.cursor >= 0 && infoView.cursor < infoDir.count;
}

static void show_centred(const char* picture) {
  SDL_Surface* img = IMG_Load(picture);
  if (!img || !g_pScreen) {
    if (img) SDL_FreeSurface(img);
    return;
  }
  SDL_Rect at = {Sint16((320 - img->w) / 2), Sint16((240 - img->h) / 2), 0, 0};
  SDL_BlitSurface(img, nullptr, g_pScreen, &at);
  SDL_UpdateRect(g_pScreen, at.x, at.y, img->w, img->h);
  SDL_FreeSurface(img);
}

static void clear_screen() {
  if (!g_pScreen) return;
  SDL_Rect all = {0, 0, 320, 240};
  SDL_FillRect(g_pScreen, &all, 0);
  SDL_UpdateRect(g_pScreen, 0, 0, 320, 240);
}

void ShowLoading() { show_centred("./imgcommon/loading.png"); }
// The reason the open path gave, centred under the not-supported picture
// through the glyph library (any script): its own lines, and a first line
// too wide for the screen broken at its last space that fits; two at most.
static void show_refusal_reason() {
  const char* reason = refusal_reason();
  if (!g_pScreen || !*reason) return;
  std::vector<std::vector<uint16_t>> lines;
  for (const char* p = reason; *p && lines.size() < 2;) {
    const char* end = strchr(p, '\n');
    const std::string line = end ? std::string(p, size_t(end - p)) : std::string(p);
    p = end ? end + 1 : p + line.size();
    uint16_t* text = OnUTF8ToUnicode(line.c_str(), 0);
    if (!text) break;
    std::vector<uint16_t> units;
    for (const uint16_t* u = text; *u; ++u) units.push_back(*u);
    units.push_back(0);
    free(text);
    // Broken where the two halves are most alike, else at the last space
    // that fits.
    int cut = -1, best = 0;
    const int whole = GlyphTextWidth(units.data(), -1);
    if (lines.empty() && whole > kReasonWidth)
      for (int i = 1; units[size_t(i)] && GlyphTextWidth(units.data(), i) <= kReasonWidth; ++i) {
        if (units[size_t(i)] != ' ') continue;
        const int first = GlyphTextWidth(units.data(), i), rest = whole - first - GlyphTextWidth(&units[size_t(i)], 1);
        const int score = rest <= kReasonWidth ? std::abs(first - rest) : kReasonWidth + (kReasonWidth - first);
        if (cut < 0 || score <= best) cut = i, best = score;
      }
    if (cut > 0) {
      lines.emplace_back(units.begin(), units.begin() + cut);
      lines.back().push_back(0);
      units.erase(units.begin(), units.begin() + cut + 1);
    }
    lines.push_back(units);
  }
  for (size_t i = 0; i < lines.size() && i < 2; ++i) {
    const int width = std::min(GlyphTextWidth(lines[i].data(), -1), int(kReasonWidth));
    DrawTextOut(g_pScreen, (320 - width) / 2, kReasonTop + kReasonStep * int(i), kReasonWidth, lines[i].data(), 214,
                222, 234);
  }
  SDL_UpdateRect(g_pScreen, 0, kReasonTop, 320, 2 * kReasonStep);
}

void ShowNotSupported() {
  show_centred("./imgcommon/NotSupported.png");
  show_refusal_reason();
}

int GetPause() { return pause_flag; }
void SetPause(int value) { pause_flag = value; }

void OnRelativeSeek(float seconds) { movie_seek(seconds, 0); }
void OnAbsoluteSeek(float percent) { movie_seek(percent, 1); }
void OnPrevSeek() { movie_seek(-10.0f, 0); }
void OnNextSeek() { movie_seek(10.0f, 0); }

static void volume_up() {
  if (leftVol != 100) volume_change(1);
}
static void volume_down() {
  if (leftVol != 0) volume_change(0);
}

static void open_browser() {
  switch_fb1_to_fb0();
  viewmode = VIEW_BROWSER;
  FileView_Initialize();
  FileView_OnDraw(g_pScreen);
}

void OnExitClick() {
  g_Command = EXIT_CMD;
  pause_flag = 0;
  quit_event = 1;
  if (vstate == STOP_STATUS) {
    if (g_FBStatus == 2) switch_fb1_to_fb0();
    done = 1;
  }
}

void OnPlay() {
  // A start queued while another was on its way (the play icon pressed in
  // the moment a step had queued the next movie) finds that movie playing;
  // starting again would drop it without its end ever being handled.
  if (vstate == PLAY_STATUS) {
    puts("already playing");
    return;
  }
  pause_flag = 0;
  bSeekPrevButton = 0;
  bSeekNextButton = 0;
  g_ProgressValue = 0;
  break_signal_sent = 0;
  quit_event = 0;
  if (g_FBStatus == 2) switch_fb1_to_fb0();

  clear_screen();
  ShowLoading();

  viewmode = VIEW_PLAYER;
  vstate = PLAY_STATUS;
  printf("play file name : %s\n", ifile ? ifile : "");
  CurrentPlayTime = 0;
  NowTick = SDL_GetTicks();

  refusal_clear();  // a start without a file has no reason of its own
  if (!ifile || init_media_play(ifile) < 0) {
    puts("media play initialize error");
    DropResumePoint();
    vstate = STOP_STATUS;
    break_signal_sent = 0;
    quit_event = 0;
    ShowNotSupported();
    return;
  }
  clear_screen();
  switch_fb0_to_fb1();
  HideMenu();
}

void OnQuitPlay(SDL_Event* event) {
  quit_event = 1;
  puts("EVENT_QUIT_PLAY occur");
  exit_media_play();
  DropResumePoint();
  vstate = STOP_STATUS;
  quit_event = 0;
  break_signal_sent = 0;

  switch (g_Command) {
    case PREV_CMD:
    case NEXT_CMD: {
      int next = infoView.cursor + (g_Command == PREV_CMD ? -1 : 1);
      if (infoView.level == 1 && infoDir.entries && next >= 0 && next < infoDir.count &&
          infoDir.entries[next].kind == KIND_AVI) {
        infoView.cursor = next;
        viewmode = VIEW_PLAYER;
        bFileSelect = 1;
        g_Command = NEXT_CMD;
        set_ifile_from_cursor();
        push_user_event(event, EVENT_PLAY_FILE, ifile);
        puts("PRev File Play");
      } else {
        g_Command = STOP_CMD;
      }
      break;
    }
    case OPEN_CMD:
      viewmode = VIEW_BROWSER;
      FileView_Initialize();
      FileView_OnDraw(g_pScreen);
      bFileSelect = 0;
      g_Command = NEXT_CMD;
      break;
    case EXIT_CMD:
      done = 1;
      break;
  }

  if (g_Command == STOP_CMD) {
    vstate = STOP_STATUS;
    break_signal_sent = 0;
    posCursor = 6;
    quit_event = 0;
    puts("STOP_CMD");
    ShowMenu();
  } else {
    puts("### HERE ??? ");
    switch_fb1_to_fb0();
  }
}

void OnToolBar_Pause() {
  if (vstate != PLAY_STATUS) {
    puts("vstate != PLAY_STATUS OK ");
    return;
  }
  puts("vstate != PLAY_STATUS NOT OK ");
  if (!pause_flag) {
    pause_playback();
  } else {
    resume_playback();
  }
}

void OnToolBar_Play(SDL_Event* user_event) {
  if (pause_flag && vstate == PLAY_STATUS) {
    resume_playback();
    return;
  }
  if (vstate != STOP_STATUS || !bFileSelect || !cursor_entry_exists()) return;
  viewmode = VIEW_PLAYER;
  set_ifile_from_cursor();
  push_user_event(user_event, EVENT_PLAY_FILE, ifile);
}

void OnToolBar_Stop() {
  pause_flag = 0;
  quit_event = 1;
  g_Command = STOP_CMD;
}

void OnToolBar_Open() {
  g_bUseMenu = 1;
  if (vstate == STOP_STATUS) {
    open_browser();
  } else {
    pause_flag = 0;
    quit_event = 1;
    g_Command = OPEN_CMD;
  }
}

// A panel seek on the rewind (2) or forward (3) icon; a stick seek already
// held carries on as the panel seek.
static void start_panel_seek(int* flag) {
  if (vstate != PLAY_STATUS) return;
  *flag = 1;
  if (bSeekPrevStick || bSeekNextStick) {
    bSeekPrevStick = 0;
    bSeekNextStick = 0;
  } else {
    NowTick = g_SeekTime = SDL_GetTicks();
  }
}

void OnToolBarEvent(SDL_Event* user_event) {
  if (!bMenuStatus) return;
  switch (posCursor) {
    case 0: OnPrevSong(); break;
    case 1: OnNextSong(); break;
    case 2: start_panel_seek(&bSeekPrevButton); break;
    case 3: start_panel_seek(&bSeekNextButton); break;
    case 4: OnToolBar_Play(user_event); break;
    case 5: OnToolBar_Pause(); break;
    case 6: OnToolBar_Stop(); break;
    case 7: OnToolBar_Open(); break;
  }
}

static void move_panel_cursor(int step) {
  int old_pos = posCursor;
  posCursor = (posCursor + step) % 8;
  if (posCursor != old_pos) OnDraw_MoveMenu(old_pos, posCursor);
}

// Button 14: stop while playing, otherwise back to the browser.
static void stop_or_browse(bool panel_shown) {
  if (vstate == PLAY_STATUS) {
    OnToolBar_Stop();
    return;
  }
  open_browser();
  if (panel_shown) g_bUseMenu = 1;
}

void OnJoystickDown(int button, SDL_Event* user_event) {
  if (!bMenuStatus) {
    switch (button) {
      case 2:
      case 6:
        if (vstate != PLAY_STATUS) break;
        NowTick = g_SeekTime = SDL_GetTicks();
        (button == 2 ? bSeekPrevStick : bSeekNextStick) = 1;
        break;
      case 10: OnPrevSong(); break;
      case 11: OnNextSong(); break;
      case 14: stop_or_browse(false); break;
      case 15: ShowMenu(); break;
      case 18: OnToolBar_Pause(); break;
    }
    return;
  }
  switch (button) {
    case 2: move_panel_cursor(7); break;
    case 6: move_panel_cursor(9); break;
    case 10: OnPrevSong(); break;
    case 11: OnNextSong(); break;
    case 13:
    case 18: OnToolBarEvent(user_event); break;
    case 14: stop_or_browse(true); break;
    case 15: HideMenu(); break;
  }
}

void OnJoystickUp(int button, SDL_Event*) {
  if ((button == 2 || button == 6) && (bSeekPrevStick || bSeekNextStick)) {
    bSeekPrevStick = 0;
    bSeekNextStick = 0;
    if (elapsed(g_SeekTime) < 500)
      movie_seek(button == 2 ? -10.0f : 10.0f, 0);
    else
      movie_seek(float(g_ProgressValue), 1);
    if (!bMenuStatus) HideMenu();
  } else if ((button == 13 || button == 18) && (bSeekPrevButton || bSeekNextButton)) {
    if (bMenuStatus) {
      puts("OnJoystickUp");
      puts("OnJoystickUp bSeekPrevButton ");
    }
    bool back = bSeekPrevButton;
    bSeekPrevButton = 0;
    bSeekNextButton = 0;
    if (elapsed(g_SeekTime) < 500)
      movie_seek(back ? -10.0f : 10.0f, 0);
    else
      movie_seek(float(g_ProgressValue), 1);
  }
}

void OnKeyDown(int key, SDL_Event* user_event) {
  puts("KEY DOWN");
  switch (key) {
    case '0': OnNextSong(); break;
    case '9': OnPrevSong(); break;
    case 'b': OnExitClick(); break;
    case 'j':
      if (bMenuStatus) move_panel_cursor(7);
      else OnPrevSeek();
      break;
    case 'l':
      if (bMenuStatus) move_panel_cursor(9);
      else OnNextSeek();
      break;
    case 'm':
      if (bMenuStatus) HideMenu();
      else ShowMenu();
      break;
    case 'u':
      if (bMenuStatus) OnToolBarEvent(user_event);
      break;
    case 'x': volume_up(); break;
    case 'z': volume_down(); break;
  }
}

void FileEvnetLoop(SDL_Event* event, SDL_Event* user_event) {
  if ((event->type == SDL_KEYDOWN && event->key.keysym.sym == SDLK_b) ||
      (event->type == SDL_JOYBUTTONDOWN && event->jbutton.button == 8)) {
    OnExitClick();
    return;
  }
  FileView_OnProc(g_pScreen, event, user_event);
  if (event->type == SDL_JOYBUTTONDOWN && (event->jbutton.button == 0 || event->jbutton.button == 4)) {
    g_Joystate = 10;
    g_LastStick = event->jbutton.button;
    g_DownTime = SDL_GetTicks();
  } else if (event->type == SDL_JOYBUTTONUP) {
    g_Joystate = 11;
  }
}

// Five seconds before where the user left, landing at or before them, so
// that what was last seen is seen again. The video thread asks after every
// frame until the jump is made; the requests still queued then, or
// arriving for the next movie, find nothing awaited (a jump to a time from
// the start would take the movie back).
static void on_resume_open() {
  if (!g_bResumePlay || g_fResumePlayTime == 0) return;
  float t = g_fResumePlayTime - 5.0f;
  if (t < 0) t = 0;
  movie_seek(t, 2);
  DropResumePoint();
}

void OnEvent(SDL_Event* event, SDL_Event* user_event) {
  if (event->type == SDL_JOYBUTTONDOWN) {
    switch (event->jbutton.button) {
      case 8:
      case 9:
        if (viewmode != VIEW_BROWSER) SaveResumeInfo();
        OnExitClick();
        break;
      case 16: volume_up(); break;
      case 17: volume_down(); break;
    }
  }

  switch (event->type) {
    case SDL_QUIT:
      puts("SDL_QUIT signal occur");
      done = 1;
      quit_event = 1;
      break;
    case EVENT_PLAY_FILE: OnPlay(); break;
    case EVENT_QUIT_PLAY: OnQuitPlay(user_event); break;
    case EVENT_SUB_CHANGE: sub_disp(); break;
    case EVENT_FILE_OPEN: puts("EVENT_FILE_OPEN"); break;
    case EVENT_RESUME_OPEN: on_resume_open(); break;
  }

  if (viewmode == VIEW_BROWSER) {
    switch (event->type) {
      case SDL_KEYDOWN:
      case SDL_KEYUP:
      case SDL_JOYBUTTONDOWN:
      case SDL_JOYBUTTONUP: FileEvnetLoop(event, user_event); break;
    }
    return;
  }
  switch (event->type) {
    case SDL_KEYDOWN: OnKeyDown(event->key.keysym.sym, user_event); break;
    case SDL_JOYBUTTONDOWN: OnJoystickDown(event->jbutton.button, user_event); break;
    case SDL_JOYBUTTONUP: OnJoystickUp(event->jbutton.button, user_event); break;
  }
}

void OnIdle(SDL_Event* user_event) {
  const bool seek_held = bSeekPrevStick || bSeekNextStick || bSeekPrevButton || bSeekNextButton;

  if (elapsed(NowTick) > 500 && vstate == PLAY_STATUS && viewmode == VIEW_PLAYER && bMenuStatus &&
      !bSeekPrevButton && !bSeekNextButton) {
    NowTick = SDL_GetTicks();
    OnHide_SmallNumber();
    int s = int(CurrentPlayTime);
    OnDraw_SmallNumberText(300, 4, s / 60, s % 60);
    int total = TotalPlayTime;
    OnDraw_Progress(13, 55, total > 0 ? int(CurrentPlayTime * (1.0f / total) * 100) : 0);
  } else if (g_Joystate == 10 && elapsed(g_DownTime) > 300 && viewmode == VIEW_BROWSER) {
    FileView_OnJoystickDown(g_pScreen, g_LastStick, user_event);
  } else if (seek_held && elapsed(g_SeekTime) > 500 && elapsed(NowTick) > 100 && vstate == PLAY_STATUS &&
             viewmode == VIEW_PLAYER) {
    NowTick = SDL_GetTicks();
    if ((bSeekPrevButton || bSeekPrevStick) && g_ProgressValue > 0) --g_ProgressValue;
    if ((bSeekNextButton || bSeekNextStick) && g_ProgressValue < 100) ++g_ProgressValue;
    int total = TotalPlayTime;
    int target = int(g_ProgressValue * double(total) * 0.01);
    if (bMenuStatus) {
      OnDraw_Progress(13, 55, g_ProgressValue);
      OnHide_SmallNumber();
      OnDraw_SmallNumberText(300, 4, target / 60, target % 60);
    } else {
      OnDraw_Progress2(13, 10, g_ProgressValue);
      OnHide_SmallNumber2();
      OnDraw_SmallNumberText(300, 4, target / 60, target % 60);
      OnHide_LargeNumber2();
      OnDraw_LargeNumberText(300, 15, total / 60, total % 60);
    }
  }
}

void event_loop() {
  static SDL_Event user_event;
  OnResumeQuestion(&user_event);

  bool idle = false;
  do {
    usec_sleep(idle ? kIdleSleepUs : 1);
    SDL_Event event;
    idle = !SDL_PollEvent(&event);
    if (idle)
      OnIdle(&user_event);
    else
      OnEvent(&event, &user_event);
  } while (!done);
}
