// The program: start-up, the first screen (the browser, or the movie named
// on the command line), the event loop, and shutdown.
#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <string>

#include "browser/DirList.h"
#include "browser/filelistview.h"
#include "coproc/subdisp.h"
#include "engine/quellix.h"
#include "shell/gv.h"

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
