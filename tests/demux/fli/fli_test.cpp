// The FLI/FLC reader over animations written here from the published
// layout: a palette and raw or black frames, prefix chunks between them.
#include <string.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "demux/demuxer.h"
#include "stream/stream.h"
#include "tests/demux/kit/bytes.h"
#include "tests/demux/kit/medium.h"
#include "tests/demux/fli/fli_writer.h"
#include "tests/support/media.h"

namespace {

using namespace fli_fixture;

TEST(Fli, FrameRateBySpeed) {
  const ScratchDir dir("fli-rate");
  const struct {
    unsigned magic;
    uint32_t speed;
    float fps;
  } cases[] = {
      {0xAF11, 0, 71.0f},     // 1000 / 14 in whole numbers
      {0xAF12, 0, 1000.0f},
      {0xAF11, 5, 14.0f},     // 1000 / 70
      {0xAF11, 1, 71.0f},
      {0xAF12, 40, 25.0f},
      {0xAF12, 33, 30.0f},
      {0xAF12, 2500, 1.0f},   // slower than a frame a second: 0 in whole numbers, taken as 1
      {0xAF11, 200, 1.0f},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.magic) + " speed " + std::to_string(c.speed));
    Anim a;
    a.magic = c.magic;
    a.speed = c.speed;
    Opened o;
    ASSERT_TRUE(o.open(write_bytes(dir.path + "/rate.fli", write_anim(a)))) << o.out;
    VideoHeader* sh = (VideoHeader*)o.demuxer->video->sh;
    ASSERT_NE(sh, nullptr);
    EXPECT_EQ(sh->fps, c.fps);
    EXPECT_FLOAT_EQ(sh->frametime, 1.0f / c.fps);
  }
}

TEST(Fli, PacketsEqualFfprobes) {
  const ScratchDir dir("fli-packets");
  const struct {
    const char* name;
    Anim a;
    bool times;  // ffprobe's times match ours (a whole number of ms a frame)
  } cases[] = {
      {"flc_prefix.flc", Anim{0xAF12, 32, 24, 40, 7, -1, true}, true},
      {"fli_plain.fli", Anim{0xAF11, 48, 40, 5, 5, -1, false}, false},
      {"flc_odd.flc", Anim{0xAF12, 33, 17, 100, 4, -1, false}, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Bytes bytes = write_anim(c.a);
    const std::string path = write_bytes(dir.path + "/" + c.name, bytes);
    Opened o;
    ASSERT_TRUE(o.open(path, {.name = "anim"})) << o.out;
    EXPECT_EQ(o.demuxer->file_format, DEMUXER_TYPE_FLI);
    EXPECT_NE(o.out.find("FLI file format detected."), std::string::npos) << o.out;
    VideoHeader* sh = (VideoHeader*)o.demuxer->video->sh;
    ASSERT_NE(sh, nullptr);
    EXPECT_EQ(memcmp(&sh->format, "FLIC", 4), 0);
    EXPECT_EQ(sh->disp_w, c.a.w);
    EXPECT_EQ(sh->disp_h, c.a.h);
    ASSERT_EQ(sh->bih->biSize, 168);
    EXPECT_EQ(memcmp(sh->bih + 1, bytes.data(), 128), 0) << "the file header follows the BITMAPINFOHEADER";
    const auto ref = ffprobe_packets(path, "v:0");
    ASSERT_EQ(ref.size(), (size_t)c.a.frames);
    const auto ours = take_packets(o.demuxer->video);
    EXPECT_EQ(compare_packets(ours, ref, {c.times ? 0.0005f : 1e9f, true, false}), "");
    for (size_t i = 0; i < ours.size(); i++) EXPECT_FLOAT_EQ(ours[i].pts, i * sh->frametime);
  }
}

TEST(Fli, SeeksByFrame) {
  const ScratchDir dir("fli-seek");
  Anim a;
  a.frames = 20;
  a.speed = 100;  // 10 frames a second
  const std::string path = write_bytes(dir.path + "/seek.flc", write_anim(a));
  Opened full;
  ASSERT_TRUE(full.open(path));
  const auto all = take_packets(full.demuxer->video);
  ASSERT_EQ(all.size(), 20u);
  Opened o;
  ASSERT_TRUE(o.open(path));
  take_packets(o.demuxer->video, 4);  // frames 0 to 3 taken
  const struct {
    float secs;
    int flags;
    int frame;  // the next frame; 20 = the end
  } seeks[] = {
      {0.5f, DEMUX_SEEK_ABSOLUTE, 5},
      {0.3f, 0, 9},                     // from the frame after the last one read
      {0.25f, DEMUX_SEEK_ABSOLUTE | DEMUX_SEEK_FACTOR, 5},
      {-10.0f, 0, 0},
      {3.0f, DEMUX_SEEK_ABSOLUTE, 20},  // clamped to the end
  };
  for (const auto& s : seeks) {
    SCOPED_TRACE(s.frame);
    ASSERT_EQ(demux_seek(o.demuxer, s.secs, s.flags), 1);
    const auto next = take_packets(o.demuxer->video, 1);
    if (s.frame == 20) {
      EXPECT_TRUE(next.empty());
      continue;
    }
    ASSERT_EQ(next.size(), 1u);
    EXPECT_EQ(next[0].crc, all[(size_t)s.frame].crc);
    EXPECT_FLOAT_EQ(next[0].pts, s.frame * 0.1f);
  }
}

TEST(Fli, ShortAndDamagedFiles) {
  const ScratchDir dir("fli-bad");
  Anim a;
  a.frames = 5;
  a.announced = 9;  // more than there are
  Opened o;
  ASSERT_TRUE(o.open(write_bytes(dir.path + "/short.flc", write_anim(a))));
  EXPECT_NE(o.out.find("FLI: 5 of 9 frames found"), std::string::npos) << o.out;
  EXPECT_EQ(take_packets(o.demuxer->video).size(), 5u);

  a.announced = -1;
  const Bytes whole = write_anim(a);
  Opened full;
  ASSERT_TRUE(full.open(write_bytes(dir.path + "/whole.flc", whole)));
  const auto all = take_packets(full.demuxer->video);
  for (size_t cut : {(size_t)20, (size_t)130, whole.size() / 2, whole.size() - 1}) {
    SCOPED_TRACE(cut);
    Opened c;
    const bool opened = c.open(write_bytes(dir.path + "/cut.flc", Bytes(whole.begin(), whole.begin() + cut)));
    if (cut < 128) {
      EXPECT_FALSE(opened) << c.out;
      continue;
    }
    ASSERT_TRUE(opened) << c.out;
    // What is there comes out; a frame cut short comes out short.
    const auto v = take_packets(c.demuxer->video);
    ASSERT_LE(v.size(), all.size());
    for (size_t i = 0; i + 1 < v.size(); i++) EXPECT_EQ(v[i].crc, all[i].crc);
    if (!v.empty()) {
      EXPECT_LT(v.back().size + 0u, cut - 128);
    }
    if (cut == whole.size() - 1) {
      ASSERT_EQ(v.size(), 5u);
      EXPECT_EQ(v.back().size, all.back().size - 1);
    }
  }
  // A frame size that runs past everything ends the index there.
  Bytes bad = whole;
  const size_t first = 128 + 16;  // after the prefix chunk
  bad[first + 3] = 0x7F;
  Opened b;
  ASSERT_TRUE(b.open(write_bytes(dir.path + "/bad.flc", bad)));
  EXPECT_TRUE(take_packets(b.demuxer->video).empty());
}

}  // namespace
