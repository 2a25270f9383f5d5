// Disc images written by the tests of the disc sources: Mode 2 sectors of
// 2352 bytes (or 2336, without sync and header) around the bytes of a
// movie, and the cue sheet that lists their tracks; and what those tests
// share besides: a stream read to its end, the messages of a call, a movie
// read through a track compared with its file.
#pragma once

#include <stdio.h>
#include <string.h>

#include <algorithm>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/ql_msg.h"
#include "demux/demuxer.h"
#include "stream/stream.h"
#include "tests/demux/kit/bytes.h"
#include "tests/demux/kit/medium.h"

inline int bcd(int v) { return (v / 10) << 4 | (v % 10); }

// One Mode 2 sector (sync, header, subheader, 2324 data bytes, EDC) or,
// for 2336, the same without sync and header.
inline Bytes sector(int lba, const unsigned char* data, size_t n, int size) {
  Bytes s;
  if (size == 2352) {
    s = {0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x00};
    const int a = lba + 150;
    s.insert(s.end(), {(unsigned char)bcd(a / 4500), (unsigned char)bcd(a / 75 % 60), (unsigned char)bcd(a % 75), 2});
  }
  s.insert(s.end(), {1, 1, 0x62, 0, 1, 1, 0x62, 0});
  const size_t at = s.size();
  s.resize(at + 2324, 0);
  if (n) memcpy(&s[at], data, n);
  s.resize((size_t)size, 0);
  return s;
}

struct Disc {
  Bytes image;
  int track2_start;  // its INDEX 01 sector
  int sectors;
};

// Track 1: `lead` sectors of a counting pattern; track 2: a pregap of 3
// sectors (INDEX 00), then `payload` from INDEX 01.
inline Disc make_disc(const Bytes& payload, int lead = 12, int size = 2352) {
  Disc d;
  int lba = 0;
  for (int i = 0; i < lead; i++, lba++) {
    Bytes data(2324);
    for (size_t k = 0; k < data.size(); k++) data[k] = (unsigned char)(i + k);
    const Bytes s = sector(lba, data.data(), data.size(), size);
    d.image.insert(d.image.end(), s.begin(), s.end());
  }
  for (int i = 0; i < 3; i++, lba++) {
    const Bytes s = sector(lba, nullptr, 0, size);
    d.image.insert(d.image.end(), s.begin(), s.end());
  }
  d.track2_start = lba;
  for (size_t at = 0; at < payload.size(); at += 2324, lba++) {
    const Bytes s = sector(lba, &payload[at], std::min<size_t>(2324, payload.size() - at), size);
    d.image.insert(d.image.end(), s.begin(), s.end());
  }
  d.sectors = lba;
  return d;
}

inline std::string msf(int sector) {
  char b[16];
  snprintf(b, sizeof b, "%02d:%02d:%02d", sector / 4500, sector / 75 % 60, sector % 75);
  return b;
}

inline std::string sheet(const std::string& file, const Disc& d, const char* mode = "MODE2/2352", const std::string& extra = "") {
  return "FILE \"" + file + "\" BINARY\r\n  TRACK 01 " + mode + "\r\n    FLAGS DCP\r\n    INDEX 01 00:00:00\r\n  TRACK 02 " +
         mode + "\r\n    INDEX 00 " + msf(d.track2_start - 3) + "\r\n    INDEX 01 " + msf(d.track2_start) + "\r\n" + extra;
}

inline void write_text(const std::string& path, const std::string& text) {
  FILE* f = fopen(path.c_str(), "wb");
  fputs(text.c_str(), f);
  fclose(f);
}

// Every byte a stream gives until its end.
inline Bytes read_all(Stream* s) {
  Bytes out;
  int c;
  while ((c = stream_read_byte(s)) >= 0) out.push_back((unsigned char)c);
  return out;
}

// Everything printed while it lives, at every level up to verbose.
struct Quiet {
  Quiet() {
    ql_msg_set_level(MSGL_V);
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
  }
  std::string done() {
    std::string out = testing::internal::GetCapturedStdout() + testing::internal::GetCapturedStderr();
    ql_msg_set_level(MSGL_WARN);
    return out;
  }
};

// What is compared after a seek to 1.5 s: nothing (the reader does not
// seek), the pictures, or the sound too (where the landing is the same:
// a track aligns seeks to its 2324-byte sectors, a file to 2048 bytes).
enum DiscSeek { kNoSeek, kSeekPictures, kSeekPicturesAndSound };

// A movie opened from a disc track gives the packets it gives from its
// file (more than `min_pictures` pictures), and after a seek the same.
inline void expect_same_packets(Opened& disc, Opened& plain, DiscSeek seek, size_t min_pictures) {
  const auto video = take_packets(plain.demuxer->video);
  ASSERT_GT(video.size(), min_pictures);
  EXPECT_EQ(compare_packets(take_packets(disc.demuxer->video), video), "");
  EXPECT_EQ(compare_packets(take_packets(disc.demuxer->audio), take_packets(plain.demuxer->audio)), "");
  if (seek == kNoSeek) return;
  ASSERT_EQ(demux_seek(disc.demuxer, 1.5f, DEMUX_SEEK_ABSOLUTE), 1);
  ASSERT_EQ(demux_seek(plain.demuxer, 1.5f, DEMUX_SEEK_ABSOLUTE), 1);
  const auto a = take_packets(disc.demuxer->video, 3), b = take_packets(plain.demuxer->video, 3);
  ASSERT_EQ(a.size(), 3u);
  EXPECT_EQ(compare_packets(a, b), "");
  if (seek == kSeekPicturesAndSound) {
    EXPECT_EQ(compare_packets(take_packets(disc.demuxer->audio), take_packets(plain.demuxer->audio)), "");
  }
}
