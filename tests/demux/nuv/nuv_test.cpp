// The NuppelVideo reader over recordings written here from the published
// layout: raw, black and repeated pictures, sound, sync and seek-point
// frames, against ffprobe; seeking; damage.
#include <string.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/ql_msg.h"
#include "demux/demuxer.h"
#include "stream/stream.h"
#include "tests/demux/kit/bytes.h"
#include "tests/demux/kit/medium.h"
#include "tests/demux/nuv/nuv_writer.h"
#include "tests/support/media.h"

namespace {

using namespace nuv_fixture;

TEST(NuppelVideo, FramesEqualFfprobes) {
  const ScratchDir dir("nuv");
  for (const Rec& r : {Rec{}, Rec{176, 144, 29.97, 30, 15}}) {
    SCOPED_TRACE(r.w);
    const std::string path = write_bytes(dir.path + "/rec.nuv", write_nuv(r));
    Opened o;
    // The name ends in .avi, yet the asserted type is NUV.
    ASSERT_TRUE(o.open(path, {.name = "rec.avi"})) << o.out;
    EXPECT_EQ(o.demuxer->file_format, DEMUXER_TYPE_NUV);
    EXPECT_NE(o.out.find("NuppelVideo file format detected."), std::string::npos) << o.out;
    VideoHeader* v = (VideoHeader*)o.demuxer->video->sh;
    AudioHeader* a = (AudioHeader*)o.demuxer->audio->sh;
    ASSERT_TRUE(v && a);
    EXPECT_EQ(memcmp(&v->format, "NUV1", 4), 0);
    EXPECT_EQ(v->disp_w, r.w);
    EXPECT_EQ(v->disp_h, r.h);
    EXPECT_FLOAT_EQ(v->fps, (float)r.fps);
    EXPECT_EQ(a->format, 1u);
    auto video = take_packets(o.demuxer->video);
    // The decoder's tables come first, as a packet of their own.
    ASSERT_FALSE(video.empty());
    // Each nuv_frame has a 12-byte header (type bytes, ms, length), and the 'D' frame carries 512
    // bytes of tables, so this first packet is that whole frame with its header.
    EXPECT_EQ(video[0].size, 12 + 512);
    video.erase(video.begin());
    EXPECT_EQ(compare_packets(video, ffprobe_packets(path, "v:0", "pts")), "");
    // The file stores times as whole milliseconds, n * 1000 / fps truncated; the sound is compared
    // with a 0.0015 s tolerance.
    EXPECT_EQ(compare_packets(take_packets(o.demuxer->audio), ffprobe_packets(path, "a:0", "pts"), {0.0015f, true, false}), "");
  }
}

// The file starts "NuppelVideo", a zero, then "0.05" and a zero at offset 16. Damaging byte 0, 11,
// 15 or 16 must stop detection, while a changed byte 19 still opens as NUV.
TEST(NuppelVideo, CheckNeedsBothStrings) {
  const ScratchDir dir("nuv-check");
  Bytes good = write_nuv(Rec{});
  const struct {
    size_t at;
    unsigned char to;
    bool nuv;
  } cases[] = {{0, 'n', false}, {11, ' ', false}, {15, '4', false}, {16, '!', false}, {19, 'x', true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.at);
    Bytes b = good;
    b[c.at] = c.to;
    Opened o;
    const bool opened = o.open(write_bytes(dir.path + "/c.nuv", b), {.name = "c"});
    EXPECT_EQ(opened && o.demuxer->file_format == DEMUXER_TYPE_NUV, c.nuv) << o.out;
  }
}

TEST(NuppelVideo, SeeksToKeyPictures) {
  const ScratchDir dir("nuv-seek");
  const std::string path = write_bytes(dir.path + "/seek.nuv", write_nuv(Rec{}));  // keys every 0.4 s
  Opened o;
  ASSERT_TRUE(o.open(path));
  // Five pictures are read first, so the first seek starts from mid-playback.
  take_packets(o.demuxer->video, 5);
  const struct {
    float secs;
    int flags;
    float lands;
  } seeks[] = {{0.5f, DEMUX_SEEK_ABSOLUTE, 0.8f}, {0.8f, DEMUX_SEEK_ABSOLUTE, 0.8f}, {0.0f, DEMUX_SEEK_ABSOLUTE, 0.0f},
               {0.3f, 0, 0.4f}, {0.5f, DEMUX_SEEK_ABSOLUTE | DEMUX_SEEK_FACTOR, 0.8f}, {9.0f, DEMUX_SEEK_ABSOLUTE, 1.2f}};
  // The keys are at 0, 0.4, 0.8 and 1.2 s. An absolute 0.5 goes forward to 0.8. The relative 0.3
  // comes after the seek to 0.0 and lands on 0.4. A factor of 0.5 of the 1.6 s recording gives
  // 0.8, and 9.0 s past the end gives the last key, 1.2.
  for (const auto& s : seeks) {
    SCOPED_TRACE(s.secs);
    ASSERT_EQ(demux_seek(o.demuxer, s.secs, s.flags), 1);
    const auto next = take_packets(o.demuxer->video, 1);
    ASSERT_EQ(next.size(), 1u);
    EXPECT_TRUE(next[0].key);
    EXPECT_NEAR(next[0].pts, s.lands, 0.001f);
    // Each sound frame is written with its picture's ms, so the sound's next time should match the
    // key picture's.
    EXPECT_NEAR(ds_get_next_pts(o.demuxer->audio), s.lands, 0.001f);
  }
}

TEST(NuppelVideo, DamagedFilesEndCleanly) {
  const ScratchDir dir("nuv-bad");
  const Bytes whole = write_nuv(Rec{});
  for (size_t cut : {(size_t)30, (size_t)80, whole.size() / 3, whole.size() - 5}) {
    SCOPED_TRACE(cut);
    Opened o;
    if (!o.open(write_bytes(dir.path + "/cut.nuv", Bytes(whole.begin(), whole.begin() + cut)))) {
      // The file header is 72 bytes (a 20-byte signature, then sizes, aspect, rate and counts);
      // only cuts shorter than that may fail to open.
      EXPECT_LT(cut, 72u);
      continue;
    }
    const auto v = take_packets(o.demuxer->video);
    take_packets(o.demuxer->audio);
    // That is 40 pictures plus the tables packet.
    EXPECT_LE(v.size(), 41u);
  }
  Bytes bad = whole;
  // The offset lands on byte 11 of the picture frame's 12-byte header, the top byte of its
  // little-endian length, so the length becomes at least 0x40000000, far past the end of the file.
  bad[72 + 12 + 512 + 12 + 11] = 0x40;  // after the tables and the first seek point, the first picture's length
  Opened o;
  ASSERT_TRUE(o.open(write_bytes(dir.path + "/bad.nuv", bad)));
  std::string out;
  EXPECT_EQ(take_packets(o.demuxer->video, 1000000, &out).size(), 1u);  // the tables
  EXPECT_NE(out.find("the file ends here"), std::string::npos) << out;
}

}  // namespace
