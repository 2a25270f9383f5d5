// The file browser on the SDL screen.
#pragma once

#include <SDL/SDL.h>

void FileView_Initialize();
void FileView_Exitialize();
void FileView_OnDraw(SDL_Surface* screen);
void FileView_OnProc(SDL_Surface* screen, SDL_Event* event, SDL_Event* user_event);
void FileView_OnJoystickDown(SDL_Surface* screen, int button, SDL_Event* user_event);
