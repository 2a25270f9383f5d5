// Faults the fuzz targets and the corrupt-media suite found in the readers,
// each shown by a generated movie with the fields that matter changed.
// DISABLED_ cases wait for their mend in code that another change is
// rewriting; enable one with its mend (and drop its line from
// tests/fuzz/open_findings.supp).
#include <gtest/gtest.h>

#include <fstream>

#include "base/ql_msg.h"
#include "config/codec-cfg.h"
#include "stream/stream.h"
#include "tests/fuzz/reader_pass.h"
#include "tests/robust/damage.h"
#include "tests/support/media.h"

namespace {

class ReaderFindings : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    ql_msg_set_level(MSGL_STATUS);
    all_codec_register();
  }

  // The bytes as a movie file, read the way the player reads one.
  static ReaderPass read_movie(const std::string& bytes, const std::string& name = "movie.avi") {
    const std::string path = test_temp_dir("findings") + "/" + name;
    std::ofstream(path, std::ios::binary) << bytes;
    int type = 0;
    Stream* s = open_stream(path.c_str(), nullptr, &type);
    if (!s) return {};
    const ReaderPass r = reader_pass(s, path.c_str());
    free_stream(s);
    return r;
  }

  static std::string medium(const char* name) {
    const std::string path = test_media(name);
    return path.empty() ? std::string() : read_file(path);
  }
};

// The byte rate of a sound stream comes from the index's chunk sizes and
// the stream header's rate; an absurd rate (4,294,967,295 per unit of 1)
// made it a float far beyond int, converted regardless (undefined; on a PC
// a negative rate, which the audio clock then divides by).
TEST_F(ReaderFindings, AnAbsurdSoundRateGivesASaneByteRate) {
  std::string b = medium("robust-xvid-mp3-0.4s-64x48.avi");
  ASSERT_FALSE(b.empty());
  const size_t strh = riff_chunk_data(b, "strh", 1);
  ASSERT_NE(strh, std::string::npos);
  ASSERT_EQ(b.substr(strh, 4), "auds");
  put_le(&b, strh + 20, 4, 1);            // dwScale
  put_le(&b, strh + 24, 4, 0xFFFFFFFFu);  // dwRate
  const ReaderPass r = read_movie(b);
  ASSERT_TRUE(r.opened);
  EXPECT_TRUE(r.video);
  EXPECT_GE(r.sound_bytes_per_sec, 0);
}

}  // namespace
