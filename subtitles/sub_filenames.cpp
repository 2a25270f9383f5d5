// Finding a movie's subtitle files by their names, in the movie's folder
// and in the configuration directory's subtitle folder.
#include <dirent.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>
#include <sys/stat.h>

#include <algorithm>
#include <string>
#include <vector>

#include "platform/seam.h"
#include "subtitles/subreader.h"

namespace {

enum { MAX_CANDIDATES = 128 };

// The first three only when no character set is named for recoding.
const char* const extensions[] = {"utf", "utf8", "utf-8", "sub", "srt", "smi", "rt", "txt", "ssa", "aqt", "jss", "js", "ass"};
const int utf_extensions = 3;

char lower(char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; }

// Bytes of other scripts (EUC-KR or UTF-8 names) count as letters: without
// that, every all-Korean name would reduce to nothing and match every
// other.
bool word_byte(unsigned char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c >= 0x80;
}

// The name without its last extension, lower-cased.
std::string plain_form(const char* name) {
  std::string s(name);
  const size_t dot = s.rfind('.');
  if (dot != std::string::npos) s.resize(dot);
  for (char& c : s) c = lower(c);
  return s;
}

// Runs of letters and digits, lower-cased, joined by single spaces.
std::string trimmed_form(const std::string& s) {
  std::string out;
  bool gap = false;
  for (char c : s) {
    if (!word_byte((unsigned char)c)) {
      gap = !out.empty();
      continue;
    }
    if (gap) out += ' ';
    gap = false;
    out += lower(c);
  }
  return out;
}

bool has_word_byte(const std::string& s) {
  return std::any_of(s.begin(), s.end(), [](char c) { return word_byte((unsigned char)c); });
}

bool readable_file(const std::string& path) {
  // Looked at before it is opened: opening a FIFO named like the movie's
  // subtitle would wait for a writer, and hold the player with it.
  struct stat st;
  if (kesk_stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
  FILE* f = kesk_fopen(path.c_str(), "r");
  if (!f) return false;
  const bool regular = fstat(fileno(f), &st) == 0 && S_ISREG(st.st_mode);
  fclose(f);
  return regular;
}

// The match quality of a subtitle file's trimmed name, 0 for none.
int priority_of(const std::string& entry, const std::string& movie, const std::string& lang, bool own_folder) {
  if (!lang.empty() && sub_match_fuzziness > 0 && entry == movie + " " + lang) {
    printf("dvdsublang...%s\n", entry.c_str());
    return 5;
  }
  if (entry == movie) return 4;
  const size_t at = entry.find(movie);
  if (at != std::string::npos && sub_match_fuzziness > 0) {
    const std::string rest = entry.substr(at + movie.size());
    if (!lang.empty()) return rest.find(lang) != std::string::npos ? 3 : 2;
    return has_word_byte(rest) ? 2 : 3;
  }
  if (own_folder && sub_match_fuzziness >= 2) return 1;
  return 0;
}

}  // namespace

int compare_sub_priority(const void* a, const void* b) {
  const SubCandidate* x = static_cast<const SubCandidate*>(a);
  const SubCandidate* y = static_cast<const SubCandidate*>(b);
  if (x->priority != y->priority) return x->priority > y->priority ? -1 : 1;
  return strcoll(x->path, y->path);
}

char** sub_filenames(const char* extra_dir, const char* movie_path) {
  const std::string path = movie_path ? movie_path : "";
  const size_t slash = path.rfind('/');
  const std::string dir = slash == std::string::npos ? "./" : path.substr(0, slash + 1);
  const std::string movie = trimmed_form(plain_form(path.c_str() + (slash == std::string::npos ? 0 : slash + 1)));
  std::string lang;
  if (dvdsub_lang && has_word_byte(dvdsub_lang)) lang = trimmed_form(dvdsub_lang);

  std::vector<std::string> dirs = {dir};
  if (extra_dir && *extra_dir) {
    std::string extra = extra_dir;
    if (extra.back() != '/') extra += '/';
    if (extra != dir) dirs.push_back(extra);
  }

  std::vector<SubCandidate> found;
  for (size_t d = 0; d < dirs.size() && found.size() < MAX_CANDIDATES; ++d) {
    DIR* listing = kesk_opendir(dirs[d].c_str());
    if (!listing) continue;
    while (const dirent* e = readdir(listing)) {
      const char* dot = strrchr(e->d_name, '.');
      if (!dot) continue;
      int ext = -1;
      for (int i = sub_cp ? utf_extensions : 0; i < int(sizeof extensions / sizeof *extensions); ++i)
        if (strcasecmp(dot + 1, extensions[i]) == 0) {
          ext = i;
          break;
        }
      if (ext < 0) continue;
      const int priority = priority_of(trimmed_form(plain_form(e->d_name)), movie, lang, d == 0);
      if (!priority) continue;
      const std::string candidate = dirs[d] + e->d_name;
      if (!readable_file(candidate)) continue;
      char* copy = strdup(candidate.c_str());
      if (!copy) continue;
      found.push_back({copy, priority * 2 + (ext < utf_extensions ? 1 : 0)});
      if (found.size() >= MAX_CANDIDATES) break;
    }
    closedir(listing);
  }
  // qsort takes no null array, which an empty vector may hand it.
  if (!found.empty()) qsort(found.data(), found.size(), sizeof(SubCandidate), compare_sub_priority);
  char** names = static_cast<char**>(calloc(found.size() + 1, sizeof(char*)));
  if (!names) {
    for (SubCandidate& c : found) free(c.path);
    return nullptr;
  }
  for (size_t i = 0; i < found.size(); ++i) names[i] = found[i].path;
  return names;
}
