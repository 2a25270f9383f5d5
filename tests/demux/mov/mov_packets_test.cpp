// The QuickTime/MP4 reader against ffprobe on ffmpeg-made movies: the
// stream headers, and the packets of each stream in order with their
// sizes, key flags, times and bytes.
#include <math.h>
#include <stdlib.h>

#include <gtest/gtest.h>

#include "base/ql_msg.h"
#include "demux/aviheader.h"
#include "demux/demuxer.h"
#include "tests/demux/kit/medium.h"
#include "tests/support/media.h"

namespace {

constexpr uint32_t kXvid = mmioFOURCC('X', 'V', 'I', 'D');

struct Movie {
  const char* name;
  uint32_t video;  // the tag the decoder is given; 0: no picture
  uint32_t audio;  // the sound's tag; 0: no sound
  bool record_first;  // the decoder record goes in front of the first frame
};

const Movie kMovies[] = {
    // ISO MPEG-4 Part 2 with MP3 in "mp4a"; the header last.
    {"ct_mpeg4_mp3-2-44100_320x240_25_g12_2s.mp4", kXvid, 0x55, true},
    // With B-frames (an edit list shifts the times), AAC, 23.976 fps, the
    // header first.
    {"ct_mpeg4bf_aac-1-48000_352x288_24000-1001_g30_2s_fs.mp4", kXvid, mmioFOURCC('m', 'p', '4', 'a'), true},
    // The decoder's own tag in a QuickTime file, little-endian PCM.
    {"ct_xvid_s16le-2-22050_176x144_30_g15_2s.mov", kXvid, mmioFOURCC('s', 'o', 'w', 't'), true},
    {"ct_divx_mp3-1-22050_640x352_24_g48_3s.mov", mmioFOURCC('D', 'I', 'V', 'X'), mmioFOURCC('.', 'm', 'p', '3'), true},
    // Big-endian PCM at 8 kHz beside a tiny picture.
    {"ct_mpeg4_s16be-1-8000_128x96_10_g5_2s.mov", kXvid, mmioFOURCC('t', 'w', 'o', 's'), true},
    // H.264: the "avcC" record is the picture format's extra bytes.
    {"ct_h264_aac-2-44100_320x240_25_g25_2s.mp4", mmioFOURCC('a', 'v', 'c', '1'), mmioFOURCC('m', 'p', '4', 'a'), false},
    // Sound alone: IMA ADPCM in 34-byte blocks, 8-bit and G.711 PCM.
    {"ct_none_ima4-1-22050_0x0_25_g1_2s.mov", 0, mmioFOURCC('i', 'm', 'a', '4'), false},
    {"ct_mpeg4_u8-2-11025_96x64_12_g6_2s.mov", kXvid, mmioFOURCC('r', 'a', 'w', ' '), true},
    {"ct_mpeg4_mulaw-1-8000_160x120_25_g25_2s.mov", kXvid, mmioFOURCC('u', 'l', 'a', 'w'), true},
};

class MovPackets : public testing::TestWithParam<Movie> {
 protected:
  void SetUp() override { ql_msg_set_level(MSGL_WARN); }
};

std::string tag_string(uint32_t t) {
  std::string s;
  for (int i = 0; i < 4; i++) s += (char)(t >> (8 * i) & 0xFF);
  return s;
}

double rational(const std::string& r) {
  const size_t slash = r.find('/');
  if (slash == std::string::npos) return atof(r.c_str());
  const double den = atof(r.c_str() + slash + 1);
  return den ? atof(r.c_str()) / den : 0;
}

// Same count, and each packet the same size, key flag, time and bytes; the
// player's first `skip_first` bytes of packet 0 are the decoder record.
void expect_same_packets(const std::vector<Packet>& got, const std::vector<Packet>& want, size_t record,
                         const char* what) {
  ASSERT_EQ(got.size(), want.size()) << what;
  for (size_t i = 0; i < got.size(); i++) {
    const size_t head = i == 0 ? record : 0;
    ASSERT_EQ(got[i].size, want[i].size + (int)head) << what << " packet " << i;
    ASSERT_EQ(got[i].key, want[i].key) << what << " packet " << i;
    ASSERT_NEAR(got[i].pts, want[i].pts, 1e-3) << what << " packet " << i;
    ASSERT_EQ(crc_of(got[i].data.substr(head)), want[i].crc) << what << " packet " << i;
  }
}

TEST_P(MovPackets, HeadersAndPacketsEqualFfprobes) {
  const Movie& m = GetParam();
  const std::string path = test_media(m.name);
  ASSERT_FALSE(path.empty());
  Opened o;
  ASSERT_TRUE(o.open(path));
  EXPECT_EQ(o.demuxer->file_format, DEMUXER_TYPE_MOV);
  auto probe_video = ffprobe_stream(path, "v:0"), probe_sound = ffprobe_stream(path, "a:0");
  VideoHeader* v = (VideoHeader*)o.demuxer->video->sh;
  AudioHeader* a = (AudioHeader*)o.demuxer->audio->sh;

  size_t record = 0;
  if (m.video) {
    ASSERT_NE(v, nullptr);
    ASSERT_NE(v->bih, nullptr);
    EXPECT_EQ(v->format, m.video) << tag_string(v->format);
    EXPECT_EQ(tag_string(v->bih->biCompression), probe_video["codec_tag_string"]);
    EXPECT_EQ(v->disp_w, atoi(probe_video["width"].c_str()));
    EXPECT_EQ(v->disp_h, atoi(probe_video["height"].c_str()));
    EXPECT_NEAR(v->fps, rational(probe_video["r_frame_rate"]), 1e-3);
    EXPECT_NEAR(v->frametime, 1.0 / v->fps, 1e-6);
    EXPECT_GT(v->i_bps, 0);
    EXPECT_NE(v->image_desc, nullptr);
    const size_t extra = (size_t)v->bih->biSize - sizeof(BITMAPINFOHEADER);
    EXPECT_EQ(extra, (size_t)atoi(probe_video["extradata_size"].c_str()));
    std::vector<Packet> got = take_packets(o.demuxer->video);
    if (m.record_first) {
      record = extra;
      ASSERT_FALSE(got.empty());
      EXPECT_EQ(got[0].data.substr(0, extra), std::string((const char*)(v->bih + 1), extra));
    }
    expect_same_packets(got, ffprobe_packets(path, "v:0"), record, "video");
  } else {
    EXPECT_EQ(v, nullptr);
    EXPECT_EQ(o.demuxer->video->id, -2);
  }

  if (m.audio) {
    ASSERT_NE(a, nullptr);
    ASSERT_NE(a->wave_format, nullptr);
    EXPECT_EQ(a->format, m.audio) << tag_string(a->format);
    EXPECT_EQ(a->wave_format->nSamplesPerSec, (uint32_t)atoi(probe_sound["sample_rate"].c_str()));
    EXPECT_EQ(a->wave_format->nChannels, atoi(probe_sound["channels"].c_str()));
    EXPECT_GT(a->wave_format->nAvgBytesPerSec, 0u);
    expect_same_packets(take_packets(o.demuxer->audio), ffprobe_packets(path, "a:0"), 0, "sound");
  } else {
    EXPECT_EQ(a, nullptr);
  }

  const double length = atof(ffprobe_value(path, "format=duration").c_str());
  EXPECT_EQ(demuxer_get_time_length(o.demuxer), (int)length);
}

INSTANTIATE_TEST_SUITE_P(Movies, MovPackets, testing::ValuesIn(kMovies), [](const auto& info) {
  std::string n = info.param.name;
  for (char& c : n)
    if (!isalnum((unsigned char)c)) c = '_';
  return n;
});

// The container's texts: QuickTime user data and the MP4 item list.
TEST(MovHeaders, TitlesAndNamesReachTheInfoList) {
  ql_msg_set_level(MSGL_WARN);
  for (const char* name : {"ct_mpeg4_mp3-2-44100_320x240_25_g12_2s.mp4", "ct_xvid_s16le-2-22050_176x144_30_g15_2s.mov"}) {
    SCOPED_TRACE(name);
    const std::string path = test_media(name);
    Opened o;
    ASSERT_TRUE(o.open(path));
    ASSERT_NE(demux_info_get(o.demuxer, "name"), nullptr);
    EXPECT_STREQ(demux_info_get(o.demuxer, "name"), "Kesk title");
    ASSERT_NE(demux_info_get(o.demuxer, "author"), nullptr);
    EXPECT_STREQ(demux_info_get(o.demuxer, "author"), "Kesk author");
    ASSERT_NE(demux_info_get(o.demuxer, "comments"), nullptr);
    EXPECT_STREQ(demux_info_get(o.demuxer, "comments"), "Kesk comment");
  }
}

}  // namespace
