// Writes LMLM4 captures from the published layout around the MPEG-4
// pictures and layer II sound of the test media; shared by the reader's
// tests and the player's.
#pragma once

#include <string>
#include <vector>

#include "tests/demux/kit/bytes.h"
#include "tests/demux/kit/elementary.h"
#include "tests/support/media.h"

namespace {

inline void frame(Bytes* out, unsigned channel, unsigned type, const Bytes& payload) {
  const uint32_t size = (uint32_t)payload.size() + 8;
  out->insert(out->end(), {(unsigned char)(channel >> 8), (unsigned char)channel, (unsigned char)(type >> 8),
                           (unsigned char)type, (unsigned char)(size >> 24), (unsigned char)(size >> 16),
                           (unsigned char)(size >> 8), (unsigned char)size});
  out->insert(out->end(), payload.begin(), payload.end());
  out->resize(out->size() + ((512 - size % 512) % 512), 0);
}

struct Capture {
  Bytes bytes;
  Bytes video, audio;  // what a reader should hand out, in order
  size_t pictures = 0, frames = 0;
};

// From picture `first` on (the ones before the next I picture are to be
// dropped, and the sound with them), the sound frames due before each
// picture after it; `junk` bytes of 512-byte blocks before picture 15.
inline Capture write_capture(size_t first, const Bytes& junk = {}) {
  const auto pictures = mpeg4_video_pictures(file_bytes(test_media("wrap_mpeg4_320x240.m4v")));
  const auto sound = mpeg_audio_frames(file_bytes(test_media("wrap_mp2_48000.mp2")));
  Capture c;
  bool key = false;
  size_t a = 0;
  for (size_t n = first; n < pictures.size(); n++) {
    if (n == 15) c.bytes.insert(c.bytes.end(), junk.begin(), junk.end());
    frame(&c.bytes, 0, (unsigned)pictures[n].type, pictures[n].bytes);
    key = key || pictures[n].type == 0;
    if (key) {
      c.video.insert(c.video.end(), pictures[n].bytes.begin(), pictures[n].bytes.end());
      c.pictures++;
    }
    for (; a < sound.size() && a * 1152 * 25 < (n + 1 - first) * 48000; a++) {
      frame(&c.bytes, 0, 4, sound[a]);
      if (key) {
        c.audio.insert(c.audio.end(), sound[a].begin(), sound[a].end());
        c.frames++;
      }
    }
  }
  return c;
}

}  // namespace
