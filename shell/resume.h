// Resuming a movie where it was left, and stepping through the folder.
#pragma once

#include <SDL/SDL.h>

extern float g_fResumePlayTime;
extern int g_bResumePlay;
// The record through which the video thread asks for the jump.
extern SDL_Event* resume_open_event;

void SaveResumeInfo();
int GetResumeInfomation(char** path, char** file);
void ShowResumeMessage();
// The question at the start of the event loop.
void OnResumeQuestion(SDL_Event* user_event);
void OnPrevSong();
void OnNextSong();
