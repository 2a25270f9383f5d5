// Writes NuppelVideo recordings from the published layout: raw, black and
// repeated pictures, sound, sync and seek-point frames;
// shared by the reader's tests and the robustness suite.
#pragma once

#include <algorithm>
#include <set>
#include <stdint.h>
#include <string.h>
#include <string>
#include <vector>

#include "tests/demux/kit/bytes.h"

namespace nuv_fixture {

inline void le_double(Bytes* b, double d) {
  uint64_t v;
  memcpy(&v, &d, 8);
  le64(b, v);
}
inline void nuv_frame(Bytes* out, char kind, char comp, int key, uint32_t ms, const Bytes& data, uint32_t len_field = ~0u) {
  out->insert(out->end(), {(unsigned char)kind, (unsigned char)comp, (unsigned char)key, (unsigned char)(kind == 'R' ? 'j' : 0)});
  le32(out, ms);
  le32(out, len_field != ~0u ? len_field : (uint32_t)data.size());
  out->insert(out->end(), data.begin(), data.end());
}

struct Rec {
  int w = 64, h = 48;
  double fps = 25.0;
  int pictures = 40;
  int key_every = 10;
};

// Pictures at the frame rate: a raw one at every key, black ('N') and
// repeated ('L') ones between; a sound frame (40 ms) after each picture,
// a seek point before each key picture and a sync frame now and then.
inline Bytes write_nuv(const Rec& r) {
  Bytes out = {'N', 'u', 'p', 'p', 'e', 'l', 'V', 'i', 'd', 'e', 'o', 0, '0', '.', '0', '5', 0, 0, 0, 0};
  le32(&out, (uint32_t)r.w);
  le32(&out, (uint32_t)r.h);
  le32(&out, (uint32_t)r.w);
  le32(&out, (uint32_t)r.h);
  out.insert(out.end(), {'P', 0, 0, 0});
  le_double(&out, 4.0 / 3.0);
  le_double(&out, r.fps);
  le32(&out, 1);  // video blocks
  le32(&out, 1);  // audio blocks
  le32(&out, 0);
  le32(&out, (uint32_t)r.key_every);
  Bytes tables;
  for (int i = 0; i < 128; i++) le32(&tables, (uint32_t)(i + 1));
  nuv_frame(&out, 'D', 'R', 0, 0, Bytes(tables.begin(), tables.begin() + 512));
  for (int n = 0; n < r.pictures; n++) {
    const uint32_t ms = (uint32_t)(n * 1000 / r.fps);
    const bool key = n % r.key_every == 0;
    // A seek point is its header alone: "RT" and ten 'j'.
    if (key) nuv_frame(&out, 'R', 'T', 'j', 0x6A6A6A6A, {}, 0x6A6A6A6A);
    if (key) {
      Bytes raw((size_t)(r.w * r.h * 3 / 2));
      for (size_t i = 0; i < raw.size(); i++) raw[i] = (unsigned char)(i * 7 + n);
      nuv_frame(&out, 'V', '0', 0, ms, raw);
    } else {
      nuv_frame(&out, 'V', n % 2 ? 'L' : 'N', 1, ms, {});
    }
    Bytes pcm((size_t)(44100 * 4 * 40 / 1000));
    for (size_t i = 0; i < pcm.size(); i++) pcm[i] = (unsigned char)(i + 3 * n);
    nuv_frame(&out, 'A', '0', 0, ms, pcm);
    if (n % 7 == 3) nuv_frame(&out, 'S', 'A', 0, ms, Bytes(16, 0xEE));
  }
  return out;
}

}  // namespace nuv_fixture
