// The Ogg reader against ffprobe: the streams' headers, every packet of
// each stream (order, size, key flag, time), the duration and the comment
// fields it knows; seeks landing where ffmpeg's do; an embedded-stream
// video header. (Damaged files: tests/demux/containers.)
#include <math.h>
#include <string.h>

#include <gtest/gtest.h>

#include "demux/demuxer.h"
#include "demux/stheader.h"
#include "base/ql_msg.h"
#include "stream/stream.h"
#include "tests/demux/kit/bytes.h"
#include "tests/demux/kit/medium.h"
#include "tests/demux/ogg/ogm_writer.h"
#include "tests/support/media.h"

namespace {

using namespace ogm_fixture;

constexpr uint32_t kTheora = 0x6F656874;  // "theo"

struct OggCase {
  const char* medium;
  bool audio, video;
};

void PrintTo(const OggCase& c, std::ostream* os) { *os << c.medium; }

class OggFiles : public testing::TestWithParam<OggCase> {
 protected:
  void SetUp() override { ql_msg_set_level(MSGL_WARN); }
};

// The Xiph codecs' three header packets lead the queue, as their decoders
// take them from it: Vorbis 1, 3, 5 then "vorbis"; Theora 0x80, 0x81, 0x82
// then "theora".
void expect_headers(const std::vector<Packet>& got, const std::string& path, bool video) {
  ASSERT_GE(got.size(), 3u);
  // Only the sizes and first bytes can be seen from here: check the type
  // byte through a fresh read of the first packets.
  Opened o;
  ASSERT_TRUE(o.open(path));
  DemuxStream* ds = video ? o.demuxer->video : o.demuxer->audio;
  for (int i = 0; i < 3; i++) {
    unsigned char* p = nullptr;
    ASSERT_EQ(ds_get_packet(ds, &p), got[size_t(i)].size);
    EXPECT_EQ(p[0], video ? 0x80 + i : 1 + 2 * i) << "header " << i;
    EXPECT_EQ(memcmp(p + 1, video ? "theora" : "vorbis", 6), 0);
  }
}

// The data packets against ffprobe's list of the same stream.
void expect_packets(const std::vector<Packet>& got, const std::vector<Packet>& want, const char* what) {
  ASSERT_EQ(got.size(), want.size()) << what;
  ASSERT_GT(want.size(), 10u);
  for (size_t i = 0; i < got.size(); i++) {
    SCOPED_TRACE(std::string(what) + " packet " + std::to_string(i));
    ASSERT_EQ(got[i].size, want[i].size);
    ASSERT_EQ(got[i].key, want[i].key);
    // ffprobe starts a Vorbis stream's first packet, which adds no sound,
    // a little before 0.
    const double t = want[i].pts < 0 ? 0.0 : want[i].pts;
    ASSERT_NEAR(got[i].pts, t, 1e-4);
  }
}

TEST_P(OggFiles, HeadersAndPacketsEqualFfprobe) {
  const OggCase& c = GetParam();
  const std::string path = test_media(c.medium);
  ASSERT_FALSE(path.empty());
  Opened o;
  ASSERT_TRUE(o.open(path));
  Demuxer* d = o.demuxer;
  EXPECT_EQ(d->type, DEMUXER_TYPE_OGG);
  EXPECT_EQ(d->file_format, DEMUXER_TYPE_OGG);
  ASSERT_EQ(d->audio->sh != nullptr, c.audio);
  ASSERT_EQ(d->video->sh != nullptr, c.video);

  if (c.audio) {
    const auto s = ffprobe_stream(path, "a:0");
    const AudioHeader* a = (AudioHeader*)d->audio->sh;
    EXPECT_EQ(s.at("codec_name"), "vorbis");
    EXPECT_EQ(a->format, 0xFFFEu);
    EXPECT_EQ(std::to_string(a->sample_rate), s.at("sample_rate"));
    EXPECT_EQ(std::to_string(a->channels), s.at("channels"));
    EXPECT_EQ(a->demux_stream, d->audio);
  }
  if (c.video) {
    const auto s = ffprobe_stream(path, "v:0");
    const VideoHeader* v = (VideoHeader*)d->video->sh;
    EXPECT_EQ(s.at("codec_name"), "theora");
    EXPECT_EQ(v->format, kTheora);
    EXPECT_EQ(std::to_string(v->disp_w), s.at("width"));
    EXPECT_EQ(std::to_string(v->disp_h), s.at("height"));
    int num = 0, den = 1;
    ASSERT_EQ(sscanf(s.at("r_frame_rate").c_str(), "%d/%d", &num, &den), 2);
    EXPECT_NEAR(v->fps, double(num) / den, 1e-3);
    EXPECT_NEAR(v->frametime, double(den) / num, 1e-6);
    ASSERT_NE(v->bih, nullptr);
    EXPECT_EQ(v->bih->biCompression, kTheora);
  }

  // The streams read one after the other: everything the other one needed
  // waits in its queue.
  std::vector<Packet> video = c.video ? take_packets(d->video) : std::vector<Packet>{};
  std::vector<Packet> audio = c.audio ? take_packets(d->audio) : std::vector<Packet>{};
  if (c.video) {
    expect_headers(video, path, true);
    video.erase(video.begin(), video.begin() + 3);
    expect_packets(video, ffprobe_packets(path, "v:0", "pts"), "video");
  }
  if (c.audio) {
    expect_headers(audio, path, false);
    audio.erase(audio.begin(), audio.begin() + 3);
    expect_packets(audio, ffprobe_packets(path, "a:0"), "audio");
  }

  const std::string duration = test_capture("ffprobe -v error -show_entries format=duration -of csv=p=0 '" + path + "'");
  EXPECT_EQ(demuxer_get_time_length(d), int(atof(duration.c_str()))) << duration;
}

INSTANTIATE_TEST_SUITE_P(Media, OggFiles,
                         testing::Values(OggCase{"ogg_vorbis_stereo_44100.ogg", true, false},
                                         OggCase{"ogg_vorbis_mono_22050.ogg", true, false},
                                         OggCase{"ogg_vorbis_20s_48000.ogg", true, false},
                                         OggCase{"ogg_theora_vorbis_176x144.ogg", true, true},
                                         OggCase{"ogg_theora_320x240_g30.ogg", false, true}),
                         [](const testing::TestParamInfo<OggCase>& info) {
                           std::string n = info.param.medium;
                           n = n.substr(4, n.size() - 8);
                           for (char& ch : n)
                             if (!isalnum((unsigned char)ch)) ch = '_';
                           return n;
                         });

TEST(Ogg, CommentFieldsItKnowsGoToTheInfoList) {
  ql_msg_set_level(MSGL_WARN);
  Opened o;
  ASSERT_TRUE(o.open(test_media("ogg_vorbis_stereo_44100.ogg")));
  // The comment header comes with the packets after the first.
  unsigned char* p;
  for (int i = 0; i < 4; i++) ASSERT_GE(ds_get_packet(o.demuxer->audio, &p), 0);
  ASSERT_NE(demux_info_get(o.demuxer, "Language"), nullptr);
  EXPECT_STREQ(demux_info_get(o.demuxer, "Language"), "fin");
  ASSERT_NE(demux_info_get(o.demuxer, "Encoded using"), nullptr);
  EXPECT_STREQ(demux_info_get(o.demuxer, "Encoded using"), "kesk tests");
}

// The first data packet delivered after a seek, of the stream that leads.
struct Landing {
  double pts;
  int size;
  bool key;
};

Landing first_after_seek(Demuxer* d, DemuxStream* ds, float target) {
  EXPECT_EQ(demux_seek(d, target, DEMUX_SEEK_ABSOLUTE), 1);
  std::vector<Packet> next = take_packets(ds, 1);
  if (next.empty()) return {-1, 0, false};
  return {next[0].pts, next[0].size, next[0].key};
}

struct SeekCase {
  const char* medium;
  bool video;  // the video leads (key frames), else the sound (pages)
};

class OggSeek : public testing::TestWithParam<SeekCase> {};

TEST_P(OggSeek, LandsWhereFfmpegLands) {
  ql_msg_set_level(MSGL_WARN);
  const SeekCase& c = GetParam();
  const std::string path = test_media(c.medium);
  Opened o;
  ASSERT_TRUE(o.open(path));
  Demuxer* d = o.demuxer;
  DemuxStream* ds = c.video ? d->video : d->audio;
  take_packets(ds, 20);  // under way, and past the headers
  // Forward, backward and to the start, each against ffmpeg's seek to the
  // same time (the key frame or page at or before it; a picture from half a
  // frame before its time).
  for (float target : {3.3f, 7.9f, 1.25f, 11.0f, 0.5f, 10.4f}) {
    SCOPED_TRACE("seek to " + std::to_string(target));
    char interval[64];
    snprintf(interval, sizeof interval, "-read_intervals %.3f%%+#1", target);
    const std::vector<Packet> want = ffprobe_packets(path, c.video ? "v:0" : "a:0", "pts", interval);
    ASSERT_EQ(want.size(), 1u);
    const Landing got = first_after_seek(d, ds, target);
    EXPECT_NEAR(got.pts, want[0].pts < 0 ? 0.0 : want[0].pts, 1e-4);
    EXPECT_EQ(got.size, want[0].size);
    EXPECT_TRUE(got.key);
    if (c.video) {
      EXPECT_NEAR(d->video->pts, got.pts, 1e-4) << "the engine takes the landing from the queue";
    }
  }
  // Past the end: the last sync point (the last key frame, or the last
  // page's first packet), then the end.
  const std::vector<Packet> all = ffprobe_packets(path, c.video ? "v:0" : "a:0", "pts");
  ASSERT_FALSE(all.empty());
  double last = -1;
  if (c.video) {
    for (const Packet& p : all)
      if (p.key) last = p.pts;
  } else {
    // ffprobe names the page a packet ends on: the first of the last page.
    for (const Packet& p : all)
      if (p.pos == all.back().pos && last < 0) last = p.pts;
  }
  const Landing end = first_after_seek(d, ds, 1000.0f);
  EXPECT_NEAR(end.pts, last, 1e-4);
  EXPECT_LT(take_packets(ds).size(), 100u);
}

INSTANTIATE_TEST_SUITE_P(Media, OggSeek,
                         testing::Values(SeekCase{"ogg_vorbis_20s_48000.ogg", false},
                                         SeekCase{"ogg_theora_320x240_g30.ogg", true}));

TEST(Ogg, SeekInAMovieBringsTheSoundToThePicture) {
  ql_msg_set_level(MSGL_WARN);
  const std::string path = test_media("ogg_theora_vorbis_176x144.ogg");
  Opened o;
  ASSERT_TRUE(o.open(path));
  Demuxer* d = o.demuxer;
  take_packets(d->video, 10);
  ASSERT_EQ(demux_seek(d, 2.3f, DEMUX_SEEK_ABSOLUTE), 1);
  const std::vector<Packet> v = take_packets(d->video, 1);
  const std::vector<Packet> a = take_packets(d->audio, 1);
  ASSERT_EQ(v.size(), 1u);
  ASSERT_EQ(a.size(), 1u);
  EXPECT_TRUE(v[0].key);
  EXPECT_NEAR(v[0].pts, 1.92, 1e-4) << "the key frame at or before 2.3 s (every 12 frames at 25 fps)";
  EXPECT_GE(a[0].pts, v[0].pts - 1e-4);
  EXPECT_LT(a[0].pts, v[0].pts + 0.1);
  // By fraction: half of 4 s, the key frame at 1.92 s again.
  ASSERT_EQ(demux_seek(d, 0.5f, DEMUX_SEEK_ABSOLUTE | DEMUX_SEEK_FACTOR), 1);
  EXPECT_NEAR(take_packets(d->video, 1).at(0).pts, 1.92, 1e-4);
}

// A hand-made stream with the embedded-stream header: XVID video at 15
// fps, 96x64, two frames (a key frame and another).
TEST(Ogg, EmbeddedStreamVideoHeader) {
  ql_msg_set_level(MSGL_WARN);
  const std::string header = video_header();
  std::string key = std::string("\x08", 1) + "KEYFRAME";
  std::string other = std::string("\x00", 1) + "frame";
  const std::string file = ogm_page(7, 0, 0, 2, {header}) + ogm_page(7, 1, 0, 0, {std::string("\x03", 1) + "comments"}) +
                           ogm_page(7, 2, 2, 4, {key, other});
  ScratchDir dir("ogm");
  const std::string path = dir.path + "/video.ogm";
  write_bytes(path, file);
  Opened o;
  ASSERT_TRUE(o.open(path));
  const VideoHeader* v = (VideoHeader*)o.demuxer->video->sh;
  ASSERT_NE(v, nullptr);
  EXPECT_EQ(v->format, 0x44495658u);  // "XVID"
  EXPECT_EQ(v->disp_w, 96);
  EXPECT_EQ(v->disp_h, 64);
  EXPECT_NEAR(v->fps, 15.0, 1e-3);
  EXPECT_EQ(o.demuxer->audio->sh, nullptr);
  const std::vector<Packet> got = take_packets(o.demuxer->video);
  ASSERT_EQ(got.size(), 2u);
  // The type byte goes; the rest is the frame.
  EXPECT_EQ(got[0].size, 8);
  EXPECT_TRUE(got[0].key);
  EXPECT_NEAR(got[0].pts, 0.0, 1e-4);
  EXPECT_EQ(got[1].size, 5);
  EXPECT_FALSE(got[1].key);
  EXPECT_NEAR(got[1].pts, 1 / 15.0, 1e-4);
}

// An OGM file's three kinds of embedded stream: the video and the sound
// are read, each with its own packets, and the text stream is passed over.
TEST(Ogg, AnOgmFileWithVideoSoundAndText) {
  ql_msg_set_level(MSGL_WARN);
  ScratchDir dir("ogm-all");
  const std::string path = dir.path + "/movie.ogm";
  write_bytes(path, write_ogm());
  Opened o;
  ASSERT_TRUE(o.open(path));
  const VideoHeader* v = (VideoHeader*)o.demuxer->video->sh;
  const AudioHeader* a = (AudioHeader*)o.demuxer->audio->sh;
  ASSERT_NE(v, nullptr);
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(v->format, 0x44495658u);  // "XVID"
  EXPECT_EQ(a->format, 0x55);
  EXPECT_EQ(a->channels, 1);
  EXPECT_EQ(a->sample_rate, 22050);
  const std::vector<Packet> video = take_packets(o.demuxer->video);
  const std::vector<Packet> sound = take_packets(o.demuxer->audio);
  ASSERT_EQ(video.size(), 13u);
  EXPECT_TRUE(video[0].key);
  EXPECT_FALSE(video[1].key);
  ASSERT_EQ(sound.size(), 6u);
  EXPECT_EQ(sound[0].size, 104);  // the type byte goes
}

}  // namespace
