// Seeking in QuickTime/MP4 files by the sample index: a forward seek lands
// on the first key frame at or after the target (so that it always moves
// at least as far as asked; past the last key frame, on that one), a
// backward one on the key frame at or before it, which is where ffmpeg's
// own seek to that time lands. The sound is brought to the same time.
#include <math.h>

#include <gtest/gtest.h>

#include "base/ql_msg.h"
#include "demux/demuxer.h"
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
  bool pcm;  // sound in frames of constant size, entered at the very frame
};

const Movie kMovies[] = {
    {"ct_mpeg4_mp3-2-44100_176x144_25_g50_12s.mp4", false},
    {"ct_xvid_s16le-1-22050_160x120_25_g40_10s.mov", true},
    {"ct_mpeg4bf_mp3-1-44100_176x144_24000-1001_g24_8s_fs.mp4", false},
};

// ffmpeg's landing when it seeks back to `t`: the first video packet it
// reads.
double ffmpeg_landing(const std::string& path, double t) {
  char interval[64];
  snprintf(interval, sizeof interval, "%.3f%%+#1", t);
  const std::string out = test_capture("ffprobe -v error -read_intervals '" + std::string(interval) +
                                       "' -select_streams v:0 -show_entries packet=dts_time -of csv=p=0 '" + path + "'");
  return out.empty() ? NAN : atof(out.c_str());
}

class MovSeek : public testing::TestWithParam<Movie> {
 protected:
  void SetUp() override { ql_msg_set_level(MSGL_WARN); }
};

TEST_P(MovSeek, LandsOnTheKeyFrameTheRuleNamesWithTheSoundLevel) {
  const Movie& m = GetParam();
  const std::string path = test_media(m.name);
  ASSERT_FALSE(path.empty());
  const std::vector<Packet> ref_video = ffprobe_packets(path, "v:0");
  std::vector<Packet> ref_audio;
  uint32_t block = 0, rate = 0;
  {
    Opened o;
    ASSERT_TRUE(o.open(path));
    ref_audio = take_packets(o.demuxer->audio);
    AudioHeader* a = (AudioHeader*)o.demuxer->audio->sh;
    block = a->wave_format->nBlockAlign;
    rate = a->wave_format->nSamplesPerSec;
  }
  std::string all_audio;
  for (const Packet& p : ref_audio) all_audio += p.data;
  const double length = ref_video.back().pts + (ref_video[1].pts - ref_video[0].pts);

  for (const SeekCase& c : kSeeks) {
    SCOPED_TRACE(c.name);
    Opened o;
    ASSERT_TRUE(o.open(path));
    VideoHeader* v = (VideoHeader*)o.demuxer->video->sh;
    const std::vector<Packet> before = take_packets(o.demuxer->video, (size_t)c.read_first);
    ASSERT_EQ(before.size(), (size_t)c.read_first);
    take_packets(o.demuxer->audio, 3);
    const double now = before.back().pts;
    ASSERT_EQ(demux_seek(o.demuxer, c.amount, c.flags), 1);
    const double told = o.demuxer->video->pts;  // what the player shows as the new time

    // The rule, from ffprobe's packets.
    double target = (c.flags & DEMUX_SEEK_FACTOR) ? length * c.amount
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
      if (target >= 0) {
        const double ffmpeg = ffmpeg_landing(path, target);
        EXPECT_NEAR(ref_video[(size_t)want].pts, ffmpeg, 1e-3) << "target " << target;
      }
    }

    const std::vector<Packet> after = take_packets(o.demuxer->video, 2);
    ASSERT_FALSE(after.empty());
    const Packet& landed = after[0];
    EXPECT_TRUE(landed.key);
    EXPECT_NEAR(landed.pts, ref_video[(size_t)want].pts, 1e-3) << "target " << target;
    // The decoder record again in front of the frame, then the frame.
    const size_t extra = (size_t)v->bih->biSize - sizeof(BITMAPINFOHEADER);
    ASSERT_EQ(landed.size, ref_video[(size_t)want].size + (int)extra);
    EXPECT_EQ(crc_of(landed.data.substr(extra)), ref_video[(size_t)want].crc);
    EXPECT_NEAR(told, landed.pts, 1e-3);

    // The sound from the packet that holds the landing time.
    const std::vector<Packet> sound = take_packets(o.demuxer->audio, 1);
    ASSERT_EQ(sound.size(), 1u);
    const double at = std::max(landed.pts, 0.0);
    size_t k = 0, offset = 0;
    while (k + 1 < ref_audio.size() && ref_audio[k + 1].pts <= at + 1e-6) offset += ref_audio[k++].data.size();
    if (m.pcm) {
      const size_t frames = (size_t)llround((at - ref_audio[k].pts) * rate);
      offset += frames * block;
      EXPECT_NEAR(sound[0].pts, at, 1.0 / rate);
      EXPECT_EQ(sound[0].data, all_audio.substr(offset, sound[0].data.size()));
    } else {
      EXPECT_EQ(sound[0].data, ref_audio[k].data);
      EXPECT_NEAR(sound[0].pts, ref_audio[k].pts, 1e-4);
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Movies, MovSeek, testing::ValuesIn(kMovies), [](const auto& info) {
  std::string n = info.param.name;
  for (char& c : n)
    if (!isalnum((unsigned char)c)) c = '_';
  return n;
});

}  // namespace
