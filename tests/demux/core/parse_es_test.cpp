// The elementary-stream start-code parser over a queue of packets, with
// the data split at every possible place.
#include <stdlib.h>
#include <string.h>

#include <vector>

#include <gtest/gtest.h>

#include "demux/demuxer.h"

namespace {

using Bytes = std::vector<unsigned char>;

class ParseEs : public ::testing::Test {
 protected:
  void SetUp() override {
    videobuffer = (unsigned char*)malloc(MAX_VIDEO_PACKET_SIZE);
    videobuf_len = 0;
    videobuf_code_len = 0;
    ds_ = new_demuxer_stream(nullptr, 0);
  }
  void TearDown() override {
    free_demuxer_stream(ds_);
    free(videobuffer);
    videobuffer = nullptr;
  }
  // Queues `data` as packets cut at `cuts`.
  void feed(const Bytes& data, std::vector<size_t> cuts = {}) {
    cuts.push_back(data.size());
    size_t at = 0;
    for (size_t cut : cuts) {
      DemuxPacket* p = new_demux_packet((int)(cut - at));
      if (cut > at) memcpy(p->buffer, data.data() + at, cut - at);
      ds_add_packet(ds_, p);
      at = cut;
    }
  }
  Bytes buffered(int from, int len) const { return Bytes(videobuffer + from, videobuffer + from + len); }

  DemuxStream* ds_ = nullptr;
};

const Bytes kStream = {0xFF, 0x12, 0x00, 0x00, 0x01, 0xB3, 0xAA, 0xBB, 0x00, 0x00, 0x01, 0x00,
                       0xCC, 0x00, 0xDD, 0x00, 0x00, 0x01, 0xB8, 0xEE};

TEST_F(ParseEs, UnitsBetweenCodesWhereverPacketsEnd) {
  for (size_t a = 0; a <= kStream.size(); a++) {
    for (size_t b = a; b <= kStream.size(); b++) {
      TearDown();
      SetUp();
      feed(kStream, {a, b});
      ASSERT_EQ(sync_video_packet(ds_), 0x1B3) << a << " " << b;
      ASSERT_EQ(read_video_packet(ds_), 6) << a << " " << b;
      EXPECT_EQ(buffered(0, 6), (Bytes{0, 0, 1, 0xB3, 0xAA, 0xBB})) << a << " " << b;
      EXPECT_EQ(videobuf_code_len, 4);
      ASSERT_EQ(sync_video_packet(ds_), 0x100);
      ASSERT_EQ(read_video_packet(ds_), 7) << a << " " << b;
      EXPECT_EQ(buffered(6, 7), (Bytes{0, 0, 1, 0, 0xCC, 0x00, 0xDD})) << a << " " << b;
      ASSERT_EQ(sync_video_packet(ds_), 0x1B8);
      // The last unit runs to the end of the data.
      ASSERT_EQ(read_video_packet(ds_), 5) << a << " " << b;
      EXPECT_EQ(buffered(13, 5), (Bytes{0, 0, 1, 0xB8, 0xEE}));
      EXPECT_EQ(videobuf_code_len, 0);
      EXPECT_EQ(videobuf_len, 18);
      EXPECT_EQ(sync_video_packet(ds_), 0);
    }
  }
}

TEST_F(ParseEs, SkipGoesToTheNextCodeWithoutStoring) {
  feed(kStream, {7});
  ASSERT_EQ(sync_video_packet(ds_), 0x1B3);
  EXPECT_EQ(skip_video_packet(ds_), 0x100);
  EXPECT_EQ(skip_video_packet(ds_), 0x1B8);
  EXPECT_EQ(videobuf_len, 0);
  EXPECT_EQ(skip_video_packet(ds_), 0);
}

TEST_F(ParseEs, CodeBytesDoNotEndTheirOwnUnit) {
  // The 00 of code 0x100 followed by 00 01 in the payload is no new code.
  const Bytes data = {0, 0, 1, 0x00, 0x00, 0x01, 0x42, 0, 0, 1, 0xB7};
  feed(data);
  ASSERT_EQ(sync_video_packet(ds_), 0x100);
  EXPECT_EQ(read_video_packet(ds_), 7);
  EXPECT_EQ(sync_video_packet(ds_), 0x1B7);
}

TEST_F(ParseEs, NoCodeAtAll) {
  feed(Bytes(5000, 0x55), {100, 2048});
  EXPECT_EQ(sync_video_packet(ds_), 0);
  EXPECT_TRUE(ds_->eof);
}

TEST_F(ParseEs, EmptyStream) {
  EXPECT_EQ(sync_video_packet(ds_), 0);
  EXPECT_EQ(skip_video_packet(ds_), 0);
}

// A unit longer than the buffer stops at the buffer's end instead of
// writing past it.
TEST_F(ParseEs, UnitLongerThanTheBuffer) {
  Bytes data = {0, 0, 1, 0xB6};
  data.resize(MAX_VIDEO_PACKET_SIZE + 5000, 0x77);
  data.insert(data.end(), {0, 0, 1, 0xB6, 0x01});
  feed(data, {60000, 70000});
  ASSERT_EQ(sync_video_packet(ds_), 0x1B6);
  const int got = read_video_packet(ds_);
  EXPECT_EQ(got, MAX_VIDEO_PACKET_SIZE - 4);
  EXPECT_EQ(videobuf_len, MAX_VIDEO_PACKET_SIZE - 4);
  // The search for the next code goes on from where the buffer stopped.
  videobuf_len = 0;
  EXPECT_EQ(sync_video_packet(ds_), 0x1B6);
  // A full buffer takes nothing more.
  videobuf_len = MAX_VIDEO_PACKET_SIZE - 2;
  EXPECT_EQ(read_video_packet(ds_), 0);
}

TEST_F(ParseEs, NoBufferNoCopy) {
  free(videobuffer);
  videobuffer = nullptr;
  feed(kStream);
  ASSERT_EQ(sync_video_packet(ds_), 0x1B3);
  EXPECT_EQ(read_video_packet(ds_), 0);
  videobuffer = (unsigned char*)malloc(MAX_VIDEO_PACKET_SIZE);
}

}  // namespace
