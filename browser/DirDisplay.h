// Drawing the browser on the SDL screen: the three storage roots, or up to
// eight rows of one folder, each with its kind's icon and its name, and the
// highlight bar under the selected row. Nothing here updates the screen.
#pragma once

#include <SDL/SDL.h>

#include "browser/DirList.h"

// Where things go on the 320 x 240 screen.
enum {
  kBrowserRows = 8,         // rows of a folder on screen at most
  kRowTop = 67,             // row k at y kRowTop + kRowPitch * k
  kRowPitch = 21,
  kRowIconX = 18,
  kRowTextX = 38,
  kRowTextWidth = 272,      // wider names are cut with three dots
  kSelectBarX = 40,         // the bar lies under the text of its row
  kSelectBarDrop = 14,
  kRootX = 67,              // the roots' pictures, at y 67, 100 and 123
};
extern const int kRootY[3];

// The root list at level 0, else the folder's rows first_row..end_row - 1,
// over the background; nothing at all without a screen, a background or a
// listing.
void OnDraw_Dir(SDL_Surface* screen, SDL_Surface* background, int first_row, int end_row, int cursor, int level,
                const FolderListing* listing);
// The background and the three roots, the one under the cursor highlighted.
void OnDrawBase(SDL_Surface* screen, SDL_Surface* background, int cursor);
// The background and the rows: icon by kind, name without a file's
// extension, the bar under the cursor's row.
void OnDrawDirectory(SDL_Surface* screen, SDL_Surface* background, int first_row, int end_row, int cursor,
                     const FolderListing* listing);

// The roots' and rows' pictures are read on first use and kept until this
// (pictures that cannot be read are left out of the drawing).
void DirDisplay_FreePictures();
