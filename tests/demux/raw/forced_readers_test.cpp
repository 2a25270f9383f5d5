// The readers that are only ever forced: raw audio and raw video described
// by their settings, and the image sequence of "mf://" names. Their packets
// against the bytes of the files, their seeks by bytes, pictures and files.
#include <math.h>
#include <string.h>

#include <gtest/gtest.h>

#include "demux/demuxer.h"
#include "demux/forced_readers.h"
#include "demux/stheader.h"
#include "base/ql_msg.h"
#include "stream/stream.h"
#include "tests/demux/kit/bytes.h"
#include "tests/demux/kit/medium.h"
#include "tests/support/media.h"

namespace {

// The letters "I420" packed with the first in the low byte, the same packing the format settings
// get in RawVideoSizesAndFormats.
constexpr uint32_t kI420 = 0x30323449;

// Checksum of the expected bytes in the same form as the crc that take_packets gives each packet,
// so the two compare directly.
uint32_t sum_of(const std::string& s) { return crc_of(s); }

// The forced readers' settings back to their defaults after each test.
class Forced : public testing::Test {
 protected:
  void SetUp() override { ql_msg_set_level(MSGL_WARN); }
  // The reader settings are globals shared by every test in the process; restoring them here keeps
  // one test's sizes, rates and types from reaching the next.
  void TearDown() override {
    demux_rawaudio_channels = 2, demux_rawaudio_samplerate = 44100, demux_rawaudio_samplesize = 2;
    demux_rawaudio_format = 1, demux_rawaudio_bitrate = 0;
    demux_rawvideo_size_name = nullptr, demux_rawvideo_width = 0, demux_rawvideo_height = 0;
    demux_rawvideo_format = 0, demux_rawvideo_fps = 25.0f, demux_rawvideo_imgsize = 0;
    mf_type = nullptr, mf_w = 0, mf_h = 0, mf_fps = 25.0f;
  }
};

TEST_F(Forced, RawAudioIsTheFileInWholeFramesTimedByItsRate) {
  const std::string path = test_media("raw_s16le_2_22050.raw");
  const std::string bytes = read_file(path);
  // Two seconds of 22050 Hz stereo 16-bit: 2 × 22050 × 4 = 176400 bytes.
  ASSERT_EQ(bytes.size(), 2u * 22050 * 4);
  demux_rawaudio_samplerate = 22050;
  Opened o;
  ASSERT_TRUE(o.open(path, {.type = DEMUXER_TYPE_RAWAUDIO}));
  Demuxer* d = o.demuxer;
  EXPECT_EQ(d->type, DEMUXER_TYPE_RAWAUDIO);
  EXPECT_EQ(d->video->sh, nullptr);
  const AudioHeader* a = (AudioHeader*)d->audio->sh;
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(a->format, 1u);
  EXPECT_EQ(a->channels, 2);
  EXPECT_EQ(a->sample_rate, 22050);
  // 22050 samples × 4 bytes per stereo frame = 88200 bytes a second, the divisor for every time
  // below.
  EXPECT_EQ(a->in_bytes_per_sec, 88200);
  ASSERT_NE(a->wave_format, nullptr);
  EXPECT_EQ(a->wave_format->nBlockAlign, 4);
  EXPECT_EQ(a->wave_format->wBitsPerSample, 16);

  const std::vector<Packet> got = take_packets(d->audio);
  std::string joined;
  int32_t at = 0;
  for (const Packet& p : got) {
    // No packet splits a 4-byte sample frame; each starts where the one before ended, with its
    // time equal to its byte position over 88200.
    ASSERT_EQ(p.size % 4, 0);
    EXPECT_EQ(p.pos, at);
    EXPECT_NEAR(p.pts, at / 88200.0, 1e-5);
    at += p.size;
  }
  // The packets cover the whole file with no gap or overlap.
  EXPECT_EQ(at, (int32_t)bytes.size());

  // To 1.5 s, to 1.2345 s (byte 108882.9, within a frame: that frame),
  // by a fraction, back by 0.3 s, far on: on whole frames.
  struct {
    float amount;
    int flags;
    // 1.5 × 88200 = 132300; 1.2345 × 88200 = 108882.9, taken down to the frame at 108880; half of
    // 176400 is 88200; the packet read there is 8820 bytes, so going back 26460 bytes (0.3 s) from
    // 97020 lands on 70560.
    int32_t pos;
  } seeks[] = {{1.5f, DEMUX_SEEK_ABSOLUTE, 132300},
               {1.2345f, DEMUX_SEEK_ABSOLUTE, 108880},
               {0.5f, DEMUX_SEEK_ABSOLUTE | DEMUX_SEEK_FACTOR, 88200},
               {-0.3f, 0, 88200 + 8820 - 26460},
               {1e30f, 0, (int32_t)bytes.size()}};
  for (const auto& s : seeks) {
    SCOPED_TRACE("seek by " + std::to_string(s.amount));
    ASSERT_EQ(demux_seek(d, s.amount, s.flags), 1);
    // Reading one packet moves the position, which is where the following relative seek starts
    // from.
    const std::vector<Packet> next = take_packets(d->audio, 1);
    // A seek past the end still returns 1 but leaves nothing to read.
    if (s.pos >= (int32_t)bytes.size()) {
      EXPECT_TRUE(next.empty());
      continue;
    }
    ASSERT_EQ(next.size(), 1u);
    EXPECT_EQ(next[0].pos, s.pos);
    EXPECT_NEAR(next[0].pts, s.pos / 88200.0, 1e-5);
    EXPECT_EQ(next[0].crc, sum_of(bytes.substr(size_t(s.pos), size_t(next[0].size))));
  }
}

TEST_F(Forced, RawAudioSettings) {
  const std::string path = test_media("raw_s16le_2_22050.raw");
  demux_rawaudio_channels = 1, demux_rawaudio_samplerate = 8000, demux_rawaudio_samplesize = 1;
  demux_rawaudio_format = 6, demux_rawaudio_bitrate = 64000;
  Opened o;
  ASSERT_TRUE(o.open(path, {.type = DEMUXER_TYPE_RAWAUDIO}));
  const AudioHeader* a = (AudioHeader*)o.demuxer->audio->sh;
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(a->format, 6u);
  EXPECT_EQ(a->channels, 1);
  EXPECT_EQ(a->sample_rate, 8000);
  // 8000 Hz × 1 channel × 1 byte; 64000 bits a second is also 8000 bytes.
  EXPECT_EQ(a->in_bytes_per_sec, 8000);
  // No channels: refused with a message, not a division by zero.
  demux_rawaudio_channels = 0;
  Opened none;
  EXPECT_FALSE(none.open(path, {.type = DEMUXER_TYPE_RAWAUDIO}));
}

TEST_F(Forced, RawVideoPicturesBySizeName) {
  const std::string path = test_media("raw_i420_176x144_10.yuv");
  const std::string bytes = read_file(path);
  // An I420 picture: a full-size luma plane plus two quarter-size chroma planes, 38016 bytes.
  const int frame = 176 * 144 * 3 / 2;
  ASSERT_EQ(bytes.size(), size_t(10 * frame));
  // No size: refused with the message.
  {
    Opened o;
    EXPECT_FALSE(o.open(path, {.type = DEMUXER_TYPE_RAWVIDEO}));
    EXPECT_NE(o.out.find("rawvideo: width or height not specified!\n"), std::string::npos) << o.out;
  }
  // A size name instead of width and height; with the format left at 0 the reader picks I420, as
  // checked below.
  demux_rawvideo_size_name = "qcif";
  demux_rawvideo_fps = 12.5f;
  Opened o;
  ASSERT_TRUE(o.open(path, {.type = DEMUXER_TYPE_RAWVIDEO}));
  Demuxer* d = o.demuxer;
  EXPECT_EQ(d->audio->sh, nullptr);
  const VideoHeader* v = (VideoHeader*)d->video->sh;
  ASSERT_NE(v, nullptr);
  EXPECT_EQ(v->format, kI420);
  EXPECT_EQ(v->disp_w, 176);
  EXPECT_EQ(v->disp_h, 144);
  EXPECT_NEAR(v->fps, 12.5, 1e-5);
  const std::vector<Packet> got = take_packets(d->video);
  ASSERT_EQ(got.size(), 10u);
  for (size_t i = 0; i < got.size(); i++) {
    EXPECT_EQ(got[i].size, frame);
    EXPECT_EQ(got[i].crc, sum_of(bytes.substr(i * frame, frame)));
    EXPECT_NEAR(got[i].pts, i / 12.5, 1e-5);
  }
  // 0.4 s is picture 5; a fifth of the file picture 2; 0.25 s on from
  // picture 4 (after the two read) picture 7; past the end, nothing.
  struct {
    // 0.4 × 12.5 = 5; a fifth of 10 pictures is 2; reading two pictures there leaves the position
    // at 4, and 0.25 × 12.5 = 3.125 pictures on gives 7.125, which lands on picture 7.
    float amount;
    int flags;
    int picture;
  } seeks[] = {{0.4f, DEMUX_SEEK_ABSOLUTE, 5},
               {0.2f, DEMUX_SEEK_ABSOLUTE | DEMUX_SEEK_FACTOR, 2},
               {0.25f, 0, 7},
               {100.0f, 0, 10}};
  for (const auto& s : seeks) {
    SCOPED_TRACE("seek by " + std::to_string(s.amount));
    ASSERT_EQ(demux_seek(d, s.amount, s.flags), 1);
    // Two pictures are read after each seek, so a relative seek starts two pictures past the
    // previous target.
    const std::vector<Packet> next = take_packets(d->video, 2);
    if (s.picture >= 10) {
      EXPECT_TRUE(next.empty());
      continue;
    }
    ASSERT_EQ(next.size(), 2u);
    EXPECT_EQ(next[0].pos, s.picture * frame);
    EXPECT_EQ(next[0].crc, sum_of(bytes.substr(size_t(s.picture) * frame, frame)));
  }
}

TEST_F(Forced, RawVideoSizesAndFormats) {
  const std::string path = test_media("raw_i420_176x144_10.yuv");
  const int file = 10 * 176 * 144 * 3 / 2;
  struct Case {
    const char* name;
    int w, h;
    const char* format;
    int imgsize;
    // The count is the file's 380160 bytes over one picture's size, rounded down: sqcif's 18432
    // gives 20, CIF's 152064 gives 2, YUY2 88×72 at 2 bytes a pixel gives 30, 15000 gives 25, and
    // 4cif and pal pictures are larger than the whole file.
    int width, height, pictures;  // -1: refused
  } cases[] = {
      {"sqcif", 0, 0, nullptr, 0, 128, 96, file / (128 * 96 * 3 / 2)},
      {"CIF", 0, 0, nullptr, 0, 352, 288, file / (352 * 288 * 3 / 2)},
      {"4cif", 0, 0, nullptr, 0, 704, 576, 0},  // not one whole picture
      {nullptr, 88, 72, "YUY2", 0, 88, 72, file / (88 * 72 * 2)},
      {nullptr, 100, 50, "RGB3", 0, 100, 50, -1},  // a size only the settings could give
      {nullptr, 100, 50, "RGB3", 15000, 100, 50, file / 15000},
      {"pal", 0, 0, nullptr, 0, 720, 576, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.name ? c.name : "") + " " + std::to_string(c.w) + "x" + std::to_string(c.h));
    // Size name, dimensions, format and picture size are all set every round, so nothing carries
    // over from the case before; "CIF" in capitals is accepted like the lower-case names.
    demux_rawvideo_size_name = c.name;
    demux_rawvideo_width = c.w, demux_rawvideo_height = c.h;
    // Four letters packed with the first in the low byte; 0 leaves the format to the reader.
    demux_rawvideo_format = c.format ? uint32_t(c.format[0]) | c.format[1] << 8 | c.format[2] << 16 | c.format[3] << 24 : 0;
    demux_rawvideo_imgsize = c.imgsize;
    Opened o;
    const bool opened = o.open(path, {.type = DEMUXER_TYPE_RAWVIDEO});
    if (c.pictures < 0) {
      EXPECT_FALSE(opened);
      continue;
    }
    ASSERT_TRUE(opened);
    const VideoHeader* v = (VideoHeader*)o.demuxer->video->sh;
    EXPECT_EQ(v->disp_w, c.width);
    EXPECT_EQ(v->disp_h, c.height);
    EXPECT_EQ((int)take_packets(o.demuxer->video).size(), c.pictures);
  }
}

// The five JPEG pictures of the medium, each in a file of its own.
std::vector<std::string> jpeg_files(const std::string& dir, const char* ext) {
  // One file holding the five pictures back to back; each ends at the two-byte JPEG end marker FF
  // D9.
  const std::string all = read_file(test_media("mf_jpegs_176x144_5.mjpeg"));
  std::vector<std::string> names;
  size_t at = 0;
  for (int i = 0; i < 5; i++) {
    const size_t end = all.find("\xFF\xD9", at);
    EXPECT_NE(end, std::string::npos);
    char name[64];
    // Two-digit numbers keep the names sorting in picture order.
    snprintf(name, sizeof name, "/pic%02d.%s", i, ext);
    // The marker bytes are kept, so each file is one complete picture.
    write_bytes(dir + name, all.substr(at, end + 2 - at));
    names.push_back(dir + name);
    at = end + 2;
  }
  return names;
}

TEST_F(Forced, ImageSequenceByPatternListAndListFile) {
  ScratchDir dir("mf");
  const std::vector<std::string> files = jpeg_files(dir.path, "jpg");
  // A file in the same directory that the *.jpg pattern must not pick up.
  write_bytes(dir.path + "/notes.txt", "not a picture");
  // A list naming pictures 4, 0, a missing file and 2, one per line; the missing name is dropped
  // from the result.
  write_bytes(dir.path + "/list", files[4] + "\n" + files[0] + "\n" + dir.path + "/missing.jpg\n" + files[2] + "\n");
  mf_w = 176, mf_h = 144, mf_fps = 10;
  // Four ways to name files: a glob, a glob with a character class, comma-separated names, and "@"
  // followed by a list file; `order` gives the picture index of each packet in turn, with missing
  // files left out.
  struct Case {
    std::string name;
    std::vector<int> order;
  } cases[] = {
      {"mf://" + dir.path + "/*.jpg", {0, 1, 2, 3, 4}},
      {"mf://" + dir.path + "/pic0[13].jpg", {1, 3}},
      {"mf://" + files[3] + "," + files[1] + "," + dir.path + "/missing.jpg", {3, 1}},
      {"mf://@" + dir.path + "/list", {4, 0, 2}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Opened o;
    ASSERT_TRUE(o.open(c.name));
    Demuxer* d = o.demuxer;
    EXPECT_EQ(d->type, DEMUXER_TYPE_MF);
    const VideoHeader* v = (VideoHeader*)d->video->sh;
    ASSERT_NE(v, nullptr);
    EXPECT_EQ(v->format, 0x47504A49u);  // "IJPG"
    EXPECT_EQ(v->disp_w, 176);
    EXPECT_EQ(v->disp_h, 144);
    EXPECT_NEAR(v->fps, 10.0, 1e-5);
    const std::vector<Packet> got = take_packets(d->video);
    ASSERT_EQ(got.size(), c.order.size());
    for (size_t i = 0; i < got.size(); i++) {
      const std::string want = read_file(files[size_t(c.order[i])]);
      EXPECT_EQ(got[i].size, (int)want.size());
      EXPECT_EQ(got[i].crc, sum_of(want));
      // Times follow the position in the sequence at 10 a second, not the number in the file name.
      EXPECT_NEAR(got[i].pts, i / 10.0, 1e-5);
    }
  }
  // Seeking by pictures: 0.3 s is the fourth; a fifth of five the second.
  Opened o;
  ASSERT_TRUE(o.open(cases[0].name));
  ASSERT_EQ(demux_seek(o.demuxer, 0.3f, DEMUX_SEEK_ABSOLUTE), 1);
  EXPECT_EQ(take_packets(o.demuxer->video, 1).at(0).crc, sum_of(read_file(files[3])));
  ASSERT_EQ(demux_seek(o.demuxer, 0.2f, DEMUX_SEEK_ABSOLUTE | DEMUX_SEEK_FACTOR), 1);
  EXPECT_EQ(take_packets(o.demuxer->video, 1).at(0).crc, sum_of(read_file(files[1])));
}

TEST_F(Forced, ImageSequenceTypes) {
  ScratchDir dir("mf-types");
  // The same JPEG bytes under .png and .bmp names: the format comes from the name or mf_type, not
  // from the contents.
  jpeg_files(dir.path, "png");
  jpeg_files(dir.path, "bmp");
  struct Case {
    const char* pattern;
    const char* type;
    uint32_t format;  // 0: refused
  } cases[] = {
      {"/*.png", nullptr, 0x474E504D},  // "MPNG", from the name
      {"/*.png", "tga", 0x4147544D},    // the setting wins
      {"/*.png", "sgi", 0x31494753},
      {"/*.bmp", nullptr, 0},
      {"/*.bmp", "jpeg", 0x47504A49},
      {"/*.gif", nullptr, 0},  // no files
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.pattern) + " " + (c.type ? c.type : "-"));
    mf_type = c.type;
    Opened o;
    const bool opened = o.open("mf://" + dir.path + c.pattern);
    const std::string& said = o.out;
    EXPECT_EQ(opened, c.format != 0) << said;
    if (opened) {
      EXPECT_EQ(((VideoHeader*)o.demuxer->video->sh)->format, c.format);
      // Each pattern matches the five files written, so an accepted type yields all of them.
      EXPECT_EQ(take_packets(o.demuxer->video).size(), 5u);
    }
    // Without a type, .bmp is tried by its name and refused as unknown, with both messages
    // printed.
    if (!c.type && !strcmp(c.pattern, "/*.bmp")) {
      EXPECT_NE(said.find("[demux_mf] file type was not set! trying 'type=bmp'...\n"), std::string::npos) << said;
      EXPECT_NE(said.find("[demux_mf] unknown input file type.\n"), std::string::npos) << said;
    }
  }
}

}  // namespace
