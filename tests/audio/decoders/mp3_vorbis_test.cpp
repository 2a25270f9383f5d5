// MP3 through libmad and Vorbis through Tremor against ffmpeg's decode of
// the same streams: aligned, at least 60 dB signal-to-noise.
#include <ogg/ogg.h>
#include <string.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "audio/decoders/dec_audio.h"
#include "config/codec-cfg.h"
#include "base/ql_msg.h"
#include "tests/audio/decoders/fake_demux.h"
#include "tests/support/media.h"

namespace {

class CompressedAudio : public ::testing::Test {
 protected:
  void SetUp() override {
    ql_msg_set_level(MSGL_WARN);
    all_codec_register();
  }
};

// Aligns `got` (from got_start on) against ffmpeg's `ref` near the expected
// place and returns the SNR over everything both have from there.
double aligned_snr(const std::vector<int16_t>& ref, const std::vector<int16_t>& got, size_t got_start,
                   long expected, long range, long* offset_out = nullptr) {
  const size_t window = 4096;
  long off = best_offset(ref, got, got_start, window, expected - range, expected + range);
  if (offset_out) *offset_out = off;
  size_t n = std::min<size_t>(ref.size() - off, got.size() - got_start);
  // The last frames may be trimmed differently by the two decoders.
  if (n > 8192) n -= 4096;
  return snr_db(ref.data() + off, got.data() + got_start, n);
}

TEST_F(CompressedAudio, Mp3MatchesFfmpeg) {
  struct Case {
    const char* medium;
    int channels, rate;
  } cases[] = {
      {"adec-mp3cbr-2-44100.mp3", 2, 44100},  {"adec-mp3cbr-1-22050.mp3", 1, 22050},
      {"adec-mp3vbr-2-48000.mp3", 2, 48000},  {"adec-mp3vbr-1-44100.mp3", 1, 44100},
      {"adec-mp3nores-2-22050.mp3", 2, 22050}, {"adec-mp3nores-1-48000.mp3", 1, 48000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.medium);
    std::string path = test_media(c.medium);
    FakeAudio a(0x55);
    a.feed_bytes(read_file(path), 1000);
    ASSERT_EQ(init_best_audio_codec(a.sh, nullptr, nullptr), 1);
    EXPECT_STREQ(a.sh->codec->name, "mad");
    EXPECT_EQ(a.sh->channels, c.channels);
    EXPECT_EQ(a.sh->sample_rate, c.rate);
    EXPECT_GT(a.sh->in_bytes_per_sec, 4000);
    std::vector<int16_t> got = samples_of(decode_all(a.sh, 4608, 65536));
    std::vector<int16_t> ref = samples_of(ffmpeg_decode(path));
    ASSERT_GT(ref.size(), size_t(c.rate * c.channels));
    // ffmpeg drops the encoder delay and the info frame; libmad does not.
    const size_t start = 4 * 1152 * c.channels;
    const long expected = long(start) - 1152L * c.channels;
    EXPECT_GE(aligned_snr(ref, got, start, expected, 3000L * c.channels), 60.0);
    // Nothing lost: the whole stream came out (within the trimmed frames).
    EXPECT_GE(got.size(), ref.size());
    EXPECT_LE(got.size(), ref.size() + 4 * 1152 * c.channels);
  }
}

// A seek lands in the middle of a frame; after resync_audio_stream the
// decoder finds the next frame and, once the bit reservoir has refilled,
// decodes exactly again.
TEST_F(CompressedAudio, Mp3DecodesAgainAfterASeekWithAndWithoutReservoir) {
  for (const char* medium : {"adec-mp3cbr-2-44100.mp3", "adec-mp3nores-2-22050.mp3", "adec-mp3vbr-1-44100.mp3"}) {
    SCOPED_TRACE(medium);
    std::string path = test_media(medium);
    std::string bytes = read_file(path);
    FakeAudio a(0x55);
    a.feed_bytes(bytes, 1000);
    ASSERT_EQ(init_best_audio_codec(a.sh, nullptr, nullptr), 1);
    unsigned char buf[65536];
    ASSERT_GT(decode_audio(a.sh, buf, 20000, sizeof buf), 0);

    const size_t at = bytes.size() / 2 + 77;
    a.feed_bytes(bytes.substr(at), 1000);
    resync_audio_stream(a.sh);
    EXPECT_EQ(a.sh->in_buffer_len, 0);
    std::vector<int16_t> got = samples_of(decode_all(a.sh, 4608, 65536));
    std::vector<int16_t> ref = samples_of(ffmpeg_decode(path));
    const int ch = a.sh->channels;
    ASSERT_GT(got.size(), 8u * 1152 * ch);
    // The first frames after the seek lack their reservoir or overlap.
    const size_t start = 3 * 1152 * ch;
    const long expected = long(ref.size() - (got.size() - start));
    EXPECT_GE(aligned_snr(ref, got, start, expected, 4 * 1152L * ch), 60.0);
  }
}

TEST_F(CompressedAudio, Mp3FrameSizesAndSmallBuffers) {
  FakeAudio a(0x55);
  a.feed_bytes(read_file(test_media("adec-mp3cbr-1-22050.mp3")), 1000);
  ASSERT_EQ(init_best_audio_codec(a.sh, nullptr, nullptr), 1);
  unsigned char buf[9216];
  // MPEG-2 layer 3 frames hold 576 samples; room for less than the largest
  // frame gives nothing.
  EXPECT_EQ(decode_audio(a.sh, buf, 1, 4607), -1);
  EXPECT_EQ(decode_audio(a.sh, buf, 1, 4608), 1152);
  FakeAudio b(0x55);
  b.feed_bytes(read_file(test_media("adec-mp3cbr-1-44100.mp3")), 1000);
  ASSERT_EQ(init_best_audio_codec(b.sh, nullptr, nullptr), 1);
  EXPECT_EQ(decode_audio(b.sh, buf, 1, 4608), 2304);  // a mono frame of 1152 samples
  EXPECT_EQ(decode_audio(b.sh, buf, 2305, 9216), 4608);
}

// ---------------------------------------------------------------------------

std::vector<std::string> ogg_packets(const std::string& bytes) {
  std::vector<std::string> packets;
  ogg_sync_state sync;
  ogg_stream_state stream;
  ogg_sync_init(&sync);
  bool have_stream = false;
  char* buf = ogg_sync_buffer(&sync, long(bytes.size()));
  memcpy(buf, bytes.data(), bytes.size());
  ogg_sync_wrote(&sync, long(bytes.size()));
  ogg_page page;
  while (ogg_sync_pageout(&sync, &page) == 1) {
    if (!have_stream) {
      ogg_stream_init(&stream, ogg_page_serialno(&page));
      have_stream = true;
    }
    ogg_stream_pagein(&stream, &page);
    ogg_packet op;
    while (ogg_stream_packetout(&stream, &op) == 1)
      packets.emplace_back(reinterpret_cast<char*>(op.packet), size_t(op.bytes));
  }
  if (have_stream) ogg_stream_clear(&stream);
  ogg_sync_clear(&sync);
  return packets;
}

void put32(std::string* s, uint32_t v) {
  for (int i = 0; i < 4; i++) s->push_back(char(v >> (8 * i)));
}

std::string comment_packet(const std::vector<std::string>& comments) {
  std::string p = "\x03vorbis";
  put32(&p, 4);
  p += "test";
  put32(&p, uint32_t(comments.size()));
  for (const std::string& c : comments) {
    put32(&p, uint32_t(c.size()));
    p += c;
  }
  p += '\x01';
  return p;
}

std::vector<int16_t> decode_vorbis(std::vector<std::string> packets, const std::vector<std::string>* comments,
                                   int* opened) {
  if (comments) packets[1] = comment_packet(*comments);
  FakeAudio a(0xFFFE);
  a.feed(packets);
  *opened = init_best_audio_codec(a.sh, nullptr, nullptr);
  if (!*opened) return {};
  EXPECT_STREQ(a.sh->codec->name, "vorbis");
  return samples_of(decode_all(a.sh, 4096, 65536));
}

TEST_F(CompressedAudio, VorbisMatchesFfmpeg) {
  struct Case {
    const char* medium;
    int channels, rate;
  } cases[] = {{"adec-vorbis-2-44100.ogg", 2, 44100}, {"adec-vorbis-1-22050.ogg", 1, 22050},
               {"adec-vorbis-2-48000.ogg", 2, 48000}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.medium);
    std::string path = test_media(c.medium);
    std::vector<std::string> packets = ogg_packets(read_file(path));
    ASSERT_GT(packets.size(), 10u);
    FakeAudio a(0xFFFE);
    a.feed(packets);
    ASSERT_EQ(init_best_audio_codec(a.sh, nullptr, nullptr), 1);
    EXPECT_EQ(a.sh->channels, c.channels);
    EXPECT_EQ(a.sh->sample_rate, c.rate);
    std::vector<int16_t> got = samples_of(decode_all(a.sh, 4096, 65536));
    std::vector<int16_t> ref = samples_of(ffmpeg_decode(path));
    ASSERT_GT(ref.size(), size_t(c.rate * c.channels));
    const size_t start = 4096 * c.channels;
    EXPECT_GE(aligned_snr(ref, got, start, long(start), 2048L * c.channels), 60.0);
    EXPECT_GE(got.size() + 2048 * c.channels, ref.size());
  }
}

TEST_F(CompressedAudio, VorbisReplayGainScalesWithoutWrapping) {
  std::vector<std::string> packets = ogg_packets(read_file(test_media("adec-vorbis-2-44100.ogg")));
  int opened;
  std::vector<int16_t> unity = decode_vorbis(packets, nullptr, &opened);
  ASSERT_EQ(opened, 1);
  ASSERT_FALSE(unity.empty());
  struct Case {
    std::vector<std::string> comments;
    double factor;  // against unity, before clamping
  } cases[] = {
      {{"REPLAYGAIN_TRACK_GAIN=-6.0 dB"}, 0.5},                              // scale 0.501: 32/64
      {{"replaygain_album_gain=+30", "replaygain_album_peak=0.25"}, 4.0},  // limited to 1/peak
      {{"replaygain_album_gain=+30"}, 15.0},                                 // limited to 15
      {{"rg_radio=-6.0"}, 0.5},
      {{"replaygain_track_gain=-6", "REPLAYGAIN_ALBUM_GAIN=-12.0"}, 0.25},  // album gain first: 16/64
      {{"artist=someone"}, 1.0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.comments[0]);
    std::vector<int16_t> got = decode_vorbis(packets, &c.comments, &opened);
    ASSERT_EQ(got.size(), unity.size());
    int wrong = 0;
    for (size_t i = 0; i < got.size(); i++) {
      double want = unity[i] * c.factor;
      if (want > 32767) want = 32767;
      if (want < -32768) want = -32768;
      // The gain works on the decoder's finer samples, so allow the rounding
      // of the unity output, times the factor.
      if (std::abs(got[i] - want) > c.factor + 1) wrong++;
    }
    EXPECT_EQ(wrong, 0);
  }
}

// Tremor has no frame skip of its own: the framework drops one packet, and
// decoding goes on from the next.
TEST_F(CompressedAudio, VorbisSkipDropsOnePacket) {
  std::vector<std::string> packets = ogg_packets(read_file(test_media("adec-vorbis-1-22050.ogg")));
  int opened;
  const size_t whole = decode_vorbis(packets, nullptr, &opened).size();
  ASSERT_EQ(opened, 1);
  FakeAudio a(0xFFFE);
  a.feed(packets);
  ASSERT_EQ(init_best_audio_codec(a.sh, nullptr, nullptr), 1);
  unsigned char buf[65536];
  const int first = decode_audio(a.sh, buf, 8192, sizeof buf) / 2;
  ASSERT_GT(first, 0);
  const int before = a.packets_left();
  skip_audio_frame(a.sh);
  EXPECT_EQ(a.packets_left(), before - 1);
  std::vector<int16_t> rest = samples_of(decode_all(a.sh, 4096, 65536));
  EXPECT_GT(rest.size(), whole / 2);
  EXPECT_LT(rest.size() + first, whole);  // the dropped packet's samples are missing
}

TEST_F(CompressedAudio, VorbisBrokenHeadersFailTheOpen) {
  std::vector<std::string> packets = ogg_packets(read_file(test_media("adec-vorbis-1-22050.ogg")));
  ASSERT_GT(packets.size(), 3u);
  for (int broken = 0; broken < 3; broken++) {
    std::vector<std::string> damaged = packets;
    damaged[broken] = damaged[broken].substr(0, 5);
    testing::internal::CaptureStderr();
    int opened;
    decode_vorbis(damaged, nullptr, &opened);
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(opened, 0) << broken;
    const char* messages[] = {"identification) header broken", "comment header broken", "codebook header broken"};
    EXPECT_NE(err.find(messages[broken]), std::string::npos) << err;
  }
  // Only the three headers: opens, and decoding ends at once.
  int opened;
  std::vector<int16_t> got = decode_vorbis({packets[0], packets[1], packets[2]}, nullptr, &opened);
  EXPECT_EQ(opened, 1);
  EXPECT_TRUE(got.empty());
}

}  // namespace
