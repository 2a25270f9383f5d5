// Writes TiVo recordings from the published chunk and record layout around
// MPEG-2 video and layer II sound that ffmpeg made;
// shared by the reader's tests and the robustness suite.
#pragma once

#include <algorithm>
#include <set>
#include <stdint.h>
#include <string.h>
#include <string>
#include <vector>

#include "tests/demux/kit/bytes.h"
#include "tests/demux/kit/elementary.h"
#include "tests/demux/kit/medium.h"
#include "tests/support/media.h"

namespace ty_fixture {

constexpr size_t kChunk = 128 * 1024;

struct Rec {
  int type, subtype;
  Bytes data;
  bool header_only = false;
};

inline Bytes pes(unsigned char id, uint64_t pts, const Bytes& payload) {
  const size_t len = 3 + 5 + payload.size();
  Bytes b = {0, 0, 1, id, (unsigned char)(len >> 8), (unsigned char)len, 0x81, 0x80, 5,
             (unsigned char)(0x21 | ((pts >> 29) & 0x0E)), (unsigned char)(pts >> 22), (unsigned char)(0x01 | ((pts >> 14) & 0xFE)),
             (unsigned char)(pts >> 7), (unsigned char)(0x01 | ((pts << 1) & 0xFE))};
  b.insert(b.end(), payload.begin(), payload.end());
  return b;
}

// Packs records into chunks (24 at most, as many as fit), after a part
// header.
inline Bytes chunks(const std::vector<Rec>& recs) {
  Bytes out(kChunk, 0);
  const unsigned char part[] = {0xF5, 0x46, 0x7A, 0xBD, 0, 0, 0, 2, 0, 2, 0, 0};
  memcpy(out.data(), part, sizeof part);
  size_t i = 0;
  while (i < recs.size()) {
    size_t n = 0, bytes = 4;
    while (i + n < recs.size() && n < 24 && bytes + 16 + recs[i + n].data.size() <= kChunk) bytes += 16 + recs[i + n++].data.size();
    Bytes c(4 + 16 * n, 0);
    c[0] = (unsigned char)n;
    for (size_t k = 0; k < n; k++) {
      const Rec& r = recs[i + k];
      unsigned char* h = &c[4 + 16 * k];
      const uint32_t size = (uint32_t)r.data.size();
      h[0] = r.header_only ? 0x81 : (unsigned char)(size >> 12);
      h[1] = (unsigned char)(size >> 4);
      h[2] = (unsigned char)((size & 0xF) << 4 | r.subtype);
      h[3] = (unsigned char)r.type;
    }
    for (size_t k = 0; k < n; k++)
      if (!recs[i + k].header_only) c.insert(c.end(), recs[i + k].data.begin(), recs[i + k].data.end());
    c.resize(kChunk, 0);
    out.insert(out.end(), c.begin(), c.end());
    i += n;
  }
  return out;
}

inline uint32_t crc32_of(const Bytes& b) { return crc_of(std::string(b.begin(), b.end())); }

struct Written {
  Bytes file;
  Bytes video, audio;
  std::vector<float> picture_times;
  std::set<uint32_t> frames;  // CRCs of the sound frames
};

// Each picture in pieces of at most 4000 bytes (the first behind a PES
// header with its time), the sound frames due before it, one behind its
// PES header each, and a closed-caption record.
inline Written write_ty(bool ac3 = false) {
  const auto pictures = mpeg_video_pictures(file_bytes(test_media("wrap_mpeg2_176x144.m2v")));
  const auto sound = mpeg_audio_frames(file_bytes(test_media("wrap_mp2_48000.mp2")));
  Written w;
  std::vector<Rec> recs;
  size_t a = 0;
  for (size_t n = 0; n < pictures.size(); n++) {
    const Bytes& p = pictures[n];
    for (size_t at = 0; at < p.size(); at += 4000) {
      const Bytes piece(p.begin() + at, p.begin() + std::min(p.size(), at + 4000));
      recs.push_back({0xE0, at ? 2 : 6, at ? piece : pes(0xE0, 3600 * (n + 1), piece)});
    }
    w.picture_times.push_back((n + 1) * 0.04f);
    w.video.insert(w.video.end(), p.begin(), p.end());
    for (; a < sound.size() && a * 1152 * 25 < (n + 1) * 48000; a++) {
      recs.push_back(ac3 ? Rec{0x09, 3, pes(0xBD, 3600 + a * 2160, sound[a])} : Rec{0xC0, 3, pes(0xC0, 3600 + a * 2160, sound[a])});
      w.audio.insert(w.audio.end(), sound[a].begin(), sound[a].end());
      w.frames.insert(crc32_of(sound[a]));
    }
    recs.push_back({0x01, 2, {}, true});
  }
  w.file = chunks(recs);
  return w;
}

}  // namespace ty_fixture
