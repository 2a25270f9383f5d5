// MPEG-4 Part 2 video whose decoder record the container keeps apart from
// the frames (MP4's "esds", ASF's and AVI's picture-format extra bytes).
// The console's decoder sees only frames, so the ASF and QuickTime readers
// put the record in front of the first frame they hand out, and of the
// first after each seek.
#pragma once

#include <stddef.h>
#include <stdint.h>

// Whether `p` holds a video object layer start code (00 00 01 2x).
inline bool mpeg4_has_vol(const unsigned char* p, size_t n) {
  for (size_t i = 0; i + 3 < n; i++)
    if (!p[i] && !p[i + 1] && p[i + 2] == 1 && (p[i + 3] & 0xF0) == 0x20) return true;
  return false;
}

// The Windows tags of MPEG-4 Part 2 video (little-endian four-character
// codes): the console decoder's own and those of other encoders.
inline bool mpeg4_part2_tag(uint32_t fourcc) {
  static const char* const tags[] = {"XVID", "xvid", "DIVX", "divx", "DX50", "dx50", "FFDS", "ffds", "FMP4",
                                     "fmp4", "M4S2", "m4s2", "MP4S", "mp4s", "mp4v", "MP4V"};
  for (const char* t : tags) {
    const uint32_t v = (uint32_t)(unsigned char)t[0] | (uint32_t)(unsigned char)t[1] << 8 |
                       (uint32_t)(unsigned char)t[2] << 16 | (uint32_t)(unsigned char)t[3] << 24;
    if (v == fourcc) return true;
  }
  return false;
}
