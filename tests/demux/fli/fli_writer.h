// Writes FLI/FLC animations from the published layout: a palette and raw or
// black frames, prefix chunks between them;
// shared by the reader's tests and the robustness suite.
#pragma once

#include <algorithm>
#include <set>
#include <stdint.h>
#include <string.h>
#include <string>
#include <vector>

#include "tests/demux/kit/bytes.h"

namespace fli_fixture {

inline Bytes chunk(unsigned type, const Bytes& data) {
  Bytes b;
  le32(&b, (uint32_t)(6 + data.size()));
  le16(&b, type);
  b.insert(b.end(), data.begin(), data.end());
  return b;
}

struct Anim {
  unsigned magic = 0xAF12;
  int w = 32, h = 24;
  uint32_t speed = 40;
  int frames = 6;
  int announced = -1;  // the frame count in the header; -1: `frames`
  bool prefix = true;  // an FLC prefix chunk before the first frame
};

// A palette in the first frame, then frames of raw pixels (a moving ramp)
// with every third one black.
inline Bytes write_anim(const Anim& a) {
  Bytes out(128, 0);
  out[4] = (unsigned char)a.magic, out[5] = (unsigned char)(a.magic >> 8);
  const int announced = a.announced < 0 ? a.frames : a.announced;
  out[6] = (unsigned char)announced, out[7] = (unsigned char)(announced >> 8);
  out[8] = (unsigned char)a.w, out[9] = (unsigned char)(a.w >> 8);
  out[10] = (unsigned char)a.h, out[11] = (unsigned char)(a.h >> 8);
  out[12] = 8;
  for (int i = 0; i < (a.magic == 0xAF11 ? 2 : 4); i++) out[16 + i] = (unsigned char)(a.speed >> (8 * i));
  if (a.prefix && a.magic == 0xAF12) {
    const Bytes p = chunk(0xF100, Bytes(10, 0));
    out.insert(out.end(), p.begin(), p.end());
  }
  for (int f = 0; f < a.frames; f++) {
    Bytes subs;
    int n = 0;
    if (f == 0) {
      Bytes pal;
      le16(&pal, 1);
      pal.push_back(0);
      pal.push_back(0);  // 256 colours
      for (int c = 0; c < 256; c++) {
        if (a.magic == 0xAF11) {  // 64 levels
          pal.insert(pal.end(), {(unsigned char)(c / 4), (unsigned char)(63 - c / 4), (unsigned char)(c % 64)});
        } else {
          pal.insert(pal.end(), {(unsigned char)c, (unsigned char)(255 - c), (unsigned char)(c * 7)});
        }
      }
      const Bytes pc = chunk(a.magic == 0xAF11 ? 11 : 4, pal);
      subs.insert(subs.end(), pc.begin(), pc.end());
      n++;
    }
    Bytes pixels;
    if (f % 3 == 2) {
      pixels = chunk(13, {});  // black
    } else {
      Bytes raw((size_t)(a.w * a.h));
      for (size_t i = 0; i < raw.size(); i++) raw[i] = (unsigned char)(i + f * 9);
      pixels = chunk(16, raw);
    }
    subs.insert(subs.end(), pixels.begin(), pixels.end());
    n++;
    Bytes frame;
    le32(&frame, (uint32_t)(16 + subs.size()));
    le16(&frame, 0xF1FA);
    le16(&frame, (unsigned)n);
    frame.resize(16, 0);
    frame.insert(frame.end(), subs.begin(), subs.end());
    out.insert(out.end(), frame.begin(), frame.end());
  }
  const uint32_t size = (uint32_t)out.size();
  for (int i = 0; i < 4; i++) out[i] = (unsigned char)(size >> (8 * i));
  return out;
}

}  // namespace fli_fixture
