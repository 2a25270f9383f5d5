/*
 * Splits elementary streams into units. Video is cut by scanning for start codes, 00 00 01
 * followed by a code byte; audio is cut by frame lengths read from each header.
 */
#include "tests/demux/kit/elementary.h"

std::vector<Bytes> mpeg_video_pictures(const Bytes& es) {
  std::vector<Bytes> out;
  size_t start = 0;
  bool seen_picture = false;
  for (size_t i = 0; i + 3 < es.size(); i++) {
    if (es[i] || es[i + 1] || es[i + 2] != 1) continue;
    const unsigned char code = es[i + 3];
    // A picture, or the headers that open the next one, ends the last.
    if (code == 0x00 || code == 0xB3 || code == 0xB8) {
      // The first unit begins at offset 0, so bytes before the first header go with the first
      // picture; with no picture found, the whole stream comes back as one unit.
      if (seen_picture) {
        out.emplace_back(es.begin() + start, es.begin() + i);
        start = i;
        seen_picture = false;
      }
      if (code == 0x00) seen_picture = true;
    }
  }
  if (start < es.size()) out.emplace_back(es.begin() + start, es.end());
  return out;
}

std::vector<Bytes> mpeg_audio_frames(const Bytes& es) {
  static const int kbps[16] = {0, 32, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 384, 0};
  static const int rates[4] = {44100, 48000, 32000, 0};
  std::vector<Bytes> out;
  size_t i = 0;
  while (i + 4 <= es.size()) {
    const unsigned char* h = &es[i];
    if (h[0] != 0xFF || (h[1] & 0xFE) != 0xFC || !kbps[h[2] >> 4] || !rates[(h[2] >> 2) & 3]) break;
    // At 128 kbps and 44100 Hz the length is 144000 * 128 / 44100 = 417, plus one when the padding
    // bit is set. A zero table entry, a bad sync or a frame past the end stops the split.
    const size_t len = (size_t)(144000 * kbps[h[2] >> 4] / rates[(h[2] >> 2) & 3] + ((h[2] >> 1) & 1));
    if (i + len > es.size()) break;
    out.emplace_back(es.begin() + i, es.begin() + i + len);
    i += len;
  }
  return out;
}

std::vector<Mpeg4Picture> mpeg4_video_pictures(const Bytes& es) {
  std::vector<Mpeg4Picture> out;
  long start = -1, pending = -1;
  int type = 0;
  for (size_t i = 0; i + 4 < es.size(); i++) {
    if (es[i] || es[i + 1] || es[i + 2] != 1) continue;
    const unsigned char code = es[i + 3];
    if (code != 0xB6) {
      if (pending < 0) pending = (long)i;
      continue;
    }
    const long begin = pending >= 0 ? pending : (long)i;
    if (start >= 0) out.push_back({Bytes(es.begin() + start, es.begin() + begin), type});
    if (start < 0) start = 0;  // whatever came first goes with the first picture
    else start = begin;
    // The coding type is the top two bits of the byte after the picture code. Other start codes
    // since the last picture mark where the next unit begins.
    type = es[i + 4] >> 6;
    pending = -1;
  }
  if (start >= 0) out.push_back({Bytes(es.begin() + start, es.end()), type});
  return out;
}
