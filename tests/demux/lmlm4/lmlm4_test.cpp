// The LMLM4 reader over captures written here from the published layout
// around MPEG-4 pictures and layer II sound that ffmpeg made: frames
// against ffprobe's, the frame validation, the start before the first key
// picture, damage.
#include <string.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/ql_msg.h"
#include "demux/demuxer.h"
#include "stream/stream.h"
#include "tests/demux/kit/bytes.h"
#include "tests/demux/kit/elementary.h"
#include "tests/demux/kit/medium.h"
#include "tests/demux/lmlm4/lmlm4_writer.h"
#include "tests/support/media.h"

// The reader's probe, declared here so CheckOfTheFirstFrame can call it on a demuxer that was
// created but never opened.
int lmlm4_check_file(Demuxer* demuxer);

namespace {

// Concatenates every payload the queue yields until ds_get_packet returns a negative length,
// counting them, so the result can be compared byte for byte with Capture's video or audio.
Bytes all_bytes(DemuxStream* ds, size_t* packets) {
  Bytes out;
  unsigned char* p;
  int len;
  *packets = 0;
  while ((len = ds_get_packet(ds, &p)) >= 0) {
    out.insert(out.end(), p, p + len);
    ++*packets;
  }
  return out;
}

TEST(Lmlm4, FramesEqualFfprobes) {
  const ScratchDir dir("lmlm4");
  const Capture c = write_capture(0);
  const std::string path = write_bytes(dir.path + "/cap.lmlm4", c.bytes);
  Opened o;
  // The name "cap" gives the probe no extension to go by.
  ASSERT_TRUE(o.open(path, {.name = "cap"})) << o.out;
  EXPECT_EQ(o.demuxer->file_format, DEMUXER_TYPE_LMLM4);
  EXPECT_NE(o.out.find("RAW LMLM4 file format detected."), std::string::npos) << o.out;
  VideoHeader* v = (VideoHeader*)o.demuxer->video->sh;
  AudioHeader* a = (AudioHeader*)o.demuxer->audio->sh;
  ASSERT_TRUE(v && a);
  EXPECT_EQ(memcmp(&v->format, "DIVX", 4), 0);
  // The size from the first key picture's stream headers.
  EXPECT_EQ(v->disp_w, 320);
  EXPECT_EQ(v->disp_h, 240);
  EXPECT_EQ(v->bih->biWidth, 320);
  EXPECT_EQ(v->bih->biHeight, 240);
  EXPECT_EQ(a->format, 0x50u);
  EXPECT_EQ(o.demuxer->video->id, 1);
  EXPECT_EQ(o.demuxer->audio->id, 1);
  const auto video = take_packets(o.demuxer->video), audio = take_packets(o.demuxer->audio);
  EXPECT_EQ(video.size(), c.pictures);
  EXPECT_EQ(audio.size(), c.frames);
  // A tolerance of 1e9 means times never differ; CRCs are checked, key flags are not.
  EXPECT_EQ(compare_packets(video, ffprobe_packets(path, "v:0"), {1e9f, true, false}), "");
  EXPECT_EQ(compare_packets(audio, ffprobe_packets(path, "a:0"), {1e9f, true, false}), "");
}

// Before the first I picture, pictures and sound are dropped; bad frame
// headers are passed over by 512-byte blocks.
TEST(Lmlm4, DropsTheStartAndBadFrames) {
  const ScratchDir dir("lmlm4-start");
  // A block with only a header filled in (channel, type, big-endian size) and zero padding up to
  // 512 bytes, where each header breaks one of the reader's rules.
  const auto bad_block = [](unsigned channel, unsigned type, uint32_t size) {
    Bytes b(512, 0);
    b[0] = (unsigned char)(channel >> 8), b[1] = (unsigned char)channel;
    b[2] = (unsigned char)(type >> 8), b[3] = (unsigned char)type;
    for (int i = 0; i < 4; i++) b[4 + i] = (unsigned char)(size >> (24 - 8 * i));
    return b;
  };
  // Five bad blocks: channel 8, types 3 and 7, a size of 8 (a header with no payload), and a size
  // just above 1048576 + 8, the largest size CheckOfTheFirstFrame accepts.
  Bytes junk = bad_block(8, 0, 600);  // channel above 7
  for (const Bytes& b : {bad_block(0, 3, 600), bad_block(0, 7, 600), bad_block(0, 0, 8), bad_block(0, 1, 1048577 + 8)})
    junk.insert(junk.end(), b.begin(), b.end());
  // Starting at picture 3, with the junk placed before picture 15.
  const Capture c = write_capture(3, junk);
  const size_t total = mpeg4_video_pictures(file_bytes(test_media("wrap_mpeg4_320x240.m4v"))).size();
  ASSERT_GT(c.pictures, 10u);
  ASSERT_LT(c.pictures, total - 3) << "the capture starts after a P picture";
  Opened o;
  ASSERT_TRUE(o.open(write_bytes(dir.path + "/start.lmlm4", c.bytes))) << o.out;
  EXPECT_NE(o.out.find("Skip Video P Packet"), std::string::npos) << o.out;
  EXPECT_NE(o.out.find("Skip Audio Packet"), std::string::npos) << o.out;
  std::string out;
  size_t pictures, frames;
  // The reading's own messages are captured here, since o.out holds only what the opening printed.
  testing::internal::CaptureStdout();
  ql_msg_set_level(MSGL_V);
  const Bytes video = all_bytes(o.demuxer->video, &pictures);
  const Bytes audio = all_bytes(o.demuxer->audio, &frames);
  ql_msg_set_level(MSGL_WARN);
  out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(pictures, c.pictures);
  EXPECT_EQ(frames, c.frames);
  // Byte-for-byte equality shows the junk blocks added nothing and the reader found the frames
  // after them.
  EXPECT_TRUE(video == c.video);
  EXPECT_TRUE(audio == c.audio);
  for (const char* says : {"Invalid packet in LMLM4 stream: ch=8 size=600",
                           "Invalid packet in LMLM4 stream (wrong packet type 3)",
                           "Invalid packet in LMLM4 stream (wrong packet type 7)",
                           "Invalid packet in LMLM4 stream: ch=0 size=8"})
    EXPECT_NE((o.out + out).find(says), std::string::npos) << says;
}

TEST(Lmlm4, CheckOfTheFirstFrame) {
  // frame() writes a correct header and pads to 512 bytes; the size field is then overwritten, so
  // the declared size can disagree with the payload.
  const auto header = [](unsigned channel, unsigned type, uint32_t size, Bytes payload) {
    Bytes b;
    frame(&b, channel, type, payload);
    for (int i = 0; i < 4; i++) b[4 + i] = (unsigned char)(size >> (24 - 8 * i));
    return b;
  };
  const Bytes pic(100, 0x11);
  const struct {
    Bytes bytes;
    int found;
    const char* says;
  } cases[] = {
      {header(0, 0, 108, pic), 1, "LMLM4 Stream Format found"},
      {header(7, 6, 108, pic), 1, "LMLM4 Stream Format found"},
      {header(8, 0, 108, pic), 0, "Invalid packet in LMLM4 stream: ch=8"},
      {header(0, 3, 108, pic), 0, "(wrong packet type 3)"},
      {header(0, 0, 8, pic), 0, "Invalid packet in LMLM4 stream: ch=0 size=8"},
      {header(0, 0, 1048576 + 9, pic), 0, "Invalid packet"},
      {header(0, 0, 1048576 + 8, pic), 1, "LMLM4 Stream Format found"},
      {header(0, 4, 108, {0xFF, 0xFD, 0x84, 0}), 1, "LMLM4 Stream Format found"},  // layer II, 48 kHz
      {header(0, 4, 108, {0x12, 0x34, 0x84, 0}), 0, "LMLM4: not mpeg audio"},
      {header(0, 4, 108, {0xFF, 0xFB, 0x84, 0}), 0, "LMLM4: not layer-2"},      // layer III
      {header(0, 4, 108, {0xFF, 0xFD, 0x8C, 0}), 0, "LMLM4: invalid audio sampelrate"},
  };
  // Each case gets a memory stream and an unopened demuxer; MSGL_V makes the check's messages
  // visible, and MSGL_WARN is set back after each case.
  for (size_t i = 0; i < std::size(cases); i++) {
    SCOPED_TRACE(i);
    Stream* s = new_memory_stream(cases[i].bytes.data(), (int)cases[i].bytes.size());
    Demuxer* d = new_demuxer(s, DEMUXER_TYPE_LMLM4, -1, -1, -2, nullptr);
    ql_msg_set_level(MSGL_V);
    testing::internal::CaptureStdout();
    EXPECT_EQ(lmlm4_check_file(d), cases[i].found);
    const std::string out = testing::internal::GetCapturedStdout();
    ql_msg_set_level(MSGL_WARN);
    EXPECT_NE(out.find(cases[i].says), std::string::npos) << out;
    free_demuxer(d);
    free_stream(s);
  }
}

// Cuts fall inside the first header (4), inside the first block (300), halfway, and 700 bytes
// short of the end; a cut the probe rejects is skipped.
TEST(Lmlm4, TruncatedFilesEndCleanly) {
  const ScratchDir dir("lmlm4-cut");
  const Capture c = write_capture(0);
  for (size_t cut : {(size_t)4, (size_t)300, c.bytes.size() / 2, c.bytes.size() - 700}) {
    SCOPED_TRACE(cut);
    Opened o;
    if (!o.open(write_bytes(dir.path + "/cut.lmlm4", Bytes(c.bytes.begin(), c.bytes.begin() + cut)))) continue;
    size_t n;
    const Bytes video = all_bytes(o.demuxer->video, &n);
    all_bytes(o.demuxer->audio, &n);
    // Checking the size first keeps std::equal from reading past the end of c.video: what a cut
    // file yields must be a prefix of the full capture's pictures.
    ASSERT_LE(video.size(), c.video.size());
    EXPECT_TRUE(std::equal(video.begin(), video.end(), c.video.begin()));
  }
}

}  // namespace
