// The browser's drawing. The root and row pictures are read once and kept
// while the browser is up, so that holding the stick (a redraw on every
// pass of the event loop) does not read six picture files each time.
#include "browser/DirDisplay.h"

#include <stdint.h>
#include <stdlib.h>

#include <SDL/SDL_image.h>

#include "gfx/FontDisplay.h"

// Heights of the three root entries drawn by OnDrawBase.
const int kRootY[3] = {67, 100, 123};

namespace {

// The three root pictures and their highlighted forms share one order, so root i is kSd + i or
// kSdOn + i; each value also indexes kPictureFiles.
enum Picture {
  kSd, kNand, kExt, kSdOn, kNandOn, kExtOn,
  kFolderIcon, kMp3Icon, kOggIcon, kAviIcon, kSelectBar,
  kPictures,
};

const char* const kPictureFiles[kPictures] = {
    "./imgcommon/sd.png",     "./imgcommon/nand.png", "./imgcommon/ext.png", "./imgcommon/sd_on.png",
    "./imgcommon/nand_on.png", "./imgcommon/ext_on.png", "./imgcommon/folder.png", "./imgcommon/mp3.png",
    "./imgcommon/ogg.png",    "./imgcommon/avi.png",  "./imgcommon/selectbar.png",
};

// tried separates a picture not loaded yet from one that failed, so a missing file is not read
// again on every redraw.
struct Loaded {
  SDL_Surface* surface;
  bool tried;
};
Loaded pictures[kPictures];

// Loads on first use; the result may be null.
SDL_Surface* picture(Picture which) {
  Loaded& p = pictures[which];
  if (!p.tried) {
    p.surface = IMG_Load(kPictureFiles[which]);
    p.tried = true;
  }
  return p.surface;
}

// A null image is skipped, so missing pictures leave gaps rather than stopping the draw.
void blit(SDL_Surface* image, SDL_Surface* screen, int x, int y) {
  if (!image) return;
  SDL_Rect at = {Sint16(x), Sint16(y), 0, 0};
  SDL_BlitSurface(image, nullptr, screen, &at);
}

// Kinds other than these four are drawn without an icon.
SDL_Surface* icon_of(int kind) {
  switch (kind) {
    case KIND_FOLDER: return picture(kFolderIcon);
    case KIND_MP3: return picture(kMp3Icon);
    case KIND_OGG: return picture(kOggIcon);
    case KIND_AVI: return picture(kAviIcon);
    default: return nullptr;
  }
}

}  // namespace

void OnDrawBase(SDL_Surface* screen, SDL_Surface* background, int cursor) {
  blit(background, screen, 0, 0);
  // A cursor outside 0 to 2 highlights no root.
  for (int i = 0; i < 3; ++i) blit(picture(Picture(i == cursor ? kSdOn + i : kSd + i)), screen, kRootX, kRootY[i]);
}

void OnDrawDirectory(SDL_Surface* screen, SDL_Surface* background, int first_row, int end_row, int cursor,
                     const FolderListing* listing) {
  blit(background, screen, 0, 0);
  if (!listing->entries) return;
  if (first_row < 0) first_row = 0;
  // Stops at end_row, the listing's count or kBrowserRows rows, whichever comes first.
  for (int r = first_row; r < end_row && r < listing->count && r - first_row < kBrowserRows; ++r) {
    const int y = kRowTop + kRowPitch * (r - first_row);
    const FolderEntry& e = listing->entries[r];
    // A file's last four bytes are its ".avi".
    uint16_t* text = OnUTF8ToUnicode(e.name, e.kind == KIND_FOLDER ? 0 : 4);
    blit(icon_of(e.kind), screen, kRowIconX, y);
    if (text) {
      // The surface is locked only when SDL requires it, around the text's pixel writes.
      if (SDL_MUSTLOCK(screen)) SDL_LockSurface(screen);
      DrawTextOut(screen, kRowTextX, y, kRowTextWidth, text, 255, 255, 255);
      if (SDL_MUSTLOCK(screen)) SDL_UnlockSurface(screen);
    }
    if (r == cursor) blit(picture(kSelectBar), screen, kSelectBarX, y + kSelectBarDrop);
    free(text);
  }
}

void OnDraw_Dir(SDL_Surface* screen, SDL_Surface* background, int first_row, int end_row, int cursor, int level,
                const FolderListing* listing) {
  // Level 0 is the root screen; any other level draws the listing.
  if (!screen || !background || !listing) return;
  if (level == 0)
    OnDrawBase(screen, background, cursor);
  else
    OnDrawDirectory(screen, background, first_row, end_row, cursor, listing);
}

// Resetting tried makes the next draw load each picture again.
void DirDisplay_FreePictures() {
  for (Loaded& p : pictures) {
    if (p.surface) SDL_FreeSurface(p.surface);
    p = Loaded{nullptr, false};
  }
}
