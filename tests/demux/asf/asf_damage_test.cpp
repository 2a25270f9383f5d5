// Damaged ASF files end cleanly: cut short, bytes changed in the header or
// in the data packets. Each is refused or plays what is there; nothing is
// read from outside the file. (The sanitizer builds judge the memory.)
#include <fstream>

#include <gtest/gtest.h>

#include "base/ql_msg.h"
#include "demux/demuxer.h"
#include "tests/demux/kit/damage.h"
#include "tests/support/media.h"

namespace {

const char* const kMovies[] = {"ct_xvid_mp3-1-22050_160x120_15_g10_2s.asf",
                               "ct_wmv2_wmav2-2-44100_320x240_25_g25_2s.wmv"};

uint64_t le64_at(const std::string& b, size_t at) {
  uint64_t v = 0;
  for (int i = 7; i >= 0; i--) v = v << 8 | (unsigned char)b[at + i];
  return v;
}

class AsfDamage : public testing::Test {
 protected:
  void SetUp() override { ql_msg_set_level(MSGL_FATAL); }
  std::string write(const std::string& bytes) {
    const std::string path = tmp.path + "/damaged.asf";
    std::ofstream(path, std::ios::binary) << bytes;
    return path;
  }
  ScratchDir tmp{"asf-damage"};
};

// Cut inside the data: the packets up to the cut, the last whole data
// packet's objects included.
TEST_F(AsfDamage, CutShortThePacketsUpToTheCut) {
  for (const char* name : kMovies) {
    const std::string base = test_media(name);
    const Read whole = read_through(base);
    ASSERT_TRUE(whole.opened);
    const std::string bytes = read_file(base);
    for (double cut : {0.3, 0.61, 0.95}) {
      SCOPED_TRACE(std::string(name) + " cut at " + std::to_string(cut));
      const Read got = read_through(write(bytes.substr(0, (size_t)(bytes.size() * cut))));
      ASSERT_TRUE(got.opened);
      std::string why;
      EXPECT_TRUE(is_prefix(got.video, whole.video, &why)) << why;
      EXPECT_TRUE(is_prefix(got.audio, whole.audio, &why)) << why;
      EXPECT_LT(got.video.size() + got.audio.size(), whole.video.size() + whole.audio.size());
      EXPECT_GT(got.video.size(), 0u);
    }
  }
}

// Cut inside the header: refused.
TEST_F(AsfDamage, CutInsideTheHeaderIsRefused) {
  const std::string bytes = read_file(test_media(kMovies[0]));
  const size_t header = (size_t)le64_at(bytes, 16);
  for (size_t keep : {(size_t)30, (size_t)100, header / 2, header - 1, header + 30}) {
    SCOPED_TRACE(keep);
    EXPECT_FALSE(read_through(write(bytes.substr(0, keep))).opened);
  }
}

// Bytes changed in the header, and in the data packets (their flags,
// lengths, object numbers and offsets included).
TEST_F(AsfDamage, ChangedBytesEndCleanly) {
  for (const char* name : kMovies) {
    const std::string bytes = read_file(test_media(name));
    const size_t header = (size_t)le64_at(bytes, 16);
    for (unsigned seed = 1; seed <= 30; seed++) {
      SCOPED_TRACE(std::string(name) + " seed " + std::to_string(seed));
      read_through(write(flipped(bytes, 30, header, 1 + seed % 6, seed)));
      read_through(write(flipped(bytes, header + 50, bytes.size(), 5 + seed % 40, seed)));
    }
  }
}

}  // namespace
