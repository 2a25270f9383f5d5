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
#include "tests/demux/containers/containers.h"
#include "tests/support/media.h"

namespace {

using Bytes = std::vector<unsigned char>;

void le32(Bytes* b, uint32_t v) {
  for (int i = 0; i < 4; i++) b->push_back((unsigned char)(v >> (8 * i)));
}
void le_double(Bytes* b, double d) {
  uint64_t v;
  memcpy(&v, &d, 8);
  for (int i = 0; i < 8; i++) b->push_back((unsigned char)(v >> (8 * i)));
}
void nuv_frame(Bytes* out, char kind, char comp, int key, uint32_t ms, const Bytes& data, uint32_t len_field = ~0u) {
  out->insert(out->end(), {(unsigned char)kind, (unsigned char)comp, (unsigned char)key, (unsigned char)(kind == 'R' ? 'j' : 0)});
  le32(out, ms);
  le32(out, len_field != ~0u ? len_field : (uint32_t)data.size());
  out->insert(out->end(), data.begin(), data.end());
}

struct Rec {
  int w = 64, h = 48;
  double fps = 25.0;
  int pictures = 40;
  int key_every = 10;
};

// Pictures at the frame rate: a raw one at every key, black ('N') and
// repeated ('L') ones between; a sound frame (40 ms) after each picture,
// a seek point before each key picture and a sync frame now and then.
Bytes write_nuv(const Rec& r) {
  Bytes out = {'N', 'u', 'p', 'p', 'e', 'l', 'V', 'i', 'd', 'e', 'o', 0, '0', '.', '0', '5', 0, 0, 0, 0};
  le32(&out, (uint32_t)r.w);
  le32(&out, (uint32_t)r.h);
  le32(&out, (uint32_t)r.w);
  le32(&out, (uint32_t)r.h);
  out.insert(out.end(), {'P', 0, 0, 0});
  le_double(&out, 4.0 / 3.0);
  le_double(&out, r.fps);
  le32(&out, 1);  // video blocks
  le32(&out, 1);  // audio blocks
  le32(&out, 0);
  le32(&out, (uint32_t)r.key_every);
  Bytes tables;
  for (int i = 0; i < 128; i++) le32(&tables, (uint32_t)(i + 1));
  nuv_frame(&out, 'D', 'R', 0, 0, Bytes(tables.begin(), tables.begin() + 512));
  for (int n = 0; n < r.pictures; n++) {
    const uint32_t ms = (uint32_t)(n * 1000 / r.fps);
    const bool key = n % r.key_every == 0;
    // A seek point is its header alone: "RT" and ten 'j'.
    if (key) nuv_frame(&out, 'R', 'T', 'j', 0x6A6A6A6A, {}, 0x6A6A6A6A);
    if (key) {
      Bytes raw((size_t)(r.w * r.h * 3 / 2));
      for (size_t i = 0; i < raw.size(); i++) raw[i] = (unsigned char)(i * 7 + n);
      nuv_frame(&out, 'V', '0', 0, ms, raw);
    } else {
      nuv_frame(&out, 'V', n % 2 ? 'L' : 'N', 1, ms, {});
    }
    Bytes pcm((size_t)(44100 * 4 * 40 / 1000));
    for (size_t i = 0; i < pcm.size(); i++) pcm[i] = (unsigned char)(i + 3 * n);
    nuv_frame(&out, 'A', '0', 0, ms, pcm);
    if (n % 7 == 3) nuv_frame(&out, 'S', 'A', 0, ms, Bytes(16, 0xEE));
  }
  return out;
}

TEST(NuppelVideo, FramesEqualFfprobes) {
  const TempDirGuard dir("nuv");
  for (const Rec& r : {Rec{}, Rec{176, 144, 29.97, 30, 15}}) {
    SCOPED_TRACE(r.w);
    const std::string path = write_bytes(dir.path + "/rec.nuv", write_nuv(r));
    Opened o;
    ASSERT_TRUE(o.open(path, "rec.avi")) << o.out;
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
    EXPECT_EQ(video[0].size, 12 + 512);
    video.erase(video.begin());
    EXPECT_EQ(compare_packets(video, probe_packets(path, 'v', "pts")), "");
    EXPECT_EQ(compare_packets(take_packets(o.demuxer->audio), probe_packets(path, 'a', "pts"), 0.0015f, true, false), "");
  }
}

TEST(NuppelVideo, CheckNeedsBothStrings) {
  const TempDirGuard dir("nuv-check");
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
    const bool opened = o.open(write_bytes(dir.path + "/c.nuv", b), "c");
    EXPECT_EQ(opened && o.demuxer->file_format == DEMUXER_TYPE_NUV, c.nuv) << o.out;
  }
}

TEST(NuppelVideo, SeeksToKeyPictures) {
  const TempDirGuard dir("nuv-seek");
  const std::string path = write_bytes(dir.path + "/seek.nuv", write_nuv(Rec{}));  // keys every 0.4 s
  Opened o;
  ASSERT_TRUE(o.open(path));
  take_packets(o.demuxer->video, 5);
  const struct {
    float secs;
    int flags;
    float lands;
  } seeks[] = {{0.5f, DEMUX_SEEK_ABSOLUTE, 0.8f}, {0.8f, DEMUX_SEEK_ABSOLUTE, 0.8f}, {0.0f, DEMUX_SEEK_ABSOLUTE, 0.0f},
               {0.3f, 0, 0.4f}, {0.5f, DEMUX_SEEK_ABSOLUTE | DEMUX_SEEK_FACTOR, 0.8f}, {9.0f, DEMUX_SEEK_ABSOLUTE, 1.2f}};
  for (const auto& s : seeks) {
    SCOPED_TRACE(s.secs);
    ASSERT_EQ(demux_seek(o.demuxer, s.secs, s.flags), 1);
    const auto next = take_packets(o.demuxer->video, 1);
    ASSERT_EQ(next.size(), 1u);
    EXPECT_TRUE(next[0].key);
    EXPECT_NEAR(next[0].pts, s.lands, 0.001f);
    EXPECT_NEAR(ds_get_next_pts(o.demuxer->audio), s.lands, 0.001f);
  }
}

TEST(NuppelVideo, DamagedFilesEndCleanly) {
  const TempDirGuard dir("nuv-bad");
  const Bytes whole = write_nuv(Rec{});
  for (size_t cut : {(size_t)30, (size_t)80, whole.size() / 3, whole.size() - 5}) {
    SCOPED_TRACE(cut);
    Opened o;
    if (!o.open(write_bytes(dir.path + "/cut.nuv", Bytes(whole.begin(), whole.begin() + cut)))) {
      EXPECT_LT(cut, 72u);
      continue;
    }
    const auto v = take_packets(o.demuxer->video);
    take_packets(o.demuxer->audio);
    EXPECT_LE(v.size(), 41u);
  }
  Bytes bad = whole;
  bad[72 + 12 + 512 + 12 + 11] = 0x40;  // after the tables and the first seek point, the first picture's length
  Opened o;
  ASSERT_TRUE(o.open(write_bytes(dir.path + "/bad.nuv", bad)));
  std::string out;
  EXPECT_EQ(take_packets(o.demuxer->video, 1000000, &out).size(), 1u);  // the tables
  EXPECT_NE(out.find("the file ends here"), std::string::npos) << out;
}

}  // namespace
