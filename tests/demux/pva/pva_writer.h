// Writes PVA files from the published layout around MPEG-2 video and layer II
// audio that ffmpeg made;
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
#include "tests/support/media.h"

namespace pva_fixture {

inline void pva_packet(Bytes* out, int stream, int counter, const Bytes& payload, bool has_pts = false, uint32_t pts = 0) {
  const size_t len = payload.size() + (has_pts ? 4 : 0);
  out->insert(out->end(), {'A', 'V', (unsigned char)stream, (unsigned char)counter, 0x55,
                           (unsigned char)(has_pts ? 0x10 : 0), (unsigned char)(len >> 8), (unsigned char)len});
  if (has_pts) out->insert(out->end(), {(unsigned char)(pts >> 24), (unsigned char)(pts >> 16), (unsigned char)(pts >> 8), (unsigned char)pts});
  out->insert(out->end(), payload.begin(), payload.end());
}

inline Bytes pes_header(size_t payload, uint64_t pts) {
  const size_t len = 3 + 5 + payload;
  return {0, 0, 1, 0xC0, (unsigned char)(len >> 8), (unsigned char)len, 0x81, 0x80, 5,
          (unsigned char)(0x21 | ((pts >> 29) & 0x0E)), (unsigned char)(pts >> 22), (unsigned char)(0x01 | ((pts >> 14) & 0xFE)),
          (unsigned char)(pts >> 7), (unsigned char)(0x01 | ((pts << 1) & 0xFE))};
}

// Pictures at 25 a second, in packets of at most `chunk` bytes, the first
// of each with its time; the sound frames (24 ms) that are due before each
// picture, every fifth PES packet split over two PVA packets. `junk` bytes
// go before every seventh picture.
inline Bytes write_pva(size_t chunk, const Bytes& junk = {}) {
  const auto pictures = mpeg_video_pictures(file_bytes(test_media("wrap_mpeg2_176x144.m2v")));
  const auto frames = mpeg_audio_frames(file_bytes(test_media("wrap_mp2_48000.mp2")));
  Bytes out;
  size_t a = 0;
  int vc = 0, ac = 0;
  for (size_t n = 0; n < pictures.size(); n++) {
    if (n % 7 == 6) out.insert(out.end(), junk.begin(), junk.end());
    const Bytes& p = pictures[n];
    for (size_t at = 0; at < p.size(); at += chunk) {
      pva_packet(&out, 1, vc++, Bytes(p.begin() + at, p.begin() + std::min(p.size(), at + chunk)), at == 0,
                 (uint32_t)(3600 * (n + 1)));
    }
    while (a < frames.size() && a * 1152 * 25 < (n + 1) * 48000) {
      const uint64_t pts = 3600 + a * 1152 * 90000 / 48000;
      Bytes pes = pes_header(frames[a].size(), pts);
      pes.insert(pes.end(), frames[a].begin(), frames[a].end());
      if (a % 5 == 4) {
        pva_packet(&out, 2, ac++, Bytes(pes.begin(), pes.begin() + 100));
        pva_packet(&out, 2, ac++, Bytes(pes.begin() + 100, pes.end()));
      } else {
        pva_packet(&out, 2, ac++, pes);
      }
      a++;
    }
  }
  return out;
}

// The sound frames write_pva puts in (those due before the last picture).
inline Bytes written_sound(size_t) {
  const auto pictures = mpeg_video_pictures(file_bytes(test_media("wrap_mpeg2_176x144.m2v")));
  const auto frames = mpeg_audio_frames(file_bytes(test_media("wrap_mp2_48000.mp2")));
  Bytes out;
  for (size_t a = 0; a < frames.size() && a * 1152 * 25 < pictures.size() * 48000; a++)
    out.insert(out.end(), frames[a].begin(), frames[a].end());
  return out;
}

}  // namespace pva_fixture
