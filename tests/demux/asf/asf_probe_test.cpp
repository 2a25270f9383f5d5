// Recognising ASF files, and refusing the ones whose header cannot be
// played, on an ffmpeg-made movie with single fields changed.
#include <string.h>

#include <fstream>
#include <functional>

#include <gtest/gtest.h>

#include "base/ql_msg.h"
#include "demux/demuxer.h"
#include "tests/demux/kit/bytes.h"
#include "tests/demux/kit/medium.h"
#include "tests/support/media.h"

namespace {

const char kMovie[] = "ct_xvid_mp3-1-22050_160x120_15_g10_2s.asf";

void put_le32(std::string& b, size_t at, uint32_t v) {
  for (int i = 0; i < 4; i++) b[at + i] = (char)(v >> (8 * i));
}

// Where the file properties object begins.
size_t file_properties(const std::string& b) {
  static const unsigned char kGuid[] = {0xA1, 0xDC, 0xAB, 0x8C, 0x47, 0xA9, 0xCF, 0x11,
                                        0x8E, 0xE4, 0x00, 0xC0, 0x0C, 0x20, 0x53, 0x65};
  return b.find(std::string((const char*)kGuid, 16));
}

struct Shape {
  const char* name;
  std::function<void(std::string&)> change;
  const char* file;  // the name the file is given
  bool plays;
  const char* message;  // printed on the way; null: none looked for
};

const Shape kShapes[] = {
    {"as made", [](std::string&) {}, "m.asf", true, "ASF file format detected."},
    // The content decides before the name is looked at.
    {"named for another format", [](std::string&) {}, "m.avi", true, "ASF file format detected."},
    {"no name to guess from", [](std::string&) {}, "movie", true, "ASF file format detected."},
    {"one header GUID byte changed", [](std::string& b) { b[7] ^= 0x10; }, "m.wmv", false,
     "ASF_check: not ASF guid!"},
    {"256 header objects stated", [](std::string& b) { put_le32(b, 24, 256); }, "m.asf", true, nullptr},
    {"257 header objects stated", [](std::string& b) { put_le32(b, 24, 257); }, "m.asf", false,
     "ASF_check: invalid subchunks_no 257"},
    {"a header longer than the file", [](std::string& b) { put_le32(b, 16, (uint32_t)b.size() + 100); }, "m.asf", false,
     "the header object is cut short"},
    {"a header of absurd size", [](std::string& b) { put_le32(b, 20, 1); }, "m.asf", false, "refused"},
    {"data packets of size 0", [](std::string& b) {
       const size_t at = file_properties(b);
       put_le32(b, at + 92, 0);
       put_le32(b, at + 96, 0);
     },
     "m.asf", false, "ASF: no usable data packet size (0)"},
    {"no data object after the header", [](std::string& b) { b.resize((size_t)le64_at(b, 16) + 20); }, "m.asf",
     false, "ASF: no data object after the header"},
};

class AsfProbe : public testing::TestWithParam<Shape> {
 protected:
  void SetUp() override { ql_msg_set_level(MSGL_V); }
};

TEST_P(AsfProbe, RecognisedAsTheFileSays) {
  const Shape& shape = GetParam();
  const std::string base = test_media(kMovie);
  ASSERT_FALSE(base.empty());
  std::string bytes = read_file(base);
  ASSERT_NE(file_properties(bytes), std::string::npos);
  shape.change(bytes);
  ScratchDir tmp("asf-probe");
  const std::string path = tmp.path + "/" + shape.file;
  std::ofstream(path, std::ios::binary) << bytes;

  Opened o;
  const bool opened = o.open(path);
  const std::string& said = o.out;
  // A file the ASF reader refuses goes on down the probe order, where the
  // MPEG counting may take its MPEG-4 start codes for elementary video.
  const bool as_asf = opened && o.demuxer->file_format == DEMUXER_TYPE_ASF;
  EXPECT_EQ(as_asf, shape.plays) << said;
  if (shape.message) {
    EXPECT_NE(said.find(shape.message), std::string::npos) << said;
  }
  if (!as_asf) return;
  ql_msg_set_level(MSGL_WARN);
  EXPECT_EQ(take_packets(o.demuxer->video).size(), ffprobe_packets(base, "v:0").size());
  EXPECT_EQ(take_packets(o.demuxer->audio).size(), ffprobe_packets(base, "a:0").size());
}

INSTANTIATE_TEST_SUITE_P(Shapes, AsfProbe, testing::ValuesIn(kShapes), [](const auto& info) {
  std::string n = info.param.name;
  for (char& c : n)
    if (!isalnum((unsigned char)c)) c = '_';
  return n;
});

}  // namespace
