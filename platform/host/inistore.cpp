// The console's INI library on the host, over iniparser. The whole file is
// read at INI_Open; a changed file is written aside and renamed over the
// old one at INI_Close, so an interrupted write never loses the settings.
#include "platform/inistore.h"

#include <ctype.h>
#include <errno.h>
#include <fcntl.h>
#include <iniparser/iniparser.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <charconv>
#include <string>
#include <vector>

#include "platform/seam.h"

namespace {

dictionary* dict;       // the open file's contents, null when none is open
std::string real_path;  // where it lies
bool changed;

// iniparser reads lines of at most 1024 bytes and rejects the whole file
// when one is longer; a value is kept well below that.
enum { kMaxValue = 960 };

std::string entry(const char* section, const char* key) { return std::string(section) + ":" + key; }

int store(const char* section, const char* key, const char* value) {
  if (!dict) return 0;
  if (iniparser_set(dict, section, nullptr) != 0) return 0;
  if (iniparser_set(dict, entry(section, key).c_str(), value) != 0) return 0;
  changed = true;
  return 1;
}

// How a value is written so that iniparser reads it back unchanged: plain,
// or quoted when it holds a comment sign, starts with a quote, has outer
// blanks or ends in a backslash (which would continue the line).
bool quoted_form(const char* value, std::string* out) {
  size_t n = strlen(value);
  if (n > kMaxValue || strpbrk(value, "\r\n")) return false;
  bool plain = n > 0 && !strpbrk(value, ";#") && value[0] != '"' && value[0] != '\'' &&
               !isspace((unsigned char)value[0]) && !isspace((unsigned char)value[n - 1]) &&
               value[n - 1] != '\\';
  if (plain) {
    *out = value;
  } else if (!strchr(value, '"')) {
    *out = std::string("\"") + value + "\"";
  } else if (!strchr(value, '\'') && n > 0) {
    *out = std::string("'") + value + "'";
  } else {
    return false;
  }
  return true;
}

bool make_parents(const std::string& path) {
  for (size_t slash = path.find('/', 1); slash != std::string::npos; slash = path.find('/', slash + 1)) {
    std::string dir = path.substr(0, slash);
    if (mkdir(dir.c_str(), 0755) != 0 && errno != EEXIST) return false;
  }
  return true;
}

bool write_file() {
  if (!make_parents(real_path)) return false;
  std::string tmp = real_path + ".XXXXXX";
  int fd = mkstemp(tmp.data());
  if (fd < 0) return false;
  struct stat st;
  fchmod(fd, stat(real_path.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0644);
  FILE* f = fdopen(fd, "w");
  if (!f) {
    close(fd);
    unlink(tmp.c_str());
    return false;
  }
  bool ok = true;
  // iniparser keeps "section:key", and a section as an entry without a
  // value. Its own list of sections leaves out those whose name holds a
  // colon ("a:b", "o:=x"), whose keys then look like keys of "a" or "o"
  // with names ("b:key", "=x:key") that may not read back: a damaged file
  // rewritten that way could not be read at all, and every setting in it
  // was lost. So the sections are taken from the entries themselves, and
  // each key is written once, under the longest section its name starts
  // with, by the name it was read with.
  std::vector<std::string> sections;
  for (ssize_t i = 0; i < dict->size; ++i)
    if (dict->key[i] && !dict->val[i]) sections.push_back(dict->key[i]);
  auto owner = [&](const char* key) {
    const std::string* best = nullptr;
    for (const std::string& sec : sections)
      if (strncmp(key, sec.c_str(), sec.size()) == 0 && key[sec.size()] == ':' && (!best || sec.size() > best->size()))
        best = &sec;
    return best;
  };
  for (size_t s = 0; s < sections.size(); ++s) {
    fprintf(f, "%s[%s]\n", s ? "\n" : "", sections[s].c_str());
    for (ssize_t i = 0; i < dict->size; ++i) {
      const char* key = dict->key[i];
      const char* raw = dict->val[i];
      if (!key || !raw || owner(key) != &sections[s]) continue;  // a section's own entry, or another's key
      std::string value;
      if (!quoted_form(raw, &value)) value = "\"\"";
      fprintf(f, "%s = %s\n", key + sections[s].size() + 1, value.c_str());
    }
  }
  ok = fflush(f) == 0 && !ferror(f) && fsync(fileno(f)) == 0;
  ok = fclose(f) == 0 && ok;
  if (ok) ok = rename(tmp.c_str(), real_path.c_str()) == 0;
  if (!ok) {
    unlink(tmp.c_str());
    return false;
  }
  // The new name is only durable once the folder is.
  std::string dir = real_path.substr(0, real_path.rfind('/') + 1);
  int dfd = open(dir.empty() ? "." : dir.c_str(), O_RDONLY | O_DIRECTORY);
  if (dfd >= 0) {
    fsync(dfd);
    close(dfd);
  }
  return true;
}

}  // namespace

int INI_Open(const char* path) {
  if (dict) {
    fprintf(stderr, "INI_Open %s: another file is still open\n", path);
    return 0;
  }
  real_path = kesk_path(path);
  changed = false;
  if (access(real_path.c_str(), F_OK) != 0) {
    dict = dictionary_new(0);  // a missing file reads as defaults
    return dict != nullptr;
  }
  if (access(real_path.c_str(), R_OK) != 0) {
    fprintf(stderr, "INI_Open %s: %s\n", path, strerror(errno));
    return 0;
  }
  dict = iniparser_load(real_path.c_str());
  if (!dict) {
    // A damaged file reads as defaults; the next write replaces it.
    fprintf(stderr, "INI_Open %s: unreadable, using defaults\n", path);
    dict = dictionary_new(0);
  }
  return dict != nullptr;
}

int INI_ReadInt(const char* section, const char* key, int def) {
  return dict ? iniparser_getint(dict, entry(section, key).c_str(), def) : def;
}

// Numbers are written and read the same way whatever the locale says about
// decimal commas, so that a file outlives a change of the environment.
float INI_ReadFloat(const char* section, const char* key, float def) {
  const char* text = INI_ReadText(section, key, nullptr);
  if (!text) return def;
  while (isspace((unsigned char)*text)) ++text;
  if (*text == '+') ++text;
  float value;
  auto [end, err] = std::from_chars(text, text + strlen(text), value);
  return err == std::errc() && end != text ? value : def;
}

const char* INI_ReadText(const char* section, const char* key, const char* def) {
  return dict ? iniparser_getstring(dict, entry(section, key).c_str(), def) : def;
}

int INI_WriteInt(const char* section, const char* key, int value) {
  char text[16];
  snprintf(text, sizeof text, "%d", value);
  return store(section, key, text);
}

int INI_WriteFloat(const char* section, const char* key, float value) {
  // The shortest text that reads back as the same float: 754.3, not 754.299988.
  char text[48];
  auto [end, err] = std::to_chars(text, text + sizeof text - 1, value);
  if (err != std::errc()) return 0;
  *end = '\0';
  return store(section, key, text);
}

int INI_WriteText(const char* section, const char* key, const char* value) {
  std::string form;
  if (!quoted_form(value, &form)) return 0;
  return store(section, key, value);
}

int INI_Close() {
  if (!dict) return 0;
  bool ok = !changed || write_file();
  iniparser_freedict(dict);
  dict = nullptr;
  changed = false;
  return ok ? 1 : 0;
}
