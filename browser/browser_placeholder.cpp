// Stand-in for the browser until it is filled in: folders list as empty and
// nothing is drawn.
#include <stdlib.h>
#include <string.h>

#include "browser/DirList.h"
#include "browser/filelistview.h"

int GetDirInfo(FolderListing* listing, const char* path, int) {
  listing->path = strdup(path);
  listing->entries = nullptr;
  listing->count = 0;
  return 0;
}

void DeleteDirInfo(FolderListing* listing) {
  for (int i = 0; listing->entries && i < listing->count; ++i) free(listing->entries[i].name);
  free(listing->entries);
  free(listing->path);
  listing->entries = nullptr;
  listing->path = nullptr;
  listing->count = 0;
}

void FileView_Initialize() {}
void FileView_Exitialize() {}
void FileView_OnDraw(SDL_Surface*) {}
void FileView_OnProc(SDL_Surface*, SDL_Event*, SDL_Event*) {}
void FileView_OnJoystickDown(SDL_Surface*, int, SDL_Event*) {}
