// The RoQ reader over files ffmpeg writes, with chunks added, cut short,
// and over bare signatures.
#include <string.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "demux/demuxer.h"
#include "stream/stream.h"
#include "tests/demux/kit/bytes.h"
#include "tests/demux/kit/medium.h"
#include "tests/support/media.h"

namespace {

// Builds one chunk as the reader expects it: an 8-byte little-endian header of 16-bit id, 32-bit
// data size and 16-bit argument, then the data. For example, chunk(0x1001, eight bytes) starts 01
// 10 08 00 00 00 00 00.
Bytes chunk(unsigned id, const Bytes& data, unsigned arg = 0) {
  const uint32_t n = (uint32_t)data.size();
  Bytes b = {(unsigned char)id, (unsigned char)(id >> 8), (unsigned char)n, (unsigned char)(n >> 8),
             (unsigned char)(n >> 16), (unsigned char)(n >> 24), (unsigned char)arg, (unsigned char)(arg >> 8)};
  b.insert(b.end(), data.begin(), data.end());
  return b;
}

// Each file's headers come from the reader alone; its packets are checked against ffprobe's list
// of the same streams.
TEST(RoQ, PacketsEqualFfprobes) {
  const struct {
    const char* medium;
    int w, h, channels;
  } files[] = {{"roq_256x256_22050.roq", 256, 256, 1}, {"roq_128x64_stereo.roq", 128, 64, 2}};
  for (const auto& f : files) {
    SCOPED_TRACE(f.medium);
    const std::string path = test_media(f.medium);
    Opened o;
    ASSERT_TRUE(o.open(path, {.name = "movie"})) << o.out;
    EXPECT_EQ(o.demuxer->file_format, DEMUXER_TYPE_ROQ);
    EXPECT_NE(o.out.find("ROQ file format detected."), std::string::npos) << o.out;
    VideoHeader* v = (VideoHeader*)o.demuxer->video->sh;
    AudioHeader* a = (AudioHeader*)o.demuxer->audio->sh;
    ASSERT_TRUE(v && a);
    // The format field is compared as four bytes in memory, so it must hold the characters in file
    // order.
    EXPECT_EQ(memcmp(&v->format, "RoQV", 4), 0);
    EXPECT_EQ(memcmp(&a->format, "RoQA", 4), 0);
    EXPECT_EQ(v->disp_w, f.w);
    EXPECT_EQ(v->disp_h, f.h);
    EXPECT_EQ(v->fps, 30.0f);
    EXPECT_EQ(a->channels, f.channels);
    EXPECT_EQ(a->sample_rate, 22050);
    const auto ref_v = ffprobe_packets(path, "v:0"), ref_a = ffprobe_packets(path, "a:0");
    ASSERT_GT(ref_v.size(), 20u);
    ASSERT_GT(ref_a.size(), 10u);
    // Audio first this time: the pictures wait in their queue.
    EXPECT_EQ(compare_packets(take_packets(o.demuxer->audio), ref_a, {0.0005f, true, false}), "");
    EXPECT_EQ(compare_packets(take_packets(o.demuxer->video), ref_v, {0.0005f, true, false}), "");
  }
}

// A second info chunk and chunks of unknown kinds are reported and passed
// over; the pictures and the sound are unchanged.
TEST(RoQ, ExtraChunksArePassedOver) {
  const ScratchDir dir("roq-extra");
  const std::string medium = test_media("roq_128x64_stereo.roq");
  const Bytes whole = file_bytes(medium);
  // The unaltered clip read by this same reader is the reference, so any difference below comes
  // from the inserted chunks alone.
  Opened plain;
  ASSERT_TRUE(plain.open(medium));
  const auto video = take_packets(plain.demuxer->video);
  const auto audio = take_packets(plain.demuxer->audio);
  // After the signature (8) and the info chunk (16).
  Bytes extra(whole.begin(), whole.begin() + 24);
  // The second info chunk repeats the clip's 128x64 size as two 16-bit little-endian values.
  const Bytes info = chunk(0x1001, {128, 0, 64, 0, 8, 0, 4, 0});
  // An unknown id with an odd length of 37 bytes, so the reader must skip exactly the stated size
  // to land on the next real chunk.
  const Bytes odd = chunk(0x1055, Bytes(37, 0xAB));
  extra.insert(extra.end(), info.begin(), info.end());
  extra.insert(extra.end(), odd.begin(), odd.end());
  // The rest of the original follows unchanged, so the packets must equal those of the plain clip.
  extra.insert(extra.end(), whole.begin() + 24, whole.end());
  Opened o;
  ASSERT_TRUE(o.open(write_bytes(dir.path + "/extra.roq", extra)));
  std::string out;
  // The messages about the extra chunks appear while the packets are read, not at opening, so they
  // are collected here rather than from o.out.
  EXPECT_EQ(compare_packets(take_packets(o.demuxer->video, 1000000, &out), video), "");
  EXPECT_EQ(compare_packets(take_packets(o.demuxer->audio), audio), "");
  EXPECT_NE(out.find("Found more than one RoQ_INFO chunk"), std::string::npos) << out;
  EXPECT_NE(out.find("Unknown RoQ chunk ID: 1055"), std::string::npos) << out;
}

// The signature alone decides: 84 10 FF FF FF FF is RoQ whatever follows
// (no picture size then, so no video), anything else is not.
TEST(RoQ, SignatureDecides) {
  const ScratchDir dir("roq-probe");
  const struct {
    Bytes bytes;
    bool roq;
  } cases[] = {
      {{0x84, 0x10, 0xFF, 0xFF, 0xFF, 0xFF, 0x1E, 0x00, 'j', 'u', 'n', 'k', 0, 1, 2, 3}, true},
      {{0x84, 0x10, 0xFF, 0xFF, 0xFF, 0xFF, 0x00, 0x00}, true},
      {{0x84, 0x10, 0xFF, 0xFF, 0xFF, 0xFE, 0x1E, 0x00, 'j', 'u', 'n', 'k'}, false},
      {{0x84, 0x11, 0xFF, 0xFF, 0xFF, 0xFF, 0x1E, 0x00, 'j', 'u', 'n', 'k'}, false},
  };
  for (size_t i = 0; i < std::size(cases); i++) {
    SCOPED_TRACE(i);
    Opened o;
    const bool opened = o.open(write_bytes(dir.path + "/sig.bin", cases[i].bytes));
    // A file that opens as another format also counts as not RoQ.
    EXPECT_EQ(opened && o.demuxer->file_format == DEMUXER_TYPE_ROQ, cases[i].roq) << o.out;
    if (opened && cases[i].roq) {
      // None of these cases has an info chunk, so there is no picture size and no video header is
      // made.
      EXPECT_EQ(o.demuxer->video->sh, nullptr);
      EXPECT_TRUE(take_packets(o.demuxer->video).empty());
    }
  }
}

TEST(RoQ, TruncatedAndDamagedFilesEndCleanly) {
  const ScratchDir dir("roq-cut");
  const std::string medium = test_media("roq_256x256_22050.roq");
  const Bytes whole = file_bytes(medium);
  Opened full;
  ASSERT_TRUE(full.open(medium));
  const auto all = take_packets(full.demuxer->video);
  // A cut at 10 falls inside the info chunk, and a cut at 30 falls inside the header of the chunk
  // after it. The other two cuts fall in the middle of the clip and just before its end.
  for (size_t cut : {(size_t)10, (size_t)30, whole.size() / 2, whole.size() - 3}) {
    SCOPED_TRACE(cut);
    Opened o;
    ASSERT_TRUE(o.open(write_bytes(dir.path + "/cut.roq", Bytes(whole.begin(), whole.begin() + cut))));
    const auto video = take_packets(o.demuxer->video);
    take_packets(o.demuxer->audio);
    ASSERT_LE(video.size(), all.size());
    // Only the packets before the last must match, because the last one may be the chunk the cut
    // broke.
    for (size_t i = 0; i + 1 < video.size(); i++) EXPECT_EQ(video[i].crc, all[i].crc);
  }
  // A chunk size beyond any movie ends the reading there.
  Bytes bad = whole;
  // The chunk after the info chunk starts at 24, and its size is bytes 26 to 29. Setting the
  // lowest byte to 0xFF and the highest to 0x7F makes the size at least 0x7F0000FF, about two
  // gigabytes.
  bad[24 + 2] = 0xFF, bad[24 + 5] = 0x7F;
  Opened o;
  ASSERT_TRUE(o.open(write_bytes(dir.path + "/bad.roq", bad)));
  EXPECT_TRUE(take_packets(o.demuxer->video).empty());
}

}  // namespace
