// Resuming a movie where it was left, and stepping through the folder.
#pragma once

#include <SDL/SDL.h>

// A jump to g_fResumePlayTime is awaited while g_bResumePlay is 1; whoever
// sets or clears the two sets or clears engine_link.resume_request with
// them, which makes the video thread ask for the jump (EVENT_RESUME_OPEN).
extern float g_fResumePlayTime;
extern int g_bResumePlay;

void SaveResumeInfo();
int GetResumeInfomation(char** path, char** file);
void ShowResumeMessage();
// The question at the start of the event loop.
void OnResumeQuestion(SDL_Event* user_event);
void OnPrevSong();
void OnNextSong();
