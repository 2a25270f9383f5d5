// One folder's listing (sub-folders first, then the files a type filter
// accepts) and the part of it on screen.
#pragma once

#include <dirent.h>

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

// The browser's listing and window (they double as the playlist). At start
// they stand for the three storage roots: count 3, level 0.
extern FolderListing infoDir;
extern ListView infoView;

// Fills an empty listing with the folder's entries that pass the filter of
// `mode` (4: folders and movies): folders first, then files, each group in
// the locale's order of names. The path is kept as given, even when the
// folder cannot be read or the mode is unknown (count 0). Returns the count.
// Symbolic links are never followed: a link to a folder is a file.
int GetDirInfo(FolderListing* listing, const char* path, int mode);
// Frees everything and leaves the listing empty; safe on an empty one.
void DeleteDirInfo(FolderListing* listing);
// The browser's listing becomes `folder` with the movie filter, and its
// cursor walks down to the entry `name` (the window following it), ending
// on the last entry when there is none of that name.
void ListFolderAt(const char* folder, const char* name);

// The kind of a file from the last four characters of its name, in any case.
int GetFileKind(const char* name);

// The type filters of modes 0 to 7, for scanning a folder: non-zero keeps
// the entry. Folders ("." and ".." never) are kept by every mode but 0;
// mode 0 keeps all files, 1 none, 2 all, 3 ".mp3" and ".ogg", 4 ".avi",
// 5 ".bmp", ".gif", ".png" and ".jpg", 6 ".txt", 7 ".vok". An entry whose
// type the scan does not tell is looked at without following links,
// relative to the folder being listed (outside a listing, to the working
// directory).
int file_select(const struct dirent* entry);
int folder_select(const struct dirent* entry);
int folder_file_select(const struct dirent* entry);
int folder_mp3ogg_select(const struct dirent* entry);
int folder_avi_select(const struct dirent* entry);
int folder_img_select(const struct dirent* entry);
int folder_txt_select(const struct dirent* entry);
int folder_vok_select(const struct dirent* entry);
