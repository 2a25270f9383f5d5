// The bytes of hand-made files: the fields their writers append, little-
// and big-endian, and files written and read whole.
#pragma once

#include <stdint.h>

#include <string>
#include <vector>

using Bytes = std::vector<unsigned char>;

inline void le16(Bytes* b, uint32_t v) {
  b->push_back((unsigned char)v);
  b->push_back((unsigned char)(v >> 8));
}
inline void le32(Bytes* b, uint32_t v) {
  le16(b, v & 0xFFFF);
  le16(b, v >> 16);
}
inline void le64(Bytes* b, uint64_t v) {
  le32(b, (uint32_t)v);
  le32(b, (uint32_t)(v >> 32));
}
inline void be16(Bytes* b, uint32_t v) {
  b->push_back((unsigned char)(v >> 8));
  b->push_back((unsigned char)v);
}
inline void be32(Bytes* b, uint32_t v) {
  be16(b, v >> 16);
  be16(b, v & 0xFFFF);
}

// A little-endian field read back from a file's bytes.
inline uint64_t le64_at(const std::string& b, size_t at) {
  uint64_t v = 0;
  for (int i = 7; i >= 0; i--) v = v << 8 | (unsigned char)b[at + i];
  return v;
}

// Writes the bytes to `path` (a file made or replaced); returns the path.
std::string write_bytes(const std::string& path, const Bytes& bytes);
std::string write_bytes(const std::string& path, const std::string& bytes);
// The whole file; empty when it cannot be read.
Bytes file_bytes(const std::string& path);
