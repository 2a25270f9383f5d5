// Seeking by index: a forward seek lands on the first key frame at or after
// the target, so that it always moves at least as far as asked (past the
// last key frame: on the last one); a backward seek lands on the key frame
// at or before the target, never before the first frame. The audio is
// brought level with the video.
#include <math.h>
#include <stdlib.h>
#include <string.h>

#include <span>

#include <gtest/gtest.h>

#include "audio/decoders/dec_audio.h"
#include "config/codec-cfg.h"
#include "demux/aviheader.h"
#include "demux/demuxer.h"
#include "base/ql_msg.h"
#include "stream/stream.h"
#include "tests/demux/avi/avi_fixture.h"
#include "tests/demux/kit/medium.h"
#include "tests/support/media.h"

namespace {

struct SeekCase {
  const char* name;
  int read_first;  // video packets taken before the seek
  float amount;
  int flags;
  int lands = -1;  // the frame it lands on; -1: by the rule from the movie's key frames
};

// Movies with a key frame every 12 frames.
const SeekCase kSeeks[] = {
    {"forward 1.5 s", 10, 1.5f, 0},
    {"forward 0.1 s past a key frame", 13, 0.1f, 0},
    {"backward 1 s", 75, -1.0f, 0},
    {"backward past the start", 20, -5.0f, 0},
    {"to 2 s", 30, 2.0f, DEMUX_SEEK_ABSOLUTE},
    {"to half", 5, 0.5f, DEMUX_SEEK_ABSOLUTE | DEMUX_SEEK_FACTOR},
    {"forward past the end", 10, 60.0f, 0},
};

// A key frame every 250 frames (0, 250, 500 of 750): a forward seek goes
// on to the next key frame, seconds past the target, where the key frame
// before the target would have been behind it.
const char kLongGop[] = "xvid_pcm_176x144_g250.avi";
const SeekCase kLongGopSeeks[] = {
    {"forward 10 s from frame 9", 10, 10.0f, 0, 500},
    {"forward 19 s from frame 9", 10, 19.0f, 0, 500},
    {"forward 10 s from frame 0, onto a key frame", 1, 10.0f, 0, 250},
    {"forward one frame from frame 240", 241, 0.05f, 0, 250},
    {"forward 20 s past the last key frame", 301, 20.0f, 0, 500},
    {"backward 5 s from frame 400", 401, -5.0f, 0, 250},
    {"backward 12 s from frame 400", 401, -12.0f, 0, 0},
    {"backward past the start", 101, -10.0f, 0, 0},
    {"to 11 s", 30, 11.0f, DEMUX_SEEK_ABSOLUTE, 500},
    {"to 10 s", 30, 10.0f, DEMUX_SEEK_ABSOLUTE, 250},
    {"to half", 5, 0.5f, DEMUX_SEEK_ABSOLUTE | DEMUX_SEEK_FACTOR, 500},
    {"to 0 s", 300, 0.0f, DEMUX_SEEK_ABSOLUTE, 0},
};

struct Reference {
  std::vector<Packet> video, audio;
  std::string audio_bytes;
  AVIStreamHeader ah{}, vh{};
  float fps = 0;
};

Reference reference(const std::string& path) {
  Reference r;
  Opened o;
  EXPECT_TRUE(o.open(path));
  if (!o.demuxer) return r;
  r.fps = ((VideoHeader*)o.demuxer->video->sh)->fps;
  memcpy(&r.ah, ((AudioHeader*)o.demuxer->audio->sh)->avi_header, sizeof r.ah);
  memcpy(&r.vh, ((VideoHeader*)o.demuxer->video->sh)->avi_header, sizeof r.vh);
  r.video = take_packets(o.demuxer->video);
  unsigned char* p;
  int len;
  while ((len = ds_get_packet(o.demuxer->audio, &p)) >= 0) {
    r.audio.push_back({len, false, 0, crc_of(std::string((const char*)p, size_t(len)))});
    r.audio_bytes.append((const char*)p, len);
  }
  return r;
}

// The frame a seek should land on, by the rule.
int expected_frame(const Reference& r, int current, const SeekCase& c) {
  if (c.lands >= 0) return c.lands;
  const int n = (int)r.video.size();
  const int base = (c.flags & DEMUX_SEEK_ABSOLUTE) ? 0 : current;
  const int frames = (int)((c.flags & DEMUX_SEEK_FACTOR) ? n * c.amount : r.fps * c.amount);
  const int target = base + frames;
  int last_key = n - 1;
  while (last_key > 0 && !r.video[last_key].key) --last_key;
  if (frames > 0) {
    for (int k = target; k < n; k++)
      if (r.video[k].key) return k;
    return last_key;
  }
  int key = std::clamp(target, 0, n - 1);
  while (key > 0 && !r.video[key].key) --key;
  return key;
}

class AviSeek : public testing::TestWithParam<std::tuple<const char*, bool>> {
 protected:
  void SetUp() override {
    const char* level = getenv("KESK_TEST_MSGLEVEL");  // for a look at the seek trace
    ql_msg_set_level(level ? atoi(level) : MSGL_WARN);
  }
};

TEST_P(AviSeek, LandsOnKeyFrameWithAudioLevel) {
  auto [movie, non_interleaved] = GetParam();
  std::string path = test_media(movie);
  ASSERT_FALSE(path.empty());
  ScratchDir tmp("avi-seek");
  if (non_interleaved) {
    FixAvi avi;
    ASSERT_TRUE(fix_read(path, &avi));
    std::string out = tmp.path + "/ni.avi";
    ASSERT_TRUE(fix_write(out, avi, {.video_first = true, .junk_between = 0x110000}));
    path = out;
  }
  Reference r = reference(path);
  ASSERT_FALSE(r.video.empty());
  const bool long_gop = std::string(movie) == kLongGop;
  for (const SeekCase& c : long_gop ? std::span<const SeekCase>(kLongGopSeeks) : std::span<const SeekCase>(kSeeks)) {
    SCOPED_TRACE(c.name);
    Opened o;
    ASSERT_TRUE(o.open(path));
    ASSERT_EQ(o.demuxer->type, non_interleaved ? DEMUXER_TYPE_AVI_NI : DEMUXER_TYPE_AVI);
    DemuxStream* v = o.demuxer->video;
    DemuxStream* a = o.demuxer->audio;
    unsigned char* p;
    for (int i = 0; i < c.read_first; i++) ASSERT_GE(ds_get_packet(v, &p), 0);
    for (int i = 0; i < 5; i++) ASSERT_GE(ds_get_packet(a, &p), 0);

    ASSERT_EQ(demux_seek(o.demuxer, c.amount, c.flags), 1);
    int frame = expected_frame(r, c.read_first - 1, c);
    int len = ds_get_packet(v, &p);
    ASSERT_GE(len, 0) << "nothing to read after the seek";
    ASSERT_EQ(lround(v->current->pts * r.fps), frame) << "landed on the wrong frame";
    ASSERT_EQ(len, r.video[frame].size) << "expected frame " << frame;
    EXPECT_EQ(crc_of(std::string((const char*)p, size_t(len))), r.video[frame].crc) << "expected frame " << frame;
    EXPECT_TRUE(v->flags & 1);
    const float vpts = frame / r.fps;
    EXPECT_NEAR(v->current->pts, vpts, 1e-3);

    // The audio continues from the sample (or the chunk) at the video's time.
    const int64_t units = (int64_t)frame * r.vh.dwScale * r.ah.dwRate / ((int64_t)r.vh.dwRate * r.ah.dwScale);
    if (r.ah.dwSampleSize) {
      size_t wanted = (size_t)(units - r.ah.dwStart) * r.ah.dwSampleSize;
      unsigned char got[1024];
      int n = demux_read_data(a, got, sizeof got);
      ASSERT_EQ((size_t)n, std::min(sizeof got, r.audio_bytes.size() - wanted));
      EXPECT_EQ(0, memcmp(got, r.audio_bytes.data() + wanted, n)) << "wanted byte " << wanted;
    } else {
      size_t wanted = (size_t)units;
      int n = ds_get_packet(a, &p);
      if (wanted >= r.audio.size()) {
        EXPECT_EQ(n, -1);
      } else {
        ASSERT_EQ(n, r.audio[wanted].size) << "wanted packet " << wanted;
        EXPECT_EQ(crc_of(std::string((const char*)p, size_t(n))), r.audio[wanted].crc) << "wanted packet " << wanted;
      }
    }
    // And the video goes on from there in order.
    for (int i = frame + 1; i < std::min<int>(frame + 20, r.video.size()); i++) {
      ASSERT_EQ(ds_get_packet(v, &p), r.video[i].size) << i;
      EXPECT_NEAR(v->current->pts, i / r.fps, 1e-3);
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Movies, AviSeek,
                         testing::Combine(testing::Values("xvid_mp3_320x240.avi", "dx50_bframes_176x144.avi",
                                                          "div3_adpcm_320x240.avi", kLongGop),
                                          testing::Bool()));

TEST(AviSeekRefused, FileWithoutIndexCannotSeek) {
  ql_msg_set_level(MSGL_WARN);
  std::string path = test_media("xvid_mp3_320x240.avi");
  FixAvi avi;
  ASSERT_TRUE(fix_read(path, &avi));
  ScratchDir tmp("avi-noidx");
  std::string out = tmp.path + "/noidx.avi";
  ASSERT_TRUE(fix_write(out, avi, {.idx1 = false}));
  Opened o;
  ASSERT_TRUE(o.open(out));
  unsigned char* p;
  for (int i = 0; i < 10; i++) ASSERT_GE(ds_get_packet(o.demuxer->video, &p), 0);
  testing::internal::CaptureStderr();
  EXPECT_EQ(demux_seek(o.demuxer, 1.0f, 0), 0);
  EXPECT_NE(testing::internal::GetCapturedStderr().find("Cannot seek in raw AVI streams"), std::string::npos);
  // Reading goes on where it was.
  ASSERT_GE(ds_get_packet(o.demuxer->video, &p), 0);
  EXPECT_NEAR(o.demuxer->video->current->pts, 10 / 25.0f, 1e-3);
  // Its length still comes from the video header.
  EXPECT_EQ(demuxer_get_time_length(o.demuxer), 4);
}

}  // namespace

namespace {

// A seek tells the stream's decoder to drop what it holds, once, through
// the stream's own callback.
std::vector<AudioHeader*> resynced;
void note_resync(AudioHeader* sh) { resynced.push_back(sh); }

TEST(AviSeekResync, EachSeekCallsTheStreamsCallbackOnce) {
  ql_msg_set_level(MSGL_WARN);
  Opened o;
  ASSERT_TRUE(o.open(test_media("xvid_mp3_320x240.avi")));
  AudioHeader* sh = (AudioHeader*)o.demuxer->audio->sh;
  ASSERT_NE(sh, nullptr);
  ASSERT_EQ(sh->resync, nullptr) << "no decoder opened yet";
  ASSERT_EQ(demux_seek(o.demuxer, 1.0f, 0), 1) << "and no callback to call";
  sh->resync = note_resync;
  resynced.clear();
  ASSERT_EQ(demux_seek(o.demuxer, 1.0f, 0), 1);
  ASSERT_EQ(demux_seek(o.demuxer, -2.0f, 0), 1);
  EXPECT_EQ(resynced, (std::vector<AudioHeader*>{sh, sh}));
}

// With a real decoder: after a jump back to the start, the MP3 decoder
// gives what a fresh one gives, not the rest of the frame it held.
std::string decoded(AudioHeader* sh, size_t bytes) {
  std::string out;
  unsigned char buf[65536];
  while (out.size() < bytes) {
    const int n = decode_audio(sh, buf, 4608, sizeof buf);
    if (n <= 0) break;
    out.append((const char*)buf, n);
  }
  return out.substr(0, bytes);
}

TEST(AviSeekResync, TheDecoderFrameworkSetsTheCallback) {
  ql_msg_set_level(MSGL_ERR);
  all_codec_register();
  const std::string path = test_media("xvid_mp3_320x240.avi");
  const size_t bytes = 44100 * 4 / 2;
  std::string fresh;
  {
    Opened o;
    ASSERT_TRUE(o.open(path));
    AudioHeader* sh = (AudioHeader*)o.demuxer->audio->sh;
    ASSERT_EQ(init_best_audio_codec(sh, nullptr, nullptr), 1);
    fresh = decoded(sh, bytes);
    uninit_audio(sh);
  }
  ASSERT_EQ(fresh.size(), bytes);
  Opened o;
  ASSERT_TRUE(o.open(path));
  AudioHeader* sh = (AudioHeader*)o.demuxer->audio->sh;
  ASSERT_EQ(init_best_audio_codec(sh, nullptr, nullptr), 1);
  EXPECT_NE(sh->resync, nullptr);
  // Stop inside a packet, so that the decoder holds part of a frame.
  unsigned char part[700];
  decoded(sh, 30000);
  ASSERT_EQ(demux_read_data(o.demuxer->audio, part, sizeof part), (int)sizeof part);
  ASSERT_EQ(demux_seek(o.demuxer, 0.0f, DEMUX_SEEK_ABSOLUTE), 1);
  EXPECT_EQ(decoded(sh, bytes), fresh);
  uninit_audio(sh);
}

}  // namespace
