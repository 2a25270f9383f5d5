// Tracks of cue/bin images written here: MODE2/2352 sectors around the
// bytes of a movie, the binary image found under each naming rule, a movie
// read through a track, and sheets and images that are wrong.
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/ql_msg.h"
#include "demux/demuxer.h"
#include "stream/cue_read.h"
#include "stream/stream.h"
#include "tests/demux/kit/bytes.h"
#include "tests/demux/kit/medium.h"
#include "tests/stream/disc_image.h"
#include "tests/support/media.h"

namespace {

TEST(CueBin, TracksDeliverTheirUserData) {
  const ScratchDir dir("cue-tracks");
  const Bytes movie = file_bytes(test_media("xvid_mp3_320x240.avi"));
  for (int size : {2352, 2336}) {
    SCOPED_TRACE(size);
    const Disc d = make_disc(movie, 12, size);
    write_bytes(dir.path + "/disc.bin", d.image);
    write_text(dir.path + "/disc.cue", sheet("disc.bin", d, size == 2352 ? "MODE2/2352" : "MODE2/2336"));
    Quiet q;
    Stream* s = open_stream(("cue://" + dir.path + "/disc.cue:2").c_str(), nullptr, nullptr);
    const std::string out = q.done();
    ASSERT_NE(s, nullptr) << out;
    EXPECT_EQ(s->type, STREAM_TYPE_CUE);
    EXPECT_EQ(s->start_pos, d.track2_start * 2324);
    EXPECT_EQ(s->end_pos, d.sectors * 2324);
    char want[80];
    snprintf(want, sizeof want, "VCD start byte position: 0x%X  end: 0x%X", (unsigned)s->start_pos, (unsigned)s->end_pos);
    EXPECT_NE(out.find(want), std::string::npos) << out;
    // The movie, then the zeros of its last sector; nothing of another track.
    ASSERT_EQ(stream_position(s), s->start_pos);
    Bytes got = read_all(s);
    ASSERT_EQ(got.size(), (size_t)(d.sectors - d.track2_start) * 2324);
    EXPECT_TRUE(std::equal(movie.begin(), movie.end(), got.begin()));
    EXPECT_TRUE(std::all_of(got.begin() + movie.size(), got.end(), [](unsigned char c) { return c == 0; }));
    // Seeks anywhere in the track.
    for (int32_t at : {7000, 2323, 2324, 0, 150001, (int32_t)movie.size() - 9}) {
      ASSERT_EQ(stream_seek(s, s->start_pos + at), 1) << at;
      unsigned char b[9];
      ASSERT_EQ(stream_read(s, (char*)b, 9), 9);
      EXPECT_EQ(memcmp(b, &movie[(size_t)at], 9), 0) << at;
    }
    free_stream(s);
    // Track 1 by default: the pattern up to the second track's pregap.
    s = open_stream(("cue://" + dir.path + "/disc.cue").c_str(), nullptr, nullptr);
    ASSERT_NE(s, nullptr);
    got = read_all(s);
    ASSERT_EQ(got.size(), (size_t)(d.track2_start - 3) * 2324);
    EXPECT_EQ(got[2324 * 5 + 10], (unsigned char)(5 + 10));
    free_stream(s);
  }
}

// A movie read through a track is the movie read from its file.
TEST(CueBin, MovieThroughATrack) {
  const ScratchDir dir("cue-movie");
  const std::string movie = test_media("real_rv10_ac3_176x144.rm");
  const Disc d = make_disc(file_bytes(movie));
  write_bytes(dir.path + "/vcd.bin", d.image);
  write_text(dir.path + "/vcd.cue", sheet("vcd.bin", d));
  Opened plain, disc;
  ASSERT_TRUE(plain.open(movie));
  ASSERT_TRUE(disc.open("cue://" + dir.path + "/vcd.cue:2", {.name = "track"})) << disc.out;
  EXPECT_EQ(disc.demuxer->file_format, DEMUXER_TYPE_REAL);
  expect_same_packets(disc, plain, kSeekPicturesAndSound, 20);
}

TEST(CueBin, ImageFoundUnderEachNamingRule) {
  const ScratchDir dir("cue-names");
  const Disc d = make_disc(Bytes(5000, 0x5A), 2);
  ASSERT_EQ(mkdir((dir.path + "/sub").c_str(), 0755), 0);
  const struct {
    const char* file_line;  // the name in the sheet
    const char* image;      // where the image is, under the test folder
    bool from_test_dir;     // the name is given relative to the working folder
  } cases[] = {
      {"disc.bin", "sub/disc.bin", false},  // in the sheet's folder
      {"@/sub/disc.bin", "sub/disc.bin", false},  // as given (absolute)
      {"sub/disc.bin", "sub/disc.bin", true},  // as given, relative to the working folder
      {"disc.iso", "sub/disc.bin", false},  // "bin" in the sheet's folder
      {"sub/disc.iso", "sub/disc.bin", true},  // "bin" as given
      {"disc", "sub/disc.img", false},  // "img" in the sheet's folder
      {"sub/disc.raw", "sub/disc.img", true},  // "img" as given
  };
  char cwd[4096];
  ASSERT_TRUE(getcwd(cwd, sizeof cwd));
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file_line);
    test_run("rm -f '" + dir.path + "/sub/disc.bin' '" + dir.path + "/sub/disc.img'");
    write_bytes(dir.path + "/" + c.image, d.image);
    std::string name = c.file_line;
    if (name[0] == '@') name = dir.path + name.substr(1);
    write_text(dir.path + "/sub/disc.cue", sheet(name, d));
    if (c.from_test_dir) {
      ASSERT_EQ(chdir(dir.path.c_str()), 0);
    }
    Quiet q;
    Stream* s = open_stream(("cue://" + dir.path + "/sub/disc.cue:2").c_str(), nullptr, nullptr);
    const std::string out = q.done();
    ASSERT_EQ(chdir(cwd), 0);
    ASSERT_NE(s, nullptr) << out;
    EXPECT_NE(out.find("[bincue] using bin file "), std::string::npos) << out;
    EXPECT_NE(out.find(std::string("/disc.") + (strstr(c.image, "img") ? "img" : "bin")), std::string::npos) << out;
    EXPECT_EQ(stream_read_byte(s), 0x5A);
    free_stream(s);
  }
  test_run("rm -f '" + dir.path + "/sub/disc.bin' '" + dir.path + "/sub/disc.img'");
  Quiet q;
  EXPECT_EQ(open_stream(("cue://" + dir.path + "/sub/disc.cue:2").c_str(), nullptr, nullptr), nullptr);
  const std::string out = q.done();
  EXPECT_NE(out.find("[bincue] bin filename tested: "), std::string::npos) << out;
  EXPECT_NE(out.find("[bincue] couldn't find the bin file - giving up"), std::string::npos) << out;
}

TEST(CueBin, WrongSheetsAndImages) {
  const ScratchDir dir("cue-bad");
  const Disc d = make_disc(Bytes(30000, 0x33), 4);
  write_bytes(dir.path + "/disc.bin", d.image);
  write_text(dir.path + "/disc.cue", sheet("disc.bin", d, "MODE2/2352", "REM made by hand\r\n"));
  const std::string cue = "cue://" + dir.path + "/disc.cue";
  const struct {
    std::string name;
    bool opens;
    const char* says;
  } cases[] = {
      {cue + ":2", true, "[bincue] Unexpected cuefile line: REM made by hand"},
      {cue + ":0x2", true, "[bincue] using bin file"},
      {cue + ":0", false, "Invalid cue track 0"},
      {cue + ":-3", false, "Invalid cue track -3"},
      {cue + ":3", false, "Error selecting VCD track. (seek)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Quiet q;
    Stream* s = open_stream(c.name.c_str(), nullptr, nullptr);
    const std::string out = q.done();
    EXPECT_EQ(s != nullptr, c.opens) << out;
    EXPECT_NE(out.find(c.says), std::string::npos) << out;
    free_stream(s);
  }
  // An image that ends inside the first track: what is there, then the end.
  write_bytes(dir.path + "/disc.bin", Bytes(d.image.begin(), d.image.begin() + 2352 * 2 + 100));
  Quiet q;
  Stream* s = open_stream(cue.c_str(), nullptr, nullptr);
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(read_all(s).size(), 2u * 2324);
  const std::string out = q.done();
  EXPECT_NE(out.find("[bincue] unexpected end of bin file"), std::string::npos) << out;
  free_stream(s);
}

}  // namespace
