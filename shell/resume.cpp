// Stepping through the folder. The resume record is filled in later: until
// then nothing is stored and no question is asked.
#include "shell/resume.h"

#include "engine/quellix.h"
#include "shell/gv.h"

float g_fResumePlayTime;
int g_bResumePlay;

void SaveResumeInfo() {}

int GetResumeInfomation(char** path, char** file) {
  *path = nullptr;
  *file = nullptr;
  return 1;
}

void ShowResumeMessage() {}

void OnResumeQuestion(SDL_Event*) {}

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
