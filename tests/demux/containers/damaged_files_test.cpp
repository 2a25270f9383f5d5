// Damaged files end cleanly, as one table across the containers: cut
// short, bytes overwritten in the data, bytes changed in the headers,
// tables that state absurd counts. Each copy is read as the player reads it
// (both queues to their ends, then seeks), and what holds is asserted
// against the read of the undamaged file, so that a fault shows without a
// sanitizer too:
//  - cut in the data: what is read is a prefix of the undamaged read;
//  - overwritten in the data: what lies before the damage reads as it does
//    in the copy cut where the damage starts, and no more packets come than
//    the undamaged file gives;
//  - changed in a header: refused, or no more packets than the undamaged
//    file gives (sound whose frames a table says last no time at all comes
//    frame by frame: no more bytes, then);
//  - a header cut short where nothing can play: refused;
// and every read ends within its time (a watchdog ends the run otherwise).
#include <gtest/gtest.h>

#include "base/ql_msg.h"
#include "tests/demux/kit/bytes.h"
#include "tests/demux/kit/damage.h"
#include "tests/demux/mov/atoms.h"
#include "tests/support/media.h"

namespace {

enum Holds {
  PREFIX,       // refused, or a prefix of the undamaged read
  SAME_BEFORE,  // the packets before the first changed byte as in the copy cut there; never more packets
  NO_MORE,      // refused, or never more packets
  NO_MORE_BYTES,  // refused, or never more bytes
  REFUSED,
};

struct Copy {
  std::string what;
  std::string bytes;
  Holds holds;
  double share = 0;  // PREFIX: at least this share of the undamaged packets, in each stream that has some
};

using Copies = std::vector<Copy>;

Copy cut(const std::string& bytes, size_t keep, Holds holds = PREFIX, double share = 0) {
  return {"cut to " + std::to_string(keep) + " bytes", bytes.substr(0, keep), holds, share};
}

// Cut at each of `cuts`, and overwritten at `seeds` places (seed s: `span`
// + s * `step` bytes from s / (seeds + 2) of the file).
Copies cut_and_overwritten(const std::string& bytes, const std::vector<size_t>& cuts, unsigned seeds, size_t span,
                           size_t step) {
  Copies out;
  for (size_t keep : cuts) out.push_back(cut(bytes, keep));
  for (unsigned seed = 1; seed <= seeds; seed++) {
    const size_t from = seed * bytes.size() / (seeds + 2);
    out.push_back({"overwritten from " + std::to_string(from) + ", seed " + std::to_string(seed),
                   overwritten(bytes, from, span + seed * step, seed), SAME_BEFORE});
  }
  return out;
}

// Where the movie header lies: [from, to).
std::pair<size_t, size_t> moov_of(const std::string& bytes) {
  size_t at = 0;
  for (const Atom& a : parse_atoms(bytes)) {
    const size_t size = write_atom(a).size();
    if (a.type == "moov") return {at, at + size};
    at += size;
  }
  return {0, 0};
}

// Ogg, MPEG transport streams and Vorbis in AVI: cut at places from the
// first page or packet to near the end, and overwritten at places spread
// over the file.
Copies ogg_copies(const std::string& b) {
  Copies c = cut_and_overwritten(b, {30, 200, 5000, b.size() / 3}, 6, 64, 300);
  c.push_back(cut(b, b.size() - 7, PREFIX, 0.5));
  return c;
}
Copies ts_copies(const std::string& b) {
  Copies c = cut_and_overwritten(b, {100, 7000, 30000, b.size() / 2}, 8, 100, 700);
  c.push_back(cut(b, b.size() - 1000, PREFIX, 0.9));
  return c;
}
Copies vorbis_avi_copies(const std::string& b) {
  Copies c = cut_and_overwritten(b, {3000, 9000, b.size() / 2}, 8, 200, 500);
  c.push_back(cut(b, b.size() - 500, PREFIX, 0.5));
  return c;
}

// ASF: cut in the data, and in the header (nothing can play); bytes
// changed in the header and in the data packets (their flags, lengths,
// object numbers and offsets included).
Copies asf_cuts_in_the_data(const std::string& b) {
  return {cut(b, size_t(b.size() * 0.3), PREFIX, 0.1), cut(b, size_t(b.size() * 0.61), PREFIX, 0.3),
          cut(b, size_t(b.size() * 0.95), PREFIX, 0.6)};
}
Copies asf_cuts_in_the_header(const std::string& b) {
  const size_t header = (size_t)le64_at(b, 16);
  Copies c;
  for (size_t keep : {(size_t)30, (size_t)100, header / 2, header - 1, header + 30}) c.push_back(cut(b, keep, REFUSED));
  return c;
}
Copies asf_changed_bytes(const std::string& b) {
  const size_t header = (size_t)le64_at(b, 16);
  Copies c;
  for (unsigned seed = 1; seed <= 30; seed++) {
    c.push_back({"header, seed " + std::to_string(seed), flipped(b, 30, header, 1 + seed % 6, seed), NO_MORE});
    c.push_back({"data, seed " + std::to_string(seed), flipped(b, header + 50, b.size(), 5 + seed % 40, seed),
                 SAME_BEFORE});
  }
  return c;
}

// QuickTime/MP4: cut in the data; the movie header (at the end of the
// file) cut short; bytes changed anywhere in the movie header; tables
// whose counts or fields are absurd.
Copies mov_cuts_in_the_data(const std::string& b) {
  return {cut(b, size_t(b.size() * 0.35), PREFIX, 0.1), cut(b, size_t(b.size() * 0.6), PREFIX, 0.3),
          cut(b, size_t(b.size() * 0.97), PREFIX, 0.6)};
}
Copies mov_cuts_in_the_header(const std::string& b) {
  const size_t moov = moov_of(b).first;
  Copies c;
  for (size_t keep : {moov + 8, moov + 200, moov + (b.size() - moov) / 2, b.size() - 40})
    c.push_back(cut(b, keep, NO_MORE));
  return c;
}
Copies mov_changed_header_bytes(const std::string& b) {
  const auto [from, to] = moov_of(b);
  Copies c;
  for (unsigned seed = 1; seed <= 40; seed++)
    c.push_back({"seed " + std::to_string(seed), flipped(b, from, to, 1 + seed % 8, seed), NO_MORE});
  return c;
}
Copies mov_absurd_tables(const std::string& b) {
  const struct {
    const char* table;
    size_t at;  // of the 32-bit field in the body
    uint32_t value;
    Holds holds = NO_MORE;
  } kFields[] = {
      {"stsz", 4, 1},           {"stsz", 4, 0xFFFFFFFF},  {"stsz", 8, 0xFFFFFFFF}, {"stsz", 12, 0x7FFFFFF0},
      {"stco", 4, 0xFFFFFFFF},  {"stco", 8, 0x7FFFFFF0},  {"stsc", 4, 0xFFFFFFFF}, {"stsc", 8, 0},
      {"stsc", 12, 0xFFFFFFFF}, {"stts", 4, 0xFFFFFFFF},  {"stts", 8, 0xFFFFFFFF}, {"stts", 12, 0, NO_MORE_BYTES},
      {"stsd", 4, 0xFFFFFFFF},  {"stsd", 8, 0xFFFFFFFF},  {"stss", 4, 0xFFFFFFFF}, {"stss", 8, 0},
  };
  Copies c;
  for (const auto& f : kFields) {
    std::vector<Atom> atoms = parse_atoms(b);
    for (Atom* t : find_atoms(atoms, std::string("moov/trak/mdia/minf/stbl/") + f.table)) {
      if (t->body.size() < f.at + 4) continue;
      std::string v;
      put_be32(v, f.value);
      t->body.replace(f.at, 4, v);
    }
    c.push_back({std::string(f.table) + " field " + std::to_string(f.at) + " = " + std::to_string(f.value),
                 write_atoms(atoms), f.holds});
  }
  return c;
}

struct DamageCase {
  const char* name;
  const char* medium;
  Copies (*copies)(const std::string& bytes);
};

const char kAsf[] = "ct_xvid_mp3-1-22050_160x120_15_g10_2s.asf";
const char kWmv[] = "ct_wmv2_wmav2-2-44100_320x240_25_g25_2s.wmv";
const char kMp4HeaderFirst[] = "ct_mpeg4bf_aac-1-48000_352x288_24000-1001_g30_2s_fs.mp4";
const char kMovHeaderLast[] = "ct_xvid_s16le-2-22050_176x144_30_g15_2s.mov";

const DamageCase kCases[] = {
    {"OggMovie", "ogg_theora_vorbis_176x144.ogg", ogg_copies},
    {"OggSound", "ogg_vorbis_mono_22050.ogg", ogg_copies},
    {"Ts", "ts_mpeg4_mp3_320x240.ts", ts_copies},
    {"M2ts", "ts_m2ts_mpeg4_mp3_176x144.m2ts", ts_copies},
    {"VorbisInAvi", "snd-vorbis-2-44100.avi", vorbis_avi_copies},
    {"AsfCutInTheData", kAsf, asf_cuts_in_the_data},
    {"WmvCutInTheData", kWmv, asf_cuts_in_the_data},
    {"AsfCutInTheHeader", kAsf, asf_cuts_in_the_header},
    {"AsfChangedBytes", kAsf, asf_changed_bytes},
    {"WmvChangedBytes", kWmv, asf_changed_bytes},
    {"Mp4CutInTheData", kMp4HeaderFirst, mov_cuts_in_the_data},
    {"MovCutInTheHeader", kMovHeaderLast, mov_cuts_in_the_header},
    {"Mp4ChangedHeaderBytes", kMp4HeaderFirst, mov_changed_header_bytes},
    {"MovChangedHeaderBytes", kMovHeaderLast, mov_changed_header_bytes},
    {"MovAbsurdTables", kMovHeaderLast, mov_absurd_tables},
};

// The first byte where `a` and `b` differ.
size_t first_difference(const std::string& a, const std::string& b) {
  size_t i = 0;
  while (i < a.size() && i < b.size() && a[i] == b[i]) i++;
  return i;
}

// The packets of `got` up to the last of `before` (which may end at the
// damage) equal those of `before`.
void expect_same_before(const std::vector<Packet>& got, const std::vector<Packet>& before, const char* what) {
  const size_t n = before.empty() ? 0 : before.size() - 1;
  ASSERT_GE(got.size(), n) << what << ": packets before the damage lost";
  for (size_t i = 0; i < n; i++) ASSERT_EQ(got[i].data, before[i].data) << what << " packet " << i << " of " << n;
}

class DamagedFiles : public testing::TestWithParam<DamageCase> {
 protected:
  void SetUp() override { ql_msg_set_level(MSGL_FATAL); }
  ScratchDir tmp{"damaged-files"};
};

TEST_P(DamagedFiles, EndCleanlyWithWhatHolds) {
  const DamageCase& c = GetParam();
  const std::string path = test_media(c.medium);
  ASSERT_FALSE(path.empty());
  const std::string bytes = read_file(path);
  const Read whole = read_through(path);
  ASSERT_TRUE(whole.opened);
  ASSERT_FALSE(whole.video.empty() && whole.audio.empty());
  const std::string ext = path.substr(path.rfind('.'));
  for (const Copy& copy : c.copies(bytes)) {
    SCOPED_TRACE(copy.what);
    const Read got = read_through(write_bytes(tmp.path + "/damaged" + ext, copy.bytes));
    std::string why;
    switch (copy.holds) {
      case PREFIX:
        EXPECT_TRUE(is_prefix(got.video, whole.video, &why)) << "video: " << why;
        EXPECT_TRUE(is_prefix(got.audio, whole.audio, &why)) << "audio: " << why;
        if (copy.share > 0) {
          ASSERT_TRUE(got.opened);
          EXPECT_GE(got.video.size(), whole.video.size() * copy.share);
          EXPECT_GE(got.audio.size(), whole.audio.size() * copy.share);
        }
        break;
      case SAME_BEFORE: {
        const Read before = read_through(write_bytes(tmp.path + "/before" + ext,
                                                     copy.bytes.substr(0, first_difference(copy.bytes, bytes))));
        if (!before.opened) break;
        EXPECT_TRUE(got.opened);
        expect_same_before(got.video, before.video, "video");
        expect_same_before(got.audio, before.audio, "audio");
        EXPECT_LE(got.video.size(), whole.video.size());
        EXPECT_LE(got.audio.size(), whole.audio.size());
        break;
      }
      case NO_MORE:
        EXPECT_LE(got.video.size(), whole.video.size());
        EXPECT_LE(got.audio.size(), whole.audio.size());
        break;
      case NO_MORE_BYTES:
        EXPECT_LE(joined(got.video).size(), joined(whole.video).size());
        EXPECT_LE(joined(got.audio).size(), joined(whole.audio).size());
        break;
      case REFUSED:
        EXPECT_FALSE(got.opened);
        break;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Containers, DamagedFiles, testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
