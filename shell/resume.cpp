// Resuming a movie where it was left, and stepping through the folder.
#include "shell/resume.h"

#include <math.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <SDL/SDL_image.h>

#include <string>

#include "base/timer-lx.h"
#include "browser/filelistview.h"
#include "engine/engine_link.h"
#include "engine/quellix.h"
#include "platform/inistore.h"
#include "platform/seam.h"
#include "shell/gv.h"

float g_fResumePlayTime;
int g_bResumePlay;

static const char kResumeFile[] = "/usr/kesk/movie.ini";

// The question waits as the event loop idles: the console's 1 us sleep is
// a timer tick there, a spinning core on a PC.
enum { kWaitSleepUs = 10000 };

static void set_resume_pending(int accepted) {
  g_bResumePlay = accepted;
  engine_link.resume_request = g_bResumePlay && g_fResumePlayTime != 0;
}

void DropResumePoint() {
  g_fResumePlayTime = 0;
  set_resume_pending(0);
}

void SaveResumeInfo() {
  // Nothing was ever played from a listing (the roots, an unlistable
  // folder): there is no movie to come back to, and the old record stays.
  if (infoView.level != 1 || !infoDir.entries || !infoDir.path || infoView.cursor < 0 ||
      infoView.cursor >= infoDir.count)
    return;
  if (!INI_Open(kResumeFile)) {
    printf("cannot open %s\n", kResumeFile);
    return;
  }
  // A folder or name the file cannot hold is refused by the library; the
  // texts already stored are then put back, so that the record never names
  // one movie with another's folder or time.
  const std::string old_path = INI_ReadText("resume", "path", ""), old_file = INI_ReadText("resume", "file", "");
  if (INI_WriteText("resume", "path", infoDir.path) &&
      INI_WriteText("resume", "file", infoDir.entries[infoView.cursor].name)) {
    INI_WriteFloat("resume", "time", CurrentPlayTime);
  } else {
    printf("cannot store the resume point of %s/%s\n", infoDir.path, infoDir.entries[infoView.cursor].name);
    INI_WriteText("resume", "path", old_path.c_str());
    INI_WriteText("resume", "file", old_file.c_str());
  }
  // The library replaces the file as a whole (written aside, then renamed),
  // so a crash in between leaves the old record.
  if (!INI_Close()) printf("cannot write %s\n", kResumeFile);
  sync();
}

int GetResumeInfomation(char** path, char** file) {
  INI_Open(kResumeFile);  // missing or unreadable: the defaults below
  float t = INI_ReadFloat("resume", "time", 0.0f);
  // "nan" or "inf" written by hand would make the jump meaningless.
  g_fResumePlayTime = isfinite(t) ? t : 0.0f;
  *path = strdup(INI_ReadText("resume", "path", ""));
  *file = strdup(INI_ReadText("resume", "file", ""));
  INI_Close();
  return 1;
}

void ShowResumeMessage() {
  SDL_Surface* img = IMG_Load("./imgcommon/resume.png");
  if (!img) return;
  if (g_pScreen) {
    SDL_Rect at = {Sint16((320 - img->w) / 2), Sint16((240 - img->h) / 2), 0, 0};
    SDL_BlitSurface(img, nullptr, g_pScreen, &at);
    SDL_UpdateRect(g_pScreen, 0, 0, 0, 0);
  }
  SDL_FreeSurface(img);
}

// Yes: the stored folder becomes the listing, the cursor goes to the movie,
// and the movie is played as one chosen in the browser (so that the play
// icon replays it after a stop), at the chosen clock level.
static void accept_resume(const char* path, const char* file, SDL_Event* user_event) {
  ListFolderAt(path, file);
  set_resume_pending(1);
  OnBrowserPlay(strdup(ifile), user_event);
}

// Waits for yes (button 13) or no (button 14); a request to quit ends the
// wait and the program, so that the player can always be closed.
static void wait_for_answer(const char* path, const char* file, SDL_Event* user_event) {
  for (;;) {
    usec_sleep(kWaitSleepUs);
    SDL_Event event;
    while (SDL_PollEvent(&event)) {
      if (event.type == SDL_QUIT) {
        puts("SDL_QUIT signal occur");
        done = 1;
        quit_event = 1;
        return;
      }
      if (event.type != SDL_JOYBUTTONDOWN) continue;
      if (event.jbutton.button == 13) {
        accept_resume(path, file, user_event);
        return;
      }
      if (event.jbutton.button == 14) {
        set_resume_pending(0);
        FileView_OnDraw(g_pScreen);
        return;
      }
    }
  }
}

void OnResumeQuestion(SDL_Event* user_event) {
  g_fResumePlayTime = 0;
  char *path = nullptr, *file = nullptr;
  GetResumeInfomation(&path, &file);
  if (g_bUseMenu == 1 && g_fResumePlayTime != 0 && path && *path && file && *file) {
    set_resume_pending(0);
    char* stored = nullptr;
    if (asprintf(&stored, "%s/%s", path, file) < 0) stored = nullptr;
    free(ifile);
    ifile = stored;
    if (ifile && kesk_access(ifile, F_OK) == 0) {
      ShowResumeMessage();
      wait_for_answer(path, file, user_event);
    }
  }
  free(path);
  free(file);
}

// Only the direct neighbour counts, and only when it is a movie.
static bool neighbour_is_movie(int offset) {
  int n = infoView.cursor + offset;
  return infoView.level == 1 && infoDir.entries && n >= 0 && n < infoDir.count &&
         infoDir.entries[n].kind == KIND_AVI;
}

void OnNextSong() {
  if (!neighbour_is_movie(1)) return;
  pause_flag = 0;
  g_Command = NEXT_CMD;
  quit_event = 1;
}

void OnPrevSong() {
  if (!neighbour_is_movie(-1)) return;
  quit_event = 1;
  g_Command = PREV_CMD;
  pause_flag = 0;
}
