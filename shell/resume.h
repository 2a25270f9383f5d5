// Resuming a movie where it was left, and stepping through the folder.
#pragma once

#include <SDL/SDL.h>

// A jump to g_fResumePlayTime is awaited while g_bResumePlay is 1; whoever
// sets or clears the two sets or clears engine_link.resume_request with
// them, which makes the video thread ask for the jump (EVENT_RESUME_OPEN).
extern float g_fResumePlayTime;
extern int g_bResumePlay;

// Forgets a jump still awaited: the movie it was meant for ended or could
// not be opened, and the next movie must not jump to its point.
void DropResumePoint();

// The movie under the cursor, its folder and the time played, kept in
// "/usr/kesk/movie.ini" and flushed to the card; nothing is written when no
// movie of a listing is under the cursor.
void SaveResumeInfo();
// The stored time goes to g_fResumePlayTime (0 when absent or not a
// number); `path` and `file` get heap copies of the texts ("" when absent).
int GetResumeInfomation(char** path, char** file);
void ShowResumeMessage();
// The question at the start of the event loop, asked when the program
// started in the browser and a stored movie with a time still exists; it
// waits for button 13 (resume) or 14 (the browser).
void OnResumeQuestion(SDL_Event* user_event);
void OnPrevSong();
void OnNextSong();
