// Damaged files end cleanly: truncated, zero-filled and bit-flipped AVIs
// are read to their end (or refused) with no crash and no endless loop,
// and what lies before the damage is still delivered as it was.
#include <stdio.h>

#include <gtest/gtest.h>

#include "demux/aviheader.h"
#include "demux/demuxer.h"
#include "base/ql_msg.h"
#include "stream/stream.h"
#include "tests/demux/avi/avi_fixture.h"
#include "tests/demux/kit/medium.h"
#include "tests/support/media.h"

namespace {

void spit(const std::string& path, const std::string& b) {
  FILE* f = fopen(path.c_str(), "wb");
  ASSERT_TRUE(f);
  fwrite(b.data(), 1, b.size(), f);
  fclose(f);
}

enum Damage { TRUNCATE, ZERO, FLIP };
struct DamageCase {
  const char* name;
  Damage how;
  double at;      // fraction of the file
  size_t amount;  // bytes (zero fill) or flips
};

const DamageCase kDamage[] = {
    {"cut inside the header", TRUNCATE, 0.0005, 0},
    {"cut at a quarter", TRUNCATE, 0.25, 0},
    {"cut before the index", TRUNCATE, 0.97, 0},
    {"zeros in the media", ZERO, 0.4, 65536},
    {"zeros over the index", ZERO, 0.985, 1 << 20},
    {"zeros from the header on", ZERO, 0.0003, 1 << 24},
    {"few flips", FLIP, 0.0, 40},
    {"many flips", FLIP, 0.0, 3000},
    {"flips in the header", FLIP, -1.0, 30},
};

class AviDamage : public testing::TestWithParam<const char*> {
 protected:
  void SetUp() override { ql_msg_set_level(MSGL_WARN); }
};

TEST_P(AviDamage, EndsCleanly) {
  std::string path = test_media("xvid_mp3_320x240.avi");
  ASSERT_FALSE(path.empty());
  std::string source = path;
  ScratchDir tmp("avi-damage");
  const std::string& dir = tmp.path;
  if (std::string(GetParam()) == "OpenDML") {
    FixAvi avi;
    ASSERT_TRUE(fix_read(path, &avi));
    source = dir + "/odml.avi";
    ASSERT_TRUE(fix_write(source, avi, {.idx1 = false, .odml_split = 60}));
  } else if (std::string(GetParam()) == "no index") {
    FixAvi avi;
    ASSERT_TRUE(fix_read(path, &avi));
    source = dir + "/noidx.avi";
    ASSERT_TRUE(fix_write(source, avi, {.idx1 = false}));
  }
  const std::string original = read_file(source);
  std::vector<Packet> video0;
  {
    Opened o;
    ASSERT_TRUE(o.open(source));
    video0 = take_packets(o.demuxer->video);
  }

  for (int seed = 1; seed <= 3; seed++) {
    for (const DamageCase& c : kDamage) {
      SCOPED_TRACE(std::string(c.name) + " seed " + std::to_string(seed));
      std::string b = original;
      size_t at = (size_t)(c.at * b.size());
      uint32_t rng = 2463534242u * seed;
      auto next = [&] {
        rng ^= rng << 13;
        rng ^= rng >> 17;
        rng ^= rng << 5;
        return rng;
      };
      if (c.how == TRUNCATE) {
        if (seed > 1) at += next() % 4096;  // land in other places of a chunk
        b.resize(std::min(at, b.size()));
      } else if (c.how == ZERO) {
        for (size_t i = at; i < std::min(b.size(), at + c.amount); i++) b[i] = 0;
      } else {
        size_t span = c.at < 0 ? 4096 : b.size();
        for (size_t i = 0; i < c.amount; i++) b[next() % span] ^= (char)(1 << (next() % 8));
      }
      std::string damaged = dir + "/damaged.avi";
      spit(damaged, b);

      size_t taken = 0;
      std::vector<Packet> video;
      std::string messages;
      {
        Opened o;
        if (o.open(damaged)) {
          // Both threads' ways of reading, to their ends, with a bound far
          // above what the file can hold.
          testing::internal::CaptureStderr();
          video = take_packets(o.demuxer->video, 200000);
          taken = video.size() + take_packets(o.demuxer->audio, 200000).size();
          EXPECT_LT(taken, 200000u) << "reading did not end";
          if (o.demuxer->seekable) {
            EXPECT_EQ(demux_seek(o.demuxer, 0.5f, DEMUX_SEEK_ABSOLUTE | DEMUX_SEEK_FACTOR), 1);
            EXPECT_LT(take_packets(o.demuxer->video, 200000).size(), 200000u);
          }
          messages = testing::internal::GetCapturedStderr();
        }
        messages = o.warnings + messages;
      }
      if (c.how == TRUNCATE || (c.how == ZERO && c.amount >= (1u << 24))) {
        EXPECT_FALSE(messages.empty()) << "a damaged file should be reported";
      }
      if (c.how == TRUNCATE && c.at > 0.1) {
        // Everything before the cut is delivered as it was.
        size_t whole = std::min(video.size(), video0.size());
        ASSERT_GT(whole, 0u);
        for (size_t i = 0; i + 1 < whole; i++) ASSERT_EQ(video[i].crc, video0[i].crc) << i;
      }
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Layouts, AviDamage, testing::Values("idx1", "no index", "OpenDML"),
                         [](const testing::TestParamInfo<const char*>& i) {
                           std::string n = i.param;
                           for (char& ch : n)
                             if (!isalnum((unsigned char)ch)) ch = '_';
                           return n;
                         });

// A file whose audio lies far behind its video and has no index: the
// interleaved reading queues video until the queue is full, then switches
// to reading each stream on its own; with an index it switches to reading
// through the index. Every packet still arrives, in order.
TEST(AviInterleave, BadlyInterleavedFileSwitchesMode) {
  ql_msg_set_level(MSGL_WARN);
  FixAvi avi;
  ASSERT_TRUE(fix_read(test_media("xvid_mp3_320x240.avi"), &avi));
  FixAvi many = avi;
  many.chunks.clear();
  std::vector<Packet> v_want, a_want;
  for (int i = 0; i < 4300; i++) {
    std::string data = "frame " + std::to_string(i);
    many.chunks.push_back({fix_id("00dc"), i % 50 == 0, data});
    v_want.push_back({(int)data.size(), true, 0, crc_of(data)});
  }
  for (const FixChunk& c : avi.chunks)
    if (c.id == fix_id("01wb")) {
      many.chunks.push_back(c);
      a_want.push_back({(int)c.data.size(), true, 0, crc_of(c.data)});
    }
  ScratchDir tmp("avi-ni");
  const std::string& dir = tmp.path;
  for (bool index : {false, true}) {
    SCOPED_TRACE(index ? "with index" : "without index");
    std::string out = dir + "/late-audio.avi";
    ASSERT_TRUE(fix_write(out, many, {.idx1 = index}));
    Opened o;
    ASSERT_TRUE(o.open(out));
    // The first audio packet is found at the open.
    EXPECT_NE(o.out.find("Badly interleaved AVI file detected"), std::string::npos) << o.out;
    EXPECT_EQ(o.demuxer->type, index ? DEMUXER_TYPE_AVI_NI : DEMUXER_TYPE_AVI_NINI);
    auto audio = take_packets(o.demuxer->audio);
    auto video = take_packets(o.demuxer->video);
    ASSERT_EQ(video.size(), v_want.size());
    for (size_t i = 0; i < video.size(); i++) {
      ASSERT_EQ(video[i].crc, v_want[i].crc) << i;
      ASSERT_NEAR(video[i].pts, i / 25.0f, 1e-2) << i;
    }
    ASSERT_EQ(audio.size(), a_want.size());
    for (size_t i = 0; i < audio.size(); i++) ASSERT_EQ(audio[i].crc, a_want[i].crc) << i;
  }
}

// INFO tags reach the clip info, including an odd-sized one, and the scan
// keeps its step after it.
TEST(AviInfo, TagsAreStored) {
  ql_msg_set_level(MSGL_WARN);
  std::string b = read_file(test_media("xvid_mp3_320x240.avi"));
  // Put a LIST INFO with INAM "abc" (declared size 3, one pad byte) and
  // IART "Kesk" right after the hdrl list.
  size_t hdrl = b.find("hdrl");
  ASSERT_NE(hdrl, std::string::npos);
  uint32_t hsize = (uint8_t)b[hdrl - 4] | (uint8_t)b[hdrl - 3] << 8 | (uint8_t)b[hdrl - 2] << 16 | (uint32_t)(uint8_t)b[hdrl - 1] << 24;
  size_t after = hdrl + hsize;
  std::string info = "LIST";
  std::string body = "INFO";
  body += std::string("INAM") + std::string("\x03\0\0\0", 4) + "abc" + std::string(1, '\0');
  body += std::string("IART") + std::string("\x05\0\0\0", 4) + "Kesk" + std::string(2, '\0');
  uint32_t n = (uint32_t)body.size();
  info += std::string({(char)n, (char)(n >> 8), (char)(n >> 16), (char)(n >> 24)}) + body;
  b.insert(after, info);
  uint32_t riff = (uint32_t)b.size() - 8;
  b.replace(4, 4, std::string({(char)riff, (char)(riff >> 8), (char)(riff >> 16), (char)(riff >> 24)}));
  // idx1 offsets are relative to movi, so they stay right.
  ScratchDir tmp("avi-info");
  std::string out = tmp.path + "/info.avi";
  spit(out, b);
  Opened o;
  ASSERT_TRUE(o.open(out));
  EXPECT_STREQ(demux_info_get(o.demuxer, "Name"), "abc");
  EXPECT_STREQ(demux_info_get(o.demuxer, "Artist"), "Kesk");
  EXPECT_EQ(take_packets(o.demuxer->video).size(), 101u);  // the empty chunk of a dropped frame included
}

}  // namespace

namespace {

// A wave header whose cbSize asks for more extra bytes than the chunk held
// gets the missing tail as zeros; a damaged huge header size is cut to the
// file, not allocated.
TEST(AviHeaders, WaveFormatTailAndHugeSizes) {
  ql_msg_set_level(MSGL_WARN);
  FixAvi avi;
  ASSERT_TRUE(fix_read(test_media("xvid_mp3_320x240.avi"), &avi));
  ASSERT_EQ(avi.streams.size(), 2u);
  std::string& wf = avi.streams[1].strf;
  ASSERT_GE(wf.size(), 18u);
  const std::string extra = wf.substr(18);
  const uint16_t cb = (uint16_t)(wf.size() - 18 + 40);
  wf[16] = (char)cb;
  wf[17] = (char)(cb >> 8);
  ScratchDir tmp("avi-wf");
  std::string out = tmp.path + "/wf.avi";
  ASSERT_TRUE(fix_write(out, avi, {}));
  {
    Opened o;
    ASSERT_TRUE(o.open(out));
    AudioHeader* a = (AudioHeader*)o.demuxer->audio->sh;
    ASSERT_TRUE(a && a->wave_format);
    ASSERT_EQ(a->wave_format->cbSize, cb);
    const unsigned char* tail = (const unsigned char*)a->wave_format + 18;
    EXPECT_EQ(0, memcmp(tail, extra.data(), extra.size()));
    for (int i = (int)extra.size(); i < cb; i++) ASSERT_EQ(tail[i], 0) << i;  // read past the chunk: must be ours
  }

  // strf, indx and idx1 sizes of 2 GiB and more in an otherwise sound file.
  std::string b = read_file(test_media("xvid_mp3_320x240.avi"));
  for (const char* id : {"strf", "idx1"}) {
    SCOPED_TRACE(id);
    std::string bad = b;
    size_t at = bad.find(id);
    ASSERT_NE(at, std::string::npos);
    bad.replace(at + 4, 4, std::string("\xF0\xFF\xFF\x7F", 4));
    spit(out, bad);
    Opened o;
    if (o.open(out)) {
      EXPECT_LT(take_packets(o.demuxer->video, 200000).size(), 200000u);
    }
  }
}

}  // namespace

namespace {

// Index entries whose length disagrees with the chunk: one less is the
// usual padding slip and passes; otherwise the lengths are weighed.
TEST(AviIndex, SizeMismatchesAreWeighed) {
  ql_msg_set_level(MSGL_WARN);
  FixAvi avi;
  ASSERT_TRUE(fix_read(test_media("xvid_mp3_320x240.avi"), &avi));
  struct {
    uint32_t stored, indexed;
    int delivered;  // -1: skipped
  } const cases[] = {
      {999, 1000, 999},           // padding slip: the chunk's own length
      {600000, 0, 0},             // index 0, chunk above 512 KiB: nothing
      {300000, 0, 300000},        // index 0, chunk below: the chunk's length
      {0, 20000, 20000},          // chunk header 0: the index's length
      {3000000, 2000000, 2000000},  // both set: the smaller
      {2500000, 2200000, -1},     // both above 2 MiB: skipped
      {10, 10, 10},
  };
  avi.chunks.clear();
  for (auto& c : cases) avi.chunks.push_back({fix_id("00dc"), true, std::string(std::max(c.stored, c.indexed), 'x')});
  ScratchDir tmp("avi-sizes");
  std::string out = tmp.path + "/sizes.avi";
  ASSERT_TRUE(fix_write(out, avi, {}));
  // Now make the chunk headers and the index say what the cases say.
  std::string b = read_file(out);
  size_t idx = b.rfind("idx1");
  ASSERT_NE(idx, std::string::npos);
  auto put = [&](size_t at, uint32_t v) {
    for (int i = 0; i < 4; i++) b[at + i] = (char)(v >> (8 * i));
  };
  for (size_t i = 0; i < std::size(cases); i++) {
    size_t e = idx + 8 + 16 * i;
    uint32_t off = (uint8_t)b[e + 8] | (uint8_t)b[e + 9] << 8 | (uint8_t)b[e + 10] << 16 | (uint32_t)(uint8_t)b[e + 11] << 24;
    put(off + 4, cases[i].stored);
    put(e + 12, cases[i].indexed);
  }
  spit(out, b);
  Opened o;
  ASSERT_TRUE(o.open(out));
  auto video = take_packets(o.demuxer->video);
  std::vector<int> want;
  for (auto& c : cases)
    if (c.delivered >= 0) want.push_back(c.delivered);
  ASSERT_EQ(video.size(), want.size());
  for (size_t i = 0; i < want.size(); i++) EXPECT_EQ(video[i].size, want[i]) << i;
}

}  // namespace

namespace {

// An index entry whose id disagrees with the chunk it points at: the index's
// id stands only when it is made of digits, capitals and '_'-range signs,
// else the chunk's own when that is; otherwise the entry is skipped. So a
// damaged index never hands one stream's chunk to another stream, and a
// file without such damage reads as before.
TEST(AviIndex, ChunkIdMismatchesNeverCrossStreams) {
  ql_msg_set_level(MSGL_WARN);
  const std::string path = test_media("xvid_mp3_320x240.avi");
  std::vector<Packet> video0, audio0;
  {
    Opened o;
    ASSERT_TRUE(o.open(path));
    video0 = take_packets(o.demuxer->video);
    audio0 = take_packets(o.demuxer->audio);
  }
  FixAvi avi;
  ASSERT_TRUE(fix_read(path, &avi));
  ScratchDir tmp("avi-ids");
  const std::string out = tmp.path + "/ids.avi";
  ASSERT_TRUE(fix_write(out, avi, {}));
  std::string b = read_file(out);
  const size_t idx = b.rfind("idx1");
  ASSERT_NE(idx, std::string::npos);
  auto get = [&](size_t at) {
    return (uint32_t)(uint8_t)b[at] | (uint8_t)b[at + 1] << 8 | (uint8_t)b[at + 2] << 16 | (uint32_t)(uint8_t)b[at + 3] << 24;
  };
  auto put = [&](size_t at, uint32_t v) {
    for (int i = 0; i < 4; i++) b[at + i] = (char)(v >> (8 * i));
  };
  const uint32_t count = get(idx + 4) / 16;
  std::vector<size_t> audio, video;  // where their entries stand
  for (uint32_t i = 0; i < count; i++) {
    const size_t e = idx + 8 + 16 * i;
    (get(e) == fix_id("01wb") ? audio : video).push_back(e);
  }
  ASSERT_GT(audio.size(), 10u);
  ASSERT_GT(video.size(), 10u);

  const struct {
    const char* what;
    size_t audio_entry;
    bool delivered;
  } cases[] = {
      {"an audio entry pointing at a video chunk", 3, false},
      {"an audio chunk stored under a capitals id", 6, false},
      {"a capitals index id that names the audio stream", 9, true},
  };
  // Entry 3 takes the place and length of video entry 5.
  put(audio[3] + 8, get(video[5] + 8));
  put(audio[3] + 12, get(video[5] + 12));
  put(get(audio[6] + 8), fix_id("XXXX"));
  put(audio[9], fix_id("01WB"));
  FILE* f = fopen(out.c_str(), "wb");
  ASSERT_TRUE(f);
  fwrite(b.data(), 1, b.size(), f);
  fclose(f);

  Opened o;
  ASSERT_TRUE(o.open(out));
  const std::vector<Packet> video1 = take_packets(o.demuxer->video);
  const std::vector<Packet> audio1 = take_packets(o.demuxer->audio);
  ASSERT_EQ(video1.size(), video0.size());
  for (size_t i = 0; i < video0.size(); i++) ASSERT_EQ(video1[i].crc, video0[i].crc) << "video " << i;
  std::vector<Packet> want;
  for (size_t i = 0; i < audio0.size(); i++) {
    bool dropped = false;
    for (const auto& c : cases) dropped |= c.audio_entry == i && !c.delivered;
    if (!dropped) want.push_back(audio0[i]);
  }
  ASSERT_EQ(audio1.size(), want.size());
  for (size_t i = 0; i < want.size(); i++) {
    SCOPED_TRACE(i);
    ASSERT_EQ(audio1[i].crc, want[i].crc);
    for (const Packet& v : video0) ASSERT_NE(audio1[i].crc, v.crc) << "a picture went to the sound";
  }
}

}  // namespace

namespace {

// CBR MP3 written with sample size 1 and scale 1 but a block align of a
// frame: counted in bytes, with the workaround's message; non-interleaved
// audio times then follow the byte count.
TEST(AviAudio, CbrMp3BlockAlignWorkaround) {
  ql_msg_set_level(MSGL_WARN);
  FixAvi avi;
  ASSERT_TRUE(fix_read(test_media("xvid_mp3_320x240.avi"), &avi));
  std::string& strh = avi.streams[1].strh;
  std::string& wf = avi.streams[1].strf;
  auto put = [](std::string& b, size_t at, uint32_t v, int n) {
    for (int i = 0; i < n; i++) b[at + i] = (char)(v >> (8 * i));
  };
  const uint32_t byte_rate = 16000;
  put(strh, 20, 1, 4);          // scale
  put(strh, 24, byte_rate, 4);  // rate
  put(strh, 44, 1, 4);          // sample size
  put(wf, 8, byte_rate, 4);     // average bytes per second
  put(wf, 12, 1152, 2);         // block align
  ScratchDir tmp("avi-cbr");
  std::string out = tmp.path + "/cbr.avi";
  ASSERT_TRUE(fix_write(out, avi, {.video_first = true, .junk_between = 0x110000}));
  Opened o;
  ASSERT_TRUE(o.open(out));
  EXPECT_NE(o.out.find("Workarounding CBR-MP3 nBlockAlign header bug"), std::string::npos) << o.out;
  ASSERT_EQ(o.demuxer->type, DEMUXER_TYPE_AVI_NI);
  long long bytes = 0;
  auto audio = take_packets(o.demuxer->audio);
  ASSERT_GT(audio.size(), 100u);
  for (size_t i = 0; i < audio.size(); i++) {
    ASSERT_NEAR(audio[i].pts, bytes / (double)byte_rate, 1e-3) << i;
    bytes += audio[i].size;
  }
}

}  // namespace
