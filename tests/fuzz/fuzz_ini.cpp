// libFuzzer target: any settings file is read without harm, and a text the
// library accepts for writing reads back unchanged from the file it wrote,
// beside whatever the damaged or odd file held.
#include <stdint.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <string>

#include "platform/inistore.h"

static std::string root_file() {
  static std::string path = [] {
    char dir[] = "/tmp/inistore-fuzz-XXXXXX";
    if (!mkdtemp(dir)) abort();
    setenv("KESK_ROOT", dir, 1);
    if (system(("mkdir -p " + std::string(dir) + "/usr/kesk").c_str()) != 0) abort();
    return std::string(dir) + "/usr/kesk/fuzz.ini";
  }();
  return path;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string real = root_file();
  // The input: a file, then after the first NUL a text to store.
  const uint8_t* nul = static_cast<const uint8_t*>(memchr(data, 0, size));
  std::string file(reinterpret_cast<const char*>(data), nul ? size_t(nul - data) : size);
  std::string text = nul ? std::string(reinterpret_cast<const char*>(nul + 1), size - size_t(nul - data) - 1) : "";
  text = text.substr(0, strlen(text.c_str()));

  if (FILE* f = fopen(real.c_str(), "wb")) {
    fwrite(file.data(), 1, file.size(), f);
    fclose(f);
  }
  if (!INI_Open("/usr/kesk/fuzz.ini")) return 0;
  INI_ReadInt("sound", "volume", 70);
  INI_ReadFloat("resume", "time", 0.0f);
  INI_ReadText("resume", "path", "");
  int stored = INI_WriteText("resume", "file", text.c_str());
  if (!INI_Close()) abort();
  if (!stored) return 0;

  if (!INI_Open("/usr/kesk/fuzz.ini")) abort();
  if (text != INI_ReadText("resume", "file", "\x01missing")) abort();
  INI_Close();
  return 0;
}
