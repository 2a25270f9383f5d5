// Vorbis sound in AVI (made by tests/media/vorbis_avi.py from an ffmpeg-made
// Ogg, whose packets are the reference): the movie opens as the combiner of
// the AVI's picture and the nested Ogg reader's sound; the sound's packets
// are the Ogg file's, with its times; a seek brings the sound to the
// picture; a broken wrapping leaves the picture playing without sound.
// (Damaged files: tests/demux/containers.)
#include <math.h>
#include <string.h>

#include <gtest/gtest.h>

#include "demux/demuxer.h"
#include "demux/stheader.h"
#include "base/ql_msg.h"
#include "stream/stream.h"
#include "tests/demux/kit/bytes.h"
#include "tests/demux/kit/medium.h"
#include "tests/support/media.h"

namespace {

constexpr uint32_t kXVID = 0x44495658;

std::string sibling_ogg(const std::string& avi) { return avi.substr(0, avi.size() - 4) + ".ogg"; }

TEST(VorbisAvi, SoundIsTheOggsPacketsBesideThePicture) {
  ql_msg_set_level(MSGL_WARN);
  for (const char* medium : {"snd-vorbis-2-44100.avi", "snd-vorbis-1-22050.avi"}) {
    SCOPED_TRACE(medium);
    const std::string path = test_media(medium);
    Opened o;
    ASSERT_TRUE(o.open(path));
    Demuxer* d = o.demuxer;
    EXPECT_EQ(d->type, DEMUXER_TYPE_DEMUXERS);
    EXPECT_EQ(d->file_format, DEMUXER_TYPE_DEMUXERS);
    EXPECT_TRUE(d->seekable);
    const VideoHeader* v = (VideoHeader*)d->video->sh;
    const AudioHeader* a = (AudioHeader*)d->audio->sh;
    ASSERT_NE(v, nullptr);
    ASSERT_NE(a, nullptr);
    ASSERT_NE(v->bih, nullptr);
    EXPECT_EQ(v->bih->biCompression, kXVID);  // the format itself is set when the engine reads the properties
    const std::string ogg = sibling_ogg(path);
    const auto s = ffprobe_stream(ogg, "a:0");
    EXPECT_EQ(a->format, 0xFFFEu);
    EXPECT_EQ(std::to_string(a->channels), s.at("channels"));
    EXPECT_EQ(std::to_string(a->sample_rate), s.at("sample_rate"));

    // The picture is the AVI's, untouched.
    const std::vector<Packet> video = take_packets(d->video);
    const std::vector<Packet> want_v = ffprobe_packets(path, "v:0", "pts");
    ASSERT_EQ(video.size(), want_v.size());
    for (size_t i = 0; i < video.size(); i++) ASSERT_EQ(video[i].size, want_v[i].size) << "picture " << i;

    // The three header packets from the stream format, then the Ogg's data
    // packets with their times.
    std::vector<Packet> audio = take_packets(d->audio);
    ASSERT_GT(audio.size(), 3u);
    Opened plain;
    ASSERT_TRUE(plain.open(ogg));
    const std::vector<Packet> ogg_packets = take_packets(plain.demuxer->audio);
    ASSERT_EQ(audio.size(), ogg_packets.size());
    for (size_t i = 0; i < 3; i++) {
      EXPECT_EQ(audio[i].size, ogg_packets[i].size) << "header " << i;
      EXPECT_EQ(audio[i].crc, ogg_packets[i].crc) << "header " << i;
    }
    const std::vector<Packet> want_a = ffprobe_packets(ogg, "a:0");
    ASSERT_EQ(audio.size() - 3, want_a.size());
    for (size_t i = 0; i < want_a.size(); i++) {
      SCOPED_TRACE("sound packet " + std::to_string(i));
      ASSERT_EQ(audio[i + 3].size, want_a[i].size);
      ASSERT_EQ(audio[i + 3].crc, ogg_packets[i + 3].crc);
      ASSERT_NEAR(audio[i + 3].pts, want_a[i].pts < 0 ? 0.0 : want_a[i].pts, 1e-4);
    }
  }
}

TEST(VorbisAvi, SeekBringsTheSoundToThePicture) {
  ql_msg_set_level(MSGL_WARN);
  const std::string path = test_media("snd-vorbis-1-22050-12.avi");
  Opened o;
  ASSERT_TRUE(o.open(path));
  Demuxer* d = o.demuxer;
  take_packets(d->video, 10);
  take_packets(d->audio, 10);
  // Key frames every 2 s (30 frames at 15 fps).
  for (float target : {5.0f, 9.5f, 2.2f, 0.0f, 11.0f}) {
    SCOPED_TRACE("seek to " + std::to_string(target));
    ASSERT_EQ(demux_seek(d, target, DEMUX_SEEK_ABSOLUTE), 1);
    const std::vector<Packet> v = take_packets(d->video, 1);
    const std::vector<Packet> a = take_packets(d->audio, 1);
    ASSERT_EQ(v.size(), 1u);
    ASSERT_EQ(a.size(), 1u);
    EXPECT_TRUE(v[0].key);
    // The picture lands on a key frame as the AVI reader chooses; the sound
    // resumes at the first page in the sound chunk the AVI's index puts
    // beside it, within about a page (a second at most) of the picture.
    const float landed = d->video->pts;
    EXPECT_NEAR(fmodf(landed + 0.01f, 2.0f), 0.01f, 0.02f) << landed;
    EXPECT_NEAR(a[0].pts, landed, 1.0f);
  }
}

// The sound's stream format, found through the second "strf".
size_t sound_format_at(const std::string& file) {
  const size_t first = file.find("strf");
  const size_t second = file.find("strf", first + 4);
  return second == std::string::npos ? 0 : second + 8;
}

void put32(std::string& b, size_t at, uint32_t v) {
  for (int i = 0; i < 4; i++) b[at + size_t(i)] = char(v >> (8 * i));
}

TEST(VorbisAvi, BrokenWrappingPlaysThePictureWithoutSound) {
  ql_msg_set_level(MSGL_FATAL);
  const std::string good = read_file(test_media("snd-vorbis-2-44100.avi"));
  const size_t wf = sound_format_at(good);
  ASSERT_GT(wf, 0u);
  ASSERT_EQ((unsigned char)good[wf], 0xFE);
  ASSERT_EQ((unsigned char)good[wf + 1], 0xFF);
  const size_t sizes = wf + 18 + 22;  // after WAVEFORMATEX and the extension
  struct Case {
    const char* what;
    std::string bytes;
    const char* message;
  } cases[] = {
      {"extension shorter than the packet sizes", good, "AVI Ogg : Initial audio header is too small !!!!!\n"},
      {"packet sizes past the extension", good, "AVI Ogg : Audio header is too small !!!!!\n"},
      {"identification header broken", good, "AVI Ogg : the Vorbis headers are broken\n"},
      {"setup header cut short", good, "AVI Ogg : the Vorbis headers are broken\n"},
  };
  cases[0].bytes[wf + 16] = 30, cases[0].bytes[wf + 17] = 0;
  put32(cases[1].bytes, sizes, 1000000);
  cases[2].bytes[sizes + 12 + 1] = 'X';  // "vorbis" of the first packet
  {
    // The third size halved: the setup header is cut short.
    std::string& b = cases[3].bytes;
    const unsigned char* s = reinterpret_cast<const unsigned char*>(b.data()) + sizes;
    const uint32_t third = s[8] | s[9] << 8 | s[10] << 16 | uint32_t(s[11]) << 24;
    put32(b, sizes + 8, third / 2);
  }
  ScratchDir dir("vorbis-avi");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string path = dir.path + "/broken.avi";
    write_bytes(path, c.bytes);
    Opened o;
    const bool opened = o.open(path);
    const std::string& said = o.out;
    ASSERT_TRUE(opened);
    EXPECT_NE(said.find(c.message), std::string::npos) << said;
    EXPECT_NE(said.find("Unable to open the ogg demuxer.\n"), std::string::npos) << said;
    EXPECT_EQ(o.demuxer->type, DEMUXER_TYPE_AVI);
    EXPECT_EQ(o.demuxer->audio->sh, nullptr);
    EXPECT_EQ(o.demuxer->audio->id, -2);
    ASSERT_NE(o.demuxer->video->sh, nullptr);
    EXPECT_EQ(take_packets(o.demuxer->video).size(), ffprobe_packets(test_media("snd-vorbis-2-44100.avi"), "v:0").size());
  }
}

}  // namespace
