// The ASF reader against ffprobe on ffmpeg-made movies: the stream
// headers and the content description, and the packets of each stream in
// order with their sizes, key flags, times and bytes.
#include <stdlib.h>

#include <gtest/gtest.h>

#include "base/ql_msg.h"
#include "demux/aviheader.h"
#include "demux/demuxer.h"
#include "tests/demux/kit/medium.h"
#include "tests/support/media.h"

namespace {

struct Movie {
  const char* name;
  uint32_t video;  // the picture's tag; 0: none
  uint32_t audio;  // the sound's format tag; 0: none
  bool record_first;  // the decoder record goes in front of the first frame
  bool extensible = false;  // the sound's format stored as 0xFFFE with the real one inside
};

const Movie kMovies[] = {
    // Windows Media video and sound (no decoder for either here).
    {"ct_wmv2_wmav2-2-44100_320x240_25_g25_2s.wmv", mmioFOURCC('W', 'M', 'V', '2'), 0x161, false},
    // MPEG-4 Part 2 under Microsoft's tag (which the console's decoder
    // does not take), MP3 sound.
    {"ct_mpeg4_mp3-2-44100_320x240_25_g12_2s.asf", mmioFOURCC('M', '4', 'S', '2'), 0x55, true},
    // The console decoder's own tags: the record goes in front.
    {"ct_xvid_mp3-1-22050_160x120_15_g10_2s.asf", mmioFOURCC('X', 'V', 'I', 'D'), 0x55, true},
    {"ct_divx_alaw-1-8000_96x64_12_g6_2s.asf", mmioFOURCC('D', 'I', 'V', 'X'), 0x6, true},
    {"ct_div3_s16le-1-22050_176x144_30_g30_2s.asf", mmioFOURCC('D', 'I', 'V', '3'), 0x1, false},
    // Sound alone.
    {"ct_none_mp3-2-44100_0x0_25_g1_2s.asf", 0, 0x55, false},
    // 24-bit PCM, which ffmpeg stores in the extensible form.
    {"ct_none_s24le-2-48000_0x0_25_g1_2s.asf", 0, 0x1, false, true},
};

class AsfPackets : public testing::TestWithParam<Movie> {
 protected:
  void SetUp() override { ql_msg_set_level(MSGL_WARN); }
};

std::string tag_string(uint32_t t) {
  std::string s;
  for (int i = 0; i < 4; i++) s += (char)(t >> (8 * i) & 0xFF);
  return s;
}

void expect_same_packets(const std::vector<Packet>& got, const std::vector<Packet>& want, size_t record,
                         const char* what) {
  ASSERT_EQ(got.size(), want.size()) << what;
  for (size_t i = 0; i < got.size(); i++) {
    const size_t head = i == 0 ? record : 0;
    ASSERT_EQ(got[i].size, want[i].size + (int)head) << what << " packet " << i;
    ASSERT_EQ(got[i].key, want[i].key) << what << " packet " << i;
    ASSERT_NEAR(got[i].pts, want[i].pts, 1e-4) << what << " packet " << i;
    ASSERT_EQ(crc_of(got[i].data.substr(head)), want[i].crc) << what << " packet " << i;
  }
}

TEST_P(AsfPackets, HeadersAndPacketsEqualFfprobes) {
  const Movie& m = GetParam();
  const std::string path = test_media(m.name);
  ASSERT_FALSE(path.empty());
  auto probe_video = ffprobe_stream(path, "v:0"), probe_sound = ffprobe_stream(path, "a:0");
  Opened o;
  ASSERT_TRUE(o.open(path));
  EXPECT_EQ(o.demuxer->file_format, DEMUXER_TYPE_ASF);
  VideoHeader* v = (VideoHeader*)o.demuxer->video->sh;
  AudioHeader* a = (AudioHeader*)o.demuxer->audio->sh;

  if (m.video) {
    ASSERT_NE(v, nullptr);
    ASSERT_NE(v->bih, nullptr);
    EXPECT_EQ(v->bih->biCompression, m.video) << tag_string(v->bih->biCompression);
    EXPECT_EQ(tag_string(v->bih->biCompression), probe_video["codec_tag_string"]);
    EXPECT_EQ(v->bih->biWidth, atoi(probe_video["width"].c_str()));
    EXPECT_EQ(v->bih->biHeight, atoi(probe_video["height"].c_str()));
    // Frames are timed from their packets; the rate waits for them.
    EXPECT_EQ(v->fps, 1000.0f);
    const size_t extra = (size_t)v->bih->biSize - sizeof(BITMAPINFOHEADER);
    EXPECT_EQ(extra, (size_t)atoi(probe_video["extradata_size"].c_str()));
    std::vector<Packet> got = take_packets(o.demuxer->video);
    if (m.record_first) {
      ASSERT_FALSE(got.empty());
      EXPECT_EQ(got[0].data.substr(0, extra), std::string((const char*)(v->bih + 1), extra));
    }
    expect_same_packets(got, ffprobe_packets(path, "v:0"), m.record_first ? extra : 0, "video");
  } else {
    EXPECT_EQ(v, nullptr);
    EXPECT_EQ(o.demuxer->video->id, -2);
  }

  ASSERT_NE(a, nullptr);
  ASSERT_NE(a->wave_format, nullptr);
  EXPECT_EQ(a->format, m.audio);
  EXPECT_EQ(a->wave_format->nSamplesPerSec, (uint32_t)atoi(probe_sound["sample_rate"].c_str()));
  EXPECT_EQ(a->wave_format->nChannels, atoi(probe_sound["channels"].c_str()));
  if (m.extensible)
    EXPECT_EQ(a->wave_format->wBitsPerSample, 24);
  else
    EXPECT_EQ(a->wave_format->cbSize, atoi(probe_sound["extradata_size"].c_str()));
  expect_same_packets(take_packets(o.demuxer->audio), ffprobe_packets(path, "a:0"), 0, "sound");

  EXPECT_EQ(demuxer_get_time_length(o.demuxer), (int)atof(ffprobe_value(path, "format=duration").c_str()));
  // The content description.
  const struct {
    const char* name;
    const char* value;
  } kTexts[] = {{"name", "Kesk title"}, {"author", "Kesk author"}, {"copyright", "Kesk copyright"},
                {"comments", "Kesk comment"}};
  for (const auto& t : kTexts) {
    ASSERT_NE(demux_info_get(o.demuxer, t.name), nullptr) << t.name;
    EXPECT_STREQ(demux_info_get(o.demuxer, t.name), t.value);
  }
}

INSTANTIATE_TEST_SUITE_P(Movies, AsfPackets, testing::ValuesIn(kMovies), [](const auto& info) {
  std::string n = info.param.name;
  for (char& c : n)
    if (!isalnum((unsigned char)c)) c = '_';
  return n;
});

}  // namespace
