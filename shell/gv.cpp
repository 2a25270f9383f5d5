// Start-up and shutdown of the player's parts: display mode, SDL, settings,
// the clock level, and the movie to play next.
#include "shell/gv.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

#include "browser/filelistview.h"
#include "config/codec-cfg.h"
#include "coproc/subdisp.h"
#include "base/glock.h"
#include "base/ql_msg.h"
#include "engine/quellix.h"
#include "gfx/drawcontrol.h"
#include "platform/inistore.h"
#include "platform/sdl_port.h"
#include "platform/seam.h"
#include "subtitles/subreader.h"

int leftVol = 70;
int cpuclock;
// Indexed by the 0..2 clock level from CheckClockLevel; SetClockLevel passes the chosen entry to
// the SDL port.
const int AdjustClock[3] = {10, 11, 13};
SDL_Joystick* m_pJoy;
SDL_Surface* g_pScreen;
int g_bUseMenu = 1;
int viewmode = VIEW_BROWSER;
int g_Command = NEXT_CMD;
char* ifile;
int bFileSelect;
unsigned char g_Joystate, g_LastStick;
Uint32 g_DownTime;

static const char kSettingsFile[] = "/usr/kesk/common.ini";

int SetMode(int argc, char** argv) {
  // Without exactly two mode words this succeeds and leaves disp_mode and g_bTVMode untouched; for
  // example, "prog lcd PAL" gives mode 1 and g_bTVMode 1.
  if (argc != 3) return 0;
  static const char* const words[] = {"lcd", "monitor", "tv"};
  int mode = 0;
  for (int i = 0; i < 3; ++i)
    if (strcmp(argv[1], words[i]) == 0) mode = i + 1;
  // An unknown first word fails with -1, which makes quellix_main stop before SDL starts.
  if (!mode) {
    printf("NOT argv mode %s\n", argv[1]);
    return -1;
  }
  disp_mode = mode;
  // Any second word other than "NTSC", including a misspelled one, selects 1.
  g_bTVMode = strcmp(argv[2], "NTSC") == 0 ? 0 : 1;
  // The output the words name, before anything looks at the display.
  kesk_display_output(disp_mode, g_bTVMode);
  return 0;
}

static void read_settings() {
  INI_Open(kSettingsFile);
  leftVol = INI_ReadInt("sound", "volume", 70);
  cpuclock = INI_ReadInt("video", "speed", 0);
  // The language shown of bilingual SAMI files; only read, so that the
  // file keeps it as the user wrote it.
  const char* language = INI_ReadText("subtitle", "language", "");
  // The previous copy is released before it is replaced, so repeated reads do not leak. An empty
  // setting leaves sub_language null rather than an empty string.
  free(sub_language);
  sub_language = *language ? strdup(language) : nullptr;
  INI_Close();
}

void write_settings() {
  // Unlike read_settings, which falls back to the defaults, an unopenable file here means nothing
  // is stored.
  if (!INI_Open(kSettingsFile)) return;
  INI_WriteInt("sound", "volume", leftVol);
  INI_WriteInt("video", "speed", cpuclock);
  if (!INI_Close()) printf("cannot write %s\n", kSettingsFile);
}

void init_SDL_engine() {
  if (SDL_Init(SDL_INIT_TIMER | SDL_INIT_VIDEO | SDL_INIT_JOYSTICK | SDL_INIT_EVENTTHREAD) < 0) {
    fprintf(stderr, "Could not initialize SDL - %s\n", SDL_GetError());
    exit(1);
  }
  if (SDL_NumJoysticks() > 0) {
    m_pJoy = SDL_JoystickOpen(0);
    if (!m_pJoy) fprintf(stderr, "Couldn't open Joystick 0\n");
  }
  SDL_ShowCursor(SDL_DISABLE);
  g_pScreen = SDL_SetVideoMode(320, 240, 0, SDL_FULLSCREEN);
  if (!g_pScreen) {
    fprintf(stderr, "SDL: could not set video mode - exiting\n");
    exit(1);
  }
  read_settings();
}

void InitApp() {
  // The increment hook may push cpuclock to 3; CheckClockLevel wraps it, so repeated presses cycle
  // 0, 1, 2, 0.
  browser_shell = BrowserShell{CheckClockLevel, [] { ++cpuclock; }, OnBrowserPlay, [] { viewmode = VIEW_PLAYER; }};
  infoDir.count = 3;
  infoView = ListView{0, 3, 0, 0};
  g_Joystate = 0;
  g_LastStick = 0;
  g_DownTime = 0;
}

// A volume step shows on the panel only while the panel is up.
static void show_volume_indicator(int level) {
  if (bMenuStatus) OnDraw_Volume(level);
}

int init_etc_setting() {
  srand(unsigned(time(nullptr)));
  ql_msg_init();
  ql_msg_set_level(MSGL_INFO);
  all_codec_register();
  // Paired with lock_destroy in close_etc_setting, which quellix_main calls before ExitApp.
  bin_lock_init(&slock, 1);
  engine_link.volume = &leftVol;
  engine_link.show_volume = show_volume_indicator;
  return 1;
}

void close_etc_setting() { lock_destroy(&slock); }

void ExitApp() {
  FileView_Exitialize();
  free(ifile);
  ifile = nullptr;
  DeleteDirInfo(&infoDir);
  if (g_FBStatus == 2) switch_fb1_to_fb0();
  if (m_pJoy) {
    SDL_JoystickClose(m_pJoy);
    m_pJoy = nullptr;
  }
  SDL_Quit();
}

int CheckClockLevel() {
  if (cpuclock < 0) cpuclock = 2;
  if (cpuclock > 2) cpuclock = 0;
  return cpuclock;
}

// The level is normalized first, so an out-of-range cpuclock never indexes past AdjustClock.
void SetClockLevel() { SDL_SYS_JoystickKeskSys(m_pJoy, AdjustClock[CheckClockLevel()]); }

void OnBrowserPlay(char* path, SDL_Event* user_event) {
  viewmode = VIEW_PLAYER;
  bFileSelect = 1;
  SetClockLevel();
  // Takes ownership of path, which must be a separate heap string: the old ifile is freed first,
  // so passing ifile itself would leave a freed pointer (accept_resume passes a strdup copy).
  free(ifile);
  ifile = path;
  user_event->type = Uint8(EVENT_PLAY_FILE);
  // The pushed event carries the ifile pointer itself, not a copy.
  user_event->user.data1 = ifile;
  SDL_PushEvent(user_event);
}
