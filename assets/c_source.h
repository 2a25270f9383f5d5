// Writing a generated C++ source: tables of numbers, a fixed number a line,
// so that the same input always gives the same bytes.
#pragma once

#include <stdio.h>

#include <string>
#include <vector>

struct CSource {
  std::string text;

  void line(const std::string& s) { text += s + "\n"; }

  // "const TYPE NAME[COUNT] = {...};" with `per_line` values a line, each
  // printed with `format` (one printf conversion). A comment before a
  // line (from `note`, when it gives one) says what the line holds.
  template <typename T, typename Note>
  void table(const std::string& type, const std::string& name, const std::string& count, const std::vector<T>& v,
             size_t per_line, const char* format, Note note) {
    line("const " + type + " " + name + "[" + count + "] = {");
    for (size_t i = 0; i < v.size(); i += per_line) {
      const std::string what = note(i);
      if (!what.empty()) line("    // " + what);
      std::string row = "   ";
      for (size_t j = i; j < i + per_line && j < v.size(); ++j) {
        char cell[32];
        snprintf(cell, sizeof cell, format, static_cast<unsigned>(v[j]));
        row += std::string(" ") + cell + ",";
      }
      line(row);
    }
    line("};");
  }

  // Writes the text to `path`; false when it cannot.
  bool save(const std::string& path) const {
    FILE* f = fopen(path.c_str(), "wb");
    if (!f) {
      perror(path.c_str());
      return false;
    }
    const bool ok = fwrite(text.data(), 1, text.size(), f) == text.size();
    return fclose(f) == 0 && ok;
  }
};
