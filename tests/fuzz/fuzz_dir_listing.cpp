// Folders of generated names through the listing with its type filter: the
// input is a list of names (separated by '/' or NUL, which no name can
// hold), each made a file or, when it starts with a 0x01 byte, a folder.
// Every mode (one past the last too) lists without harm: each entry is one
// of the names made, folders come first, the working folder is restored,
// and the listing empties cleanly.
#include <dirent.h>
#include <fcntl.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <set>
#include <string>

#include "browser/DirList.h"

namespace {

std::string folder() {
  static std::string path = [] {
    char dir[] = "/tmp/kesk-fuzz-dir-XXXXXX";
    if (!mkdtemp(dir)) abort();
    return std::string(dir);
  }();
  return path;
}

void empty_folder(const std::string& dir) {
  if (DIR* d = opendir(dir.c_str())) {
    while (dirent* e = readdir(d)) {
      if (!strcmp(e->d_name, ".") || !strcmp(e->d_name, "..")) continue;
      const std::string p = dir + "/" + e->d_name;
      if (unlink(p.c_str()) != 0) rmdir(p.c_str());
    }
    closedir(d);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string dir = folder();
  empty_folder(dir);
  std::set<std::string> made, folders;
  for (size_t at = 0, n = 0; at < size && n < 64; at += n + 1) {
    n = 0;
    while (at + n < size && data[at + n] != '/' && data[at + n] != 0) n++;
    std::string name(reinterpret_cast<const char*>(data + at), n);
    const bool is_folder = !name.empty() && name[0] == 1;
    if (is_folder) name.erase(0, 1);
    if (name.empty() || name == "." || name == ".." || name.size() > 255) continue;
    const std::string p = dir + "/" + name;
    if (is_folder ? mkdir(p.c_str(), 0755) == 0 : close(open(p.c_str(), O_CREAT | O_WRONLY, 0644)) == 0)
      (is_folder ? folders : made).insert(name);
  }
  char cwd[4096];
  if (!getcwd(cwd, sizeof cwd)) return 0;
  for (int mode = 0; mode <= 8; mode++) {
    FolderListing listing = {nullptr, nullptr, 0};
    const int count = GetDirInfo(&listing, dir.c_str(), mode);
    if (count != listing.count || count < 0 || count > int(made.size() + folders.size())) __builtin_trap();
    if (!listing.path || dir != listing.path) __builtin_trap();
    bool in_files = false;
    for (int i = 0; i < listing.count; i++) {
      const FolderEntry& e = listing.entries[i];
      if (!e.name) __builtin_trap();
      const bool folder = e.kind == KIND_FOLDER;
      if (folder ? !folders.count(e.name) : !made.count(e.name)) __builtin_trap();
      if (folder && in_files) __builtin_trap();
      in_files = in_files || !folder;
    }
    char now[4096];
    if (!getcwd(now, sizeof now) || strcmp(now, cwd)) __builtin_trap();
    DeleteDirInfo(&listing);
    DeleteDirInfo(&listing);
    if (listing.path || listing.entries || listing.count) __builtin_trap();
  }
  return 0;
}
