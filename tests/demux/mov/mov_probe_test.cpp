// Recognising QuickTime and MP4 files, on ffmpeg's movies re-shaped atom
// by atom: where the movie header and the data stand, how their sizes are
// written, compressed headers, other table forms, reference movies.
#include <zlib.h>

#include <fstream>
#include <functional>

#include <gtest/gtest.h>

#include "base/ql_msg.h"
#include "demux/demuxer.h"
#include "tests/demux/kit/medium.h"
#include "tests/demux/mov/atoms.h"
#include "tests/support/media.h"

namespace {

const char kHeaderLast[] = "ct_mpeg4_mp3-2-44100_320x240_25_g12_2s.mp4";   // ftyp free mdat moov
const char kHeaderFirst[] = "ct_mpeg4bf_aac-1-48000_352x288_24000-1001_g30_2s_fs.mp4";  // ftyp moov free mdat

std::vector<Atom> without(std::vector<Atom> atoms, const char* type) {
  std::erase_if(atoms, [&](const Atom& a) { return a.type == type; });
  return atoms;
}

// The tables of every track rewritten by `f`.
std::string with_tables(const std::string& bytes, const std::function<void(Atom& stbl)>& f) {
  std::vector<Atom> atoms = parse_atoms(bytes);
  for (Atom* stbl : find_atoms(atoms, "moov/trak/mdia/minf/stbl")) f(*stbl);
  return write_atoms(atoms);
}

Atom* child(Atom& parent, const char* type) {
  for (Atom& c : parent.children)
    if (c.type == type) return &c;
  return nullptr;
}

// stco as co64 with the same offsets, plus `add` on the first track's.
std::string as_co64(const std::string& bytes, uint64_t add) {
  bool first = true;
  return with_tables(bytes, [&](Atom& stbl) {
    Atom* stco = child(stbl, "stco");
    if (!stco) return;
    const uint32_t n = be32_at(stco->body, 4);
    std::string body = stco->body.substr(0, 8);
    for (uint32_t i = 0; i < n; i++) put_be64(body, be32_at(stco->body, 8 + 4 * i) + (first ? add : 0));
    stco->type = "co64";
    stco->body = body;
    first = false;
  });
}

// stsz as stz2 with 16-bit fields (every sample of the test movies is
// shorter than 64 KiB).
std::string as_stz2(const std::string& bytes) {
  return with_tables(bytes, [&](Atom& stbl) {
    Atom* stsz = child(stbl, "stsz");
    if (!stsz || be32_at(stsz->body, 4) != 0) return;
    const uint32_t n = be32_at(stsz->body, 8);
    std::string body(4, '\0');
    put_be32(body, 16);  // reserved, then the field size
    put_be32(body, n);
    for (uint32_t i = 0; i < n; i++) {
      const uint32_t size = be32_at(stsz->body, 12 + 4 * i);
      body += (char)(size >> 8);
      body += (char)size;
    }
    stsz->type = "stz2";
    stsz->body = body;
  });
}

// The movie header (the last atom) compressed into "cmov"; `damage`
// spoils the compressed bytes.
std::string compressed(const std::string& bytes, bool damage) {
  std::vector<Atom> atoms = parse_atoms(bytes);
  EXPECT_EQ(atoms.back().type, "moov");
  const std::string moov = write_atom(atoms.back());
  uLongf len = compressBound(moov.size());
  std::string z(len, '\0');
  compress((Bytef*)z.data(), &len, (const Bytef*)moov.data(), moov.size());
  z.resize(len);
  if (damage)
    for (size_t i = 2; i < z.size(); i += 3) z[i] = (char)~z[i];
  Atom dcom = leaf("dcom", "zlib"), cmvd = leaf("cmvd");
  put_be32(cmvd.body, (uint32_t)moov.size());
  cmvd.body += z;
  atoms.back() = box("moov", {box("cmov", {dcom, cmvd})});
  return write_atoms(atoms);
}

struct Shape {
  const char* name;
  const char* base;
  std::function<std::string(const std::string&)> make;
  const char* file;  // the name the file is given
  bool plays;  // recognised and opened
  const char* message;  // printed on the way; null: none looked for
};

const Shape kShapes[] = {
    {"header after the data", kHeaderLast, [](const std::string& b) { return b; }, "m.mp4", true, nullptr},
    {"header before the data", kHeaderFirst, [](const std::string& b) { return b; }, "m.mp4", true, nullptr},
    {"named for another format", kHeaderLast, [](const std::string& b) { return b; }, "m.ogg", true,
     "continue fuzzy content-based format guessing"},
    {"no name to guess from", kHeaderLast, [](const std::string& b) { return b; }, "movie", true, nullptr},
    {"header alone", kHeaderLast, [](const std::string& b) { return write_atoms(without(without(parse_atoms(b), "mdat"), "free")); },
     "m.mp4", false, "MOV: missing data (mdat) chunk! Maybe broken file..."},
    {"data alone", kHeaderLast, [](const std::string& b) { return write_atoms(without(parse_atoms(b), "moov")); }, "m.mp4",
     false, "MOV: missing header (moov/cmov) chunk! Maybe broken file..."},
    {"an unknown atom first", kHeaderLast,
     [](const std::string& b) {
       std::vector<Atom> atoms = parse_atoms(b);
       atoms.insert(atoms.begin() + 1, leaf("zzzz", std::string(16, 'z')));
       return write_atoms(atoms);
     },
     "m.mp4", false, "MOV: unknown chunk: zzzz"},
    {"data with a 64-bit size", kHeaderLast,
     [](const std::string& b) {
       // The 8-byte "free" before the data makes room for the longer size,
       // so no offset moves.
       std::vector<Atom> atoms = without(parse_atoms(b), "free");
       for (Atom& a : atoms) a.large = a.type == "mdat";
       return write_atoms(atoms);
     },
     "m.mp4", true, nullptr},
    {"data up to the end of the file (size 0)", kHeaderFirst,
     [](const std::string& b) {
       std::string out = b;
       const size_t at = out.rfind("mdat") - 4;
       out.replace(at, 4, std::string(4, '\0'));
       return out;
     },
     "m.mp4", true, nullptr},
    {"compressed header", kHeaderLast, [](const std::string& b) { return compressed(b, false); }, "m.mov", true, nullptr},
    {"compressed header that does not inflate", kHeaderLast, [](const std::string& b) { return compressed(b, true); },
     "m.mov", false, "does not inflate"},
    {"64-bit chunk offsets", kHeaderLast, [](const std::string& b) { return as_co64(b, 0); }, "m.mp4", true, nullptr},
    {"compact sample sizes", kHeaderLast, [](const std::string& b) { return as_stz2(b); }, "m.mp4", true, nullptr},
};

class MovProbe : public testing::TestWithParam<Shape> {
 protected:
  void SetUp() override { ql_msg_set_level(MSGL_V); }
};

TEST_P(MovProbe, RecognisedAsTheFileSays) {
  const Shape& shape = GetParam();
  const std::string base = test_media(shape.base);
  ASSERT_FALSE(base.empty());
  std::vector<Packet> video0, audio0;
  {
    ql_msg_set_level(MSGL_WARN);
    Opened o;
    ASSERT_TRUE(o.open(base));
    video0 = take_packets(o.demuxer->video);
    audio0 = take_packets(o.demuxer->audio);
    ql_msg_set_level(MSGL_V);
  }
  ScratchDir tmp("mov-probe");
  const std::string path = tmp.path + "/" + shape.file;
  std::ofstream(path, std::ios::binary) << shape.make(read_file(base));

  Opened o;
  const bool opened = o.open(path);
  const std::string& said = o.out;
  EXPECT_EQ(opened, shape.plays) << said;
  if (shape.message) {
    EXPECT_NE(said.find(shape.message), std::string::npos) << said;
  }
  if (!opened) return;
  ql_msg_set_level(MSGL_WARN);
  EXPECT_EQ(o.demuxer->file_format, DEMUXER_TYPE_MOV);
  EXPECT_NE(said.find("QuickTime/MOV file format detected."), std::string::npos);
  // Whatever the shape, the same packets.
  ASSERT_FALSE(video0.empty());
  ASSERT_FALSE(audio0.empty());
  const std::vector<Packet> video = take_packets(o.demuxer->video), audio = take_packets(o.demuxer->audio);
  ASSERT_EQ(video.size(), video0.size());
  ASSERT_EQ(audio.size(), audio0.size());
  for (size_t i = 0; i < video.size(); i++) ASSERT_EQ(video[i].data, video0[i].data) << "video " << i;
  for (size_t i = 0; i < audio.size(); i++) ASSERT_EQ(audio[i].data, audio0[i].data) << "sound " << i;
}

INSTANTIATE_TEST_SUITE_P(Shapes, MovProbe, testing::ValuesIn(kShapes), [](const auto& info) {
  std::string n = info.param.name;
  for (char& c : n)
    if (!isalnum((unsigned char)c)) c = '_';
  return n;
});

// A reference movie names other files; nothing here plays it.
TEST(MovReference, IsRecognisedAndRefused) {
  Atom rdrf = leaf("rdrf");
  put_be32(rdrf.body, 0);
  rdrf.body += "url ";
  put_be32(rdrf.body, 10);
  rdrf.body += std::string("other.mov", 10);
  const Atom ftyp = leaf("ftyp", std::string("qt  \0\0\0\0qt  ", 12));
  const std::string bytes = write_atoms({ftyp, box("moov", {box("rmra", {box("rmda", {rdrf})})})});
  ScratchDir tmp("mov-ref");
  const std::string path = tmp.path + "/ref.mov";
  std::ofstream(path, std::ios::binary) << bytes;
  Opened o;
  EXPECT_FALSE(o.open(path));
  const std::string& said = o.out;
  EXPECT_NE(said.find("MOV: Reference Media file!!!"), std::string::npos) << said;
  EXPECT_NE(said.find("Added reference to playlist"), std::string::npos) << said;
  EXPECT_NE(said.find("nothing to play itself"), std::string::npos) << said;
}

// Positions are signed 32-bit: a chunk that lies past 2 GiB is refused
// with its track, not read from the offset cut to 32 bits.
TEST(MovReference, ChunkOffsetsPast2GiBRefuseTheirTrack) {
  const std::string base = test_media(kHeaderLast);
  std::vector<Packet> audio0;
  {
    ql_msg_set_level(MSGL_WARN);
    Opened o;
    ASSERT_TRUE(o.open(base));
    audio0 = take_packets(o.demuxer->audio);
  }
  ScratchDir tmp("mov-co64");
  const std::string path = tmp.path + "/far.mp4";
  std::ofstream(path, std::ios::binary) << as_co64(read_file(base), 0x80000000ull);  // the video's chunks
  Opened o;
  ASSERT_TRUE(o.open(path));
  const std::string& said = o.out;
  EXPECT_NE(said.find("lies past 2 GiB"), std::string::npos) << said;
  EXPECT_EQ(o.demuxer->video->sh, nullptr);
  const std::vector<Packet> audio = take_packets(o.demuxer->audio);
  ASSERT_EQ(audio.size(), audio0.size());
  for (size_t i = 0; i < audio.size(); i++) ASSERT_EQ(audio[i].data, audio0[i].data);
}

}  // namespace
