/*
 * Writes and reads whole files as byte vectors or strings.
 */
#include "tests/demux/kit/bytes.h"

#include <stdio.h>

#include "tests/support/media.h"

// A file that cannot be opened is not written, yet its path is still returned.
std::string write_bytes(const std::string& path, const std::string& bytes) {
  FILE* f = fopen(path.c_str(), "wb");
  if (f) {
    fwrite(bytes.data(), 1, bytes.size(), f);
    fclose(f);
  }
  return path;
}

std::string write_bytes(const std::string& path, const Bytes& bytes) {
  return write_bytes(path, std::string(bytes.begin(), bytes.end()));
}

Bytes file_bytes(const std::string& path) {
  const std::string s = read_file(path);
  return Bytes(s.begin(), s.end());
}
