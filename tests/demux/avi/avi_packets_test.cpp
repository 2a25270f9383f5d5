// The AVI reader against ffprobe, and the same movies re-shaped by the
// fixture writer (non-interleaved, index-less, relative index, OpenDML).
#include <math.h>

#include <gtest/gtest.h>

#include "demux/aviheader.h"
#include "demux/demuxer.h"
#include "base/ql_msg.h"
#include "stream/stream.h"
#include "tests/demux/avi/avi_fixture.h"
#include "tests/demux/kit/medium.h"
#include "tests/support/media.h"

namespace {

const char* const kMovies[] = {
    "xvid_mp3_320x240.avi",      // XVID, MP3
    "divx_mp3_640x272.avi",      // DIVX at 24 fps, MP3
    "dx50_bframes_176x144.avi",  // DX50 with B-frames, PCM
    "div3_adpcm_320x240.avi",    // MS-MPEG4 v3, IMA ADPCM
};

class AviPackets : public testing::TestWithParam<const char*> {
 protected:
  void SetUp() override { ql_msg_set_level(MSGL_WARN); }
};

// Sizes and key flags always; times where given (tolerance: float seconds).
void expect_same(const std::vector<Packet>& got, const std::vector<Packet>& want, bool keys, bool times,
                 const char* what) {
  ASSERT_EQ(got.size(), want.size()) << what;
  for (size_t i = 0; i < got.size(); i++) {
    ASSERT_EQ(got[i].size, want[i].size) << what << " packet " << i;
    if (keys) {
      ASSERT_EQ(got[i].key, want[i].key) << what << " packet " << i;
    }
    if (times && want[i].pts >= 0) {
      ASSERT_NEAR(got[i].pts, want[i].pts, 2e-3) << what << " packet " << i;
    }
    if (want[i].crc) {
      ASSERT_EQ(got[i].crc, want[i].crc) << what << " packet " << i;
    }
  }
}

TEST_P(AviPackets, VideoAndAudioMatchFfprobe) {
  std::string path = test_media(GetParam());
  ASSERT_FALSE(path.empty());
  Opened o;
  ASSERT_TRUE(o.open(path));
  EXPECT_EQ(o.demuxer->file_format, DEMUXER_TYPE_AVI);
  EXPECT_EQ(o.demuxer->type, DEMUXER_TYPE_AVI);
  ASSERT_NE(o.demuxer->video->sh, nullptr);
  ASSERT_NE(o.demuxer->audio->sh, nullptr);
  auto video = take_packets(o.demuxer->video);
  auto audio = take_packets(o.demuxer->audio);
  // ffprobe leaves out the empty chunks that stand for dropped frames; the
  // player keeps them, as they keep the frame count and so the times.
  std::erase_if(video, [](const Packet& p) { return p.size == 0; });
  expect_same(video, ffprobe_packets(path, "v:0"), true, true, "video");
  // Interleaved audio carries its own time, from the blocks before it, as
  // the video is paced by it.
  expect_same(audio, ffprobe_packets(path, "a:0"), true, true, "audio");
}

TEST_P(AviPackets, HeadersFillTheStreamRecords) {
  std::string path = test_media(GetParam());
  Opened o;
  ASSERT_TRUE(o.open(path));
  VideoHeader* v = (VideoHeader*)o.demuxer->video->sh;
  AudioHeader* a = (AudioHeader*)o.demuxer->audio->sh;
  ASSERT_TRUE(v && a && v->bih && a->wave_format);
  std::string probe = test_capture("ffprobe -v error -show_entries stream=width,height,r_frame_rate,codec_tag_string,"
                                   "sample_rate,channels -of default=nw=1 '" + path + "'");
  char want[64];
  snprintf(want, sizeof want, "width=%d\nheight=%d\n", v->bih->biWidth, v->bih->biHeight);
  EXPECT_NE(probe.find(want), std::string::npos) << probe;
  snprintf(want, sizeof want, "r_frame_rate=%d/1", (int)lrintf(v->fps));
  EXPECT_NE(probe.find(want), std::string::npos) << probe << " fps " << v->fps;
  EXPECT_NEAR(v->frametime, 1.0f / v->fps, 1e-6);
  snprintf(want, sizeof want, "sample_rate=%u\nchannels=%u", a->wave_format->nSamplesPerSec, a->wave_format->nChannels);
  EXPECT_NE(probe.find(want), std::string::npos) << probe;
  EXPECT_EQ(a->format, a->wave_format->wFormatTag);
  EXPECT_GT(v->i_bps, 0);
  EXPECT_GT(a->in_bytes_per_sec, 0);
  // Duration: whole seconds of video.
  EXPECT_EQ(demuxer_get_time_length(o.demuxer), 4);
}

struct Shape {
  const char* name;
  FixOptions options;
  int type;      // demuxer type after open
  bool keys;     // key flags survive (they come from an index)
  bool seekable;
  bool audio_times;  // audio times from the block count
};

const Shape kShapes[] = {
    {"absolute idx1", {}, DEMUXER_TYPE_AVI, true, true, false},
    {"relative idx1", {.idx1_relative = true}, DEMUXER_TYPE_AVI, true, true, false},
    {"no index", {.idx1 = false}, DEMUXER_TYPE_AVI, false, false, false},
    {"non-interleaved", {.video_first = true, .junk_between = 0x110000}, DEMUXER_TYPE_AVI_NI, true, true, true},
    {"non-interleaved, no index", {.idx1 = false, .video_first = true}, DEMUXER_TYPE_AVI, false, false, false},
    {"OpenDML with AVIX", {.idx1 = false, .odml_split = 60}, DEMUXER_TYPE_AVI, true, true, false},
    {"OpenDML with AVIX and idx1", {.odml_split = 150, .odml_idx1 = true}, DEMUXER_TYPE_AVI, true, true, false},
};

TEST_P(AviPackets, ReshapedFilesDeliverTheSamePackets) {
  std::string path = test_media(GetParam());
  std::vector<Packet> video0, audio0;
  {
    Opened o;
    ASSERT_TRUE(o.open(path));
    video0 = take_packets(o.demuxer->video);
    audio0 = take_packets(o.demuxer->audio);
  }
  std::vector<Packet> audio_times = ffprobe_packets(path, "a:0");
  FixAvi avi;
  ASSERT_TRUE(fix_read(path, &avi));
  ScratchDir tmp("avi-shapes");
  const std::string& dir = tmp.path;
  for (const Shape& shape : kShapes) {
    SCOPED_TRACE(shape.name);
    std::string out = dir + "/shaped.avi";
    ASSERT_TRUE(fix_write(out, avi, shape.options));
    Opened o;
    ASSERT_TRUE(o.open(out));
    EXPECT_EQ(o.demuxer->type, shape.type);
    EXPECT_EQ(o.demuxer->seekable, shape.seekable ? 1 : 0);
    auto video = take_packets(o.demuxer->video);
    auto audio = take_packets(o.demuxer->audio);
    std::vector<Packet> v_want = video0, a_want = audio0;
    if (!shape.keys)
      for (auto& p : v_want) p.key = true;  // without an index every chunk counts as a key frame
    expect_same(video, v_want, true, true, "video");
    if (!shape.keys)
      for (auto& p : a_want) p.key = true;
    expect_same(audio, a_want, true, false, "audio");
    if (shape.audio_times) {
      ASSERT_EQ(audio.size(), audio_times.size());
      for (size_t i = 0; i < audio.size(); i++) ASSERT_NEAR(audio[i].pts, audio_times[i].pts, 2e-3) << i;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Movies, AviPackets, testing::ValuesIn(kMovies));

}  // namespace

namespace {

// Vorbis sound wrapped in Ogg ("Og" tags) is the Ogg reader's to take
// apart; sound under that tag that is not Ogg leaves the picture playing
// without sound.
TEST(AviOggSound, SoundThatIsNotOggLeavesThePictureAlone) {
  ql_msg_set_level(MSGL_WARN);
  const std::string path = test_media("xvid_mp3_320x240.avi");
  std::vector<Packet> video0;
  {
    Opened o;
    ASSERT_TRUE(o.open(path));
    video0 = take_packets(o.demuxer->video);
  }
  FixAvi avi;
  ASSERT_TRUE(fix_read(path, &avi));
  avi.streams[1].strf[0] = 0x4F;  // 0x674F
  avi.streams[1].strf[1] = 0x67;
  ScratchDir tmp("avi-ogg");
  const std::string out = tmp.path + "/ogg.avi";
  ASSERT_TRUE(fix_write(out, avi, {}));
  Opened o;
  ASSERT_TRUE(o.open(out));
  EXPECT_NE(o.out.find("Unable to open the ogg demuxer."), std::string::npos) << o.out;
  EXPECT_EQ(o.demuxer->audio->sh, nullptr);
  EXPECT_EQ(o.demuxer->audio->id, -2);
  EXPECT_EQ(o.demuxer->audio->packs, 0);
  expect_same(take_packets(o.demuxer->video), video0, true, true, "video");
}

}  // namespace
