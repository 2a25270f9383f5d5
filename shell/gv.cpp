// Start-up and shutdown of the player: display mode, SDL, settings, the
// first screen (browser or the movie named on the command line).
#include "shell/gv.h"

#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

#include <string>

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
  if (argc != 3) return 0;
  static const char* const words[] = {"lcd", "monitor", "tv"};
  int mode = 0;
  for (int i = 0; i < 3; ++i)
    if (strcmp(argv[1], words[i]) == 0) mode = i + 1;
  if (!mode) {
    printf("NOT argv mode %s\n", argv[1]);
    return -1;
  }
  disp_mode = mode;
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
  free(sub_language);
  sub_language = *language ? strdup(language) : nullptr;
  INI_Close();
}

static void write_settings() {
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

void SetClockLevel() { SDL_SYS_JoystickKeskSys(m_pJoy, AdjustClock[CheckClockLevel()]); }

void ListFolderAt(const char* folder, const char* name) {
  DeleteDirInfo(&infoDir);
  GetDirInfo(&infoDir, folder, 4);
  infoView.level = 1;
  infoView.first_row = 0;
  infoView.cursor = 0;
  infoView.end_row = infoDir.count < 8 ? infoDir.count : 8;
  if (infoDir.count > 0 && infoDir.entries) {
    while (strcmp(infoDir.entries[infoView.cursor].name, name) != 0 && infoView.cursor < infoDir.count - 1) {
      if (++infoView.cursor == infoView.end_row) {
        ++infoView.end_row;
        ++infoView.first_row;
      }
    }
  }
}

// The movie named on the command line: its folder becomes the listing (and
// so the playlist), the cursor lands on it, and its start is queued.
static void start_with_file(const char* arg) {
  char cwd[PATH_MAX];
  if (!getcwd(cwd, sizeof cwd)) cwd[0] = '\0';
  printf("cwd: %s\n", cwd);
  printf("argv[1]: %s\n", arg);

  std::string folder = cwd, name = arg;
  if (const char* slash = strrchr(arg, '/')) {
    name = slash + 1;
    if (slash > arg)
      folder = arg[0] == '/' ? std::string(arg, slash) : std::string(cwd) + "/" + std::string(arg, slash);
    else
      folder = "/";  // "/b.avi" lies in the root folder, not in the working one
  }
  printf("new path: %s\nnew filename: %s\n", folder.c_str(), name.c_str());

  ListFolderAt(folder.c_str(), name.c_str());

  g_Command = EXIT_CMD;
  g_bUseMenu = 0;
  free(ifile);
  ifile = strdup(arg);
  bFileSelect = 1;
  viewmode = VIEW_PLAYER;
  SetClockLevel();

  SDL_Event event = {};
  event.type = EVENT_PLAY_FILE;
  event.user.data1 = ifile;
  SDL_PushEvent(&event);
}

int quellix_main(int argc, char** argv) {
  if (SetMode(argc, argv) != 0) {
    puts("Display Mode Set failed!!");
    return -1;
  }
  init_SDL_engine();
  InitApp();
  init_etc_setting();
  osd_plane_open();

  // Three arguments are the display-mode words, never a movie.
  if (argc < 2 || argc == 3) {
    g_bUseMenu = 1;
    viewmode = VIEW_BROWSER;
    FileView_Initialize();
    FileView_OnDraw(g_pScreen);
  } else {
    start_with_file(argv[1]);
  }

  event_loop();

  // A quit request ends the loop at once; the playback threads still have
  // to be waited for before anything they use goes away.
  if (vstate == PLAY_STATUS) {
    pause_flag = 0;
    quit_event = 1;
    exit_media_play();
    vstate = STOP_STATUS;
  }

  write_settings();
  osd_plane_close();
  close_etc_setting();
  ExitApp();
  return 1;
}
