// The FLI/FLC reader over animations written here from the published
// layout: a palette and raw or black frames, prefix chunks between them.
#include <string.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "demux/demuxer.h"
#include "stream/stream.h"
#include "tests/demux/containers/containers.h"
#include "tests/support/media.h"

namespace {

using Bytes = std::vector<unsigned char>;

void le16(Bytes* b, unsigned v) {
  b->push_back((unsigned char)v);
  b->push_back((unsigned char)(v >> 8));
}
void le32(Bytes* b, uint32_t v) {
  le16(b, v & 0xFFFF);
  le16(b, v >> 16);
}
Bytes chunk(unsigned type, const Bytes& data) {
  Bytes b;
  le32(&b, (uint32_t)(6 + data.size()));
  le16(&b, type);
  b.insert(b.end(), data.begin(), data.end());
  return b;
}

struct Anim {
  unsigned magic = 0xAF12;
  int w = 32, h = 24;
  uint32_t speed = 40;
  int frames = 6;
  int announced = -1;  // the frame count in the header; -1: `frames`
  bool prefix = true;  // an FLC prefix chunk before the first frame
};

// A palette in the first frame, then frames of raw pixels (a moving ramp)
// with every third one black.
Bytes write_anim(const Anim& a) {
  Bytes out(128, 0);
  out[4] = (unsigned char)a.magic, out[5] = (unsigned char)(a.magic >> 8);
  const int announced = a.announced < 0 ? a.frames : a.announced;
  out[6] = (unsigned char)announced, out[7] = (unsigned char)(announced >> 8);
  out[8] = (unsigned char)a.w, out[9] = (unsigned char)(a.w >> 8);
  out[10] = (unsigned char)a.h, out[11] = (unsigned char)(a.h >> 8);
  out[12] = 8;
  for (int i = 0; i < (a.magic == 0xAF11 ? 2 : 4); i++) out[16 + i] = (unsigned char)(a.speed >> (8 * i));
  if (a.prefix && a.magic == 0xAF12) {
    const Bytes p = chunk(0xF100, Bytes(10, 0));
    out.insert(out.end(), p.begin(), p.end());
  }
  for (int f = 0; f < a.frames; f++) {
    Bytes subs;
    int n = 0;
    if (f == 0) {
      Bytes pal;
      le16(&pal, 1);
      pal.push_back(0);
      pal.push_back(0);  // 256 colours
      for (int c = 0; c < 256; c++) {
        if (a.magic == 0xAF11) {  // 64 levels
          pal.insert(pal.end(), {(unsigned char)(c / 4), (unsigned char)(63 - c / 4), (unsigned char)(c % 64)});
        } else {
          pal.insert(pal.end(), {(unsigned char)c, (unsigned char)(255 - c), (unsigned char)(c * 7)});
        }
      }
      const Bytes pc = chunk(a.magic == 0xAF11 ? 11 : 4, pal);
      subs.insert(subs.end(), pc.begin(), pc.end());
      n++;
    }
    Bytes pixels;
    if (f % 3 == 2) {
      pixels = chunk(13, {});  // black
    } else {
      Bytes raw((size_t)(a.w * a.h));
      for (size_t i = 0; i < raw.size(); i++) raw[i] = (unsigned char)(i + f * 9);
      pixels = chunk(16, raw);
    }
    subs.insert(subs.end(), pixels.begin(), pixels.end());
    n++;
    Bytes frame;
    le32(&frame, (uint32_t)(16 + subs.size()));
    le16(&frame, 0xF1FA);
    le16(&frame, (unsigned)n);
    frame.resize(16, 0);
    frame.insert(frame.end(), subs.begin(), subs.end());
    out.insert(out.end(), frame.begin(), frame.end());
  }
  const uint32_t size = (uint32_t)out.size();
  for (int i = 0; i < 4; i++) out[i] = (unsigned char)(size >> (8 * i));
  return out;
}

TEST(Fli, FrameRateBySpeed) {
  const TempDirGuard dir("fli-rate");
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
  const TempDirGuard dir("fli-packets");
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
    ASSERT_TRUE(o.open(path, "anim")) << o.out;
    EXPECT_EQ(o.demuxer->file_format, DEMUXER_TYPE_FLI);
    EXPECT_NE(o.out.find("FLI file format detected."), std::string::npos) << o.out;
    VideoHeader* sh = (VideoHeader*)o.demuxer->video->sh;
    ASSERT_NE(sh, nullptr);
    EXPECT_EQ(memcmp(&sh->format, "FLIC", 4), 0);
    EXPECT_EQ(sh->disp_w, c.a.w);
    EXPECT_EQ(sh->disp_h, c.a.h);
    ASSERT_EQ(sh->bih->biSize, 168);
    EXPECT_EQ(memcmp(sh->bih + 1, bytes.data(), 128), 0) << "the file header follows the BITMAPINFOHEADER";
    const auto ref = probe_packets(path, 'v');
    ASSERT_EQ(ref.size(), (size_t)c.a.frames);
    const auto ours = take_packets(o.demuxer->video);
    EXPECT_EQ(compare_packets(ours, ref, c.times ? 0.0005f : 1e9f, true, false), "");
    for (size_t i = 0; i < ours.size(); i++) EXPECT_FLOAT_EQ(ours[i].pts, i * sh->frametime);
  }
}

TEST(Fli, SeeksByFrame) {
  const TempDirGuard dir("fli-seek");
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
  const TempDirGuard dir("fli-bad");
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
