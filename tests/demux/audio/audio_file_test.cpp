// The audio-file reader on files ffmpeg made: the packets, their places
// and times against ffprobe's, the headers and lengths, the tags.
#include <math.h>
#include <string.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/ql_msg.h"
#include "demux/demuxer.h"
#include "demux/mp3_hdr.h"
#include "stream/stream.h"
#include "tests/demux/kit/medium.h"
#include "tests/support/media.h"

namespace {

class AudioFile : public testing::Test {
 protected:
  void SetUp() override { ql_msg_set_level(MSGL_INFO); }
};

AudioHeader* audio_of(const Opened& o) { return static_cast<AudioHeader*>(o.demuxer->audio->sh); }

bool vbr_tag_frame(const Packet& p) {
  return p.data.find("Xing") < 40 || p.data.find("Info") < 40;
}

struct Mp3Case {
  const char* name;
  int channels, rate;
  bool tag_frame;  // the first frame is a Xing or Info frame
  bool id3v1;
};

const Mp3Case kMp3[] = {
    {"af-cbr128-2-44100.mp3", 2, 44100, true, false},   // ID3v2, Info frame
    {"af-vbr-1-32000.mp3", 1, 32000, true, false},      // ID3v2, Xing frame, VBR
    {"af-lsf64-2-22050.mp3", 2, 22050, false, true},    // MPEG-2, 576 samples a frame, ID3v1 only
    {"af-bigtag-2-48000.mp3", 2, 48000, true, false},   // a 6 kB ID3v2 tag
};

// One frame a packet, at ffprobe's places with its sizes and times; the
// Xing or Info frame that ffmpeg passes over comes first and lasts one
// frame; the data ends before an ID3v1 tag.
TEST_F(AudioFile, Mp3FramesAreFfprobesPackets) {
  for (const Mp3Case& c : kMp3) {
    SCOPED_TRACE(c.name);
    const std::string path = test_media(c.name);
    ASSERT_FALSE(path.empty());
    Opened o;
    ASSERT_TRUE(o.open(path)) << o.out;
    EXPECT_EQ(o.demuxer->type, DEMUXER_TYPE_AUDIO);
    EXPECT_NE(o.out.find("Audio file detected."), std::string::npos) << o.out;
    AudioHeader* sh = audio_of(o);
    ASSERT_NE(sh, nullptr);
    EXPECT_EQ(sh->format, 0x55u);
    EXPECT_EQ(sh->sample_rate, c.rate);
    ASSERT_NE(sh->wave_format, nullptr);
    EXPECT_EQ(sh->wave_format->nChannels, c.channels);
    EXPECT_EQ(sh->wave_format->nSamplesPerSec, (uint32_t)c.rate);

    const std::string file = read_file(path);
    std::vector<Packet> got = take_packets(o.demuxer->audio);
    const std::vector<Packet> want = ffprobe_packets(path, "a");
    ASSERT_FALSE(got.empty());
    ASSERT_FALSE(want.empty());
    const float frame = float(c.rate < 32000 ? 576 : 1152) / c.rate;
    EXPECT_EQ(got[0].pos, o.demuxer->movi_start);
    if (c.tag_frame) {
      EXPECT_TRUE(vbr_tag_frame(got[0]));
      EXPECT_EQ(got[0].pos + got[0].size, want[0].pos);
      EXPECT_FLOAT_EQ(got[1].pts - got[0].pts, frame);
      got.erase(got.begin());
    }
    ASSERT_EQ(got.size(), want.size());
    for (size_t i = 0; i < got.size(); i++) {
      ASSERT_EQ(got[i].pos, want[i].pos) << "packet " << i;
      ASSERT_EQ(got[i].size, want[i].size) << "packet " << i;
      ASSERT_EQ(got[i].data, file.substr(size_t(got[i].pos), size_t(got[i].size))) << "packet " << i;
      ASSERT_NEAR(got[i].pts - got[0].pts, want[i].pts - want[0].pts, 1e-4) << "packet " << i;
    }
    const int32_t end = got.back().pos + got.back().size;
    EXPECT_EQ(end, o.demuxer->movi_end);
    EXPECT_EQ(end, int32_t(file.size()) - (c.id3v1 ? 128 : 0));
    EXPECT_EQ(o.demuxer->audio->eof, 1);

    // The length from the data and its byte rate, whole seconds.
    const double length = atof(ffprobe_value(path, "format=duration").c_str());
    EXPECT_NEAR(demuxer_get_time_length(o.demuxer), length, 1.0);
  }
}

// A VBR file's length comes from its Xing frame's counts, not from the
// rate of whichever frame comes first, and the decoder's rate does not
// change it.
TEST_F(AudioFile, VbrLengthFromTheXingFrame) {
  const std::string path = test_media("af-vbr-1-32000.mp3");
  Opened o;
  ASSERT_TRUE(o.open(path));
  const double length = atof(ffprobe_value(path, "format=duration").c_str());
  AudioHeader* sh = audio_of(o);
  for (int decoder_rate : {0, 4000, 32000}) {
    sh->in_bytes_per_sec = decoder_rate;
    EXPECT_EQ(demuxer_get_time_length(o.demuxer), int(length)) << decoder_rate;
  }
  // Without a Xing frame the decoder's rate counts.
  Opened plain;
  ASSERT_TRUE(plain.open(test_media("af-lsf64-2-22050.mp3")));
  audio_of(plain)->in_bytes_per_sec = 1000;
  EXPECT_EQ(demuxer_get_time_length(plain.demuxer), (plain.demuxer->movi_end - plain.demuxer->movi_start) / 1000);
}

TEST_F(AudioFile, Id3v1TagsGoToTheInfoList) {
  const std::string path = test_media("af-lsf64-2-22050.mp3");
  Opened o;
  ASSERT_TRUE(o.open(path));
  const struct {
    const char* info;
    const char* ffprobe;
  } fields[] = {{"Title", "title"},     {"Artist", "artist"}, {"Album", "album"}, {"Year", "date"},
                {"Comment", "comment"}, {"Track", "track"},   {"Genre", "genre"}};
  for (const auto& f : fields) {
    const char* value = demux_info_get(o.demuxer, f.info);
    ASSERT_NE(value, nullptr) << f.info;
    EXPECT_EQ(std::string(value), ffprobe_value(path, std::string("format_tags=") + f.ffprobe)) << f.info;
  }
  // Files without one have none.
  Opened plain;
  ASSERT_TRUE(plain.open(test_media("af-cbr128-2-44100.mp3")));
  EXPECT_EQ(demux_info_get(plain.demuxer, "Title"), nullptr);
}

struct WavCase {
  const char* name;
  uint16_t tag;  // after an extensible header's sub-format
  int channels, rate, bits;
};

const WavCase kWav[] = {
    {"af-u8-1-11025.wav", 1, 1, 11025, 8},
    {"af-s16-2-44100.wav", 1, 2, 44100, 16},    // a LIST chunk before the data
    {"af-s16bx-1-22050.wav", 1, 1, 22050, 16},  // the bare 44-byte header
    {"af-s24-2-48000.wav", 1, 2, 48000, 24},    // an extensible header
};

// A second of data a packet, the last one shorter; together exactly the
// data ffmpeg reads, each byte at ffprobe's time for it.
TEST_F(AudioFile, WaveSecondsAndTheirTimes) {
  for (const WavCase& c : kWav) {
    SCOPED_TRACE(c.name);
    const std::string path = test_media(c.name);
    ASSERT_FALSE(path.empty());
    Opened o;
    ASSERT_TRUE(o.open(path)) << o.out;
    AudioHeader* sh = audio_of(o);
    ASSERT_NE(sh, nullptr);
    ASSERT_NE(sh->wave_format, nullptr);
    EXPECT_EQ(sh->format, c.tag);
    EXPECT_EQ(sh->wave_format->wFormatTag, c.tag);
    EXPECT_EQ(sh->wave_format->nChannels, c.channels);
    EXPECT_EQ(sh->wave_format->nSamplesPerSec, (uint32_t)c.rate);
    EXPECT_EQ(sh->wave_format->wBitsPerSample, c.bits);
    EXPECT_EQ(sh->channels, c.channels);
    const int second = c.rate * c.channels * c.bits / 8;
    EXPECT_EQ(sh->wave_format->nAvgBytesPerSec, (uint32_t)second);

    const std::vector<Packet> got = take_packets(o.demuxer->audio);
    ASSERT_GE(got.size(), 3u);
    for (size_t i = 0; i + 1 < got.size(); i++) {
      EXPECT_EQ(got[i].size, second) << "packet " << i;
      EXPECT_FLOAT_EQ(got[i].pts, float(i)) << "packet " << i;
    }
    EXPECT_GT(got.back().size, 0);
    EXPECT_LE(got.back().size, second);
    EXPECT_TRUE(joined(got) == ffmpeg_payload(path, "0:a")) << "the data as ffmpeg copies it";
    EXPECT_EQ(got[0].pos, o.demuxer->movi_start);

    // ffprobe's packets are smaller; each begins at the time ours says for
    // its first byte.
    size_t k = 0;
    for (const Packet& p : ffprobe_packets(path, "a")) {
      while (k + 1 < got.size() && got[k + 1].pos <= p.pos) k++;
      const double t = got[k].pts + double(p.pos - got[k].pos) / second;
      ASSERT_NEAR(t, p.pts, 1e-4) << "at byte " << p.pos;
    }
    EXPECT_EQ(demuxer_get_time_length(o.demuxer), int(atof(ffprobe_value(path, "format=duration").c_str())));
  }
}

// FLAC goes out in 65535-byte slices from the stream marker on; the frames
// ffmpeg reads are their end.
TEST_F(AudioFile, FlacSlices) {
  const std::string path = test_media("af-flac-2-44100.flac");
  ASSERT_FALSE(path.empty());
  Opened o;
  ASSERT_TRUE(o.open(path)) << o.out;
  AudioHeader* sh = audio_of(o);
  ASSERT_NE(sh, nullptr);
  EXPECT_EQ(sh->format, 0x43614C66u);  // "fLaC"
  EXPECT_EQ(sh->wave_format, nullptr);
  const std::string file = read_file(path);
  const std::vector<Packet> got = take_packets(o.demuxer->audio);
  ASSERT_GE(got.size(), 2u);
  for (size_t i = 0; i + 1 < got.size(); i++) EXPECT_EQ(got[i].size, 65535);
  EXPECT_EQ(got[0].pos, int32_t(file.find("fLaC")));
  const std::string all = joined(got);
  EXPECT_TRUE(all == file.substr(file.find("fLaC")));
  const std::string frames = ffmpeg_payload(path, "0:a");
  ASSERT_FALSE(frames.empty());
  const std::vector<Packet> want = ffprobe_packets(path, "a");
  ASSERT_FALSE(want.empty());
  EXPECT_TRUE(all.size() >= frames.size() && all.compare(all.size() - frames.size(), frames.size(), frames) == 0);
  EXPECT_EQ(int64_t(got[0].pos + all.size() - frames.size()), want[0].pos);
}

// A name that says MPEG or AVI does not stop the content from being
// found, and the audio names are guessed from first.
TEST_F(AudioFile, RecognisedWhateverTheName) {
  const std::string path = test_media("af-s16bx-1-22050.wav");
  for (const char* name : {"a.wav", "a.mp3", "a.avi", "a.vob", "noname"}) {
    Opened o;
    ASSERT_TRUE(o.open(path, {.name = name})) << name << "\n" << o.out;
    EXPECT_EQ(o.demuxer->type, DEMUXER_TYPE_AUDIO) << name;
    EXPECT_EQ(o.demuxer->file_format, DEMUXER_TYPE_AUDIO) << name;
    EXPECT_NE(audio_of(o), nullptr) << name;
  }
}

}  // namespace
