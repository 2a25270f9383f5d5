// Damaged QuickTime/MP4 files end cleanly: cut short, bytes changed in the
// movie header, tables that state absurd counts. Each is refused or plays
// what is there; nothing is read from outside the file. (The sanitizer
// builds judge the memory.)
#include <fstream>
#include <functional>

#include <gtest/gtest.h>

#include "base/ql_msg.h"
#include "demux/demuxer.h"
#include "tests/demux/kit/damage.h"
#include "tests/demux/mov/atoms.h"
#include "tests/support/media.h"

namespace {

const char kHeaderFirst[] = "ct_mpeg4bf_aac-1-48000_352x288_24000-1001_g30_2s_fs.mp4";
const char kHeaderLast[] = "ct_xvid_s16le-2-22050_176x144_30_g15_2s.mov";

class MovDamage : public testing::Test {
 protected:
  void SetUp() override { ql_msg_set_level(MSGL_FATAL); }
  std::string write(const std::string& name, const std::string& bytes) {
    const std::string path = tmp.path + "/" + name;
    std::ofstream(path, std::ios::binary) << bytes;
    return path;
  }
  ScratchDir tmp{"mov-damage"};
};

// Cut inside the data: what is there plays, up to where the file ends.
TEST_F(MovDamage, CutShortThePacketsUpToTheCut) {
  const std::string base = test_media(kHeaderFirst);
  const Read whole = read_through(base);
  ASSERT_TRUE(whole.opened);
  const std::string bytes = read_file(base);
  for (double cut : {0.35, 0.6, 0.97}) {
    SCOPED_TRACE(cut);
    const Read got = read_through(write("cut.mp4", bytes.substr(0, (size_t)(bytes.size() * cut))));
    ASSERT_TRUE(got.opened);
    std::string why;
    EXPECT_TRUE(is_prefix(got.video, whole.video, &why)) << why;
    EXPECT_TRUE(is_prefix(got.audio, whole.audio, &why)) << why;
    EXPECT_LT(got.video.size() + got.audio.size(), whole.video.size() + whole.audio.size());
    EXPECT_GT(got.video.size(), 0u);
  }
}

// Cut inside the movie header (at the end of the file): refused, or what
// the header still describes.
TEST_F(MovDamage, CutInsideTheHeaderEndsCleanly) {
  const std::string bytes = read_file(test_media(kHeaderLast));
  const size_t moov = bytes.rfind("moov") - 4;
  for (size_t keep : {moov + 8, moov + 200, moov + (bytes.size() - moov) / 2, bytes.size() - 40}) {
    SCOPED_TRACE(keep);
    read_through(write("cut.mov", bytes.substr(0, keep)));
  }
}

// Bytes changed anywhere in the movie header.
TEST_F(MovDamage, ChangedHeaderBytesEndCleanly) {
  for (const char* name : {kHeaderFirst, kHeaderLast}) {
    const std::string bytes = read_file(test_media(name));
    std::vector<Atom> atoms = parse_atoms(bytes);
    size_t at = 0, from = 0, to = 0;
    for (const Atom& a : atoms) {
      const size_t size = write_atom(a).size();
      if (a.type == "moov") from = at, to = at + size;
      at += size;
    }
    ASSERT_LT(from, to);
    for (unsigned seed = 1; seed <= 40; seed++) {
      SCOPED_TRACE(seed);
      read_through(write("flip.mp4", flipped(bytes, from, to, 1 + seed % 8, seed)));
    }
  }
}

// Tables whose counts or fields are absurd.
TEST_F(MovDamage, AbsurdTablesEndCleanly) {
  const std::string bytes = read_file(test_media(kHeaderLast));
  const struct {
    const char* table;
    size_t at;  // of the 32-bit field in the body
    uint32_t value;
  } kCases[] = {
      {"stsz", 4, 1},           {"stsz", 4, 0xFFFFFFFF},  {"stsz", 8, 0xFFFFFFFF}, {"stsz", 12, 0x7FFFFFF0},
      {"stco", 4, 0xFFFFFFFF},  {"stco", 8, 0x7FFFFFF0},  {"stsc", 4, 0xFFFFFFFF}, {"stsc", 8, 0},
      {"stsc", 12, 0xFFFFFFFF}, {"stts", 4, 0xFFFFFFFF},  {"stts", 8, 0xFFFFFFFF}, {"stts", 12, 0},
      {"stsd", 4, 0xFFFFFFFF},  {"stsd", 8, 0xFFFFFFFF},  {"stss", 4, 0xFFFFFFFF}, {"stss", 8, 0},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(std::string(c.table) + " field " + std::to_string(c.at) + " = " + std::to_string(c.value));
    std::vector<Atom> atoms = parse_atoms(bytes);
    for (Atom* t : find_atoms(atoms, std::string("moov/trak/mdia/minf/stbl/") + c.table)) {
      if (t->body.size() < c.at + 4) continue;
      std::string v;
      put_be32(v, c.value);
      t->body.replace(c.at, 4, v);
    }
    read_through(write("absurd.mov", write_atoms(atoms)));
  }
}

}  // namespace
