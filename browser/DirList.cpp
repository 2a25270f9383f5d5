// Listing one folder: a scan with a type filter in the locale's order of
// names, then the folders moved ahead of the files.
//
// The folder is opened once through the seam and scanned through that
// descriptor: the process's working directory, against which the player
// finds its pictures, is never changed, and an entry whose type the scan
// does not report is looked at in that same folder, whatever happens to
// the path meanwhile.
#include "browser/DirList.h"

#include <fcntl.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>
#include <sys/stat.h>

#include "platform/seam.h"

FolderListing infoDir = {nullptr, nullptr, 3};
ListView infoView = {0, 3, 0, 0};

namespace {

int scan_folder = AT_FDCWD;

bool ends_in(const char* name, const char* ext) {
  const size_t n = strlen(name);
  return n >= 4 && strcasecmp(name + n - 4, ext) == 0;
}

bool is_folder(const struct dirent* e) {
  if (e->d_type == DT_DIR) return true;
  if (e->d_type != DT_UNKNOWN) return false;
  struct stat st;
  return kesk_fstatat(scan_folder, e->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(st.st_mode);
}

// A file of a kind (a movie, a picture, a text) is a regular file, or a
// link to one: a FIFO, a socket or a device of that name would make the
// player wait on it for good.
bool is_regular(const struct dirent* e) {
  if (e->d_type == DT_REG) return true;
  if (e->d_type != DT_LNK && e->d_type != DT_UNKNOWN) return false;
  struct stat st;
  return kesk_fstatat(scan_folder, e->d_name, &st, 0) == 0 && S_ISREG(st.st_mode);
}

bool is_dot_or_dotdot(const char* n) { return n[0] == '.' && (n[1] == '\0' || (n[1] == '.' && n[2] == '\0')); }

bool any(const char*) { return true; }

// Folders but "." and "..", and the files `keep` accepts by name; `any`
// accepts every other entry, whatever it is.
int folder_or(const struct dirent* e, bool (*keep)(const char*)) {
  if (is_folder(e)) return !is_dot_or_dotdot(e->d_name);
  return keep(e->d_name) && (keep == any || is_regular(e));
}

bool none(const char*) { return false; }
bool mp3_ogg(const char* n) { return ends_in(n, ".mp3") || ends_in(n, ".ogg"); }
bool avi(const char* n) { return ends_in(n, ".avi"); }
bool image(const char* n) { return ends_in(n, ".bmp") || ends_in(n, ".gif") || ends_in(n, ".png") || ends_in(n, ".jpg"); }
bool txt(const char* n) { return ends_in(n, ".txt"); }
bool vok(const char* n) { return ends_in(n, ".vok"); }

void free_entries(FolderEntry* entries, int count) {
  for (int i = 0; entries && i < count; ++i) free(entries[i].name);
  free(entries);
}

}  // namespace

int file_select(const struct dirent* e) { return !is_folder(e); }
int folder_select(const struct dirent* e) { return folder_or(e, none); }
int folder_file_select(const struct dirent* e) { return folder_or(e, any); }
int folder_mp3ogg_select(const struct dirent* e) { return folder_or(e, mp3_ogg); }
int folder_avi_select(const struct dirent* e) { return folder_or(e, avi); }
int folder_img_select(const struct dirent* e) { return folder_or(e, image); }
int folder_txt_select(const struct dirent* e) { return folder_or(e, txt); }
int folder_vok_select(const struct dirent* e) { return folder_or(e, vok); }

int GetFileKind(const char* name) {
  // Tested in this order; ".vok" came last, after the code of "anything else".
  static const char* const extensions[] = {".mp3", ".ogg", ".avi", ".bmp", ".gif", ".png", ".jpg", ".txt"};
  for (int k = 0; k < 8; ++k)
    if (ends_in(name, extensions[k])) return KIND_MP3 + k;
  return ends_in(name, ".vok") ? KIND_VOK : KIND_OTHER;
}

int GetDirInfo(FolderListing* listing, const char* path, int mode) {
  static int (*const filters[8])(const struct dirent*) = {
      file_select,       folder_select,     folder_file_select, folder_mp3ogg_select,
      folder_avi_select, folder_img_select, folder_txt_select,  folder_vok_select,
  };
  listing->path = path ? strdup(path) : nullptr;
  listing->entries = nullptr;
  listing->count = 0;
  if (!path || mode < 0 || mode > 7) return 0;

  const int folder = kesk_open(path, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (folder < 0) return 0;
  scan_folder = folder;
  struct dirent** names = nullptr;
  const int n = scandirat(folder, ".", &names, filters[mode], alphasort);

  // Each entry's type is taken once, so that an entry changing under the
  // scan lands in one group only.
  FolderEntry* entries = n > 0 ? static_cast<FolderEntry*>(calloc(size_t(n), sizeof(FolderEntry))) : nullptr;
  bool* folder_entry = n > 0 ? static_cast<bool*>(malloc(size_t(n) * sizeof(bool))) : nullptr;
  for (int i = 0; folder_entry && i < n; ++i) folder_entry[i] = is_folder(names[i]);
  int count = 0;
  bool whole = entries && folder_entry;
  for (int pass = 0; whole && pass < 2; ++pass) {
    for (int i = 0; whole && i < n; ++i) {
      if (folder_entry[i] != (pass == 0)) continue;
      char* name = strdup(names[i]->d_name);
      whole = name != nullptr;
      // Only a regular file takes its kind from its name.
      const int kind = pass == 0 ? KIND_FOLDER : is_regular(names[i]) ? GetFileKind(name) : KIND_OTHER;
      if (whole) entries[count++] = FolderEntry{name, kind};
    }
  }
  free(folder_entry);
  scan_folder = AT_FDCWD;
  kesk_close(folder);
  for (int i = 0; i < n; ++i) free(names[i]);
  free(names);

  if (!whole) {
    free_entries(entries, count);
    return 0;
  }
  listing->entries = entries;
  listing->count = count;
  return count;
}

void DeleteDirInfo(FolderListing* listing) {
  free_entries(listing->entries, listing->count);
  free(listing->path);
  listing->entries = nullptr;
  listing->path = nullptr;
  listing->count = 0;
}
