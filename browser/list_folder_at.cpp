// The browser's listing and window brought to one entry of a folder, for
// a movie named on the command line or resumed. Apart from the listing
// itself (DirList.cpp), so that a program that stands in a listing of its
// own, as the shell's tests do, still walks the cursor with this one.
#include <string.h>

#include "browser/DirList.h"

void ListFolderAt(const char* folder, const char* name) {
  DeleteDirInfo(&infoDir);
  GetDirInfo(&infoDir, folder, 4);
  infoView.level = 1;
  infoView.first_row = 0;
  infoView.cursor = 0;
  infoView.end_row = infoDir.count < 8 ? infoDir.count : 8;
  if (infoDir.count > 0 && infoDir.entries) {
    while (strcmp(infoDir.entries[infoView.cursor].name, name) != 0 && infoView.cursor < infoDir.count - 1) {
      if (++infoView.cursor == infoView.end_row) {
        ++infoView.end_row;
        ++infoView.first_row;
      }
    }
  }
}
