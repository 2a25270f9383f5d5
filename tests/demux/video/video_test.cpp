// Video stream properties and frame assembly: MPEG-1/2 header parsing
// (rate codes, aspect, bit rate, display durations, 3:2 pull-down) on
// small hand-made streams and on ffmpeg-made elementary video, and MPEG
// video carried in AVI.
#include <math.h>
#include <string.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "demux/demuxer.h"
#include "demux/mpeg_hdr.h"
#include "demux/video.h"
#include "base/ql_msg.h"
#include "stream/stream.h"
#include "tests/demux/kit/medium.h"
#include "tests/support/media.h"

namespace {

// ---- hand-made elementary streams

std::string sequence_header(int w, int h, int aspect, int rate_code, int bitrate, bool marker = true) {
  // Builds a sequence header: start code, then 12-bit width and height, a 4-bit aspect and a 4-bit
  // rate code, and an 18-bit bit rate. For 720x576 the three size bytes are 0x2D, 0x02, 0x40. The
  // tests hand parsers data() + 4, the bytes after the start code.
  std::string b("\0\0\1\xB3", 4);
  b += (char)(w >> 4);
  b += (char)((w & 15) << 4 | h >> 8);
  b += (char)(h & 0xFF);
  b += (char)(aspect << 4 | rate_code);
  // The 18-bit rate is spread over three bytes; the char casts drop the higher bits. For 0x3FFFF
  // this gives 0xFF, 0xFF, then 0xC0 from the low two bits.
  b += (char)(bitrate >> 10);
  b += (char)(bitrate >> 2);
  // Bit 0x20 is the marker after the rate; with marker false the parser refuses the header.
  b += (char)((bitrate & 3) << 6 | (marker ? 0x20 : 0) | 0x10);
  b += '\0';
  return b;
}

std::string sequence_extension(bool progressive) {
  // profile/level 4:8, chroma 4:2:0, no size extensions, marker set.
  std::string b("\0\0\1\xB5", 4);
  // 0x10 puts extension identifier 1, a sequence extension, in the high nibble; the low nibble
  // starts the profile/level byte.
  b += (char)(0x10 | 0x4);
  // The high nibble ends profile/level, 0x08 is progressive_sequence, and 0x02 gives the
  // chroma-format bit pair its value.
  b += (char)(0x80 | (progressive ? 0x08 : 0) | 0x02);
  b += (char)0x00;
  // 0x01 is the marker bit that closes the bit-rate extension bits.
  b += (char)0x01;
  b += (char)0x00;
  b += (char)0x00;
  return b;
}

// A picture header with temporal reference 0 and the coding type (1 I, 2 P, 3 B) in bits 5..3 of
// the second byte; the remaining bits are ones.
std::string picture(int coding_type) {
  std::string b("\0\0\1\0", 4);
  b += '\0';
  b += (char)(coding_type << 3);
  b += (char)0xFF;
  b += (char)0xF8;
  return b;
}

// A picture coding extension: identifier 8 with all f_codes 0xF; structure (1 top field, 2 bottom
// field, 3 frame) in the low two bits of the third byte; top_field_first 0x80 and
// repeat_first_field 0x02 in the fourth; progressive_frame 0x80 in the fifth.
std::string coding_extension(int structure, bool tff, bool rff, bool progressive_frame) {
  std::string b("\0\0\1\xB5", 4);
  b += (char)0x8F;
  b += (char)0xFF;
  b += (char)(0xF0 | structure);
  b += (char)((tff ? 0x80 : 0) | (rff ? 0x02 : 0) | 0x01);
  b += (char)(progressive_frame ? 0x80 : 0);
  return b;
}

// A slice start code numbered n with 40 bytes of 0x55 as body; 0x55 can never form a 00 00 01
// start code, so frame cuts fall only at the headers built here.
std::string slice(int n = 1) {
  std::string b("\0\0\1", 3);
  b += (char)n;
  b += std::string(40, '\x55');
  return b;
}

// A reader of our own that hands out the stream's bytes to the video queue
// in 700-byte pieces, standing in for an elementary-stream container.
enum { TEST_READER_TYPE = 4242 };
// Each call moves the next 700 bytes of the stream into the video queue at time 0. Returning 0
// once the position reaches end_pos tells the video reader the stream is over.
int test_fill(Demuxer* d, DemuxStream*) {
  Stream* s = d->stream;
  if (stream_position(s) >= s->end_pos) return 0;
  ds_read_packet(d->video, s, 700, 0.0f, stream_position(s), 0);
  return 1;
}
// Only the fill function is given; the reader is used through Es and never probed.
const DemuxerDesc test_reader = {TEST_READER_TYPE, "test ES", nullptr, nullptr, test_fill, nullptr, nullptr, nullptr};

// Sets up a demuxer over a memory stream holding the given bytes, with a video header linked to
// its video queue. file_format picks which elementary-stream parser video_read_properties applies.
struct Es {
  Stream* s = nullptr;
  Demuxer* d = nullptr;
  VideoHeader* sh = nullptr;
  explicit Es(const std::string& bytes, int file_format = DEMUXER_TYPE_MPEG_ES) {
    static bool registered = false;
    // Adds the test reader to the first empty slot of demuxer_readers once per process, so
    // new_demuxer can find TEST_READER_TYPE.
    if (!registered) {
      int i = 0;
      while (demuxer_readers[i]) i++;
      demuxer_readers[i] = &test_reader;
      registered = true;
    }
    s = new_memory_stream((const unsigned char*)bytes.data(), (int)bytes.size());
    d = new_demuxer(s, TEST_READER_TYPE, -2, 0, -2, nullptr);
    d->file_format = file_format;
    sh = new_sh_video(d, 0);
    // The header and the queue point at each other, so video_read_frame on sh pulls packets filled
    // by test_fill.
    sh->demux_stream = d->video;
    d->video->sh = sh;
  }
  ~Es() {
    // The demuxer is freed before the stream it reads from.
    free_demuxer(d);
    free_stream(s);
  }
};

class Video : public testing::Test {
 protected:
  // Some tests raise the message level to catch output; each test starts again from warnings only.
  void SetUp() override { ql_msg_set_level(MSGL_WARN); }
};

// ---- the header parsers

TEST_F(Video, FrameRateCodesAndSequenceFields) {
  // Codes 1 to 8 are the standard MPEG rates, 9 to 13 further rates the parser knows, and 0, 14
  // and 15 give no rate.
  struct {
    int code;
    float fps;
  } const rates[] = {{0, 0}, {1, 23.976f}, {2, 24}, {3, 25}, {4, 29.97f}, {5, 30}, {6, 50}, {7, 59.94f},
                     {8, 60}, {9, 15}, {10, 5}, {11, 10}, {12, 12}, {13, 15}, {14, 0}, {15, 0}};
  for (auto& r : rates) {
    SCOPED_TRACE(r.code);
    std::string h = sequence_header(720, 576, 3, r.code, 0x3FFFF);
    MpegPictureInfo p{};
    ASSERT_EQ(ql_header_process_sequence_header(&p, (const unsigned char*)h.data() + 4), 0);
    EXPECT_EQ(p.display_picture_width, 720);
    EXPECT_EQ(p.display_picture_height, 576);
    EXPECT_EQ(p.aspect_ratio_information, 3);
    EXPECT_EQ(p.frame_rate_code, r.code);
    // frame_rate is kept in ten-thousandths of a frame per second, so code 4 gives about 299700.
    EXPECT_NEAR(p.frame_rate * 0.0001, r.fps, 1e-3);
    EXPECT_EQ(p.bitrate, 0x3FFFF);
    // A sequence header alone marks the stream MPEG-1 until a sequence extension says otherwise.
    EXPECT_EQ(p.mpeg1, 1);
  }
  std::string h = sequence_header(352, 240, 1, 4, 1, false);
  MpegPictureInfo p{};
  EXPECT_EQ(ql_header_process_sequence_header(&p, (const unsigned char*)h.data() + 4), 1);
  EXPECT_EQ(p.display_picture_width, 0) << "nothing is taken from a header without its marker bit";
}

// display_time is in hundredths of a frame time. In a progressive sequence a repeated frame lasts
// 3 frames if top field first, else 2. In an interlaced sequence a repeat adds a field (150) only
// on a progressive frame. A field picture lasts half a frame, or 75 with a repeat.
TEST_F(Video, ExtensionsAndDisplayTimes) {
  struct {
    const char* name;
    bool progressive_sequence;
    int structure;
    bool tff, rff, progressive_frame;
    int display_time;
  } const cases[] = {
      {"plain frame", false, 3, true, false, false, 100},
      {"progressive, repeat, top first", true, 3, true, true, true, 300},
      {"progressive, repeat, bottom first", true, 3, false, true, true, 200},
      {"interlaced, repeat, progressive frame", false, 3, true, true, true, 150},
      {"interlaced, repeat, interlaced frame", false, 3, true, true, false, 100},
      {"field picture", false, 1, false, false, false, 50},
      {"field picture, repeat, progressive frame", false, 2, true, true, true, 75},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    MpegPictureInfo p{};
    // The sequence extension is processed first, because how the coding extension's flags are read
    // depends on progressive_sequence.
    std::string seq = sequence_extension(c.progressive_sequence);
    ASSERT_EQ(ql_header_process_extension(&p, (const unsigned char*)seq.data() + 4), 0);
    EXPECT_EQ(p.mpeg1, 0);
    EXPECT_EQ(p.progressive_sequence, c.progressive_sequence ? 1 : 0);
    std::string pce = coding_extension(c.structure, c.tff, c.rff, c.progressive_frame);
    ASSERT_EQ(ql_header_process_extension(&p, (const unsigned char*)pce.data() + 4), 0);
    EXPECT_EQ(p.picture_structure, c.structure);
    EXPECT_EQ(p.display_time, c.display_time);
  }
  // Malformed sequence extensions are refused and leave the stream MPEG-1.
  const unsigned char bad[][6] = {
      {0x14, 0x80, 0x00, 0x01, 0, 0},  // chroma format 0
      {0x14, 0x83, 0x00, 0x01, 0, 0},  // horizontal size extension
      {0x14, 0x82, 0x20, 0x01, 0, 0},  // vertical size extension
      {0x14, 0x82, 0x00, 0x00, 0, 0},  // no marker
  };
  for (auto& b : bad) {
    MpegPictureInfo p{};
    // mpeg1 is set beforehand, so the test can see that a refused extension leaves it unchanged.
    p.mpeg1 = 1;
    EXPECT_EQ(ql_header_process_extension(&p, b), 1);
    EXPECT_EQ(p.mpeg1, 1);
  }
}

// ---- properties and frames of elementary streams

TEST_F(Video, PropertiesOfHandMadeStreams) {
  // i_bps is bytes per second: the rate field counts 400 bit/s, so 2500 gives 2500 * 400 / 8 =
  // 125000. 0x3FFFF marks a variable rate and keeps the 777 set beforehand. Aspect codes 2, 3 and
  // 4 give 4:3, 16:9 and 2.21; MPEG-1 code 12 gives 4:3, and codes 1 and 7 give 0.
  struct {
    const char* name;
    int rate_code;
    int aspect_code;
    int bitrate;
    bool mpeg2;
    uint32_t format;
    float fps, aspect;
    int i_bps;
  } const cases[] = {
      {"MPEG-1 29.97", 4, 1, 2500, false, VIDEO_MPEG1, 29.97f, 0.0f, 2500 * 50},
      {"MPEG-2 25 16:9", 3, 3, 0x3FFFF, true, VIDEO_MPEG2, 25.0f, 16.0f / 9, 777},  // variable rate keeps i_bps
      {"MPEG-2 23.976 4:3", 1, 2, 1, true, VIDEO_MPEG2, 23.976f, 4.0f / 3, 50},
      {"MPEG-1 rate code 0", 0, 12, 10, false, VIDEO_MPEG1, 0.0f, 4.0f / 3, 500},
      {"MPEG-2 rate code 14, 2.21", 14, 4, 10, true, VIDEO_MPEG2, 0.0f, 2.21f, 500},
      {"unknown aspect", 5, 7, 10, false, VIDEO_MPEG1, 30.0f, 0.0f, 500},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Seven 0x11 bytes in front must be skipped in the search for the sequence header.
    std::string b = std::string(7, '\x11') + sequence_header(640, 480, c.aspect_code, c.rate_code, c.bitrate);
    if (c.mpeg2) b += sequence_extension(true);
    b += picture(1) + slice() + picture(2) + slice();
    Es es(b);
    es.sh->i_bps = 777;
    ASSERT_EQ(video_read_properties(es.sh), 1);
    EXPECT_EQ(es.sh->format, c.format);
    EXPECT_EQ(es.sh->disp_w, 640);
    EXPECT_EQ(es.sh->disp_h, 480);
    EXPECT_NEAR(es.sh->fps, c.fps, 1e-3);
    if (c.fps > 0) {
      EXPECT_NEAR(es.sh->frametime, 1 / c.fps, 1e-5);
    } else {
      EXPECT_EQ(es.sh->frametime, 0.0f);
    }
    EXPECT_NEAR(es.sh->aspect, c.aspect, 1e-4);
    EXPECT_EQ(es.sh->i_bps, c.i_bps);
    // The first frame begins with the sequence header and holds one picture.
    unsigned char* start = nullptr;
    float ft = 0;
    int len = video_read_frame(es.sh, &ft, &start, 0);
    // The first frame runs from the sequence header (and the extension, if any) through the first
    // picture and its slice. That is everything except the 7 leading bytes and the second picture
    // with its slice.
    size_t first = b.size() - 7 - (picture(2) + slice()).size();
    ASSERT_EQ(len, (int)first);
    EXPECT_EQ(0, memcmp(start, b.data() + 7, len));
    len = video_read_frame(es.sh, &ft, &start, 0);
    EXPECT_EQ(len, (int)(picture(2) + slice()).size());
    // After the last picture, -1 marks the end of the stream.
    EXPECT_EQ(video_read_frame(es.sh, &ft, &start, 0), -1);
  }
}

TEST_F(Video, StreamWithoutSequenceHeaderIsRefused) {
  // 5000 filler bytes and a picture with no 00 00 01 B3 anywhere, so the search for a sequence
  // header runs to the end of the stream.
  Es es(std::string(5000, '\x22') + picture(1) + slice());
  testing::internal::CaptureStderr();
  EXPECT_EQ(video_read_properties(es.sh), 0);
  EXPECT_NE(testing::internal::GetCapturedStderr().find("EOF while searching for sequence header"), std::string::npos);
}

// With rate code 3 a unit is 0.04 s. The display times 100, 300, 200, 50 and 100 give 1 + 3 + 2 +
// 0.5 + 1 = 7.5 frames: num_frames sums display units, num_frames_decoded counts the pictures.
TEST_F(Video, FrameDurationsFollowFieldRepeats) {
  // One stream, pictures with different display times; frame k lasts
  // units[k] frame times of 25 fps. The rate is held fixed, or this mix
  // would look like pull-down.
  struct {
    int structure;
    bool tff, rff, pf;
    float units;
  } const pics[] = {{3, false, false, false, 1.0f}, {3, true, true, true, 3.0f}, {3, false, true, true, 2.0f},
                    {1, false, false, false, 0.5f}, {3, true, false, true, 1.0f}};
  std::string b = sequence_header(352, 288, 2, 3, 100) + sequence_extension(true);
  for (auto& p : pics) b += picture(1) + coding_extension(p.structure, p.tff, p.rff, p.pf) + slice();
  Es es(b);
  ASSERT_EQ(video_read_properties(es.sh), 1);
  float pts = 0;
  for (auto& p : pics) {
    unsigned char* start;
    float ft = -1;
    ASSERT_GT(video_read_frame(es.sh, &ft, &start, 1), 0);
    EXPECT_NEAR(ft, p.units * 0.04f, 1e-5);
    pts += ft;
    EXPECT_NEAR(es.sh->pts, pts, 1e-4);
  }
  EXPECT_NEAR(es.sh->num_frames, 7.5f, 1e-4);
  EXPECT_EQ(es.sh->num_frames_decoded, 5);
}

// Even pictures repeat a field on a progressive frame (150), odd ones do not (100), so the average
// is 1.25 frame times. 29.97 / 1.25 = 23.976 fps, which is 0.8 of the coded rate.
TEST_F(Video, PullDownSwitchesTo24Fps) {
  // 3:2 pull-down: 29.97 fps coded, display times 1.5 and 1.0 alternating.
  std::string b = sequence_header(720, 480, 2, 4, 0x3FFFF) + sequence_extension(false);
  for (int i = 0; i < 40; i++) b += picture(i % 2 ? 2 : 1) + coding_extension(3, i % 2 == 0, i % 2 == 0, true) + slice();
  b += sequence_header(720, 480, 2, 5, 0x3FFFF);  // a rate change while pulled down is no warning
  for (int i = 0; i < 4; i++) b += picture(1) + coding_extension(3, i % 2 == 0, i % 2 == 0, true) + slice();
  Es es(b);
  ASSERT_EQ(video_read_properties(es.sh), 1);
  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  ql_msg_set_level(MSGL_INFO);
  int switched_at = -1;
  for (int i = 0; i < 44; i++) {
    unsigned char* start;
    float ft;
    ASSERT_GT(video_read_frame(es.sh, &ft, &start, 0), 0) << i;
    // telecine is the video module's flag; the first frame read after it is set marks the switch.
    if (telecine && switched_at < 0) switched_at = i;
    if (switched_at >= 0 && i > switched_at) {
      // Once switched, every frame gets the averaged 1.25 frame times instead of alternating 1.5
      // and 1.0.
      EXPECT_NEAR(ft, 1.25f / 29.97f, 1e-5) << "frame " << i;
    }
  }
  std::string out = testing::internal::GetCapturedStdout();
  std::string err = testing::internal::GetCapturedStderr();
  // Detection needs at least one frame and happens within the 40 pulled-down pictures, before the
  // rate change.
  ASSERT_GE(switched_at, 1);
  EXPECT_LT(switched_at, 40);
  EXPECT_EQ(telecine, 1);
  EXPECT_NEAR(es.sh->fps, 29.97f * 0.8f, 1e-3);
  EXPECT_NE(out.find("24fps progressive NTSC content detected"), std::string::npos);
  EXPECT_EQ(err.find("FPS changed"), std::string::npos);
}

TEST_F(Video, PlainNtscStaysAt30Fps) {
  std::string b = sequence_header(720, 480, 2, 4, 0x3FFFF) + sequence_extension(false);
  // Every picture is top field first with no repeat, so each lasts exactly one frame and no
  // pull-down pattern appears.
  for (int i = 0; i < 60; i++) b += picture(1) + coding_extension(3, true, false, false) + slice();
  Es es(b);
  ASSERT_EQ(video_read_properties(es.sh), 1);
  for (int i = 0; i < 60; i++) {
    unsigned char* start;
    float ft;
    ASSERT_GT(video_read_frame(es.sh, &ft, &start, 0), 0);
    EXPECT_NEAR(ft, 1 / 29.97f, 1e-5);
  }
  EXPECT_EQ(telecine, 0);
  EXPECT_NEAR(es.sh->fps, 29.97f, 1e-3);
}

TEST_F(Video, ReferencePicturesShowTheirTimeLater) {
  // PTS-carrying pieces: I(t=1.0) B(t=0.92) B(t=0.96) P(t=1.12); the I
  // picture's time is held until the next reference picture.
  struct {
    int type;
    float t;
  } const pics[] = {{1, 1.0f}, {3, 0.92f}, {3, 0.96f}, {2, 1.12f}, {3, 1.04f}};
  std::string b = sequence_header(352, 288, 2, 3, 100);
  Es es(b + picture(1) + slice() + picture(3) + slice() + picture(3) + slice() + picture(2) + slice() + picture(3) +
        slice() + picture(1) + slice());
  ASSERT_EQ(video_read_properties(es.sh), 1);
  // Every 700-byte piece is one packet; put a time on the piece where each
  // picture starts by setting the queue's time before the picture is found.
  const float want[] = {0.04f, 0.92f, 0.96f, 1.0f, 1.04f};
  for (size_t i = 0; i < 5; i++) {
    es.d->video->pts = pics[i].t;
    unsigned char* start;
    float ft;
    ASSERT_GT(video_read_frame(es.sh, &ft, &start, 0), 0);
    EXPECT_NEAR(es.sh->pts, want[i], 1e-4) << "picture " << i;
  }
}

struct EsMedium {
  const char* name;
  uint32_t format;
  int w, h;
  float fps, aspect;
};

const EsMedium kEsMedia[] = {
    {"es_mpeg1video_352x240_30000-1001_4-3.m1v", VIDEO_MPEG1, 352, 240, 29.97f, 4.0f / 3},
    {"es_mpeg1video_320x240_25_4-3.m1v", VIDEO_MPEG1, 320, 240, 25.0f, 0.0f},
    {"es_mpeg2video_720x576_25_16-9.m2v", VIDEO_MPEG2, 720, 576, 25.0f, 16.0f / 9},
    {"es_mpeg2video_720x480_30000-1001_4-3.m2v", VIDEO_MPEG2, 720, 480, 29.97f, 4.0f / 3},
    {"es_mpeg2video_640x480_24000-1001_4-3.m2v", VIDEO_MPEG2, 640, 480, 23.976f, 4.0f / 3},
    {"es_mpeg2video_352x288_60_4-3.m2v", VIDEO_MPEG2, 352, 288, 60.0f, 4.0f / 3},
};

TEST_F(Video, FfmpegElementaryStreamsAsFfprobeSeesThem) {
  for (auto& m : kEsMedia) {
    SCOPED_TRACE(m.name);
    std::string path = test_media(m.name);
    ASSERT_FALSE(path.empty());
    FILE* f = fopen(path.c_str(), "rb");
    ASSERT_TRUE(f);
    std::string b;
    char buf[65536];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, f)) > 0) b.append(buf, n);
    fclose(f);
    Es es(b);
    ASSERT_EQ(video_read_properties(es.sh), 1);
    EXPECT_EQ(es.sh->format, m.format);
    EXPECT_EQ(es.sh->disp_w, m.w);
    EXPECT_EQ(es.sh->disp_h, m.h);
    EXPECT_NEAR(es.sh->fps, m.fps, 1e-3);
    EXPECT_NEAR(es.sh->aspect, m.aspect, 1e-4);
    // One frame per picture, the same cuts as ffmpeg's parser makes.
    std::string sizes = test_capture("ffprobe -v error -f mpegvideo -show_entries packet=size -of csv=p=0 '" + path + "'");
    std::vector<int> want;
    for (size_t at = 0; at < sizes.size();) {
      want.push_back(atoi(sizes.c_str() + at));
      at = sizes.find('\n', at);
      if (at == std::string::npos) break;
      at++;
    }
    while (!want.empty() && want.back() == 0) want.pop_back();
    std::vector<int> got;
    unsigned char* start;
    float ft;
    int len;
    // The 1000-frame cap stops the loop if the reader never reaches the end.
    while ((len = video_read_frame(es.sh, &ft, &start, 0)) > 0 && got.size() < 1000) {
      got.push_back(len);
      EXPECT_NEAR(ft, 1 / m.fps, 1e-4);
    }
    EXPECT_EQ(got, want);
  }
}

std::vector<int> probe_sizes(const std::string& path) {
  std::vector<int> out;
  for (const Packet& p : ffprobe_packets(path, "v:0")) out.push_back(p.size);
  while (!out.empty() && out.back() == 0) out.pop_back();
  return out;
}

// MPEG-4 Part 2 and H.264 elementary video: the start is found, and frames
// are cut where ffmpeg's parser cuts them (one picture per slice here).
TEST_F(Video, Mpeg4AndH264ElementaryStreams) {
  struct {
    const char* name;
    int file_format;
    uint32_t format;
  } const media[] = {
      {"es_mpeg4_352x288.m4v", DEMUXER_TYPE_MPEG4_ES, VIDEO_MPEG4},
      {"es_h264_352x288.h264", DEMUXER_TYPE_H264_ES, VIDEO_H264},
  };
  for (auto& m : media) {
    SCOPED_TRACE(m.name);
    std::string path = test_media(m.name);
    ASSERT_FALSE(path.empty());
    std::string b = read_file(path);
    Es es(std::string(100, '\x33') + b, m.file_format);  // leading garbage is skipped
    // The fps and frametime are set beforehand; each frame is then expected to last 0.04 s, so
    // these preset values are kept.
    es.sh->fps = 25;
    es.sh->frametime = 0.04f;
    ASSERT_EQ(video_read_properties(es.sh), 1);
    EXPECT_EQ(es.sh->format, m.format);
    std::vector<int> got;
    std::string all;
    unsigned char* start;
    float ft;
    int len;
    while ((len = video_read_frame(es.sh, &ft, &start, 0)) > 0 && got.size() < 1000) {
      got.push_back(len);
      all.append((const char*)start, len);
      EXPECT_NEAR(ft, 0.04f, 1e-6);
    }
    // Every byte from the Video Object (the sequence parameter set) on, once
    // and in order; the frames cut as ffmpeg cuts them, apart from where the
    // headers before that start and the zero byte of 4-byte start codes go.
    size_t from = 0;
    // Finds the first start code whose next byte is at most 0x1F for MPEG-4, or is 0x67 (an SPS
    // with nal_ref_idc set) for H.264; the reader's output must begin there.
    while (from + 4 < b.size() && !(b.compare(from, 3, std::string("\0\0\1", 3)) == 0 &&
                                    (m.format == VIDEO_MPEG4 ? (uint8_t)b[from + 3] <= 0x1F : b[from + 3] == 0x67)))
      from++;
    EXPECT_TRUE(all == b.substr(from)) << all.size() << " bytes from " << from << " of " << b.size();
    std::vector<int> want = probe_sizes(path);
    ASSERT_EQ(got.size(), want.size());
    // The first and last frames are left out, as the comment above explains.
    for (size_t i = 1; i + 1 < got.size(); i++) EXPECT_EQ(got[i], want[i]) << "frame " << i;
  }
}

TEST_F(Video, H264StartNeedsAReferencedSequenceParameterSet) {
  // Each NAL is 16 bytes: a 3-byte start code, the header byte and 12 filler bytes.
  auto nal = [](int header) { return std::string("\0\0\1", 3) + (char)header + std::string(12, '\x44'); };
  // An SPS with nal_ref_idc 0 is no start; the search goes on to the next.
  std::string b = nal(0x07) + nal(0x68) + nal(0x65) + nal(0x67) + nal(0x06) + nal(0x68) + nal(0x65) + nal(0x41);
  Es es(b, DEMUXER_TYPE_H264_ES);
  ASSERT_EQ(video_read_properties(es.sh), 1);
  unsigned char* start;
  float ft;
  int len = video_read_frame(es.sh, &ft, &start, 0);
  // The start is the 0x67 SPS at offset 3 * 16. The first frame holds that SPS, the SEI, the PPS
  // and the IDR slice (4 * 16 bytes); the 0x41 slice is a frame alone.
  ASSERT_EQ(len, 4 * 16);
  EXPECT_EQ(0, memcmp(start, b.data() + 3 * 16, len));
  EXPECT_EQ(video_read_frame(es.sh, &ft, &start, 0), 16);
  EXPECT_EQ(video_read_frame(es.sh, &ft, &start, 0), -1);

  Es none(nal(0x07) + nal(0x68) + nal(0x65), DEMUXER_TYPE_H264_ES);
  // The only SPS has nal_ref_idc 0, so no start is found and the stream is refused.
  EXPECT_EQ(video_read_properties(none.sh), 0);
}

// MPEG-2 in AVI: the sequence header gives format, size and rate; the
// packet being read is left where it was, and frames stay one per packet.
TEST_F(Video, MpegVideoInAvi) {
  std::string path = test_media("mpg2_352x288.avi");
  ASSERT_FALSE(path.empty());
  Opened o;
  ASSERT_TRUE(o.open(path)) << o.out;
  Demuxer* d = o.demuxer;
  VideoHeader* sh = (VideoHeader*)d->video->sh;
  ASSERT_TRUE(sh);
  int pos = d->video->buffer_pos;
  ASSERT_EQ(video_read_properties(sh), 1);
  EXPECT_EQ(d->file_format, DEMUXER_TYPE_AVI);
  // Reading the properties must not use up the packet the first frame is later cut from.
  EXPECT_EQ(d->video->buffer_pos, pos);
  EXPECT_EQ(sh->format, (uint32_t)VIDEO_MPEG2);
  EXPECT_EQ(sh->disp_w, 352);
  EXPECT_EQ(sh->disp_h, 288);
  EXPECT_NEAR(sh->fps, 25.0f, 1e-3);
  const std::vector<Packet> ref = ffprobe_packets(path, "v:0");
  ASSERT_FALSE(ref.empty());
  unsigned char* start;
  float ft;
  int first = video_read_frame(sh, &ft, &start, 0);
  EXPECT_EQ(first, ref[0].size);
  // The first frame starts at the sequence header, and its size matches ffprobe's first packet.
  EXPECT_EQ(0, memcmp(start, "\0\0\1\xB3", 4));
  EXPECT_NEAR(ft, 0.04f, 1e-5);
}

}  // namespace
