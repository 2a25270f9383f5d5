// Bounds-checked reading over bytes in memory, for readers that take a
// header whole into memory before they parse it. Reading past the end gives
// zeros and marks the view bad, so a damaged header parses to nonsense that
// the reader refuses, never to a read outside the buffer.
#pragma once

#include <stddef.h>
#include <stdint.h>

struct ByteView {
  const unsigned char* p = nullptr;
  size_t n = 0, at = 0;
  bool bad = false;

  size_t left() const { return at <= n ? n - at : 0; }
  bool take(size_t k) {
    if (k > left()) {
      at = n;
      bad = true;
      return false;
    }
    at += k;
    return true;
  }
  const unsigned char* here() const { return p + at; }
  // The next `len` bytes (fewer at the end) as a view of their own.
  ByteView sub(size_t len) {
    ByteView b;
    if (len > left()) len = left();
    b.p = p + at;
    b.n = len;
    at += len;
    return b;
  }

  uint32_t u8() { return take(1) ? p[at - 1] : 0; }
  uint32_t le16() { return take(2) ? (uint32_t)p[at - 2] | (uint32_t)p[at - 1] << 8 : 0; }
  uint32_t le32() {
    if (!take(4)) return 0;
    const unsigned char* q = p + at - 4;
    return (uint32_t)q[0] | (uint32_t)q[1] << 8 | (uint32_t)q[2] << 16 | (uint32_t)q[3] << 24;
  }
  uint64_t le64() {
    uint64_t lo = le32();
    return lo | (uint64_t)le32() << 32;
  }
  uint32_t be16() { return take(2) ? (uint32_t)p[at - 2] << 8 | p[at - 1] : 0; }
  uint32_t be24() { return take(3) ? (uint32_t)p[at - 3] << 16 | (uint32_t)p[at - 2] << 8 | p[at - 1] : 0; }
  uint32_t be32() {
    if (!take(4)) return 0;
    const unsigned char* q = p + at - 4;
    return (uint32_t)q[0] << 24 | (uint32_t)q[1] << 16 | (uint32_t)q[2] << 8 | q[3];
  }
  uint64_t be64() {
    uint64_t hi = be32();
    return hi << 32 | be32();
  }
};
