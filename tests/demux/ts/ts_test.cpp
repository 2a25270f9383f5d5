// The transport-stream reader: its packet-size and continuity test on
// ffmpeg-made and altered streams; headers and packets of each stream
// against ffprobe (video PES packet by packet; audio PES against the frames
// ffprobe splits them into); seeks landing on ffmpeg's key frame; stray
// bytes between packets. (Damaged files: tests/demux/containers.)
#include <math.h>
#include <string.h>

#include <algorithm>

#include <gtest/gtest.h>

#include "demux/demuxer.h"
#include "demux/stheader.h"
#include "base/ql_msg.h"
#include "stream/stream.h"
#include "tests/demux/kit/bytes.h"
#include "tests/demux/kit/medium.h"
#include "tests/support/media.h"

namespace {

// The probe's answer for `bytes` (the packet size, 0 for no) and where it
// leaves the stream.
struct Probe {
  int size;
  int32_t pos;
};

Probe probe(const std::string& bytes) {
  Stream* s = new_memory_stream(reinterpret_cast<const unsigned char*>(bytes.data()), (int)bytes.size());
  Demuxer* d = new_demuxer(s, DEMUXER_TYPE_MPEG_TS, -1, -1, -2, nullptr);
  const int size = demuxer_desc_ts.check_file(d);
  const Probe r{size, stream_position(s)};
  free_demuxer(d);
  free_stream(s);
  return r;
}

// Each 188-byte packet of `ts` followed by `extra` bytes (192: a time code
// in front instead).
std::string repacked(const std::string& ts, int size) {
  std::string out;
  for (size_t i = 0; i + 188 <= ts.size(); i += 188) {
    if (size == 192) out += std::string("\x01\x02\x03\x04", 4);
    out += ts.substr(i, 188);
    if (size == 204) out += std::string(16, '\xFF');
  }
  return out;
}

// Continuity counters of the packets of PIDs 16 and up stepped by 3
// instead of 1 from packet `from` on.
std::string jumping_counters(std::string ts, size_t from) {
  int step = 0;
  for (size_t i = from * 188; i + 188 <= ts.size(); i += 188) {
    const int pid = (ts[i + 1] & 0x1F) << 8 | (unsigned char)ts[i + 2];
    if (pid < 16) continue;
    ts[i + 3] = char((ts[i + 3] & 0xF0) | ((ts[i + 3] + 2 * ++step) & 0x0F));
  }
  return ts;
}

TEST(TsProbe, PacketSizesJunkAndCounters) {
  ql_msg_set_level(MSGL_FATAL);
  const std::string ts = read_file(test_media("ts_mpeg2_mp2_352x288.ts"));
  ASSERT_GT(ts.size(), 20000u);
  const std::string m2ts = read_file(test_media("ts_m2ts_mpeg4_mp3_176x144.m2ts"));
  std::string junk(3001, '\0');
  for (size_t i = 0; i < junk.size(); i++) junk[i] = char(i * 7 % 71);  // no 0x47
  // A 0x47 in the junk that is not followed by more packets is passed over.
  std::string false_sync = junk;
  false_sync[100] = 0x47;
  struct Case {
    const char* what;
    std::string bytes;
    int size;
    int32_t pos;  // where a recognised stream is left: its first sync byte
  } cases[] = {
      {"188-byte packets", ts, 188, 0},
      {"192-byte packets, ffmpeg's", m2ts, 192, 4},
      {"192-byte packets, made", repacked(ts, 192), 192, 4},
      {"204-byte packets", repacked(ts, 204), 204, 0},
      {"junk before the packets", junk + ts, 188, 3001},
      {"a lone sync byte in the junk", false_sync + ts, 188, 3001},
      {"counters jump more than they follow", jumping_counters(ts, 0), 0, 0},
      {"a few counters jump", jumping_counters(ts, 26), 188, 0},
      {"too short after the sync byte", ts.substr(0, 6527), 0, 0},
      {"just long enough", ts.substr(0, 6528), 188, 0},
      {"no sync byte in 65535 bytes", std::string(70000, '\x12') + ts, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const Probe r = probe(c.bytes);
    EXPECT_EQ(r.size, c.size);
    if (c.size) {
      EXPECT_EQ(r.pos, c.pos);
    }
  }
}

TEST(TsProbe, ThroughTheProbeOrder) {
  ql_msg_set_level(MSGL_FATAL);
  for (const char* medium : {"ts_mpeg2_mp2_352x288.ts", "ts_m2ts_mpeg4_mp3_176x144.m2ts"}) {
    SCOPED_TRACE(medium);
    Opened o;
    ASSERT_TRUE(o.open(test_media(medium)));
    EXPECT_EQ(o.demuxer->type, DEMUXER_TYPE_MPEG_TS);
    EXPECT_EQ(o.demuxer->file_format, DEMUXER_TYPE_MPEG_TS);
  }
}

struct TsCase {
  const char* medium;
  uint32_t video, audio;  // formats
  const char* vcodec;
  const char* acodec;
  // Where this reader's places stand after ffprobe's: it counts a packet
  // from its sync byte, ffprobe a 192-byte packet from its time code.
  int pos_offset = 0;
};

void PrintTo(const TsCase& c, std::ostream* os) { *os << c.medium; }

class TsFiles : public testing::TestWithParam<TsCase> {
 protected:
  void SetUp() override { ql_msg_set_level(MSGL_WARN); }
};

TEST_P(TsFiles, HeadersAndPacketsEqualFfprobe) {
  const TsCase& c = GetParam();
  const std::string path = test_media(c.medium);
  Opened o;
  ASSERT_TRUE(o.open(path));
  Demuxer* d = o.demuxer;
  const VideoHeader* v = (VideoHeader*)d->video->sh;
  const AudioHeader* a = (AudioHeader*)d->audio->sh;
  ASSERT_NE(v, nullptr);
  ASSERT_NE(a, nullptr);

  const auto vs = ffprobe_stream(path, "v:0");
  EXPECT_EQ(vs.at("codec_name"), c.vcodec);
  EXPECT_EQ(v->format, c.video);
  if (c.video == 0x10000004) {
    // MPEG-4 Part 2: the reader reads size and rate from the stream itself.
    EXPECT_EQ(std::to_string(v->disp_w), vs.at("width"));
    EXPECT_EQ(std::to_string(v->disp_h), vs.at("height"));
  }
  if (c.video == 0x10000004 || c.video == 0x10000005) {
    int num = 0, den = 1;
    ASSERT_EQ(sscanf(vs.at("r_frame_rate").c_str(), "%d/%d", &num, &den), 2);
    EXPECT_NEAR(v->fps, double(num) / den, 1e-3);
  }
  const auto as = ffprobe_stream(path, "a:0");
  EXPECT_EQ(as.at("codec_name"), c.acodec);
  EXPECT_EQ(a->format, c.audio);
  EXPECT_EQ(std::to_string(a->sample_rate), as.at("sample_rate"));
  EXPECT_EQ(std::to_string(a->channels), as.at("channels"));

  // The video: one PES, one picture, as ffprobe lists them.
  const std::vector<Packet> video = take_packets(d->video);
  const std::vector<Packet> want_v = ffprobe_packets(path, "v:0", "pts");
  ASSERT_GT(want_v.size(), 20u);
  ASSERT_EQ(video.size(), want_v.size());
  for (size_t i = 0; i < video.size(); i++) {
    SCOPED_TRACE("video packet " + std::to_string(i));
    ASSERT_EQ(video[i].size, want_v[i].size);
    ASSERT_EQ(video[i].key, want_v[i].key);
    ASSERT_NEAR(video[i].pts, want_v[i].pts, 1e-4);
    ASSERT_EQ(video[i].pos, want_v[i].pos + c.pos_offset);
  }

  // The sound: a PES carries several frames, which ffprobe lists one by
  // one, the first with the PES's place. Each PES is the frames from its
  // place to the next, and has the first one's time.
  const std::vector<Packet> audio = take_packets(d->audio);
  const std::vector<Packet> want_a = ffprobe_packets(path, "a:0");
  ASSERT_GT(audio.size(), 5u);
  size_t k = 0;
  for (size_t i = 0; i < audio.size(); i++) {
    SCOPED_TRACE("audio PES " + std::to_string(i));
    ASSERT_LT(k, want_a.size());
    ASSERT_EQ(audio[i].pos, want_a[k].pos + c.pos_offset);
    ASSERT_NEAR(audio[i].pts, want_a[k].pts, 1e-4);
    int bytes = want_a[k++].size;
    while (k < want_a.size() && want_a[k].pos < 0) bytes += want_a[k++].size;
    ASSERT_EQ(audio[i].size, bytes);
  }
  EXPECT_EQ(k, want_a.size());

  // The length is the span of the picture's time stamps, in whole seconds.
  double first = 1e9, last = -1e9;
  for (const Packet& p : want_v) first = std::min(first, p.pts), last = std::max(last, p.pts);
  EXPECT_EQ(demuxer_get_time_length(d), int(last - first + 1e-6));
}

INSTANTIATE_TEST_SUITE_P(
    Media, TsFiles,
    testing::Values(TsCase{"ts_mpeg2_mp2_352x288.ts", 0x10000002, 0x50, "mpeg2video", "mp2"},
                    TsCase{"ts_mpeg2_ac3_720x576.ts", 0x10000002, 0x2000, "mpeg2video", "ac3"},
                    TsCase{"ts_mpeg4_mp3_320x240.ts", 0x10000004, 0x50, "mpeg4", "mp3"},
                    TsCase{"ts_h264_mp2_256x144.ts", 0x10000005, 0x50, "h264", "mp2"},
                    TsCase{"ts_m2ts_mpeg4_mp3_176x144.m2ts", 0x10000004, 0x50, "mpeg4", "mp3", 4}),
    [](const testing::TestParamInfo<TsCase>& info) {
      std::string n = info.param.medium;
      n = n.substr(3, n.find('.') - 3);
      for (char& ch : n)
        if (!isalnum((unsigned char)ch)) ch = '_';
      return n;
    });

// Seeks forward, backward, relative and by fraction land on the last key
// frame shown at or before the target (counted from the first picture's
// time), as ffprobe lists the key frames; the sound follows from the
// picture's time. (ffmpeg's own seek in a transport stream lands on the
// time stamp nearest the target whatever the picture, so its landing is no
// key frame to compare with.)
TEST(TsSeek, LandsOnTheKeyFrameAtOrBeforeTheTarget) {
  ql_msg_set_level(MSGL_WARN);
  const std::string path = test_media("ts_mpeg2_seek_20s.ts");
  Opened o;
  ASSERT_TRUE(o.open(path));
  Demuxer* d = o.demuxer;
  const std::vector<Packet> all = ffprobe_packets(path, "v:0", "pts");
  ASSERT_GT(all.size(), 400u);
  double start = 1e9;
  for (const Packet& p : all) start = std::min(start, p.pts);
  take_packets(d->video, 30);
  for (float target : {7.3f, 15.95f, 2.1f, 12.0f, 0.2f, 19.7f, 6.8f}) {
    SCOPED_TRACE("seek to " + std::to_string(target));
    const Packet* want = nullptr;
    for (const Packet& p : all)
      if (p.key && p.pts <= start + target + 1e-6 && (!want || p.pts > want->pts)) want = &p;
    ASSERT_NE(want, nullptr);
    ASSERT_EQ(demux_seek(d, target, DEMUX_SEEK_ABSOLUTE), 1);
    const std::vector<Packet> v = take_packets(d->video, 1);
    const std::vector<Packet> a = take_packets(d->audio, 1);
    ASSERT_EQ(v.size(), 1u);
    ASSERT_EQ(a.size(), 1u);
    EXPECT_TRUE(v[0].key);
    EXPECT_EQ(v[0].pos, want->pos);
    EXPECT_NEAR(v[0].pts, want->pts, 1e-4);
    EXPECT_NEAR(d->video->pts, want->pts, 1e-4);
    // The first sound packet that starts with the picture or after it
    // (one carries about a quarter of a second).
    EXPECT_GE(a[0].pts, v[0].pts - 1e-4);
    EXPECT_LT(a[0].pts, v[0].pts + 0.3);
  }
  // By fraction of the length, then back from the picture shown.
  ASSERT_EQ(demux_seek(d, 0.5f, DEMUX_SEEK_ABSOLUTE | DEMUX_SEEK_FACTOR), 1);
  const std::vector<Packet> half = take_packets(d->video, 1);
  ASSERT_EQ(half.size(), 1u);
  EXPECT_TRUE(half[0].key);
  EXPECT_NEAR(half[0].pts - start, 10.0, 1.0);
  ((VideoHeader*)d->video->sh)->pts = half[0].pts;
  ASSERT_EQ(demux_seek(d, -4.0f, 0), 1);
  const std::vector<Packet> back = take_packets(d->video, 1);
  ASSERT_EQ(back.size(), 1u);
  EXPECT_TRUE(back[0].key);
  EXPECT_NEAR(back[0].pts, half[0].pts - 4.0, 1.0);
}

// Bytes slipped in between packets lose the sync: it is found again a
// little later, and only the PES packets the bytes broke are lost.
TEST(Ts, SyncFoundAgainAfterStrayBytes) {
  ql_msg_set_level(MSGL_FATAL);
  ScratchDir dir("ts-sync");
  const std::string path = test_media("ts_mpeg2_mp2_352x288.ts");
  const std::string ts = read_file(path);
  Opened whole_file;
  ASSERT_TRUE(whole_file.open(path));
  const size_t video = take_packets(whole_file.demuxer->video).size(), audio = take_packets(whole_file.demuxer->audio).size();
  std::string noise(50000, '\0');
  uint32_t x = 7;
  for (char& c : noise) x = x * 1664525u + 1013904223u, c = char(x >> 24);
  const size_t middle = ts.size() / 188 / 2 * 188;
  for (const std::string& stray : {std::string("\x47"), std::string(187, '\x47'), noise}) {
    SCOPED_TRACE(std::to_string(stray.size()) + " stray bytes");
    const std::string bad = dir.path + "/stray.ts";
    write_bytes(bad, ts.substr(0, middle) + stray + ts.substr(middle));
    Opened o;
    ASSERT_TRUE(o.open(bad));
    EXPECT_GE(take_packets(o.demuxer->video).size() + 2, video);
    EXPECT_GE(take_packets(o.demuxer->audio).size() + 2, audio);
  }
}

}  // namespace
