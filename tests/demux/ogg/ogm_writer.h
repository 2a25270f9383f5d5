// Writes Ogg pages by hand, for what ffmpeg does not put in Ogg: the
// embedded-stream headers of video, sound and text that OGM files (DivX or
// XviD in Ogg) carry; shared by the reader's tests and the fuzz seeds.
#pragma once

#include <stdint.h>

#include <string>
#include <vector>

namespace ogm_fixture {

inline std::string ogm_page(uint32_t serial, uint32_t seq, int64_t granule, unsigned char flags,
                            const std::vector<std::string>& packets) {
  std::string lacing, body;
  for (const std::string& p : packets) {
    size_t n = p.size();
    while (n >= 255) lacing += char(255), n -= 255;
    lacing += char(n);
    body += p;
  }
  std::string h = "OggS";
  h += char(0);
  h += char(flags);
  for (int i = 0; i < 8; i++) h += char(uint64_t(granule) >> (8 * i));
  for (int i = 0; i < 4; i++) h += char(serial >> (8 * i));
  for (int i = 0; i < 4; i++) h += char(seq >> (8 * i));
  h += std::string(4, '\0');
  h += char(lacing.size());
  std::string page = h + lacing + body;
  // The page checksum: CRC-32, polynomial 0x04C11DB7, no reflection.
  uint32_t crc = 0;
  for (unsigned char ch : page) {
    crc ^= uint32_t(ch) << 24;
    for (int k = 0; k < 8; k++) crc = crc & 0x80000000u ? (crc << 1) ^ 0x04C11DB7u : crc << 1;
  }
  for (int i = 0; i < 4; i++) page[size_t(22 + i)] = char(crc >> (8 * i));
  return page;
}

inline std::string le(uint64_t v, int n) {
  std::string s;
  for (int i = 0; i < n; i++) s += char(v >> (8 * i));
  return s;
}

// The embedded-stream header of XVID video at 15 fps, 96x64.
inline std::string video_header() {
  return std::string("\x01video\0\0\0", 9) + "XVID" + le(56, 4) + le(666667, 8) + le(1, 8) + le(1, 4) + le(65536, 4) +
         le(24, 2) + le(0, 2) + le(96, 4) + le(64, 4);
}

// An OGM file: that video (a key frame, then others), MP3 sound at 22050
// Hz mono and a text stream, each with its header, comments and data pages.
inline std::string write_ogm() {
  const std::string audio = std::string("\x01" "audio\0\0\0", 9) + std::string("55\0\0", 4) + le(52, 4) + le(10000000, 8) +
                            le(22050, 8) + le(1, 4) + le(8192, 4) + le(16, 2) + le(0, 2) + le(1, 2) + le(1, 2) +
                            le(4000, 4);
  const std::string text = std::string("\x01text\0\0\0\0", 9) + std::string(44, '\0');
  const std::string comments = std::string("\x03", 1) + "comments";
  std::string file = ogm_page(7, 0, 0, 2, {video_header()}) + ogm_page(8, 0, 0, 2, {audio}) +
                     ogm_page(9, 0, 0, 2, {text});
  file += ogm_page(7, 1, 0, 0, {comments}) + ogm_page(8, 1, 0, 0, {comments}) + ogm_page(9, 1, 0, 0, {comments});
  // An MPEG-1 layer III frame header (32 kb/s, 22050 Hz mono) and silence.
  const std::string mp3 = std::string("\x00\xFF\xF3\x48\xC4", 5) + std::string(100, '\0');
  for (uint32_t n = 0; n < 6; n++) {
    const std::string frame = std::string(1, n % 3 ? '\x00' : '\x08') + "frame " + std::to_string(n);
    file += ogm_page(7, 2 + n, 2 * (n + 1), 0, {frame, std::string("\x00", 1) + "more"});
    file += ogm_page(8, 2 + n, 1152 * (n + 1), 0, {mp3});
    file += ogm_page(9, 2 + n, 15 * (n + 1), 0, {std::string("\x00", 1) + "A line of text " + std::to_string(n)});
  }
  return file + ogm_page(7, 8, 14, 4, {std::string("\x00", 1) + "last"});
}

}  // namespace ogm_fixture
