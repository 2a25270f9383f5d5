// The browser's input: moving the cursor and the window over the listing,
// entering folders and going back up, the clock level, and handing a movie
// to the shell.
#include "browser/filelistview.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>

#include <string>

#include <SDL/SDL_image.h>

#include "browser/DirDisplay.h"
#include "browser/DirList.h"

const char* const kStorageRoots[3] = {"/mnt/sd", "/mnt/nand", "/mnt/ext"};
BrowserShell browser_shell;
SDL_Surface* pImgBackGround;
SDL_Surface* pImgClockIcon[3];

namespace {

const char kBackground[] = "./imgmovie/body.png";
const char* const kClockPictures[3] = {"./imgmovie/full.png", "./imgmovie/normal.png", "./imgmovie/save.png"};

// The player always lists with the movie filter.
constexpr int kMovieFilter = 4;

// Entries the cursor moves over: the three roots, or the folder's.
int rows() {
  if (infoView.level == 0) return 3;
  return infoDir.entries ? infoDir.count : 0;
}

int clock_level() {
  const int level = browser_shell.clock_level ? browser_shell.clock_level() : 0;
  return level < 0 || level > 2 ? 0 : level;
}

void free_surface(SDL_Surface** s) {
  if (*s) SDL_FreeSurface(*s);
  *s = nullptr;
}

// The browser is composed aside and copied to the screen in one go: the
// screen is the graphics layer itself, and drawing on it piece by piece
// would show the bare background before the rows.
SDL_Surface* canvas;

SDL_Surface* canvas_for(SDL_Surface* screen) {
  const SDL_PixelFormat* f = screen->format;
  if (canvas && (canvas->w != screen->w || canvas->h != screen->h || canvas->format->BitsPerPixel != f->BitsPerPixel))
    free_surface(&canvas);
  if (!canvas)
    canvas = SDL_CreateRGBSurface(SDL_SWSURFACE, screen->w, screen->h, f->BitsPerPixel, f->Rmask, f->Gmask, f->Bmask,
                                  f->Amask);
  return canvas;
}

// The background is laid under every redraw, and a cursor step redraws:
// kept in the canvas's own format its blit is a copy, where the picture as
// read (24-bit) would be converted pixel by pixel each time, the most of a
// redraw's work. A picture with transparency is blended, and stays as read.
void background_in_format_of(SDL_Surface* target) {
  SDL_Surface* b = pImgBackGround;
  const SDL_PixelFormat* have = b->format;
  SDL_PixelFormat* want = target->format;
  if (have->Amask || (b->flags & (SDL_SRCCOLORKEY | SDL_SRCALPHA)) ||
      (have->BitsPerPixel == want->BitsPerPixel && have->Rmask == want->Rmask && have->Gmask == want->Gmask &&
       have->Bmask == want->Bmask))
    return;
  if (SDL_Surface* converted = SDL_ConvertSurface(b, want, SDL_SWSURFACE)) {
    SDL_FreeSurface(b);
    pImgBackGround = converted;
  }
}

// The window after a move shows the cursor's row. A move from a row
// inside the window shifts it by one row at most; one from a row outside
// it (the parent folder leaves the cursor where the folder was, which may
// lie below the window) brings the cursor into view.
void keep_cursor_in_view() {
  const int n = rows(), shown = n < kBrowserRows ? n : kBrowserRows;
  if (infoView.cursor < infoView.first_row) {
    infoView.first_row = infoView.cursor;
    infoView.end_row = infoView.first_row + shown;
  } else if (infoView.cursor >= infoView.end_row) {
    infoView.end_row = infoView.cursor + 1;
    infoView.first_row = infoView.end_row - shown;
  }
}

// The window at the top of a freshly listed folder.
void top_of_folder() {
  infoView.level = 1;
  infoView.cursor = 0;
  infoView.first_row = 0;
  infoView.end_row = infoDir.count < kBrowserRows ? infoDir.count : kBrowserRows;
}

void list_folder(const char* path) {
  DeleteDirInfo(&infoDir);
  GetDirInfo(&infoDir, path, kMovieFilter);
  top_of_folder();
}

void show_roots(int cursor) {
  DeleteDirInfo(&infoDir);
  infoDir.count = 3;
  infoView = ListView{0, 3, cursor, 0};
}

// "folder/name" in a buffer of its own size; a folder that already ends in
// '/' (the file system's root) gets no second one.
char* join_path(const char* folder, const char* name) {
  const size_t f = strlen(folder), n = strlen(name);
  const bool slash = f == 0 || folder[f - 1] != '/';
  char* out = static_cast<char*>(malloc(f + n + 2));
  if (out) snprintf(out, f + n + 2, slash ? "%s/%s" : "%s%s", folder, name);
  return out;
}

}  // namespace

void FileView_Initialize() {
  FileView_Exitialize();
  pImgBackGround = IMG_Load(kBackground);
  if (!pImgBackGround) printf("no load %s\n", kBackground);
  for (int i = 0; i < 3; ++i) pImgClockIcon[i] = IMG_Load(kClockPictures[i]);
}

void FileView_Exitialize() {
  free_surface(&pImgBackGround);
  for (SDL_Surface*& s : pImgClockIcon) free_surface(&s);
  free_surface(&canvas);
  DirDisplay_FreePictures();
}

void FileView_OnDraw(SDL_Surface* screen) {
  if (!screen) return;
  // Without a background only the clock level is drawn, over what the
  // screen shows.
  SDL_Surface* target = pImgBackGround ? canvas_for(screen) : nullptr;
  if (!target) target = screen;
  if (pImgBackGround) background_in_format_of(target);
  OnDraw_Dir(target, pImgBackGround, infoView.first_row, infoView.end_row, infoView.cursor, infoView.level, &infoDir);
  if (SDL_Surface* clock = pImgClockIcon[clock_level()]) {
    SDL_Rect at = {0, 0, 0, 0};
    SDL_BlitSurface(clock, nullptr, target, &at);
  }
  if (target != screen) SDL_BlitSurface(target, nullptr, screen, nullptr);
  SDL_UpdateRect(screen, 0, 0, 0, 0);
}

void FileView_OnCursorUp(SDL_Surface* screen) {
  const int n = rows();
  if (n == 0) return;
  if (infoView.cursor > 0 && infoView.cursor < n) {
    --infoView.cursor;
    keep_cursor_in_view();
  } else {
    infoView.cursor = n - 1;
    infoView.first_row = n > kBrowserRows ? n - kBrowserRows : 0;
    infoView.end_row = n;
  }
  FileView_OnDraw(screen);
}

void FileView_OnCursorDown(SDL_Surface* screen) {
  const int n = rows();
  if (n == 0) return;
  if (infoView.cursor >= 0 && infoView.cursor < n - 1) {
    ++infoView.cursor;
    keep_cursor_in_view();
  } else {
    infoView.cursor = 0;
    infoView.first_row = 0;
    infoView.end_row = n < kBrowserRows ? n : kBrowserRows;
  }
  FileView_OnDraw(screen);
}

void FileView_OnMoveHighFolder(SDL_Surface* screen) {
  if (infoView.level != 1) return;
  std::string path = infoDir.path ? infoDir.path : "";
  // "/mnt/sd/" is the folder "/mnt/sd".
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  const size_t slash = path.rfind('/');
  const std::string leaf = slash == std::string::npos ? path : path.substr(slash + 1);
  const std::string parent = slash == std::string::npos ? std::string()
                             : slash == 0                 ? std::string(1, '/')
                                                          : path.substr(0, slash);

  if (strcasecmp(parent.c_str(), "/mnt") == 0) {
    show_roots(leaf == "sd" ? 0 : leaf == "nand" ? 1 : 2);
  } else {
    list_folder(parent.c_str());
    // Back on the folder that was left; the window stays at the top.
    for (int i = 0; i < infoDir.count && infoDir.entries[i].kind == KIND_FOLDER; ++i) {
      if (strcasecmp(infoDir.entries[i].name, leaf.c_str()) == 0) {
        infoView.cursor = i;
        break;
      }
    }
  }
  FileView_OnDraw(screen);
}

void FileView_OnMoveSub_Execute(SDL_Surface* screen, SDL_Event* user_event) {
  if (rows() == 0) return;
  if (infoView.level == 0) {
    const int root = infoView.cursor >= 0 && infoView.cursor < 3 ? infoView.cursor : 0;
    list_folder(kStorageRoots[root]);
    FileView_OnDraw(screen);
    return;
  }
  if (infoView.cursor < 0 || infoView.cursor >= infoDir.count) return;
  const FolderEntry& entry = infoDir.entries[infoView.cursor];
  char* path = join_path(infoDir.path ? infoDir.path : "", entry.name);
  if (!path) return;
  if (entry.kind == KIND_FOLDER) {
    list_folder(path);
    free(path);
    FileView_OnDraw(screen);
    return;
  }
  // The movie filter lets only movies through: this one is to be played.
  FileView_Exitialize();
  if (browser_shell.play)
    browser_shell.play(path, user_event);
  else
    free(path);
}

void FileView_OnJoystickDown(SDL_Surface* screen, int button, SDL_Event* user_event) {
  switch (button) {
    case 0: FileView_OnCursorUp(screen); break;
    case 4: FileView_OnCursorDown(screen); break;
    case 2:
    case 14: FileView_OnMoveHighFolder(screen); break;
    case 13:
    case 18: FileView_OnMoveSub_Execute(screen, user_event); break;
    case 15:
      // The level takes effect when a movie is chosen.
      if (browser_shell.next_clock_level) browser_shell.next_clock_level();
      FileView_OnDraw(screen);
      break;
  }
}

void FileView_OnKeyDown(SDL_Surface* screen, int key, SDL_Event* user_event) {
  switch (key) {
    case 'i': FileView_OnCursorUp(screen); break;
    case 'k': FileView_OnCursorDown(screen); break;
    case 'j': FileView_OnMoveHighFolder(screen); break;
    case 'u': FileView_OnMoveSub_Execute(screen, user_event); break;
    case 'y':
      FileView_Exitialize();
      if (browser_shell.give_input_to_player) browser_shell.give_input_to_player();
      break;
  }
}

void FileView_OnProc(SDL_Surface* screen, SDL_Event* event, SDL_Event* user_event) {
  switch (event->type) {
    case SDL_KEYDOWN: FileView_OnKeyDown(screen, event->key.keysym.sym, user_event); break;
    case SDL_JOYBUTTONDOWN: FileView_OnJoystickDown(screen, event->jbutton.button, user_event); break;
  }
}

void FileView_OnJoystickUp(SDL_Surface*, int, SDL_Event*) {}
void FileView_OnKeyUp(SDL_Surface*, int, SDL_Event*) {}
void FileView_OnTimerProc(SDL_Surface*) {}
