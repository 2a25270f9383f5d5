// Seeking to key frames in the containers that index them (ASF by its
// simple index, or from the packet the time suggests when it has none;
// QuickTime/MP4 by its sample tables), as one table of movies under one
// rule: a forward seek lands on the first key frame at or after the target,
// so that it always moves at least as far as asked (past the last key
// frame, on that one); a backward one on the key frame at or before it,
// never before the first; judged on ffprobe's list of key frames. The
// decoder record comes again in front of the landing frame, and the sound
// goes on from the packet that sounds at the landing.
#include <math.h>

#include <algorithm>

#include <gtest/gtest.h>

#include "base/ql_msg.h"
#include "demux/aviheader.h"
#include "demux/demuxer.h"
#include "tests/demux/kit/bytes.h"
#include "tests/demux/kit/medium.h"
#include "tests/support/media.h"

namespace {

struct SeekCase {
  const char* name;
  int read_first;  // video packets taken before the seek
  float amount;
  int flags;
};

const SeekCase kSeeks[] = {
    {"forward 1.5 s", 10, 1.5f, 0},
    {"forward 0.1 s", 53, 0.1f, 0},
    {"forward 2.5 s onto a later key frame", 20, 2.5f, 0},
    {"forward 4.5 s", 20, 4.5f, 0},
    {"backward 1 s", 75, -1.0f, 0},
    {"backward 3.3 s", 150, -3.3f, 0},
    {"backward past the start", 20, -5.0f, 0},
    {"to 3 s", 30, 3.0f, DEMUX_SEEK_ABSOLUTE},
    {"to 0 s", 100, 0.0f, DEMUX_SEEK_ABSOLUTE},
    {"to half", 5, 0.5f, DEMUX_SEEK_ABSOLUTE | DEMUX_SEEK_FACTOR},
    {"forward past the end", 10, 60.0f, 0},
};

struct Movie {
  const char* name;
  // QuickTime/MP4: ffmpeg's own backward seek lands where the rule does,
  // and a seek by fraction is of the pictures' span. ASF: ffmpeg's index
  // search is no reference (it lands a key frame early at times, 2.685 s on
  // 0.025 s with a key frame at 2.025 s), and the fraction is of the
  // reader's length.
  bool quicktime;
  // The ASF cut after its data, so without the simple index: the reader
  // finds the landing from the packet the time suggests.
  bool drop_index = false;
  // Sound in frames of constant size, entered at the very frame rather than
  // at its packet's start.
  bool pcm = false;
};

const Movie kMovies[] = {
    {.name = "ct_xvid_mp3-2-44100_176x144_25_g50_12s.asf", .quicktime = false},
    {.name = "ct_xvid_mp3-2-44100_176x144_25_g50_12s.asf", .quicktime = false, .drop_index = true},
    {.name = "ct_divx_s16le-1-22050_160x120_30_g37_9s.asf", .quicktime = false},
    {.name = "ct_divx_s16le-1-22050_160x120_30_g37_9s.asf", .quicktime = false, .drop_index = true},
    {.name = "ct_mpeg4_mp3-2-44100_176x144_25_g50_12s.mp4", .quicktime = true},
    {.name = "ct_xvid_s16le-1-22050_160x120_25_g40_10s.mov", .quicktime = true, .pcm = true},
    {.name = "ct_mpeg4bf_mp3-1-44100_176x144_24000-1001_g24_8s_fs.mp4", .quicktime = true},
};

// ffmpeg's landing when it seeks back to `t`: the first video packet it
// reads.
double ffmpeg_landing(const std::string& path, double t) {
  char interval[64];
  snprintf(interval, sizeof interval, "-read_intervals %.3f%%+#1", t);
  const std::vector<Packet> first = ffprobe_packets(path, "v:0", "dts", interval);
  return first.empty() ? NAN : first[0].pts;
}

class KeyFrameSeek : public testing::TestWithParam<Movie> {
 protected:
  void SetUp() override { ql_msg_set_level(MSGL_WARN); }
  ScratchDir tmp{"key-frame-seek"};
};

TEST_P(KeyFrameSeek, LandsOnTheKeyFrameTheRuleNamesWithTheSoundLevel) {
  const Movie& m = GetParam();
  std::string path = test_media(m.name);
  ASSERT_FALSE(path.empty());
  const std::vector<Packet> ref_video = ffprobe_packets(path, "v:0");
  ASSERT_GT(ref_video.size(), 100u);
  if (m.drop_index) {
    std::string bytes = read_file(path);
    const uint64_t header = le64_at(bytes, 16), data = le64_at(bytes, header + 16);
    ASSERT_LT(header + data, bytes.size()) << "ffmpeg wrote no index after the data";
    bytes.resize((size_t)(header + data));
    path = write_bytes(tmp.path + "/no-index.asf", bytes);
  }
  std::vector<Packet> ref_audio;
  uint32_t block = 0, rate = 0;
  double length = 0;
  {
    Opened o;
    ASSERT_TRUE(o.open(path)) << o.out;
    length = m.quicktime ? ref_video.back().pts + (ref_video[1].pts - ref_video[0].pts)
                         : demuxer_get_time_length(o.demuxer);
    ref_audio = take_packets(o.demuxer->audio);
    const AudioHeader* a = (const AudioHeader*)o.demuxer->audio->sh;
    block = a->wave_format->nBlockAlign;
    rate = a->wave_format->nSamplesPerSec;
  }
  ASSERT_GT(ref_audio.size(), 10u);
  const std::string all_audio = joined(ref_audio);

  for (const SeekCase& c : kSeeks) {
    SCOPED_TRACE(c.name);
    Opened o;
    ASSERT_TRUE(o.open(path));
    const std::vector<Packet> before = take_packets(o.demuxer->video, (size_t)c.read_first);
    ASSERT_EQ(before.size(), (size_t)c.read_first);
    take_packets(o.demuxer->audio, 3);
    const double now = before.back().pts;
    ASSERT_EQ(demux_seek(o.demuxer, c.amount, c.flags), 1);
    const double told = o.demuxer->video->pts;  // what the player shows as the new time

    // The rule, from ffprobe's packets.
    const double target = (c.flags & DEMUX_SEEK_FACTOR) ? length * c.amount
                          : (c.flags & DEMUX_SEEK_ABSOLUTE) ? c.amount
                                                             : now + c.amount;
    int want = -1;
    if (c.amount > 0) {
      for (size_t i = 0; i < ref_video.size() && want < 0; i++)
        if (ref_video[i].key && ref_video[i].pts >= target - 1e-4) want = (int)i;
      if (want < 0) {
        int last = (int)ref_video.size() - 1;
        while (!ref_video[(size_t)last].key) --last;
        want = last;
      }
    } else {
      want = 0;
      for (size_t i = 0; i < ref_video.size() && ref_video[i].pts <= target + 1e-4; i++)
        if (ref_video[i].key) want = (int)i;
      if (m.quicktime && target >= 0) {
        EXPECT_NEAR(ref_video[(size_t)want].pts, ffmpeg_landing(path, target), 1e-3) << "target " << target;
      }
    }

    const std::vector<Packet> after = take_packets(o.demuxer->video, 2);
    ASSERT_FALSE(after.empty());
    const Packet& landed = after[0];
    EXPECT_TRUE(landed.key);
    EXPECT_NEAR(landed.pts, ref_video[(size_t)want].pts, 1e-3) << "target " << target;
    // The decoder record again in front of the frame, then the frame.
    const VideoHeader* v = (const VideoHeader*)o.demuxer->video->sh;
    const size_t extra = (size_t)v->bih->biSize - sizeof(BITMAPINFOHEADER);
    ASSERT_EQ(landed.size, ref_video[(size_t)want].size + (int)extra);
    EXPECT_EQ(crc_of(landed.data.substr(extra)), ref_video[(size_t)want].crc);
    EXPECT_NEAR(told, landed.pts, 1e-3);

    // The sound from its packet that starts at or before the landing.
    const std::vector<Packet> sound = take_packets(o.demuxer->audio, 1);
    ASSERT_EQ(sound.size(), 1u);
    const double at = std::max(landed.pts, 0.0);
    size_t k = 0, offset = 0;
    while (k + 1 < ref_audio.size() && ref_audio[k + 1].pts <= at + 1e-4) offset += ref_audio[k++].data.size();
    if (m.pcm) {
      const size_t frames = (size_t)llround((at - ref_audio[k].pts) * rate);
      offset += frames * block;
      EXPECT_NEAR(sound[0].pts, at, 1.0 / rate);
      EXPECT_EQ(sound[0].data, all_audio.substr(offset, sound[0].data.size()));
    } else {
      EXPECT_NEAR(sound[0].pts, ref_audio[k].pts, 1e-4) << "landed at " << landed.pts;
      EXPECT_EQ(sound[0].data, ref_audio[k].data) << "landed at " << landed.pts;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Movies, KeyFrameSeek, testing::ValuesIn(kMovies), [](const auto& info) {
  std::string n = info.param.name;
  for (char& c : n)
    if (!isalnum((unsigned char)c)) c = '_';
  return n + (info.param.drop_index ? "_without_index" : "");
});

// Sound alone in ASF: every sound object is a place to land on.
TEST(KeyFrameSeekSoundOnly, LandsOnTheAsfSoundObjectTheRuleNames) {
  ql_msg_set_level(MSGL_WARN);
  const std::string path = test_media("ct_none_mp3-2-44100_0x0_25_g1_4s.asf");
  ASSERT_FALSE(path.empty());
  const std::vector<Packet> ref = ffprobe_packets(path, "a:0");
  ASSERT_GT(ref.size(), 100u);
  const double length = atof(ffprobe_value(path, "format=duration").c_str());
  const struct {
    int read_first;
    float amount;
    int flags;
  } kCases[] = {{10, 1.0f, DEMUX_SEEK_ABSOLUTE}, {100, -1.3f, 0}, {20, 2.05f, 0}, {50, 0.5f, DEMUX_SEEK_ABSOLUTE | DEMUX_SEEK_FACTOR}};
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.amount);
    Opened o;
    ASSERT_TRUE(o.open(path));
    const std::vector<Packet> before = take_packets(o.demuxer->audio, (size_t)c.read_first);
    ASSERT_EQ(before.size(), (size_t)c.read_first);
    ASSERT_EQ(demux_seek(o.demuxer, c.amount, c.flags), 1);
    const double target = (c.flags & DEMUX_SEEK_FACTOR) ? length * c.amount
                          : (c.flags & DEMUX_SEEK_ABSOLUTE) ? c.amount
                                                             : before.back().pts + c.amount;
    size_t want = 0;
    if (c.amount > 0) {
      while (want + 1 < ref.size() && ref[want].pts < target - 1e-4) want++;
    } else {
      while (want + 1 < ref.size() && ref[want + 1].pts <= target + 1e-4) want++;
    }
    const std::vector<Packet> after = take_packets(o.demuxer->audio, 1);
    ASSERT_EQ(after.size(), 1u);
    EXPECT_NEAR(after[0].pts, ref[want].pts, 1e-4) << "target " << target;
    EXPECT_EQ(after[0].crc, ref[want].crc);
  }
}

}  // namespace
