// The PCM and ADPCM decoders, bit for bit against ffmpeg's decode of
// ffmpeg-made streams, and the Duck layouts from fixtures built out of
// ffmpeg's QuickTime IMA blocks.
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "audio/decoders/adpcm.h"
#include "audio/decoders/dec_audio.h"
#include "audio/afmt.h"
#include "config/codec-cfg.h"
#include "demux/waveformat.h"
#include "base/ql_msg.h"
#include "tests/audio/decoders/fake_demux.h"
#include "tests/support/media.h"

namespace {

constexpr uint32_t FCC(const char (&s)[5]) { return mmioFOURCC(s[0], s[1], s[2], s[3]); }

class AudioDecoders : public ::testing::Test {
 protected:
  void SetUp() override {
    ql_msg_set_level(MSGL_WARN);
    all_codec_register();
  }
};

// A first difference, for a readable failure.
std::string first_difference(const std::string& got, const std::string& want) {
  if (got == want) return "";
  size_t i = 0;
  while (i < got.size() && i < want.size() && got[i] == want[i]) i++;
  return "sizes " + std::to_string(got.size()) + " / " + std::to_string(want.size()) + ", first difference at byte " +
         std::to_string(i);
}

TEST_F(AudioDecoders, WaveStreamsDecodeBitExact) {
  struct Case {
    const char* medium;
    const char* family;
    const char* raw;  // what the decoder delivers, as ffmpeg names it
    int sample_format;
  } cases[] = {
      {"adec-pcm_u8-1-8000.wav", "pcm", "u8", AF_FORMAT_U8},
      {"adec-pcm_s16le-2-44100.wav", "pcm", "s16le", AF_FORMAT_S16_LE},
      {"adec-pcm_s24le-2-48000.wav", "pcm", "s24le", AF_FORMAT_S24_LE},
      {"adec-pcm_s24le-1-22050.wav", "pcm", "s24le", AF_FORMAT_S24_LE},
      {"adec-pcm_f32le-2-44100.wav", "pcm", "f32le", AF_FORMAT_FLOAT},
      {"adec-pcm_alaw-1-8000.wav", "alaw", "s16le", AF_FORMAT_S16_LE},
      {"adec-pcm_alaw-2-8000.wav", "alaw", "s16le", AF_FORMAT_S16_LE},
      {"adec-pcm_mulaw-2-8000.wav", "alaw", "s16le", AF_FORMAT_S16_LE},
      {"adec-adpcm_ms-1-22050.wav", "msadpcm", "s16le", AF_FORMAT_S16_LE},
      {"adec-adpcm_ms-2-44100.wav", "msadpcm", "s16le", AF_FORMAT_S16_LE},
      {"adec-gsm_ms-1-8000.wav", "msgsm", "s16le", AF_FORMAT_S16_LE},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.medium);
    std::string path = test_media(c.medium);
    WavFile wav;
    ASSERT_TRUE(parse_wav(read_file(path), &wav));
    // ffmpeg writes 24-bit and float PCM as WAVE_FORMAT_EXTENSIBLE; the
    // readers pass the standard sub-format's tag on.
    std::string header(reinterpret_cast<const char*>(&wav.fmt), sizeof wav.fmt);
    header += wav.extra;
    wave_format_resolve(reinterpret_cast<WAVEFORMATEX*>(header.data()), header.size());
    memcpy(&wav.fmt, header.data(), sizeof wav.fmt);
    FakeAudio a(wav.fmt.wFormatTag, &wav.fmt);
    // Packets that do not follow the blocks, as an interleaved file gives.
    a.feed_bytes(wav.data, 777);
    ASSERT_EQ(init_best_audio_codec(a.sh, nullptr, nullptr), 1);
    EXPECT_STREQ(a.sh->codec->driver, c.family);
    EXPECT_EQ(a.sh->sample_format, c.sample_format);
    EXPECT_EQ(a.sh->channels, wav.fmt.nChannels);
    EXPECT_EQ(a.sh->sample_rate, int(wav.fmt.nSamplesPerSec));
    std::string got = decode_all(a.sh, 3000, 65536);
    std::string want = ffmpeg_decode(path, c.raw);
    ASSERT_FALSE(want.empty());
    EXPECT_TRUE(got == want) << first_difference(got, want);
  }
}

TEST_F(AudioDecoders, QuickTimeTagsPassRawSamplesWithTheirFormat) {
  struct Case {
    const char* medium;
    uint32_t tag;
    int bits;
    int sample_format;
  } cases[] = {
      {"adec-pcm_s16be-1-8000.raw", FCC("twos"), 16, AF_FORMAT_S16_BE},
      {"adec-pcm_s16be-2-8000.raw", FCC("raw "), 16, AF_FORMAT_S16_BE},
      {"adec-pcm_s8-1-8000.raw", FCC("twos"), 8, AF_FORMAT_S8},
      {"adec-pcm_s8-2-8000.raw", FCC("sowt"), 8, AF_FORMAT_S8},
      {"adec-pcm_u8-1-8000.raw", FCC("raw "), 8, AF_FORMAT_U8},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.medium);
    std::string bytes = read_file(test_media(c.medium));
    int channels = c.medium[strlen(c.medium) - 10] - '0';
    WAVEFORMATEX w = wave_format(1, channels, 8000, channels * c.bits / 8, c.bits, 8000 * channels * c.bits / 8);
    FakeAudio a(c.tag, &w);
    a.feed_bytes(bytes, 333);
    ASSERT_EQ(init_best_audio_codec(a.sh, nullptr, nullptr), 1);
    EXPECT_STREQ(a.sh->codec->name, "pcm");
    EXPECT_EQ(a.sh->sample_format, c.sample_format);
    // Odd requests still come back in whole frames.
    std::string got = decode_all(a.sh, 1001, 4093);
    EXPECT_EQ(got.size() % (channels * c.bits / 8), 0u);
    EXPECT_TRUE(got == bytes) << first_difference(got, bytes);
  }
}

// Bare 33-byte GSM frames (QuickTime's agsm), 160 samples each.
TEST_F(AudioDecoders, BareGsmFramesDecodeBitExact) {
  std::string path = test_media("adec-libgsm-1-8000.gsm");
  std::string bytes = read_file(path);
  ASSERT_EQ(bytes.size() % 33, 0u);
  WAVEFORMATEX w = wave_format(0, 1, 8000, 33, 0);
  FakeAudio a(FCC("agsm"), &w);
  a.feed_bytes(bytes, 100);
  ASSERT_EQ(init_best_audio_codec(a.sh, nullptr, nullptr), 1);
  EXPECT_STREQ(a.sh->codec->name, "msgsm");
  EXPECT_EQ(a.sh->in_bytes_per_sec, 8000 * 33 / 160);
  EXPECT_EQ(a.ds.sample_size_mul, 33);
  EXPECT_EQ(a.ds.sample_size_div, 160);
  std::string got = decode_all(a.sh, 320, 4096);
  std::string want = ffmpeg_decode(path);
  EXPECT_EQ(got.size(), bytes.size() / 33 * 320);
  EXPECT_TRUE(got == want) << first_difference(got, want);
}

// 24-bit mono frames are 3 bytes: requests and skips must keep to them.
TEST_F(AudioDecoders, PcmKeepsWholeFramesOfThreeBytes) {
  std::string path = test_media("adec-pcm_s24le-2-48000.wav");
  WavFile wav;
  ASSERT_TRUE(parse_wav(read_file(path), &wav));
  wav.fmt.wFormatTag = 1;
  FakeAudio a(1, &wav.fmt);
  a.feed_bytes(wav.data, 1000);
  ASSERT_EQ(init_best_audio_codec(a.sh, nullptr, nullptr), 1);
  unsigned char buf[8192];
  int n = decode_audio(a.sh, buf, 1000, 4000);
  EXPECT_EQ(n, 1002);  // 1000 rounded up to 167 frames of 6 bytes
  n = decode_audio(a.sh, buf, 4000, 4001);
  EXPECT_EQ(n, 3996);  // never past maxlen
  skip_audio_frame(a.sh);
  n = decode_audio(a.sh, buf, 6, 6);
  ASSERT_EQ(n, 6);
  // After the skip the decoder still stands on a frame boundary.
  const size_t at = 1002 + 3996 + (48000 * 6 / 16);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(buf), 6), wav.data.substr(at, 6));
}

// Headerless IMA nibbles as ffmpeg writes them for adpcm_ima_ssi, with
// ffmpeg's decode, which follows the reference steps: one state per channel
// from predictor 0 and step index 0, high nibble first, stereo as left-right
// pairs (the encoder needs an even number of mono samples, hence 1.5 s at
// 8000 or 16000 Hz). The fixtures cut these into blocks of the other
// layouts, each block header holding the channel's state at its start.
struct ImaNibbles {
  int channels = 0;
  std::vector<std::vector<int>> nibble, index;  // index: the step index before each nibble
  std::vector<std::vector<int16_t>> decoded;
  size_t length() const { return nibble[0].size(); }
  int predictor_before(int c, size_t k) const { return k ? decoded[c][k - 1] : 0; }
};

ImaNibbles ima_nibbles(int channels, int rate) {
  static const int adjust[8] = {-1, -1, -1, -1, 2, 4, 6, 8};
  ImaNibbles s;
  s.channels = channels;
  s.nibble.resize(channels);
  s.index.resize(channels);
  s.decoded.resize(channels);
  std::string path = test_media("adec-adpcm_ima_ssi-" + std::to_string(channels) + "-" + std::to_string(rate) + ".vag");
  std::string data = read_file(path).substr(14);  // after the KVAG header
  int c = 0;
  for (unsigned char byte : data)
    for (int n : {byte >> 4, byte & 15}) {
      s.nibble[c].push_back(n);
      c = (c + 1) % channels;
    }
  for (int ch = 0; ch < channels; ch++) {
    int index = 0;
    for (int n : s.nibble[ch]) {
      s.index[ch].push_back(index);
      index = std::min(88, std::max(0, index + adjust[n & 7]));
    }
  }
  std::vector<int16_t> all = samples_of(ffmpeg_decode(path));
  for (size_t i = 0; i < all.size(); i++) s.decoded[i % channels].push_back(all[i]);
  EXPECT_EQ(s.decoded[0].size(), s.length());
  return s;
}

void put_header(std::string* block, size_t at, int predictor, int index) {
  (*block)[at] = char(predictor & 0xFF);
  (*block)[at + 1] = char((predictor >> 8) & 0xFF);
  (*block)[at + 2] = char(index);
}

// Microsoft (0x11) and Duck DK4 (0x61) blocks of 64 nibbles per channel:
// each decodes to its header sample and then the 64 samples.
TEST_F(AudioDecoders, MicrosoftAndDuckImaLayoutsDecodeBitExact) {
  for (int channels : {1, 2}) {
    ImaNibbles s = ima_nibbles(channels, 16000);
    const int block_align = 4 * channels + 32 * channels;
    std::string ms, dk4;
    std::vector<int16_t> want;
    for (size_t k0 = 0; k0 + 64 <= s.length(); k0 += 64) {
      std::string ms_block(block_align, '\0'), dk4_block(block_align, '\0');
      for (int c = 0; c < channels; c++) {
        put_header(&ms_block, 4 * c, s.predictor_before(c, k0), s.index[c][k0]);
        put_header(&dk4_block, 4 * c, s.predictor_before(c, k0), s.index[c][k0]);
        // Microsoft: 4-byte groups of 8 nibbles per channel in turn, low
        // nibble first.
        for (int i = 0; i < 64; i++) {
          char& byte = ms_block[4 * channels + (i / 8 * channels + c) * 4 + i % 8 / 2];
          byte = char(i & 1 ? uint8_t(byte) | s.nibble[c][k0 + i] << 4 : s.nibble[c][k0 + i]);
        }
        // Duck: one nibble per channel in turn, high nibble first.
        for (int i = 0; i < 64; i++) {
          int n = i * channels + c;
          char& byte = dk4_block[4 * channels + n / 2];
          byte = char(n & 1 ? uint8_t(byte) | s.nibble[c][k0 + i] : s.nibble[c][k0 + i] << 4);
        }
      }
      ms += ms_block;
      dk4 += dk4_block;
      for (int c = 0; c < channels; c++) want.push_back(int16_t(s.predictor_before(c, k0)));
      for (int i = 0; i < 64; i++)
        for (int c = 0; c < channels; c++) want.push_back(s.decoded[c][k0 + i]);
    }
    ASSERT_GT(want.size(), 10000u);
    struct Layout {
      uint16_t tag;
      const std::string* data;
      const char* name;
    } layouts[] = {{0x11, &ms, "imaadpcm"}, {0x61, &dk4, "dk4adpcm"}};
    for (const Layout& l : layouts) {
      WAVEFORMATEX w = wave_format(l.tag, channels, 16000, block_align, 4);
      FakeAudio a(l.tag, &w);
      a.feed_bytes(*l.data, 1234);
      ASSERT_EQ(init_best_audio_codec(a.sh, nullptr, nullptr), 1);
      EXPECT_STREQ(a.sh->codec->name, l.name);
      // 65 samples in a block of 36 bytes per channel, 16000 of them a second.
      EXPECT_EQ(a.sh->in_bytes_per_sec, 16000 * block_align / 65);
      std::vector<int16_t> got = samples_of(decode_all(a.sh));
      EXPECT_TRUE(got == want) << l.name << ", " << channels << " channels: " << got.size() << " / " << want.size();
    }
  }
}

// ffmpeg's own IMA WAV and QuickTime streams. ffmpeg decodes IMA WAV with a
// multiplying shortcut that rounds differently from the reference steps, and
// carries its full predictor into the next QuickTime block where the
// header's truncated one is close; the headers' values are what is used
// here. So the match is close rather than exact (and exact for the first
// QuickTime block); the sample counts are exact.
TEST_F(AudioDecoders, FfmpegImaStreamsMatchClosely) {
  for (const char* medium : {"adec-adpcm_ima_wav-1-22050.wav", "adec-adpcm_ima_wav-2-44100.wav"}) {
    SCOPED_TRACE(medium);
    std::string path = test_media(medium);
    WavFile wav;
    ASSERT_TRUE(parse_wav(read_file(path), &wav));
    FakeAudio a(0x11, &wav.fmt);
    a.feed_bytes(wav.data, 1500);
    ASSERT_EQ(init_best_audio_codec(a.sh, nullptr, nullptr), 1);
    std::vector<int16_t> got = samples_of(decode_all(a.sh));
    std::vector<int16_t> want = samples_of(ffmpeg_decode(path));
    ASSERT_EQ(got.size(), want.size());
    EXPECT_GT(snr_db(want.data(), got.data(), want.size()), 40.0);
  }
  for (int channels : {1, 2}) {
    SCOPED_TRACE(channels);
    std::string name = "adec-ima4-" + std::to_string(channels) + "-22050";
    std::string raw = read_file(test_media(name + ".raw"));
    std::vector<int16_t> want = samples_of(ffmpeg_decode(test_media(name + ".mov")));
    WAVEFORMATEX w = wave_format(0, channels, 22050, 34 * channels, 16);
    FakeAudio a(FCC("ima4"), &w);
    a.feed_bytes(raw, 500);
    ASSERT_EQ(init_best_audio_codec(a.sh, nullptr, nullptr), 1);
    EXPECT_STREQ(a.sh->codec->name, "imaadpcm");
    EXPECT_EQ(a.sh->in_bytes_per_sec, 22050 * 34 * channels / 64);
    std::vector<int16_t> got = samples_of(decode_all(a.sh));
    ASSERT_EQ(got.size(), raw.size() / (34 * channels) * 64 * channels);
    ASSERT_EQ(got.size(), want.size());
    EXPECT_TRUE(std::equal(got.begin(), got.begin() + 64 * channels, want.begin()));
    EXPECT_GT(snr_db(want.data(), got.data(), want.size()), 40.0);
  }
}

// Duck DK3: a sum channel and a half-rate difference channel. The sum
// nibbles come from one headerless IMA stream and the difference nibbles
// from another, so both channels' predictors are known from ffmpeg.
TEST_F(AudioDecoders, DuckDk3RebuildsStereoFromSumAndDifference) {
  ImaNibbles sum = ima_nibbles(1, 16000), diff = ima_nibbles(1, 8000);
  const int block_align = 16 + 48;  // 64 sum and 32 difference nibbles
  std::string data;
  std::vector<int16_t> want;
  auto clamp = [](int v) { return int16_t(v < -32768 ? -32768 : v > 32767 ? 32767 : v); };
  for (size_t b = 0; 64 * (b + 1) <= sum.length() && 32 * (b + 1) <= diff.length(); b++) {
    const size_t s0 = 64 * b, d0 = 32 * b;
    std::string block(block_align, '\0');
    put_header(&block, 10, sum.predictor_before(0, s0), 0);
    put_header(&block, 12, diff.predictor_before(0, d0), 0);
    block[14] = char(sum.index[0][s0]);
    block[15] = char(diff.index[0][d0]);
    std::vector<int> nibbles;
    for (int k = 0; k < 32; k++) {
      nibbles.push_back(sum.nibble[0][s0 + 2 * k]);
      nibbles.push_back(diff.nibble[0][d0 + k]);
      nibbles.push_back(sum.nibble[0][s0 + 2 * k + 1]);
    }
    for (size_t i = 0; i < nibbles.size(); i++)  // low nibble first
      block[16 + i / 2] = char(i & 1 ? uint8_t(block[16 + i / 2]) | nibbles[i] << 4 : nibbles[i]);
    data += block;

    int average = diff.predictor_before(0, d0);
    for (int k = 0; k < 32; k++) {
      average = (average + diff.decoded[0][d0 + k]) / 2;
      for (size_t i : {s0 + 2 * k, s0 + 2 * k + 1}) {
        want.push_back(clamp(sum.decoded[0][i] + average));
        want.push_back(clamp(sum.decoded[0][i] - average));
      }
    }
  }
  ASSERT_GT(want.size(), 10000u);
  WAVEFORMATEX w = wave_format(0x62, 2, 22050, block_align, 4);
  FakeAudio a(0x62, &w);
  a.feed_bytes(data, 1000);
  ASSERT_EQ(init_best_audio_codec(a.sh, nullptr, nullptr), 1);
  EXPECT_STREQ(a.sh->codec->name, "dk3adpcm");
  EXPECT_EQ(a.sh->channels, 2);
  std::vector<int16_t> got = samples_of(decode_all(a.sh));
  EXPECT_TRUE(got == want) << got.size() << " / " << want.size();
}

// DVD LPCM packets as ffmpeg writes them: a 3-byte header (the codec data)
// and the samples; 24-bit samples in groups of two frames.
std::string lpcm_payload(const std::string& medium, std::string* header) {
  std::string raw = read_file(test_media(medium));
  std::string list = read_file(test_media(medium) + ".framecrc");
  std::string payload;
  size_t pos = 0, line = 0;
  while ((line = list.find('\n', line)) != std::string::npos) {
    size_t start = list.rfind('\n', line - 1);
    std::string text = list.substr(start == std::string::npos ? 0 : start + 1, line - (start + 1));
    line++;
    if (text.empty() || text[0] == '#') continue;
    // stream, dts, pts, duration, size, checksum
    size_t comma = 0;
    for (int i = 0; i < 4; i++) comma = text.find(',', comma) + 1;
    size_t size = strtoul(text.c_str() + comma, nullptr, 10);
    if (pos == 0) *header = raw.substr(0, 3);
    payload += raw.substr(pos + 3, size - 3);
    pos += size;
  }
  EXPECT_EQ(pos, raw.size());
  return payload;
}

TEST_F(AudioDecoders, DvdLpcmDecodesBitExact) {
  struct Case {
    const char* medium;
    const char* reference;  // the source as ffmpeg gave it to the encoder
    int bytes;              // per sample in the reference
    int channels;
  } cases[] = {
      {"adec-lpcm16-2-48000.raw", "adec-pcm_s16be-2-48000.raw", 2, 2},
      {"adec-lpcm24-2-48000.raw", "adec-s32-2-48000.raw", 4, 2},
      {"adec-lpcm24-1-48000.raw", "adec-s32-1-48000.raw", 4, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.medium);
    std::string header;
    std::string payload = lpcm_payload(c.medium, &header);
    ASSERT_EQ(header.size(), 3u);
    FakeAudio a(0x10001);
    a.sh->codec_data = static_cast<unsigned char*>(malloc(3));
    memcpy(a.sh->codec_data, header.data(), 3);
    a.sh->codec_data_len = 3;
    a.feed_bytes(payload, 2013);
    ASSERT_EQ(init_best_audio_codec(a.sh, nullptr, nullptr), 1);
    EXPECT_EQ(a.sh->sample_rate, 48000);
    EXPECT_EQ(a.sh->channels, c.channels);
    std::string got = decode_all(a.sh, 3000, 65536);
    // The reference's high 16 or 24 bits, big endian.
    std::string ref = read_file(test_media(c.reference)), want;
    const int keep = c.bytes == 2 ? 2 : 3;
    for (size_t i = 0; i + c.bytes <= ref.size(); i += c.bytes)
      for (int k = 0; k < keep; k++) want += c.bytes == 2 ? ref[i + k] : ref[i + 3 - k];
    EXPECT_TRUE(got == want) << first_difference(got, want);
  }
}

TEST_F(AudioDecoders, DvdLpcmHeaderBitsChooseRateChannelsAndWidth) {
  struct Case {
    int byte1;
    int rate, channels, sample_size, sample_format, in_bytes_per_sec;
  } cases[] = {
      {0x21, 44100, 2, 2, AF_FORMAT_S16_BE, 176400},
      {0x00, 48000, 1, 2, AF_FORMAT_S16_BE, 96000},
      {0x15, 96000, 6, 2, AF_FORMAT_S16_BE, 1152000},
      {0x31, 32000, 2, 2, AF_FORMAT_S16_BE, 128000},
      {0x41, 48000, 2, 3, 0x70000000, 240000},  // 20-bit
      {0x81, 48000, 2, 3, 0x70000000, 288000},
      {0xC0, 48000, 1, 3, 0x70000000, 144000},
  };
  for (const Case& c : cases) {
    FakeAudio a(0x10001);
    a.sh->codec_data = static_cast<unsigned char*>(calloc(1, 3));
    a.sh->codec_data[1] = uint8_t(c.byte1);
    a.sh->codec_data_len = 3;
    a.feed({std::string(64, '\0')});
    ASSERT_EQ(init_best_audio_codec(a.sh, nullptr, nullptr), 1);
    EXPECT_EQ(a.sh->sample_rate, c.rate) << std::hex << c.byte1;
    EXPECT_EQ(a.sh->channels, c.channels) << std::hex << c.byte1;
    EXPECT_EQ(a.sh->sample_size, c.sample_size) << std::hex << c.byte1;
    EXPECT_EQ(a.sh->sample_format, c.sample_format) << std::hex << c.byte1;
    EXPECT_EQ(a.sh->in_bytes_per_sec, c.in_bytes_per_sec) << std::hex << c.byte1;
  }
  FakeAudio plain(0x10001);
  plain.feed({});
  ASSERT_EQ(init_best_audio_codec(plain.sh, nullptr, nullptr), 1);
  EXPECT_EQ(plain.sh->sample_rate, 48000);
  EXPECT_EQ(plain.sh->channels, 2);
  EXPECT_EQ(plain.sh->sample_format, AF_FORMAT_S16_BE);
}

// 20-bit groups: eight high-and-middle bytes, then the low nibbles of the
// four samples, two to a byte, first sample in the high nibble.
TEST_F(AudioDecoders, DvdLpcm20BitGroupsRebuildThreeByteSamples) {
  FakeAudio a(0x10001);
  a.sh->codec_data = static_cast<unsigned char*>(calloc(1, 3));
  a.sh->codec_data[1] = 0x41;
  a.sh->codec_data_len = 3;
  const unsigned char group[10] = {0x12, 0x34, 0x56, 0x78, 0x9A, 0xBC, 0xDE, 0xF0, 0xA5, 0x3C};
  a.feed({std::string(reinterpret_cast<const char*>(group), 10) + std::string(reinterpret_cast<const char*>(group), 7)});
  ASSERT_EQ(init_best_audio_codec(a.sh, nullptr, nullptr), 1);
  std::string got = decode_all(a.sh, 12, 4096);
  const unsigned char want[12] = {0x12, 0x34, 0xA0, 0x56, 0x78, 0x50, 0x9A, 0xBC, 0x30, 0xDE, 0xF0, 0xC0};
  EXPECT_EQ(got, std::string(reinterpret_cast<const char*>(want), 12));  // the partial group is dropped
}

TEST_F(AudioDecoders, ImaStepEdgeCases) {
  // A QuickTime header with step index 100 is taken as 88; a nibble of 8
  // (sign only) subtracts step / 8.
  uint8_t block[34] = {};
  block[0] = 0x10;
  block[1] = 0x00 | 100;  // predictor 0x1000, index 100
  block[2] = 0x08;        // first nibble 8, second 0
  int16_t out[64];
  ASSERT_EQ(ima_qt_decode_block(block, 1, out), 64);
  EXPECT_EQ(out[0], 0x1000 - 32767 / 8);
  // Index 88 - 1 after the sign-only nibble: step 29794, nibble 0 adds 1/8.
  EXPECT_EQ(out[1], out[0] + 29794 / 8);
  // A stereo Microsoft block of 2048 bytes: 4080 nibbles and the two header
  // samples.
  std::vector<uint8_t> ms(2048, 0x77);
  std::vector<int16_t> samples(8192);
  EXPECT_EQ(ima_wav_decode_block(ms.data(), 2048, 2, samples.data()), 4082);
  EXPECT_EQ(ima_wav_samples_per_block(2048, 2), 2041);
}

TEST_F(AudioDecoders, AlawAndMulawTablesMatchG711) {
  // Codes and their G.711 values.
  struct Case {
    uint16_t tag;
    uint8_t code;
    int16_t value;
  } cases[] = {
      {6, 0xD5, 8},      {6, 0x55, -8},     {6, 0x2A, -32256}, {6, 0xAA, 32256},
      {7, 0xFF, 0},      {7, 0x7F, 0},      {7, 0x00, -32124}, {7, 0x80, 32124},
  };
  for (const Case& c : cases) {
    WAVEFORMATEX w = wave_format(c.tag, 1, 8000, 1, 8);
    FakeAudio a(c.tag, &w);
    a.feed({std::string(1, char(c.code))});
    ASSERT_EQ(init_best_audio_codec(a.sh, nullptr, nullptr), 1);
    std::vector<int16_t> got = samples_of(decode_all(a.sh, 2, 4096));
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0], c.value) << "tag " << c.tag << " code " << int(c.code);
  }
}

}  // namespace
