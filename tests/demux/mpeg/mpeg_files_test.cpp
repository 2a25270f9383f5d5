// The program-stream reader and the elementary-video types on files ffmpeg
// made: what each stream's queue holds against what ffmpeg copies out of
// the same file, the time stamps against ffprobe's, the probe's names, the
// pictures cut from the video, lengths and seeks.
#include <math.h>
#include <string.h>

#include <algorithm>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/ql_msg.h"
#include "demux/demuxer.h"
#include "demux/video.h"
#include "stream/stream.h"
#include "tests/demux/kit/medium.h"
#include "tests/support/media.h"

namespace {

class MpegFiles : public testing::Test {
 protected:
  void SetUp() override { ql_msg_set_level(MSGL_INFO); }
};

// The timed packets' times, in order, are among ffprobe's times of the
// same stream: a PES time stamp is the time of the first frame that
// begins in the packet.
void expect_times_from(const std::vector<Packet>& got, const std::vector<Packet>& want, const char* what) {
  std::vector<double> times;
  for (const Packet& p : want)
    if (p.pts >= 0) times.push_back(p.pts);
  std::sort(times.begin(), times.end());
  int timed = 0;
  float last = 0;
  for (const Packet& p : got) {
    if (p.pts == 0) continue;
    ++timed;
    auto near = std::lower_bound(times.begin(), times.end(), double(p.pts) - 1e-3);
    ASSERT_TRUE(near != times.end() && fabs(*near - p.pts) < 1e-3) << what << ": time " << p.pts << " at " << p.pos;
    EXPECT_GE(p.pts, last - 0.5f) << what << " at " << p.pos;  // video times go back by the B pictures only
    last = p.pts;
  }
  EXPECT_GT(timed, int(got.size() / 8)) << what;
}

// The sizes of the pictures cut from the video (at most 2000), and of
// ffprobe's video packets.
std::vector<int> picture_sizes(VideoHeader* sv) {
  std::vector<int> sizes;
  unsigned char* start;
  float ft;
  int len;
  while ((len = video_read_frame(sv, &ft, &start, 0)) > 0 && sizes.size() < 2000) sizes.push_back(len);
  return sizes;
}

std::vector<int> ffprobe_sizes(const std::string& path) {
  std::vector<int> sizes;
  for (const Packet& p : ffprobe_packets(path, "v", "pts")) sizes.push_back(p.size);
  return sizes;
}

struct PsCase {
  const char* name;
  int audio_id;          // asked for (-1: the first found)
  int audio_index;       // ffmpeg's audio stream number for it
  uint32_t audio_format;
  uint32_t video_format;
  int width, height;
  float fps;
};

const PsCase kPs[] = {
    {"ps_mpeg1_mp2_352x240.mpg", -1, 0, 0x50, VIDEO_MPEG1, 352, 240, 29.97f},
    {"ps_mpeg2_mp3_480x272.mpg", 0, 0, 0x50, VIDEO_MPEG2, 480, 272, 25.0f},
    {"dvd_lpcm_ac3_720x480.vob", 0xA0, 0, 0x10001, VIDEO_MPEG2, 720, 480, 29.97f},
    {"dvd_lpcm_ac3_720x480.vob", 0x80, 1, 0x2000, VIDEO_MPEG2, 720, 480, 29.97f},
    {"ps_mpeg2_mp2_320x240.vob", -1, 0, 0x50, VIDEO_MPEG2, 320, 240, 25.0f},
};

// Every byte of the video and the chosen sound, in order, and the PES time
// stamps; the picture size and rate from the video.
TEST_F(MpegFiles, ProgramStreamsAsFfmpegReadsThem) {
  for (const PsCase& c : kPs) {
    SCOPED_TRACE(testing::Message() << c.name << " audio 0x" << std::hex << c.audio_id);
    const std::string path = test_media(c.name);
    ASSERT_FALSE(path.empty());
    Opened o;
    ASSERT_TRUE(o.open(path, {.name = "movie", .audio_id = c.audio_id})) << o.out;
    Demuxer* d = o.demuxer;
    EXPECT_EQ(d->type, DEMUXER_TYPE_MPEG_PS);
    EXPECT_EQ(d->file_format, DEMUXER_TYPE_MPEG_PS);
    EXPECT_NE(o.out.find("MPEG-PS file format detected."), std::string::npos) << o.out;
    AudioHeader* sa = static_cast<AudioHeader*>(d->audio->sh);
    VideoHeader* sv = static_cast<VideoHeader*>(d->video->sh);
    ASSERT_NE(sa, nullptr);
    ASSERT_NE(sv, nullptr);
    EXPECT_EQ(sa->format, c.audio_format);
    EXPECT_EQ(d->audio->id, c.audio_id < 0 ? 0 : c.audio_id);
    EXPECT_EQ(d->video->id, 0);
    if (c.audio_format == 0x10001) {
      // 48 kHz, two channels, 16 bits.
      ASSERT_EQ(sa->codec_data_len, 3);
      EXPECT_EQ(sa->codec_data[1], 0x01);
    }

    const std::vector<Packet> video = take_packets(d->video);
    const std::vector<Packet> audio = take_packets(d->audio);
    EXPECT_TRUE(joined(video) == ffmpeg_payload(path, "0:v")) << "video";
    const std::string a_map = "0:a:" + std::to_string(c.audio_index);
    std::string a_want = ffmpeg_payload(path, a_map);
    if (c.audio_format == 0x10001) {
      // ffmpeg leaves each packet's three LPCM header bytes in the payload;
      // here they are the header's codec data.
      std::string samples;
      size_t at = 0;
      for (const Packet& p : ffprobe_packets(path, "a:" + std::to_string(c.audio_index))) {
        ASSERT_LE(at + size_t(p.size), a_want.size());
        EXPECT_EQ(a_want.compare(at, 3, (const char*)sa->codec_data, 3), 0) << "at " << at;
        samples += a_want.substr(at + 3, size_t(p.size) - 3);
        at += size_t(p.size);
      }
      a_want = samples;
    }
    EXPECT_TRUE(joined(audio) == a_want) << "audio";
    expect_times_from(video, ffprobe_packets(path, "v", "pts"), "video");
    expect_times_from(audio, ffprobe_packets(path, "a:" + std::to_string(c.audio_index)), "audio");
    const std::string file = read_file(path);
    for (const Packet& p : video) ASSERT_EQ(file.compare(size_t(p.pos), 3, std::string("\0\0\1", 3)), 0) << p.pos;
  }
}

// The pictures of a program stream's video are cut as ffmpeg cuts them,
// with the size, rate and tag of its sequence header.
TEST_F(MpegFiles, ProgramStreamPictures) {
  for (const PsCase& c : kPs) {
    SCOPED_TRACE(c.name);
    const std::string path = test_media(c.name);
    Opened o;
    ASSERT_TRUE(o.open(path, {.name = "movie", .audio_id = -2}));
    VideoHeader* sv = static_cast<VideoHeader*>(o.demuxer->video->sh);
    ASSERT_NE(sv, nullptr);
    ASSERT_EQ(video_read_properties(sv), 1);
    EXPECT_EQ(sv->format, c.video_format);
    EXPECT_EQ(sv->disp_w, c.width);
    EXPECT_EQ(sv->disp_h, c.height);
    EXPECT_NEAR(sv->fps, c.fps, 0.01);
    const std::vector<int> got = picture_sizes(sv), want = ffprobe_sizes(path);
    EXPECT_EQ(got, want);
  }
}

// The open measures the last time stamp; the length is that time.
TEST_F(MpegFiles, LengthFromTheLastTimeStamp) {
  for (const char* name : {"ps_mpeg1_mp2_352x240.mpg", "dvd_lpcm_ac3_720x480.vob", "ps_mpeg2_mp2_320x240.vob"}) {
    SCOPED_TRACE(name);
    const std::string path = test_media(name);
    Opened o;
    ASSERT_TRUE(o.open(path));
    double last = 0;
    for (const Packet& p : ffprobe_packets(path, "v", "pts")) last = std::max(last, p.pts);
    for (const Packet& p : ffprobe_packets(path, "a")) last = std::max(last, p.pts);
    const int length = demuxer_get_time_length(o.demuxer);
    EXPECT_GE(length, int(last) - 1);
    EXPECT_LE(length, int(last));
    // The open left the first packets where they were.
    unsigned char* start;
    ASSERT_GT(ds_get_packet(o.demuxer->video, &start), 0);
    EXPECT_LT(o.demuxer->video->pos, 4096);
  }
}

// Seeks land on a sequence or group-of-pictures header near where the
// time stamps say the target is; the next picture starts there.
TEST_F(MpegFiles, SeeksLandOnAPictureStart) {
  const std::string path = test_media("ps_mpeg1_mp2_352x240.mpg");
  Opened o;
  ASSERT_TRUE(o.open(path));
  Demuxer* d = o.demuxer;
  VideoHeader* sv = static_cast<VideoHeader*>(d->video->sh);
  ASSERT_EQ(video_read_properties(sv), 1);
  ASSERT_GE(demuxer_get_time_length(d), 11);
  const float end = float(ffprobe_packets(path, "v", "pts").back().pts);
  const struct {
    float amount;
    int flags;
  } seeks[] = {{0.5f, 3}, {0.25f, 3}, {4.0f, 0}, {-2.0f, 0}, {0.9f, 3}};
  for (const auto& s : seeks) {
    SCOPED_TRACE(testing::Message() << s.amount << " flags " << s.flags);
    // A fraction of the last time stamp, or seconds from the time read
    // last (the sound is read a little ahead of the picture).
    const float before = d->video->pts;
    const float want = s.flags & DEMUX_SEEK_FACTOR ? end * s.amount : before + s.amount;
    ASSERT_EQ(demux_seek(d, s.amount, s.flags), 1);
    EXPECT_EQ(memcmp(videobuf_code, "\0\0\1", 3), 0);
    EXPECT_TRUE(videobuf_code[3] == 0xB3 || videobuf_code[3] == 0xB8) << std::hex << int(videobuf_code[3]);
    EXPECT_NEAR(d->video->pts, want, s.flags & DEMUX_SEEK_FACTOR ? 1.0 : 1.6);
    unsigned char* start;
    float ft;
    const int len = video_read_frame(sv, &ft, &start, 0);
    ASSERT_GT(len, 0);
    EXPECT_TRUE(start[3] == 0xB3 || start[3] == 0xB8);
  }
}

struct EsCase {
  const char* name;
  const char* call_it;  // the file name the probe sees
  int type;
  const char* detected;
  uint32_t format;
};

const EsCase kEs[] = {
    {"es_mpeg1video_352x240_30000-1001_4-3.m1v", "clip.m1v", DEMUXER_TYPE_MPEG_ES, "MPEG-ES file format detected.",
     VIDEO_MPEG1},
    {"es_mpeg2video_720x576_25_16-9.m2v", "clip.m2v", DEMUXER_TYPE_MPEG_ES, "MPEG-ES file format detected.",
     VIDEO_MPEG2},
    {"es_mpeg2video_640x480_24000-1001_4-3.m2v", "clip", DEMUXER_TYPE_MPEG_ES, "MPEG-ES file format detected.",
     VIDEO_MPEG2},
    {"es_mpeg4_352x288.m4v", "clip.m4v", DEMUXER_TYPE_MPEG4_ES, "MPEG4-ES file format detected.", VIDEO_MPEG4},
    {"es_h264_352x288.h264", "clip.264", DEMUXER_TYPE_H264_ES, "H264-ES file format detected.", VIDEO_H264},
    {"es_mpeg4_1024x512_q2.m4v", "clip.mpg", DEMUXER_TYPE_MPEG4_ES, "MPEG4-ES file format detected.", VIDEO_MPEG4},
    {"es_h264_640x480_crf16.h264", "clip", DEMUXER_TYPE_H264_ES, "H264-ES file format detected.", VIDEO_H264},
};

// Bare video is named by the counts the program-stream reader keeps while
// it finds no pack header; its packets are the file in 2048-byte pieces
// without times, and the pictures are cut from them.
TEST_F(MpegFiles, ElementaryVideoThroughTheProbe) {
  for (const EsCase& c : kEs) {
    SCOPED_TRACE(c.name);
    const std::string path = test_media(c.name);
    ASSERT_FALSE(path.empty());
    const std::string file = read_file(path);
    {
      Opened o;
      ASSERT_TRUE(o.open(path, {.name = c.call_it})) << o.out;
      EXPECT_EQ(o.demuxer->type, c.type);
      EXPECT_EQ(o.demuxer->file_format, c.type);
      EXPECT_NE(o.out.find(c.detected), std::string::npos) << o.out;
      EXPECT_EQ(o.demuxer->audio->sh, nullptr);
      ASSERT_NE(o.demuxer->video->sh, nullptr);
      const std::vector<Packet> got = take_packets(o.demuxer->video);
      ASSERT_FALSE(got.empty());
      for (size_t i = 0; i < got.size(); i++) {
        EXPECT_EQ(got[i].pos, int32_t(i * 2048));
        EXPECT_EQ(got[i].pts, 0.0f);
      }
      EXPECT_TRUE(joined(got) == file);
    }
    Opened o;
    ASSERT_TRUE(o.open(path, {.name = c.call_it})) << o.out;
    VideoHeader* sv = static_cast<VideoHeader*>(o.demuxer->video->sh);
    if (c.format != VIDEO_MPEG1 && c.format != VIDEO_MPEG2) {
      sv->fps = 25;
      sv->frametime = 0.04f;
    }
    ASSERT_EQ(video_read_properties(sv), 1);
    EXPECT_EQ(sv->format, c.format);
    const std::vector<int> got = picture_sizes(sv), want = ffprobe_sizes(path);
    ASSERT_EQ(got.size(), want.size());
    // The headers before the first picture and the last unit's zero byte
    // may be cut elsewhere than ffmpeg cuts them; the pictures between not.
    for (size_t i = 1; i + 1 < got.size(); i++) EXPECT_EQ(got[i], want[i]) << "picture " << i;
  }
}

// MP3 frames are counted while no pack header comes: the audio-file reader
// takes the file, also when a start code in the data lets the counting
// give up early.
TEST_F(MpegFiles, Mp3IsNotTakenForMpegVideo) {
  ql_msg_set_level(MSGL_V);
  const std::string path = test_media("af-cbr128-2-44100.mp3");
  std::string file = read_file(path);
  ASSERT_GT(file.size(), 45000u);
  const struct {
    const char* what;
    std::string bytes;
    const char* name;
    bool gives_up;
  } cases[] = {
      {"as made", file, "song", false},
      {"named .vob", file, "song.vob", false},
      {"a start code after 105 frames", file.substr(0, 44000) + std::string("\0\0\1\xB2", 4) + file.substr(44000), "song",
       true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Opened o;
    ASSERT_TRUE(o.open_bytes(c.bytes, {.name = c.name})) << o.out;
    EXPECT_EQ(o.demuxer->type, DEMUXER_TYPE_AUDIO);
    EXPECT_EQ(o.out.find("sync_mpeg_ps: seems to be MP3 stream...") != std::string::npos, c.gives_up) << o.out;
    EXPECT_NE(o.out.find("MPEG packet stats: p100: 0  p101: 0"), std::string::npos) << o.out;
    EXPECT_GT(mpeg_packet_counts.mp3audio, 100);
  }
}

// Compressed video passes for MP3 frame headers here and there; only
// headers that follow one another count, so large elementary video is not
// taken for sound.
TEST_F(MpegFiles, StrayMp3HeadersInVideoAreNotCounted) {
  ql_msg_set_level(MSGL_V);
  const std::string path = test_media("es_mpeg4_1024x512_q2.m4v");
  ASSERT_FALSE(path.empty());
  Opened o;
  ASSERT_TRUE(o.open(path)) << o.out;
  EXPECT_EQ(o.demuxer->type, DEMUXER_TYPE_MPEG4_ES);
  EXPECT_LT(mpeg_packet_counts.mp3audio, 5) << o.out;
}

// Cut short or overwritten, program streams and bare video still end,
// through the packets and through the pictures, also after seeks.
TEST_F(MpegFiles, DamagedFilesEndCleanly) {
  ql_msg_set_level(MSGL_FATAL);
  for (const char* name : {"ps_mpeg1_mp2_352x240.mpg", "dvd_lpcm_ac3_720x480.vob", "es_mpeg2video_720x576_25_16-9.m2v",
                           "es_h264_352x288.h264"}) {
    const std::string file = read_file(test_media(name));
    ASSERT_FALSE(file.empty()) << name;
    std::vector<std::string> damaged;
    for (size_t cut : {size_t(5), size_t(2060), file.size() / 2, file.size() - 7}) damaged.push_back(file.substr(0, cut));
    for (unsigned seed : {1u, 2u}) {
      std::string d = file;
      srand(seed);
      for (int i = 0; i < 2000; i++) d[size_t(rand()) % d.size()] = char(rand());
      damaged.push_back(d);
    }
    for (size_t i = 0; i < damaged.size(); i++) {
      SCOPED_TRACE(testing::Message() << name << " variant " << i);
      Opened o;
      if (!o.open_bytes(damaged[i])) continue;
      if (VideoHeader* sv = static_cast<VideoHeader*>(o.demuxer->video->sh)) {
        if (video_read_properties(sv)) {
          unsigned char* start;
          float ft;
          int frames = 0;
          while (video_read_frame(sv, &ft, &start, 0) > 0 && frames < 100000) ++frames;
          EXPECT_LT(frames, 100000);
        }
      }
      demux_seek(o.demuxer, 0.3f, 3);
      EXPECT_LT(take_packets(o.demuxer->audio, 100000).size(), 100000u);
      EXPECT_LT(take_packets(o.demuxer->video, 100000).size(), 100000u);
    }
  }
}

}  // namespace
