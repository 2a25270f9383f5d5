// One folder's listing (sub-folders first, then the files a type filter
// accepts) and the part of it on screen.
#pragma once

enum {
  KIND_FOLDER = 0,
  KIND_MP3 = 1,
  KIND_OGG = 2,
  KIND_AVI = 3,
  KIND_BMP = 4,
  KIND_GIF = 5,
  KIND_PNG = 6,
  KIND_JPG = 7,
  KIND_TXT = 8,
  KIND_OTHER = 9,
  KIND_VOK = 10,
};

struct FolderEntry {
  char* name;  // owned
  int kind;
};

struct FolderListing {
  char* path;            // owned; as passed to GetDirInfo
  FolderEntry* entries;  // owned; count elements
  int count;
};

struct ListView {
  int first_row;  // first entry shown
  int end_row;    // one past the last entry shown
  int cursor;     // highlighted entry
  int level;      // 0: the three storage roots, 1: inside a folder
};

// The browser's listing and window (they double as the playlist).
extern FolderListing infoDir;
extern ListView infoView;

// Fills an empty listing with the folder's entries that pass the filter of
// `mode` (4: folders and movies); returns the count.
int GetDirInfo(FolderListing* listing, const char* path, int mode);
// Frees everything and leaves the listing empty; safe on an empty one.
void DeleteDirInfo(FolderListing* listing);
