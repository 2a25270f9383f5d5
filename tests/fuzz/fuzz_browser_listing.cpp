// libFuzzer target: a folder of files, folders and symbolic links with
// names made from the input (any bytes but '/' and 0, up to 255 of them),
// listed in every filter mode and then browsed: the listing must hold
// exactly the entries its filter accepts, folders first and each group in
// byte order, regular files (or links to them) with the kinds of their
// names and other entries with none, and moving, entering and
// drawing must keep the cursor and the window inside it. Seeds:
// tests/fuzz/seeds/listing.
#include <dirent.h>
#include <fcntl.h>
#include <ftw.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include "browser/DirDisplay.h"
#include "browser/DirList.h"
#include "browser/filelistview.h"

namespace {

SDL_Surface* screen;

void check(bool ok, const char* what) {
  if (ok) return;
  fprintf(stderr, "fuzz_browser_listing: %s\n", what);
  abort();
}

int remove_entry(const char* path, const struct stat*, int, struct FTW*) { return remove(path); }

struct Made {
  std::string name;
  bool folder;
  bool regular;  // a regular file, or a link that leads to one
};

// Entries from the input: a type byte, a length byte, the name's bytes;
// a type byte of 0xFF ends them (the bytes after it are the buttons).
std::vector<Made> make_folder(const std::string& dir, const uint8_t* data, size_t size, size_t* used) {
  std::vector<Made> made;
  std::set<std::string> names;
  size_t at = 0;
  while (at + 2 <= size && made.size() < 64) {
    if (data[at] == 0xFF) {
      at++;
      break;
    }
    const int type = data[at] % 4;
    size_t len = 1 + data[at + 1] % 255;
    at += 2;
    if (len > size - at) len = size - at;
    std::string name(reinterpret_cast<const char*>(data + at), len);
    at += len;
    for (char& c : name)
      if (c == '/' || c == '\0') c = '_';
    if (name.empty() || name == "." || name == ".." || !names.insert(name).second) continue;
    const std::string path = dir + "/" + name;
    bool ok, folder = false;
    switch (type) {
      case 0: {
        const int fd = open(path.c_str(), O_CREAT | O_WRONLY, 0644);
        ok = fd >= 0;
        if (ok) close(fd);
        break;
      }
      case 1: ok = mkdir(path.c_str(), 0755) == 0, folder = true; break;
      case 2: ok = symlink(made.empty() ? name.c_str() : made.back().name.c_str(), path.c_str()) == 0; break;
      default: ok = symlink("..", path.c_str()) == 0; break;
    }
    struct stat st;
    if (ok) made.push_back({name, folder, !folder && stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode)});
  }
  *used = at;
  return made;
}

bool accepts(int mode, const Made& m) {
  static const char* const wanted[8] = {"", "", "", ".mp3.ogg", ".avi", ".bmp.gif.png.jpg", ".txt", ".vok"};
  if (mode < 0 || mode > 7) return false;
  if (m.folder) return mode != 0;
  if (mode == 0 || mode == 2) return true;
  // The kinds are of regular files only.
  if (mode == 1 || !m.regular || m.name.size() < 4) return false;
  const std::string ext = m.name.substr(m.name.size() - 4);
  for (const char* w = wanted[mode]; *w; w += 4)
    if (strncasecmp(ext.c_str(), w, 4) == 0) return true;
  return false;
}

void check_listing(const FolderListing& l, int mode, const std::vector<Made>& made, const std::string& dir) {
  check(l.path && dir == l.path, "the path is not kept");
  size_t expected = 0;
  for (const Made& m : made) expected += accepts(mode, m);
  check(size_t(l.count) == expected, "a wrong number of entries");
  bool files = false;
  for (int i = 0; i < l.count; ++i) {
    const FolderEntry& e = l.entries[i];
    const bool folder = e.kind == KIND_FOLDER;
    check(!(folder && files), "a folder after a file");
    files = files || !folder;
    const auto m = std::find_if(made.begin(), made.end(), [&](const Made& x) { return x.name == e.name; });
    check(m != made.end(), "an entry that was not made");
    check(folder || e.kind == (m->regular ? GetFileKind(e.name) : KIND_OTHER), "a file of the wrong kind");
    if (i > 0 && (l.entries[i - 1].kind == KIND_FOLDER) == folder)
      check(strcmp(l.entries[i - 1].name, e.name) < 0, "out of order");
  }
}

void check_window() {
  if (infoView.level != 1 || infoDir.count == 0) return;
  const int shown = infoDir.count < 8 ? infoDir.count : 8;
  check(infoView.cursor >= 0 && infoView.cursor < infoDir.count, "the cursor left the listing");
  check(infoView.first_row >= 0 && infoView.end_row <= infoDir.count, "the window left the listing");
  check(infoView.end_row - infoView.first_row == shown, "the window's size");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (!screen) {
    setenv("SDL_VIDEODRIVER", "dummy", 1);
    if (SDL_Init(SDL_INIT_VIDEO) != 0 || !(screen = SDL_SetVideoMode(320, 240, 16, 0))) abort();
  }
  char templ[] = "/tmp/fuzz-browser-XXXXXX";
  if (!mkdtemp(templ)) return 0;
  const std::string dir = templ;
  size_t used = 0;
  const std::vector<Made> made = make_folder(dir, data, size, &used);

  for (int mode = -1; mode <= 8; ++mode) {
    FolderListing l = {};
    GetDirInfo(&l, dir.c_str(), mode);
    check_listing(l, mode, made, dir);
    DeleteDirInfo(&l);
  }

  // Browsed from the folder, with the rest of the input as buttons; the
  // parent is never left, so nothing outside it is listed.
  GetDirInfo(&infoDir, dir.c_str(), 4);
  infoView = ListView{0, infoDir.count < 8 ? infoDir.count : 8, 0, 1};
  static const int buttons[] = {0, 4, 13, 2, 15};
  for (size_t i = used; i < size && i < used + 64; ++i) {
    const int b = buttons[data[i] % 5];
    if (b == 2 && infoDir.path && dir == infoDir.path) continue;
    // A plain background, so that every move draws the rows' names (a
    // movie chosen gives the browser's pictures up).
    if (!pImgBackGround) pImgBackGround = SDL_CreateRGBSurface(SDL_SWSURFACE, 320, 240, 16, 0xF800, 0x07E0, 0x001F, 0);
    SDL_Event user = {};
    FileView_OnJoystickDown(screen, b, &user);
    check(infoView.level == 1, "left the folder's tree");
    check_window();
  }
  DeleteDirInfo(&infoDir);
  FileView_Exitialize();
  nftw(dir.c_str(), remove_entry, 16, FTW_DEPTH | FTW_PHYS);
  return 0;
}
