// Writes Vivo files from the published packet layout around H.263 pictures
// ffmpeg made;
// shared by the reader's tests and the robustness suite.
#pragma once

#include <algorithm>
#include <set>
#include <stdint.h>
#include <string.h>
#include <string>
#include <vector>

#include "tests/demux/kit/bytes.h"
#include "tests/support/media.h"

namespace vivo_fixture {

// The pictures of an H.263 stream, cut at their start codes (00 00 8x).
inline std::vector<Bytes> h263_pictures(const Bytes& es) {
  std::vector<Bytes> out;
  size_t start = 0;
  for (size_t i = 1; i + 2 < es.size(); i++) {
    if (es[i] == 0 && es[i + 1] == 0 && (es[i + 2] & 0xFC) == 0x80) {
      out.emplace_back(es.begin() + start, es.begin() + i);
      start = i;
    }
  }
  out.emplace_back(es.begin() + start, es.end());
  return out;
}

inline void coded_length(Bytes* b, size_t n) {
  if (n < 0x80) {
    b->push_back((unsigned char)n);
  } else {
    b->push_back((unsigned char)(0x80 | n >> 7));
    b->push_back((unsigned char)(n & 0x7F));
  }
}

struct Written {
  Bytes file;
  std::vector<Bytes> pictures;
  int sound_packets = 0;
};

// The header, then each picture in 128-byte pieces and a counted last one
// under its sequence number, and three 24-byte sound packets after it.
inline Written write_vivo(const std::string& header_text) {
  Written w;
  w.file.push_back(0x00);
  coded_length(&w.file, header_text.size());
  w.file.insert(w.file.end(), header_text.begin(), header_text.end());
  w.pictures = h263_pictures(file_bytes(test_media("wrap_h263_176x144.h263")));
  for (size_t n = 0; n < w.pictures.size(); n++) {
    const Bytes& p = w.pictures[n];
    const unsigned seq = n % 16;
    size_t at = 0;
    for (; p.size() - at > 128; at += 128) {
      w.file.push_back((unsigned char)(0x10 | seq));
      w.file.insert(w.file.end(), p.begin() + at, p.begin() + at + 128);
    }
    w.file.push_back((unsigned char)(0x20 | seq));
    coded_length(&w.file, p.size() - at);
    w.file.insert(w.file.end(), p.begin() + at, p.end());
    for (int a = 0; a < 3; a++) {
      w.file.push_back((unsigned char)(0x40 | (w.sound_packets & 0xF)));
      w.file.insert(w.file.end(), 24, (unsigned char)w.sound_packets);
      w.sound_packets++;
    }
  }
  return w;
}

const std::string kHeader = "\r\nVersion:Vivo/1.00\r\nWidth:176\r\nHeight:144\r\nDisplayWidth:176\r\nDisplayHeight:132\r\nFPS:15.000\r\nSamplingFrequency:8000\r\n";

}  // namespace vivo_fixture
