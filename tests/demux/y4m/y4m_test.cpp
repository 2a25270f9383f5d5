// The YUV4MPEG2 reader: headers against ffprobe and every picture against
// ffmpeg's decode of the same file (in the "YV12" plane order); the older
// xawtv variant read and seeking by whole frames; a seek in a YUV4MPEG2
// file says so and stays; damaged files end cleanly.
#include <math.h>
#include <string.h>

#include <gtest/gtest.h>

#include "demux/demuxer.h"
#include "demux/stheader.h"
#include "base/ql_msg.h"
#include "stream/stream.h"
#include "tests/demux/kit/bytes.h"
#include "tests/demux/kit/damage.h"
#include "tests/demux/kit/medium.h"
#include "tests/support/media.h"

namespace {

constexpr uint32_t kYV12 = 0x32315659;

// The pictures of `path` as ffmpeg decodes them, I420, cut into pictures
// and reordered to Y, V, U.
std::vector<std::string> reference_pictures(const std::string& path, int w, int h, const std::string& dir) {
  const std::string raw = dir + "/ref.yuv";
  EXPECT_EQ(test_run("ffmpeg -nostdin -v error -y -i '" + path + "' -f rawvideo -pix_fmt yuv420p '" + raw + "'"), 0);
  const std::string all = read_file(raw);
  const size_t y = size_t(w) * h, c = size_t((w + 1) / 2) * ((h + 1) / 2), frame = y + 2 * c;
  std::vector<std::string> out;
  for (size_t at = 0; at + frame <= all.size(); at += frame)
    out.push_back(all.substr(at, y) + all.substr(at + y + c, c) + all.substr(at + y, c));
  return out;
}

uint32_t sum_of(const std::string& s) { return crc_of(s); }

class Y4mFiles : public testing::TestWithParam<const char*> {};

TEST_P(Y4mFiles, HeaderAndPicturesEqualFfmpeg) {
  ql_msg_set_level(MSGL_WARN);
  const std::string path = test_media(GetParam());
  Opened o;
  ASSERT_TRUE(o.open(path));
  Demuxer* d = o.demuxer;
  EXPECT_EQ(d->type, DEMUXER_TYPE_Y4M);
  EXPECT_EQ(d->audio->sh, nullptr);
  const VideoHeader* v = (VideoHeader*)d->video->sh;
  ASSERT_NE(v, nullptr);
  const auto s = ffprobe_stream(path, "v:0");
  EXPECT_EQ(v->format, kYV12);
  EXPECT_EQ(std::to_string(v->disp_w), s.at("width"));
  EXPECT_EQ(std::to_string(v->disp_h), s.at("height"));
  int num = 0, den = 1;
  ASSERT_EQ(sscanf(s.at("r_frame_rate").c_str(), "%d/%d", &num, &den), 2);
  EXPECT_NEAR(v->fps, double(num) / den, 1e-3);
  ASSERT_NE(v->bih, nullptr);
  EXPECT_EQ(v->bih->biCompression, kYV12);

  ScratchDir dir("y4m");
  const std::vector<std::string> want = reference_pictures(path, v->disp_w, v->disp_h, dir.path);
  const std::vector<Packet> got = take_packets(d->video);
  ASSERT_GE(want.size(), 10u);
  ASSERT_EQ(got.size(), want.size());
  for (size_t i = 0; i < got.size(); i++) {
    SCOPED_TRACE("picture " + std::to_string(i));
    ASSERT_EQ(got[i].size, (int)want[i].size());
    ASSERT_EQ(got[i].size, v->disp_w * v->disp_h * 3 / 2);
    ASSERT_EQ(got[i].crc, sum_of(want[i]));
    ASSERT_TRUE(got[i].key);
    ASSERT_NEAR(got[i].pts, double(i) * den / num, 1e-4);
  }
}

INSTANTIATE_TEST_SUITE_P(Media, Y4mFiles,
                         testing::Values("y4m_176x144_30000-1001.y4m", "y4m_320x240_25.y4m", "y4m_90x60_50.y4m"),
                         [](const testing::TestParamInfo<const char*>& info) {
                           std::string n = info.param;
                           n = n.substr(4, n.size() - 8);
                           for (char& ch : n)
                             if (!isalnum((unsigned char)ch)) ch = '_';
                           return n;
                         });

TEST(Y4m, SeekSaysSoAndStays) {
  ql_msg_set_level(MSGL_WARN);
  Opened o;
  ASSERT_TRUE(o.open(test_media("y4m_320x240_25.y4m")));
  const std::vector<Packet> first = take_packets(o.demuxer->video, 3);
  ASSERT_EQ(first.size(), 3u);
  testing::internal::CaptureStderr();
  demux_seek(o.demuxer, 0.4f, DEMUX_SEEK_ABSOLUTE);
  const std::string said = testing::internal::GetCapturedStderr();
  EXPECT_NE(said.find("Seeking for YUV4MPEG2 not yet implemented!\n"), std::string::npos) << said;
  // The next picture is the fourth.
  const std::vector<Packet> next = take_packets(o.demuxer->video, 1);
  ASSERT_EQ(next.size(), 1u);
  EXPECT_NEAR(next[0].pts, 3 / 25.0, 1e-4);
  EXPECT_EQ(next[0].pos, first[2].pos + (first[2].pos - first[1].pos));
}

// The older variant: "YUV4MPEG width height rate-code", then each picture
// after "FRAME\n". Made from a YUV4MPEG2 file's pictures.
TEST(Y4m, OlderVariantReadsAndSeeksByWholeFrames) {
  ql_msg_set_level(MSGL_WARN);
  ScratchDir dir("y4m-old");
  const std::vector<std::string> pics = reference_pictures(test_media("y4m_176x144_30000-1001.y4m"), 176, 144, dir.path);
  ASSERT_GE(pics.size(), 12u);
  std::string file = "YUV4MPEG 176 144 3\n";
  for (const std::string& p : pics) file += "FRAME\n" + p;
  const std::string path = dir.path + "/old.y4m";
  write_bytes(path, file);

  Opened o;
  ASSERT_TRUE(o.open(path));
  EXPECT_NE(o.out.find("Found older YUV4MPEG format (used by xawtv)\n"), std::string::npos) << o.out;
  Demuxer* d = o.demuxer;
  EXPECT_EQ(d->type, DEMUXER_TYPE_Y4M);
  const VideoHeader* v = (VideoHeader*)d->video->sh;
  ASSERT_NE(v, nullptr);
  EXPECT_EQ(v->disp_w, 176);
  EXPECT_EQ(v->disp_h, 144);
  EXPECT_NEAR(v->fps, 25.0, 1e-4);  // rate code 3

  const std::vector<Packet> two = take_packets(d->video, 2);
  ASSERT_EQ(two.size(), 2u);
  EXPECT_EQ(two[1].crc, sum_of(pics[1]));
  // To 0.3 s: frame 7 (0.28 s); then 0.1 s back from frame 9 (after the
  // two read): frame 6; then a fifth of the file: frame pics/5.
  const int frame_bytes = 176 * 144 * 3 / 2 + 6;
  struct {
    float amount;
    int flags;
    int frame;
  } seeks[] = {{0.3f, DEMUX_SEEK_ABSOLUTE, 7},
               {-0.1f, 0, 6},
               {0.2f, DEMUX_SEEK_ABSOLUTE | DEMUX_SEEK_FACTOR, int(pics.size()) / 5},
               {100.0f, 0, -1}};
  for (const auto& s : seeks) {
    SCOPED_TRACE("seek by " + std::to_string(s.amount));
    ASSERT_EQ(demux_seek(d, s.amount, s.flags), 1);
    const std::vector<Packet> got = take_packets(d->video, 2);
    if (s.frame < 0) {
      EXPECT_TRUE(got.empty()) << "past the end";
      continue;
    }
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[0].pos, 19 + s.frame * frame_bytes);
    EXPECT_EQ(got[0].crc, sum_of(pics[size_t(s.frame)]));
    EXPECT_NEAR(got[0].pts, s.frame / 25.0, 1e-4);
  }
  // A broken frame marker ends the movie there.
  file.replace(19 + 4 * frame_bytes, 6, "FRAMX\n");
  write_bytes(path, file);
  Opened bad;
  ASSERT_TRUE(bad.open(path));
  testing::internal::CaptureStderr();
  EXPECT_EQ(take_packets(bad.demuxer->video).size(), 4u);
  EXPECT_NE(testing::internal::GetCapturedStderr().find("Bad frame at 4\n"), std::string::npos);
}

// A frame header that is none (damage running on without a line end) ends
// the movie after the pictures before it, with the message; a frame line
// with parameters is read.
TEST(Y4m, FrameLinesThatAreNoneEndTheMovie) {
  ql_msg_set_level(MSGL_ERR);
  ScratchDir dir("y4m-lines");
  const std::string good = read_file(test_media("y4m_90x60_50.y4m"));
  const size_t first = good.find("FRAME\n"), frame = 90 * 60 * 3 / 2 + 6;
  ASSERT_NE(first, std::string::npos);
  struct {
    const char* what;
    std::string line;  // put over the sixth frame's "FRAME\n" and what follows
    size_t pictures;
  } cases[] = {
      {"no line end for 400 bytes", std::string(400, '\xD2'), 5},
      {"FRAME and parameters without a line end", "FRAME " + std::string(400, 'X'), 5},
      {"another word", "FRAMX\n", 5},
      {"parameters", "FRAME Xkesk\n", 0},  // the line grows: the rest is shifted, read on
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::string bytes = good;
    if (c.pictures)
      bytes.replace(first + 5 * frame, c.line.size(), c.line);
    else
      bytes.replace(first + 5 * frame, 6, c.line);
    const std::string path = dir.path + "/lines.y4m";
    write_bytes(path, bytes);
    Opened o;
    ASSERT_TRUE(o.open(path));
    testing::internal::CaptureStderr();
    const size_t got = take_packets(o.demuxer->video).size();
    const std::string said = testing::internal::GetCapturedStderr();
    if (c.pictures) {
      EXPECT_EQ(got, c.pictures);
      EXPECT_NE(said.find("error reading frame"), std::string::npos) << said;
    } else {
      EXPECT_EQ(got, (good.size() - first) / frame);
      EXPECT_EQ(said, "");
    }
  }
}

TEST(Y4m, DamagedFilesEndCleanly) {
  ql_msg_set_level(MSGL_FATAL);
  ScratchDir dir("y4m-damage");
  const std::string path = test_media("y4m_176x144_30000-1001.y4m");
  const std::string bytes = read_file(path);
  const long size = (long)bytes.size();
  const long frame = 176 * 144 * 3 / 2 + 6;
  for (long cut : {5L, 30L, 60L, frame * 3 + 40, size - 1}) {
    SCOPED_TRACE("cut at " + std::to_string(cut));
    Opened o;
    if (o.open(write_bytes(dir.path + "/cut.y4m", bytes.substr(0, size_t(cut))))) {
      // Only whole pictures are delivered.
      const std::vector<Packet> got = take_packets(o.demuxer->video);
      EXPECT_EQ((long)got.size(), (cut - 64) / frame) << "after a header of 64 bytes";
    }
  }
  for (unsigned seed = 1; seed <= 6; seed++) {
    SCOPED_TRACE("damaged, seed " + std::to_string(seed));
    read_through(write_bytes(dir.path + "/bad.y4m", overwritten(bytes, seed == 1 ? 0 : seed * size / 8, 40 + seed * 20, seed)));
  }
}

}  // namespace
