// The program-stream reader on hand-made streams: finding the first pack
// header, where each packet goes, time stamps and their faults, headers
// that do not fit, unselected streams, bare PES packets, and seeking.
#include <string.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/ql_msg.h"
#include "demux/demuxer.h"
#include "stream/stream.h"
#include "tests/demux/kit/medium.h"
#include "tests/support/media.h"

namespace {

class MpegRules : public testing::Test {
 protected:
  void SetUp() override { ql_msg_set_level(MSGL_V); }
};

std::string be16(int v) { return std::string{char(v >> 8 & 0xFF), char(v & 0xFF)}; }

// A time stamp's five bytes with its marker bits; `prefix` is the upper
// nibble of the first byte.
std::string stamp(uint64_t t, int prefix = 2) {
  std::string b(5, 0);
  b[0] = char(prefix << 4 | int((t >> 30) & 7) << 1 | 1);
  b[1] = char(t >> 22 & 0xFF);
  b[2] = char((t >> 15 & 0x7F) << 1 | 1);
  b[3] = char(t >> 7 & 0xFF);
  b[4] = char((t & 0x7F) << 1 | 1);
  return b;
}

// An MPEG-2 PES packet; `t` < 0: no time stamp. `head` comes between the
// header and the payload (a substream byte and its fields).
std::string pes2(int code, const std::string& payload, int64_t t = -1, const std::string& head = "",
                 int scrambling = 0) {
  std::string h;
  h += char(0x80 | scrambling << 4);
  if (t >= 0) {
    h += '\x80';
    h += '\x05';
    h += stamp(uint64_t(t));
  } else {
    h += '\x00';
    h += '\x00';
  }
  const std::string body = h + head + payload;
  return std::string("\0\0\1", 3) + char(code & 0xFF) + be16(int(body.size())) + body;
}

// An MPEG-1 packet: stuffing, a buffer field, and a time stamp or 0x0F.
std::string pes1(int code, const std::string& payload, int64_t t = -1) {
  std::string body = "\xFF\xFF";
  body += "\x40\x20";  // buffer size
  body += t >= 0 ? stamp(uint64_t(t)) : std::string("\x0F");
  body += payload;
  return std::string("\0\0\1", 3) + char(code & 0xFF) + be16(int(body.size())) + body;
}

// An MPEG-2 pack header (no stuffing).
std::string pack() { return std::string("\0\0\1\xBA\x44\x00\x04\x00\x04\x01\x01\x89\xC3\xF8", 14); }

// Video payload: a sequence header, a group of pictures and a picture.
std::string video_units(int n) {
  std::string v("\0\0\1\xB3\x16\x00\xF0\x14\xFF\xFF\xE0\x00", 12);
  v += std::string("\0\0\1\xB8\x00\x08\x00\x00", 8);
  v += std::string("\0\0\1\x00\x00\x0F\xFF\xF8", 8);
  v += std::string("\0\0\1\x01", 4) + std::string(size_t(40 + n), char(0x20 + n % 64));
  return v;
}

std::string payload(char c, size_t n) { return std::string(n, c); }

// Packets of a queue by id of their first byte.
std::vector<Packet> packets_of(DemuxStream* ds) { return take_packets(ds, 10000); }

// A program stream that starts after 100 kB of noise is found at its first
// pack header.
TEST_F(MpegRules, SynchronisedAtTheFirstPackHeader) {
  std::string noise(102400, 0);
  for (size_t i = 0; i < noise.size(); i++) noise[i] = char((i * 37 + 11) & 0x7F);
  std::string ps;
  for (int i = 0; i < 20; i++) ps += pack() + pes2(0x1E0, video_units(i), 45000 + 3600 * i) + pes2(0x1C0, payload('a', 300));
  Opened o;
  ASSERT_TRUE(o.open_bytes(noise + ps)) << o.out;
  EXPECT_EQ(o.demuxer->type, DEMUXER_TYPE_MPEG_PS);
  // Reported at the first packet after it, where the reader takes up the
  // system stream.
  EXPECT_NE(o.out.find("system stream synced at 0x1900E (102414)!"), std::string::npos) << o.out;
  const std::vector<Packet> v = packets_of(o.demuxer->video);
  ASSERT_EQ(v.size(), 20u);
  EXPECT_EQ(v[0].pos, 102400 + 14);
  EXPECT_EQ(v[3].data, video_units(3));
  EXPECT_FLOAT_EQ(v[3].pts, (45000 + 3600 * 3) / 90000.0f);
  EXPECT_EQ(packets_of(o.demuxer->audio).size(), 20u);
}

// Where packets go: MPEG audio and video by stream number, private stream
// 1 by its substream byte (AC-3, DTS, LPCM to the audio queue, subpictures
// to the subtitle queue); the audio format follows the chosen id; LPCM's
// three header bytes become the header's codec data.
TEST_F(MpegRules, PacketsGoWhereTheirIdsSay) {
  const std::string sub_fields("\x01\x00\x01", 3);
  const std::string lpcm_fields = sub_fields + std::string("\x00\x31\x80", 3);  // 96 kHz, 2 channels
  std::string ps;
  for (int i = 0; i < 6; i++) {
    ps += pack() + pes2(0x1E0, video_units(i), 9000 * i + 90000);
    ps += pes2(0x1E1, payload('v', 100));
    ps += pes2(0x1C0, payload('0', 100));
    ps += pes2(0x1C3, payload('3', 100));
    ps += pes2(0x1BD, payload('A', 100), -1, std::string(1, '\x80') + sub_fields);
    ps += pes2(0x1BD, payload('D', 100), -1, std::string(1, '\x89') + sub_fields);
    ps += pes2(0x1BD, payload('L', 100), -1, std::string(1, '\xA0') + lpcm_fields);
    ps += pes2(0x1BD, payload('S', 100), -1, std::string(1, '\x21'));
    ps += pes2(0x1BD, payload('?', 100), -1, std::string(1, '\x45'));  // no such substream
    ps += pes2(0x1BE, payload('\xFF', 50));                             // padding
    ps += pes2(0x1BF, payload('n', 60));                                // private stream 2
  }
  const struct {
    int audio_id;
    char byte;
    uint32_t format;
  } audio[] = {{-1, '0', 0x50}, {3, '3', 0x50}, {0x80, 'A', 0x2000}, {0x89, 'D', 0x2001}, {0xA0, 'L', 0x10001}};
  for (const auto& a : audio) {
    SCOPED_TRACE(a.byte);
    Opened o;
    ASSERT_TRUE(o.open_bytes(ps, {.name = "clip", .audio_id = a.audio_id, .sub_id = 1})) << o.out;
    Demuxer* d = o.demuxer;
    AudioHeader* sh = static_cast<AudioHeader*>(d->audio->sh);
    ASSERT_NE(sh, nullptr);
    EXPECT_EQ(sh->format, a.format);
    if (a.byte == 'L') {
      ASSERT_EQ(sh->codec_data_len, 3);
      EXPECT_EQ(std::string((const char*)sh->codec_data, 3), lpcm_fields.substr(3));
    }
    testing::internal::CaptureStdout();
    const std::vector<Packet> got = packets_of(d->audio);
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("Unknown 0x1BD substream: 0x45"), std::string::npos);
    ASSERT_EQ(got.size(), 6u);
    for (const Packet& p : got) EXPECT_EQ(p.data, payload(a.byte, 100));
    const std::vector<Packet> video = packets_of(d->video);
    ASSERT_EQ(video.size(), 6u);
    EXPECT_EQ(video[5].data, video_units(5));
    const std::vector<Packet> subs = packets_of(d->sub);
    ASSERT_EQ(subs.size(), 6u);
    EXPECT_EQ(subs[0].data, payload('S', 100));
    EXPECT_EQ(d->s_streams[1], 1);
    // Headers for the streams met on the way, none for the unknown one.
    EXPECT_NE(d->v_streams[1], nullptr);
    EXPECT_NE(d->a_streams[3], nullptr);
    EXPECT_NE(d->a_streams[0x89], nullptr);
    EXPECT_EQ(d->a_streams[0x45], nullptr);
  }
}

// MPEG-1 packet headers: stuffing, the buffer field, a time stamp or none;
// a private stream 1 packet under an MPEG-1 header has no substreams.
TEST_F(MpegRules, Mpeg1PacketHeaders) {
  std::string ps;
  for (int i = 0; i < 5; i++) {
    ps += std::string("\0\0\1\xBA\x21\x00\x01\x00\x01\x80\x00\x01", 12);  // MPEG-1 pack
    ps += pes1(0x1E0, video_units(i), i % 2 ? -1 : 90000 * (i + 1));
    ps += pes1(0x1C0, payload('a', 80), 90000 * (i + 1));
    ps += pes1(0x1BD, std::string("\x80\x01\x00\x01", 4) + payload('x', 80));
  }
  Opened o;
  ASSERT_TRUE(o.open_bytes(ps)) << o.out;
  const std::vector<Packet> v = packets_of(o.demuxer->video);
  ASSERT_EQ(v.size(), 5u);
  EXPECT_FLOAT_EQ(v[0].pts, 1.0f);
  EXPECT_EQ(v[1].pts, 0.0f);
  EXPECT_FLOAT_EQ(v[2].pts, 3.0f);
  EXPECT_EQ(v[4].data, video_units(4));
  const std::vector<Packet> a = packets_of(o.demuxer->audio);
  ASSERT_EQ(a.size(), 5u);
  EXPECT_EQ(a[2].data, payload('a', 80));
  EXPECT_EQ(o.demuxer->a_streams[0x80], nullptr);
}

// Time stamps: 32 bits of the 33 are kept; a missing marker bit makes the
// packet's time unknown and is reported; a header longer than its packet
// is reported and the packet passed over; a scrambled packet is reported
// and still delivered.
TEST_F(MpegRules, TimeStampsAndBrokenHeaders) {
  std::string ps = pack() + pes2(0x1E0, video_units(0), (1ull << 32) + 90000);
  std::string bad = pes2(0x1E0, video_units(1), 180000);
  bad[9 + 2] &= ~1;  // the marker after bits 29..15
  ps += pack() + bad;
  std::string too_long = pes2(0x1E0, video_units(2), 270000);
  too_long[8] = char(0xF0);  // header length 240
  ps += pack() + too_long;
  ps += pack() + pes2(0x1E0, video_units(3), 360000, "", 1);
  Opened o;
  ASSERT_TRUE(o.open_bytes(ps)) << o.out;
  const std::vector<Packet> v = packets_of(o.demuxer->video);
  ASSERT_EQ(v.size(), 3u) << o.out;
  EXPECT_FLOAT_EQ(v[0].pts, 1.0f);  // (2^32 + 90000) ticks, modulo 2^32
  EXPECT_EQ(v[1].pts, 0.0f);
  EXPECT_EQ(v[1].data, video_units(1));
  EXPECT_FLOAT_EQ(v[2].pts, 4.0f);
  EXPECT_EQ(v[2].data, video_units(3));
  EXPECT_NE(o.out.find("{PTS_err:1}"), std::string::npos) << o.out;
  EXPECT_NE(o.out.find("demux_mpg: invalid header length"), std::string::npos);
  EXPECT_NE(o.out.find("Encrypted VOB file!"), std::string::npos);
}

// A packet of an unselected stream is passed over by its length up to 2356
// bytes; a longer one is scanned through, and a packet inside it is found.
TEST_F(MpegRules, UnselectedPacketsLongOnesScanned) {
  const std::string inner = pes2(0x1E0, video_units(9), 900000);
  for (size_t len : {size_t(2000), size_t(3000)}) {
    SCOPED_TRACE(len);
    std::string ps = pack() + pes2(0x1E0, video_units(0), 90000);
    ps += pack() + pes2(0x1C1, payload('q', 500) + inner + payload('q', len - 500 - inner.size()));
    ps += pack() + pes2(0x1E0, video_units(1), 180000);
    Opened o;
    ASSERT_TRUE(o.open_bytes(ps, {.name = "clip", .audio_id = 0})) << o.out;
    const std::vector<Packet> v = packets_of(o.demuxer->video);
    ASSERT_EQ(v.size(), len > 2356 ? 3u : 2u);
    EXPECT_EQ(v.back().data, video_units(1));
    if (len > 2356) {
      EXPECT_EQ(v[1].data, video_units(9));
    }
  }
}

// 256 packets of unselected streams in a row end the stream.
TEST_F(MpegRules, ManyUnselectedPacketsEndTheStream) {
  std::string ps = pack() + pes2(0x1E0, video_units(0), 90000);
  for (int i = 0; i < 300; i++) ps += pes2(0x1C5, payload('z', 20));
  ps += pack() + pes2(0x1E0, video_units(1), 180000);
  Opened o;
  ASSERT_TRUE(o.open_bytes(ps, {.name = "clip", .audio_id = -2})) << o.out;
  testing::internal::CaptureStderr();
  const std::vector<Packet> v = packets_of(o.demuxer->video);
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(v.size(), 1u);
  EXPECT_NE(err.find("demux: File doesn't contain the selected audio or video stream."), std::string::npos) << err;
}

// Bare PES packets, no pack header: taken as such when the data begins
// with an audio or video packet of at most 2048 bytes.
TEST_F(MpegRules, BarePesPackets) {
  std::string pes;
  for (int i = 0; i < 8; i++) pes += pes2(0x1E0, video_units(i), 90000 * (i + 1)) + pes2(0x1C0, payload('a', 200));
  Opened o;
  ASSERT_TRUE(o.open_bytes(pes)) << o.out;
  EXPECT_EQ(o.demuxer->type, DEMUXER_TYPE_MPEG_PS);
  EXPECT_NE(o.out.find("MPEG-PES file format detected."), std::string::npos) << o.out;
  const std::vector<Packet> v = packets_of(o.demuxer->video);
  ASSERT_EQ(v.size(), 8u);
  EXPECT_FLOAT_EQ(v[7].pts, 8.0f);
  EXPECT_EQ(packets_of(o.demuxer->audio).size(), 8u);
}

// A system stream with no video is no movie for this reader.
TEST_F(MpegRules, NoVideoNoProgramStream) {
  std::string ps;
  for (int i = 0; i < 40; i++) ps += pack() + pes2(0x1C0, payload('a', 400), 90000 * i);
  Opened o;
  EXPECT_FALSE(o.open_bytes(ps, {.type = DEMUXER_TYPE_MPEG_PS})) << o.out;
  EXPECT_NE(o.out.find("MPEG: Missing video stream!?"), std::string::npos) << o.out;
}

// Seeking in a stream whose time stamps grow with the position: by
// fraction to the middle, rounded down to 2048 bytes, then on to the next
// sequence header; by seconds where the measured rate says.
std::string steady_stream(int packs, uint64_t first = 45000, uint64_t step = 3600) {
  std::string ps;
  for (int i = 0; i < packs; i++) {
    std::string p = pack() + pes2(0x1E0, video_units(i % 50) + payload('\x20', 1200), int64_t(first + step * i));
    p += pes2(0x1BE, payload('\xFF', 2048 - p.size() - 9));
    ps += p;
  }
  return ps;
}

TEST_F(MpegRules, SeeksByPositionWithACorrection) {
  // 1000 packs of 2048 bytes, 0.04 s each from 0.5 s: 40 s over 2 MB.
  const std::string ps = steady_stream(1000);
  ASSERT_EQ(ps.size(), 1000u * 2048);
  Opened o;
  ASSERT_TRUE(o.open_bytes(ps)) << o.out;
  Demuxer* d = o.demuxer;
  EXPECT_EQ(demuxer_get_time_length(d), 40);
  // The middle byte is the start of pack 500; its time is close enough to
  // half the length that no correction follows.
  ASSERT_EQ(demux_seek(d, 0.5f, 3), 1);
  EXPECT_EQ(d->video->pos, 500 * 2048 + 14);
  EXPECT_EQ(memcmp(videobuf_code, "\0\0\1\xB3", 4), 0);
  EXPECT_NEAR(d->video->pts, 20.5, 1e-3);
  // +4 s by the measured rate, 2048000 bytes over 40.46 s.
  ASSERT_EQ(demux_seek(d, 4.0f, 0), 1);
  EXPECT_EQ(d->video->pos, 598 * 2048 + 14);
  // Twice the rate in the second half: a seek by seconds goes by the
  // average rate first, and is corrected by the times found there.
  const std::string uneven = steady_stream(500, 45000, 7200) + steady_stream(500, 45000 + 7200 * 500);
  Opened u;
  ASSERT_TRUE(u.open_bytes(uneven, {.name = "clip", .audio_id = -2})) << u.out;  // no sound: the reader stays at the start
  ASSERT_EQ(demuxer_get_time_length(u.demuxer), 60);
  ASSERT_EQ(demux_seek(u.demuxer, 20.0f, 1), 1);  // 20 s of 60.5 s: byte 677,000, about 26.9 s
  EXPECT_NEAR(u.demuxer->video->pts, 20.0, 0.3);
}

// Time stamps that start again later in the file: a seek finds later bytes
// at earlier times, and the times are no longer trusted for the length.
TEST_F(MpegRules, RestartingTimesAreNoLongerTrusted) {
  // 0.5 s to 20.5 s, then 10 s to 30 s.
  const std::string ps = steady_stream(500) + steady_stream(500, 900000);
  Opened o;
  ASSERT_TRUE(o.open_bytes(ps)) << o.out;
  Demuxer* d = o.demuxer;
  EXPECT_EQ(demuxer_get_time_length(d), 29);
  // From pack 440 (18.1 s), +4 s lands in the second half at about 13 s.
  stream_seek(d->stream, 440 * 2048);
  ds_free_packs(d->video);
  ASSERT_EQ(ds_fill_buffer(d->video), 1);
  ASSERT_EQ(demux_seek(d, 4.0f, 0), 1);
  EXPECT_LT(d->video->pts, 18.0f);
  EXPECT_EQ(demuxer_get_time_length(d), 0);
}

}  // namespace
