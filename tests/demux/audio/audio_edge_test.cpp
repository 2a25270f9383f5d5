// The audio-file reader on hand-made files: how MPEG audio is told from
// noise, the ID3 tags, the WAVE headers' odd shapes, seeking, and damaged
// files of each kind that still come to an end.
#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/ql_msg.h"
#include "demux/demuxer.h"
#include "demux/mp3_hdr.h"
#include "stream/stream.h"
#include "tests/demux/kit/medium.h"
#include "tests/support/media.h"

namespace {

class AudioEdge : public testing::Test {
 protected:
  void SetUp() override { ql_msg_set_level(MSGL_V); }
};

AudioHeader* audio_of(const Opened& o) { return static_cast<AudioHeader*>(o.demuxer->audio->sh); }

// MPEG-1 Layer III headers, 128 kbit/s, stereo: 44.1 kHz (417 bytes),
// 48 kHz (384 bytes), 32 kHz (576 bytes).
const std::string k441("\xFF\xFB\x90\x00", 4), k48("\xFF\xFB\x94\x00", 4), k32("\xFF\xFB\x98\x00", 4);

int frame_len(const std::string& h) { return ql_get_mp3_header((const unsigned char*)h.data(), nullptr, nullptr); }

// `n` frames; the bodies hold no sync pattern.
std::string frames(const std::string& header, int n, char fill = '\x11') {
  std::string out;
  for (int i = 0; i < n; i++) out += header + std::string(size_t(frame_len(header) - 4), fill);
  return out;
}

std::string le16(int v) { return std::string{char(v & 0xFF), char(v >> 8 & 0xFF)}; }
std::string le32(uint32_t v) { return le16(int(v & 0xFFFF)) + le16(int(v >> 16)); }
std::string chunk(const char* id, const std::string& body) { return std::string(id, 4) + le32(uint32_t(body.size())) + body; }

std::string fmt16(int tag, int channels, int rate, int bits, uint32_t avg = 0xFFFFFFFF) {
  const int align = channels * bits / 8;
  return le16(tag) + le16(channels) + le32(uint32_t(rate)) + le32(avg == 0xFFFFFFFF ? uint32_t(rate * align) : avg) +
         le16(align) + le16(bits);
}

std::string riff(const std::string& chunks) { return "RIFF" + le32(uint32_t(chunks.size() + 4)) + "WAVE" + chunks; }

std::string pcm_data(size_t n) {
  std::string d(n, 0);
  for (size_t i = 0; i < n; i++) d[i] = char((i * 7 + i / 3) & 0x7F);
  return d;
}

// ---- telling MPEG audio from noise

TEST_F(AudioEdge, FiveChainedFramesMakeMpegAudioFourDoNot) {
  const std::string garbage(3000, '\x22');
  Opened four;
  EXPECT_FALSE(four.open_bytes(frames(k441, 4) + garbage, {.type = DEMUXER_TYPE_AUDIO}));
  Opened five;
  ASSERT_TRUE(five.open_bytes(frames(k441, 5) + garbage, {.type = DEMUXER_TYPE_AUDIO})) << five.out;
  EXPECT_EQ(audio_of(five)->sample_rate, 44100);
  EXPECT_EQ(five.demuxer->movi_start, 0);
  // Five headers whose lengths do not chain are not enough either.
  std::string unchained;
  for (int i = 0; i < 5; i++) unchained += k441 + std::string(size_t(frame_len(k441) - 4 + 1), '\x11');
  Opened loose;
  EXPECT_FALSE(loose.open_bytes(unchained + garbage, {.type = DEMUXER_TYPE_AUDIO}));
}

// Two runs of headers inside each other, at other rates: each is followed
// as a chain of its own and the one that reaches five frames wins, with
// its own rate and start.
TEST_F(AudioEdge, InterleavedRunsFormSeparateChains) {
  // The 44.1 kHz frames at 0, 417, 834, ...; 48 kHz headers inside them at
  // 200, 584, 968, 1352, 1736.
  auto build = [&](int n441, int n48) {
    std::string b = frames(k441, n441) + std::string(4000, '\x22');
    for (int i = 0; i < n48; i++) b.replace(size_t(200 + 384 * i), 4, k48);
    return b;
  };
  Opened a;
  ASSERT_TRUE(a.open_bytes(build(6, 4), {.type = DEMUXER_TYPE_AUDIO})) << a.out;
  EXPECT_EQ(audio_of(a)->sample_rate, 44100);
  EXPECT_EQ(a.demuxer->movi_start, 0);
  Opened b;
  ASSERT_TRUE(b.open_bytes(build(4, 5), {.type = DEMUXER_TYPE_AUDIO})) << b.out;
  EXPECT_EQ(audio_of(b)->sample_rate, 48000);
  EXPECT_EQ(b.demuxer->movi_start, 200);
}

// The probe gives up after 30000 steps of nothing it knows.
TEST_F(AudioEdge, TheSearchHasALimit) {
  Opened late, early;
  EXPECT_FALSE(late.open_bytes(std::string(30100, '\x22') + frames(k441, 8), {.type = DEMUXER_TYPE_AUDIO}));
  ASSERT_TRUE(early.open_bytes(std::string(20000, '\x22') + frames(k441, 8), {.type = DEMUXER_TYPE_AUDIO}));
  EXPECT_EQ(early.demuxer->movi_start, 20000);
}

// ---- ID3 tags

std::string id3v2(int body) {
  const int s = body;
  std::string h("ID3\x03\x00\x00", 6);
  h += char(s >> 21 & 0x7F);
  h += char(s >> 14 & 0x7F);
  h += char(s >> 7 & 0x7F);
  h += char(s & 0x7F);
  return h + std::string(size_t(body), '\x33');
}

std::string id3v1(const char* title, int track, int genre) {
  std::string t = "TAG";
  std::string field(30, '\0');
  memcpy(&field[0], title, strlen(title));
  t += field;                                    // title
  t += std::string("Someone") + std::string(23, '\0');  // artist
  t += std::string(30, '\0');                    // album
  t += "1999";
  std::string comment(30, '\0');
  memcpy(&comment[0], "hello", 5);
  comment[29] = char(track);
  t += comment;
  t += char(genre);
  return t;
}

TEST_F(AudioEdge, Id3v2IsSkippedAndId3v1Read) {
  Opened o;
  ASSERT_TRUE(o.open_bytes(id3v2(4990) + frames(k441, 7) + id3v1("Song", 7, 200), {.type = DEMUXER_TYPE_AUDIO})) << o.out;
  EXPECT_EQ(o.demuxer->movi_start, 5000);
  EXPECT_EQ(o.demuxer->movi_end, 5000 + 7 * 417);
  const struct {
    const char* name;
    const char* value;
  } want[] = {{"Title", "Song"},   {"Artist", "Someone"}, {"Album", ""},       {"Year", "1999"},
              {"Comment", "hello"}, {"Track", "7"},       {"Genre", "Unknown"}};
  for (const auto& w : want) {
    ASSERT_NE(demux_info_get(o.demuxer, w.name), nullptr) << w.name;
    EXPECT_STREQ(demux_info_get(o.demuxer, w.name), w.value) << w.name;
  }
  const std::vector<Packet> got = take_packets(o.demuxer->audio);
  ASSERT_EQ(got.size(), 7u);
  EXPECT_EQ(got.back().pos + got.back().size, 5000 + 7 * 417);

  // A comment using all 30 bytes has no track; genres by number.
  struct {
    int genre;
    const char* name;
  } const genres[] = {{0, "Blues"}, {8, "Jazz"}, {147, "Synthpop"}, {148, "Unknown"}, {255, "Unknown"}};
  for (const auto& g : genres) {
    std::string tag = id3v1("x", 0, g.genre);
    tag[97 + 28] = 'z';
    Opened t;
    ASSERT_TRUE(t.open_bytes(frames(k441, 6) + tag, {.type = DEMUXER_TYPE_AUDIO}));
    EXPECT_STREQ(demux_info_get(t.demuxer, "Genre"), g.name);
    EXPECT_EQ(demux_info_get(t.demuxer, "Track"), nullptr);
  }
}

// The last frame, cut short by the end of the file (or by an ID3v1 tag),
// is delivered whole, with zeros for what is missing.
TEST_F(AudioEdge, TheLastFrameCutShortComesWhole) {
  for (bool tag : {false, true}) {
    SCOPED_TRACE(tag ? "before an ID3v1 tag" : "at the end of the file");
    const std::string all = frames(k441, 6, '\x44');
    const std::string cut = all.substr(0, all.size() - 300);
    Opened o;
    ASSERT_TRUE(o.open_bytes(cut + (tag ? id3v1("t", 1, 1) : ""), {.type = DEMUXER_TYPE_AUDIO}));
    const std::vector<Packet> got = take_packets(o.demuxer->audio);
    ASSERT_EQ(got.size(), 6u);
    EXPECT_EQ(got[5].size, 417);
    EXPECT_EQ(got[5].data, all.substr(5 * 417, 117) + std::string(300, '\0'));
  }
}

// Sync lost in the middle of the data is found again at the next header.
TEST_F(AudioEdge, LostSyncIsFoundAgain) {
  const std::string b = frames(k441, 6) + std::string(1000, '\x55') + frames(k441, 3, '\x66');
  Opened o;
  ASSERT_TRUE(o.open_bytes(b, {.type = DEMUXER_TYPE_AUDIO}));
  const std::vector<Packet> got = take_packets(o.demuxer->audio);
  ASSERT_EQ(got.size(), 9u);
  EXPECT_EQ(got[6].pos, 6 * 417 + 1000);
  EXPECT_EQ(got[6].data, frames(k441, 1, '\x66'));
  // Times count frames.
  EXPECT_NEAR(got[8].pts, 8 * 1152 / 44100.0, 1e-5);
}

// ---- WAVE headers

struct WavShape {
  const char* what;
  std::string file;
  bool opens;
  int32_t movi_start, movi_end;  // when it opens
  const char* message;           // printed, when not null
};

std::vector<WavShape> wav_shapes() {
  const std::string fmt = chunk("fmt ", fmt16(1, 2, 8000, 16));
  const std::string data = pcm_data(32000 * 2 + 100);
  const std::string after = chunk("LIST", std::string(40, 'x'));
  std::vector<WavShape> v;
  v.push_back({"bare", riff(fmt + chunk("data", data)), true, 44, 44 + int32_t(data.size()), nullptr});
  v.push_back({"LIST before the data", riff(fmt + chunk("LIST", std::string(26, 'x')) + chunk("data", data)), true,
               44 + 34, 44 + 34 + int32_t(data.size()), nullptr});
  // An odd-sized chunk is followed by a pad byte.
  v.push_back({"odd chunk before the data", riff(fmt + chunk("junk", "abc") + std::string(1, '\0') + chunk("data", data)),
               true, 44 + 12, 44 + 12 + int32_t(data.size()), nullptr});
  // What follows the data chunk is not sound.
  v.push_back({"chunk after the data", riff(fmt + chunk("data", data) + after), true, 44,
               44 + int32_t(data.size()), nullptr});
  // A data length of 0 or beyond the file: the data runs to the end.
  std::string zero = riff(fmt + chunk("data", data) + after);
  zero.replace(40, 4, le32(0));
  v.push_back({"data length 0", zero, true, 44, int32_t(zero.size()), nullptr});
  std::string big = riff(fmt + chunk("data", data) + after);
  big.replace(40, 4, le32(0xFFFFFFFF));
  v.push_back({"data length all ones", big, true, 44, int32_t(big.size()), nullptr});
  // A longer format chunk with extra bytes, and one whose extra bytes are
  // cut short by the chunk.
  v.push_back({"extra bytes", riff(chunk("fmt ", fmt16(1, 2, 8000, 16) + le16(4) + "abcd") + chunk("data", data)), true,
               44 + 6, 44 + 6 + int32_t(data.size()), nullptr});
  v.push_back({"extra bytes cut short", riff(chunk("fmt ", fmt16(1, 2, 8000, 16) + le16(10) + "ab") + chunk("data", data)),
               true, 44 + 4, 44 + 4 + int32_t(data.size()), "truncated extradata (2 < 10)"});
  v.push_back({"format chunk too short", riff(chunk("fmt ", fmt16(1, 2, 8000, 16).substr(0, 14)) + chunk("data", data)),
               false, 0, 0, "Bad wav header length: too short (14)"});
  v.push_back({"no data chunk", riff(fmt + chunk("LIST", std::string(26, 'x'))), false, 0, 0,
               "WAVE file without a data chunk"});
  // The file ends where the extra bytes' count would be: none were there.
  v.push_back({"file ends in the format chunk", riff("fmt " + le32(40) + fmt16(1, 2, 8000, 16) + "\x07"), false, 0, 0,
               "WAVE file without a data chunk"});
  v.push_back({"a chunk length past the end", riff(fmt + "LIST" + le32(0x7FFFFFF0) + data), false, 0, 0,
               "WAVE file without a data chunk"});
  return v;
}

TEST_F(AudioEdge, WaveHeaderShapes) {
  for (const WavShape& w : wav_shapes()) {
    SCOPED_TRACE(w.what);
    Opened o;
    const bool opened = o.open_bytes(w.file, {.type = DEMUXER_TYPE_AUDIO});
    ASSERT_EQ(opened, w.opens) << o.out;
    if (w.message) {
      EXPECT_NE(o.out.find(w.message), std::string::npos) << o.out;
    }
    if (!opened) continue;
    EXPECT_EQ(o.demuxer->movi_start, w.movi_start);
    EXPECT_EQ(o.demuxer->movi_end, w.movi_end);
    const std::vector<Packet> got = take_packets(o.demuxer->audio);
    const std::string all = joined(got);
    EXPECT_TRUE(all == w.file.substr(size_t(w.movi_start), size_t(w.movi_end - w.movi_start)));
    const WAVEFORMATEX* wf = audio_of(o)->wave_format;
    ASSERT_NE(wf, nullptr);
    EXPECT_EQ(wf->nChannels, 2);
  }
}

// The extra bytes a header says it holds are there to read.
TEST_F(AudioEdge, ExtraBytesCutShortAreNotPromised) {
  const std::string data = pcm_data(1000);
  Opened o;
  ASSERT_TRUE(o.open_bytes(riff(chunk("fmt ", fmt16(2, 2, 8000, 4) + le16(32) + "abcdef") + chunk("data", data)), {.type = DEMUXER_TYPE_AUDIO}));
  const WAVEFORMATEX* wf = audio_of(o)->wave_format;
  ASSERT_NE(wf, nullptr);
  EXPECT_EQ(wf->cbSize, 6);
  EXPECT_EQ(memcmp(reinterpret_cast<const char*>(wf) + 18, "abcdef", 6), 0);
}

// A header without a byte rate still comes to an end, with every byte.
TEST_F(AudioEdge, WaveWithoutAByteRateEnds) {
  for (uint32_t align : {4u, 0u}) {
    SCOPED_TRACE(align);
    std::string f = fmt16(1, 2, 8000, 16, 0);
    f.replace(12, 2, le16(int(align)));
    const std::string data = pcm_data(200000);
    Opened o;
    ASSERT_TRUE(o.open_bytes(riff(chunk("fmt ", f) + chunk("data", data)), {.type = DEMUXER_TYPE_AUDIO}));
    const std::vector<Packet> got = take_packets(o.demuxer->audio, 1000);
    EXPECT_LT(got.size(), 1000u);
    EXPECT_TRUE(joined(got) == data);
    for (const Packet& p : got) EXPECT_GT(p.size, 0);
  }
}

// DTS in 16-bit stereo 44.1 kHz PCM: a sync word at an even offset of the
// first 16384 bytes; not at an odd one.
TEST_F(AudioEdge, DtsInPcm) {
  const struct {
    const char* what;
    std::string sync;
    size_t at;
    int channels, rate;
    uint32_t format;
  } cases[] = {
      {"16-bit BE at 2", std::string("\x7F\xFE\x80\x01", 4), 2, 2, 44100, 0x2001},
      {"16-bit LE at 100", std::string("\xFE\x7F\x01\x80", 4), 100, 2, 44100, 0x2001},
      {"14-bit LE", std::string("\xFF\x1F\x00\xE8\xF1\x07", 6), 16376, 2, 44100, 0x2001},
      {"14-bit BE", std::string("\x1F\xFF\xE8\x00\x07\xF0", 6), 0, 2, 44100, 0x2001},
      {"at an odd offset", std::string("\x7F\xFE\x80\x01", 4), 3, 2, 44100, 1},
      {"past the bytes tested", std::string("\xFF\x1F\x00\xE8\xF1\x07", 6), 16380, 2, 44100, 1},
      {"in 48 kHz", std::string("\x7F\xFE\x80\x01", 4), 2, 2, 48000, 1},
      {"in mono", std::string("\x7F\xFE\x80\x01", 4), 2, 1, 44100, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::string data(40000, '\0');
    data.replace(c.at, c.sync.size(), c.sync);
    Opened o;
    ASSERT_TRUE(o.open_bytes(riff(chunk("fmt ", fmt16(1, c.channels, c.rate, 16)) + chunk("data", data)), {.type = DEMUXER_TYPE_AUDIO}));
    EXPECT_EQ(audio_of(o)->format, c.format);
    EXPECT_EQ(c.format == 0x2001, o.out.find("DTS audio in wav") != std::string::npos) << o.out;
    // The data still starts at its beginning.
    const std::vector<Packet> got = take_packets(o.demuxer->audio);
    EXPECT_TRUE(joined(got) == data);
  }
}

// ---- seeking

// Seeks by fraction and by seconds land where the byte rate says, clamped
// to the data; WAVE lands on whole sample frames counted from the data's
// start even when that start is not a multiple of four.
TEST_F(AudioEdge, SeeksByByteRate) {
  // A 2-byte LIST body puts the data at byte 54.
  const std::string data = pcm_data(8000 * 4 * 10);
  const std::string file = riff(chunk("fmt ", fmt16(1, 2, 8000, 16)) + chunk("LIST", "ab") + chunk("data", data));
  Opened o;
  ASSERT_TRUE(o.open_bytes(file, {.type = DEMUXER_TYPE_AUDIO}));
  Demuxer* d = o.demuxer;
  const int32_t start = d->movi_start, end = d->movi_end;
  ASSERT_EQ(start, 54);
  audio_of(o)->in_bytes_per_sec = 32000;
  const struct {
    float amount;
    int flags;
    int32_t from;  // the stream position before
    int32_t want;  // from the data's start
  } seeks[] = {
      {0.5f, 3, 0, 160000},            // the middle
      {0.25f, 3, 0, 80000},            // a quarter
      {2.0f, 0, start + 40000, 104000},  // +2 s from the read position
      {-2.0f, 0, start + 40000, 0},      // back past the start: the start
      {1.0f, 1, 0, 32000},             // 1 s from the start
      {0.0001f, 1, 0, 0},              // 3.2 bytes: a whole frame is 4
      {0.500030517578125f, 3, 0, 160008},  // 160009.77 rounded down to a frame
      {100.0f, 0, start, end - start},  // past the end: the end
      {-5.0f, 1, 0, 0},                // before the start: the start
  };
  for (const auto& s : seeks) {
    SCOPED_TRACE(testing::Message() << s.amount << " flags " << s.flags);
    if (s.from) stream_seek(d->stream, s.from);
    ASSERT_EQ(demux_seek(d, s.amount, s.flags), 1);
    const int32_t at = stream_position(d->stream);
    EXPECT_EQ(at - start, s.want);
    EXPECT_EQ((at - start) % 4, 0);
    if (at < end) {
      ASSERT_EQ(ds_fill_buffer(d->audio), 1);
      EXPECT_EQ(d->audio->current->pos, at);
      EXPECT_FLOAT_EQ(d->audio->current->pts, (at - start) / 32000.0f);
      EXPECT_EQ(memcmp(d->audio->buffer, data.data() + (at - start), 16), 0);
    } else {
      EXPECT_EQ(ds_fill_buffer(d->audio), 0);
    }
  }
}

// MPEG audio after a seek: the next frame header on from the target, its
// time from its place and the byte rate; then frame by frame again.
TEST_F(AudioEdge, Mp3SeekFindsTheNextFrame) {
  const std::string b = frames(k441, 40);
  Opened o;
  ASSERT_TRUE(o.open_bytes(b, {.type = DEMUXER_TYPE_AUDIO}));
  Demuxer* d = o.demuxer;
  audio_of(o)->in_bytes_per_sec = 16000;
  ASSERT_EQ(demux_seek(d, 0.5f, 3), 1);
  EXPECT_EQ(stream_position(d->stream), 20 * 417);
  ASSERT_EQ(demux_seek(d, 0.52f, 3), 1);
  EXPECT_EQ(stream_position(d->stream), int32_t(40 * 417 * 0.52f));
  const std::vector<Packet> got = take_packets(d->audio);
  ASSERT_EQ(got.size(), 19u);
  EXPECT_EQ(got[0].pos, 21 * 417);
  EXPECT_NEAR(got[0].pts, 21 * 417 / 16000.0, 1e-4);
  EXPECT_NEAR(got[1].pts - got[0].pts, 1152 / 44100.0, 1e-5);
}

// ---- damage

// Every kind of file cut short or with bytes overwritten: the open either
// refuses it or the packets come to an end, also after seeks.
TEST_F(AudioEdge, DamagedFilesEndCleanly) {
  ql_msg_set_level(MSGL_ERR);
  const char* media[] = {"af-cbr128-2-44100.mp3", "af-lsf64-2-22050.mp3", "af-s16-2-44100.wav",
                         "af-s24-2-48000.wav",    "af-flac-2-44100.flac"};
  for (const char* name : media) {
    const std::string file = read_file(test_media(name));
    ASSERT_FALSE(file.empty()) << name;
    std::vector<std::string> damaged;
    for (size_t cut : {size_t(3), size_t(20), size_t(44), file.size() / 3, file.size() - 1}) damaged.push_back(file.substr(0, cut));
    for (unsigned seed : {1u, 2u, 3u}) {
      std::string d = file;
      srand(seed);
      for (int i = 0; i < 200; i++) d[size_t(rand()) % d.size()] = char(rand());
      damaged.push_back(d);
      // A header region overwritten with ones (huge lengths and rates).
      std::string h = file;
      for (size_t i = 4; i < 80 && i < h.size(); i += 1 + seed) h[i] = '\xFF';
      damaged.push_back(h);
    }
    for (size_t i = 0; i < damaged.size(); i++) {
      SCOPED_TRACE(testing::Message() << name << " variant " << i);
      Opened o;
      if (!o.open_bytes(damaged[i])) continue;
      size_t total = 0;
      for (const Packet& p : take_packets(o.demuxer->audio, 100000)) total += size_t(p.size);
      EXPECT_EQ(o.demuxer->audio->eof, 1);
      EXPECT_LE(total, damaged[i].size() + 3000);
      for (float at : {0.5f, 0.0f, 1.2f}) {
        demux_seek(o.demuxer, at, 3);
        EXPECT_LT(take_packets(o.demuxer->audio, 100000).size(), 100000u);
      }
    }
  }
}

}  // namespace
