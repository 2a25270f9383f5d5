// Writes NSV files from the published layout: VP6 frames (made up, with their
// key-frame bit) and layer II sound that ffmpeg made;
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

namespace nsv_fixture {


struct Clip {
  int frames = 40;
  int lead_inter = 2;  // inter frames before the first key frame
  int rate_byte = 25;
  bool file_header = true;
  Bytes junk;          // before frame 20
  bool sound = true;
};

struct Written {
  Bytes file;
  std::vector<Bytes> video;  // from the first key frame on
  Bytes audio;               // the sound of those frames
};

inline Written write_nsv(const Clip& c) {
  const auto sound = mpeg_audio_frames(file_bytes(test_media("wrap_mp2_48000.mp2")));
  Written w;
  if (c.file_header) {
    w.file = {'N', 'S', 'V', 'f'};
    le32(&w.file, 28 + 6);
    for (int i = 0; i < 5; i++) le32(&w.file, 0);
    w.file.insert(w.file.end(), 6, 0);  // metadata and table of contents: none
  }
  for (int n = 0; n < c.frames; n++) {
    if (n == 20) w.file.insert(w.file.end(), c.junk.begin(), c.junk.end());
    const bool key = n >= c.lead_inter && (n - c.lead_inter) % 10 == 0;
    Bytes video((size_t)(300 + n * 37 % 900));
    for (size_t i = 0; i < video.size(); i++) video[i] = (unsigned char)(i * 13 + n);
    video[0] = key ? 0x00 : 0x80;
    const Bytes audio = c.sound ? sound[(size_t)n % sound.size()] : Bytes{};
    if (n % 10 == 0) {
      w.file.insert(w.file.end(), {'N', 'S', 'V', 's', 'V', 'P', '6', '2'});
      const char* a = c.sound ? "MP3 " : "NONE";
      w.file.insert(w.file.end(), a, a + 4);
      le16(&w.file, 320);
      le16(&w.file, 240);
      w.file.push_back((unsigned char)c.rate_byte);
      le16(&w.file, 0);
    } else {
      w.file.insert(w.file.end(), {0xEF, 0xBE});
    }
    const int aux = n % 3 == 1 ? 1 : 0;
    const uint32_t vlen = (uint32_t)video.size() + (aux ? 2 + 4 + 5 : 0);
    w.file.push_back((unsigned char)(aux | (vlen & 0x0F) << 4));
    w.file.push_back((unsigned char)(vlen >> 4));
    w.file.push_back((unsigned char)(vlen >> 12));
    le16(&w.file, (unsigned)audio.size());
    if (aux) {
      le16(&w.file, 5);
      w.file.insert(w.file.end(), {'S', 'U', 'B', 'T', 'h', 'e', 'l', 'l', 'o'});
    }
    w.file.insert(w.file.end(), video.begin(), video.end());
    w.file.insert(w.file.end(), audio.begin(), audio.end());
    if (n >= c.lead_inter) {
      w.video.push_back(video);
      w.audio.insert(w.audio.end(), audio.begin(), audio.end());
    }
  }
  return w;
}

}  // namespace nsv_fixture
