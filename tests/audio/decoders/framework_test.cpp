// The decoder framework: choosing and opening a decoder through the codec
// table, decoding through the filter chain, seeking support, and damaged
// input that must end or be skipped cleanly.
#include <stdio.h>
#include <string.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "audio/decoders/dec_audio.h"
#include "audio/filters/af.h"
#include "audio/afmt.h"
#include "config/codec-cfg.h"
#include "base/ql_msg.h"
#include "tests/audio/decoders/fake_demux.h"
#include "tests/audio/filters/af_test_util.h"
#include "tests/support/media.h"

namespace {

constexpr uint32_t FCC(const char (&s)[5]) { return mmioFOURCC(s[0], s[1], s[2], s[3]); }

class DecoderFramework : public ::testing::Test {
 protected:
  void SetUp() override {
    ql_msg_set_level(MSGL_INFO);
    all_codec_register();
  }
  void TearDown() override { all_codec_register(); }
};

struct Opened {
  int result;
  std::string out, err;
};

Opened open_quietly(AudioHeader* sh, char** names = nullptr, char** families = nullptr) {
  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  Opened o;
  o.result = init_best_audio_codec(sh, names, families);
  o.out = testing::internal::GetCapturedStdout();
  o.err = testing::internal::GetCapturedStderr();
  return o;
}

std::string pcm_wav_data(WAVEFORMATEX* fmt) {
  WavFile wav;
  EXPECT_TRUE(parse_wav(read_file(test_media("adec-pcm_s16le-2-44100.wav")), &wav));
  *fmt = wav.fmt;
  return wav.data;
}

TEST_F(DecoderFramework, AutomaticChoiceFollowsTheTableAndStatuses) {
  FakeAudio mp3(0x55);
  mp3.feed_bytes(read_file(test_media("adec-mp3cbr-2-44100.mp3")));
  Opened o = open_quietly(mp3.sh);
  ASSERT_EQ(o.result, 1);
  EXPECT_STREQ(mp3.sh->codec->name, "mad");
  EXPECT_EQ(mp3.sh->initialized, 1);
  EXPECT_NE(o.out.find("Opening audio decoder: [libmad] libmad mpeg audio decoder\n"), std::string::npos);
  EXPECT_NE(o.out.find("Selected audio codec: [mad] afm:libmad (libMAD MPEG layer 1-2-3)\n"), std::string::npos);

  // Only families this player lacks: each is named, then the search fails.
  FakeAudio wma(0x160);
  o = open_quietly(wma.sh);
  EXPECT_EQ(o.result, 0);
  EXPECT_EQ(wma.sh->initialized, 0);
  EXPECT_NE(o.err.find("Requested audio codec family [wmadmo] (afm=dmo) not available."), std::string::npos);
  EXPECT_NE(o.err.find("Requested audio codec family [divx] (afm=acm) not available."), std::string::npos);
  EXPECT_NE(o.err.find("Cannot find codec for audio format 0x160.\n"), std::string::npos);
  EXPECT_NE(o.out.find("Read DOCS/HTML/en/codecs.html!\n"), std::string::npos);
}

TEST_F(DecoderFramework, NameAndFamilyListsForceExcludeAndRestrict) {
  std::string mp3 = read_file(test_media("adec-mp3cbr-2-44100.mp3"));
  char minus_mad[] = "-mad", empty[] = "", mad[] = "mad", pcm[] = "pcm", libmad[] = "libmad", dmo[] = "dmo";
  struct Case {
    std::vector<char*> names, families;
    int result;
    const char* codec;
  } cases[] = {
      {{minus_mad, empty, nullptr}, {}, 0, nullptr},  // the only usable entry excluded
      {{mad, nullptr}, {}, 1, "mad"},                 // forced by name
      {{pcm, mad, nullptr}, {}, 1, "mad"},            // a name that does not take the tag, then one that does
      {{pcm, nullptr}, {}, 0, nullptr},
      {{empty, nullptr}, {dmo, libmad, nullptr}, 1, "mad"},  // families tried in turn
      {{}, {dmo, nullptr}, 1, "mad"},                        // a family that fails falls back to automatic
  };
  for (Case& c : cases) {
    FakeAudio a(0x55);
    a.feed_bytes(mp3);
    Opened o = open_quietly(a.sh, c.names.empty() ? nullptr : c.names.data(),
                            c.families.empty() ? nullptr : c.families.data());
    EXPECT_EQ(o.result, c.result) << (c.names.empty() ? "(auto)" : c.names[0]);
    if (c.codec && o.result) {
      EXPECT_STREQ(a.sh->codec->name, c.codec);
    }
  }
}

// A table of our own: entries that fail to open, lack their family or are
// marked crashing, beside ones that work.
const char* const kTable =
    "release 20041107\n"
    "audiocodec first\n format 0x1\n driver libmad\n status working\n"
    "audiocodec second\n format 0x1\n driver nosuch\n status working\n"
    "audiocodec third\n format 0x1 0x1\n driver pcm\n status working\n"
    "audiocodec risky\n format 0x2222 0x1\n driver pcm\n status crashing\n"
    "audiocodec steady\n format 0x3333 0x1\n driver pcm\n status working\n"
    "audiocodec fresh\n format 0x3333 0x1\n driver pcm\n status untested\n"
    "audiocodec shaky\n format 0x4444 0x1\n driver pcm\n status buggy\n";

class OwnTable : public DecoderFramework {
 protected:
  void SetUp() override {
    DecoderFramework::SetUp();
    std::string path = test_temp_dir("codecs") + "/codecs.conf";
    FILE* f = fopen(path.c_str(), "w");
    fputs(kTable, f);
    fclose(f);
    ASSERT_EQ(parse_codec_cfg(path.c_str()), 1);
  }
};

TEST_F(OwnTable, AFailedOpenGoesOnToTheNextEntryWithTheHeaderIntact) {
  // Silence: libmad finds no frame in it (it would in noisy PCM).
  WAVEFORMATEX fmt = wave_format(1, 2, 44100, 4, 16, 176400);
  FakeAudio a(0x1, &fmt);
  a.feed_bytes(std::string(20000, '\0'));
  Opened o = open_quietly(a.sh);
  ASSERT_EQ(o.result, 1) << o.out << o.err;
  EXPECT_STREQ(a.sh->codec->name, "third");
  EXPECT_NE(o.err.find("Requested audio codec family [second] (afm=nosuch) not available."), std::string::npos);
  EXPECT_NE(o.out.find("ADecoder init failed :("), std::string::npos);  // libmad on PCM bytes
  // The stream's header survived the failed attempt and described the PCM.
  ASSERT_NE(a.sh->wave_format, nullptr);
  EXPECT_EQ(a.sh->channels, 2);
  EXPECT_EQ(a.sh->sample_rate, 44100);
}

TEST_F(OwnTable, StatusOrderAndCrashingEntries) {
  WAVEFORMATEX fmt;
  std::string data = pcm_wav_data(&fmt);
  char risky[] = "risky";
  char* forced[] = {risky, nullptr};
  struct Case {
    uint32_t tag;
    char** names;
    int result;
    const char* codec;
  } cases[] = {
      {0x2222, nullptr, 0, nullptr},   // crashing: never chosen automatically
      {0x2222, forced, 1, "risky"},    // but by name
      {0x3333, nullptr, 1, "fresh"},   // untested entries are tried first
      {0x4444, nullptr, 1, "shaky"},   // buggy ones last
  };
  for (const Case& c : cases) {
    FakeAudio a(c.tag, &fmt);
    a.feed_bytes(data);
    Opened o = open_quietly(a.sh, c.names);
    EXPECT_EQ(o.result, c.result) << std::hex << c.tag;
    if (c.codec && o.result) {
      EXPECT_STREQ(a.sh->codec->name, c.codec);
      // The entry's map replaced the header's tag.
      EXPECT_EQ(a.sh->wave_format->wFormatTag, 1);
    }
  }
}

// Each header stays with its own driver even when another stream is opened
// (or fails to open) meanwhile.
TEST_F(DecoderFramework, AnOpenHeaderKeepsItsDriver) {
  FakeAudio mp3(0x55);
  mp3.feed_bytes(read_file(test_media("adec-mp3cbr-2-44100.mp3")));
  ASSERT_EQ(open_quietly(mp3.sh).result, 1);
  {
    WavFile wav;
    ASSERT_TRUE(parse_wav(read_file(test_media("adec-adpcm_ms-1-22050.wav")), &wav));
    FakeAudio adpcm(2, &wav.fmt);
    adpcm.feed_bytes(wav.data);
    ASSERT_EQ(open_quietly(adpcm.sh).result, 1);
    FakeAudio wma(0x160);
    EXPECT_EQ(open_quietly(wma.sh).result, 0);
  }
  unsigned char buf[9216];
  EXPECT_EQ(decode_audio(mp3.sh, buf, 4608, sizeof buf), 4608);
  skip_audio_frame(mp3.sh);
  resync_audio_stream(mp3.sh);
  EXPECT_EQ(decode_audio(mp3.sh, buf, 4608, sizeof buf), 4608);
}

TEST_F(DecoderFramework, ClosedAndHalfOpenHeaders) {
  FakeAudio a(0x1);
  unsigned char buf[64];
  memset(buf, 0xA5, sizeof buf);
  EXPECT_EQ(decode_audio(a.sh, buf, 16, 64), -1);
  for (unsigned char b : buf) ASSERT_EQ(b, 0xA5);
  resync_audio_stream(a.sh);
  skip_audio_frame(a.sh);
  uninit_audio(a.sh);
  uninit_audio(a.sh);
  // A PCM stream without its header is refused, not read.
  Opened o = open_quietly(a.sh);
  EXPECT_EQ(o.result, 0);
  EXPECT_EQ(a.sh->decode_buffer, nullptr);
  EXPECT_EQ(a.sh->in_buffer, nullptr);
}

TEST_F(DecoderFramework, OpenAllocatesWhatTheDriverAsksAndUninitReleasesIt) {
  WAVEFORMATEX fmt = wave_format(0x11, 2, 22050, 2048, 4);
  FakeAudio a(0x11, &fmt);
  a.feed({});
  ASSERT_EQ(open_quietly(a.sh).result, 1);
  EXPECT_EQ(a.sh->in_buffer_size, 2048);
  EXPECT_NE(a.sh->in_buffer, nullptr);
  // A 2048-byte stereo block decodes to 2 x 2041 samples: more than 8192 bytes.
  EXPECT_EQ(a.sh->out_min_size, 8164 > 8192 ? 8164 : 8192);
  EXPECT_EQ(a.sh->decode_buffer_size, a.sh->out_min_size + 65536);
  EXPECT_EQ(a.sh->out_buffer, a.sh->decode_buffer);
  EXPECT_EQ(a.ds.sample_size_mul, 2048);
  EXPECT_EQ(a.ds.sample_size_div, 2041);
  EXPECT_EQ(a.sh->out_bytes_per_sec, 2 * 22050 * 2);
  uninit_audio(a.sh);
  EXPECT_EQ(a.sh->initialized, 0);
  EXPECT_EQ(a.sh->decode_buffer, nullptr);
  EXPECT_EQ(a.sh->out_buffer, nullptr);
  EXPECT_EQ(a.sh->wave_format, nullptr);

  // Blocks bigger than the default output size still fit whole.
  WAVEFORMATEX big = wave_format(0x11, 2, 44100, 16384, 4);
  FakeAudio b(0x11, &big);
  b.feed({std::string(16384, '\x11'), std::string(16384, '\x22')});
  ASSERT_EQ(open_quietly(b.sh).result, 1);
  EXPECT_GE(b.sh->out_min_size, (1 + (16384 - 8) / 8 * 8) * 4);
  std::string out = decode_all(b.sh, 1, 200000);
  EXPECT_EQ(out.size(), 2u * (1 + (16384 - 8) / 8 * 8) * 4);
}

// Mono big-endian PCM through a chain to stereo little-endian: every sample
// arrives, swapped and doubled, in whole output frames within the limits.
TEST_F(DecoderFramework, DecodeRunsTheFilterChain) {
  std::string raw = read_file(test_media("adec-pcm_s16be-1-8000.raw"));
  WAVEFORMATEX fmt = wave_format(1, 1, 8000, 2, 16, 16000);
  FakeAudio a(FCC("twos"), &fmt);
  a.feed_bytes(raw, 999);
  ASSERT_EQ(open_quietly(a.sh).result, 1);
  ASSERT_EQ(a.sh->sample_format, AF_FORMAT_S16_BE);
  testing::internal::CaptureStdout();
  int ok = init_audio_filters(a.sh, 8000, 1, AF_FORMAT_S16_BE, 2, 8000, 2, AF_FORMAT_S16_LE, 2, 4096, 32768);
  testing::internal::GetCapturedStdout();
  ASSERT_EQ(ok, 1);
  ASSERT_NE(a.sh->filter_chain, nullptr);
  EXPECT_NE(a.sh->out_buffer, a.sh->decode_buffer);

  std::string got;
  unsigned char buf[5000];
  for (int calls = 0; calls < 10000; calls++) {
    int n = decode_audio(a.sh, buf, 1000, 4998);
    if (n <= 0) break;
    ASSERT_LE(n, 4998);
    ASSERT_EQ(n % 4, 0);
    got.append(reinterpret_cast<char*>(buf), n);
  }
  std::string want;
  for (size_t i = 0; i + 1 < raw.size(); i += 2)
    for (int ch = 0; ch < 2; ch++) want += {raw[i + 1], raw[i]};
  EXPECT_EQ(got.size(), want.size());
  EXPECT_TRUE(got == want);
  uninit_audio(a.sh);
  EXPECT_EQ(a.sh->filter_chain, nullptr);
}

// The audio thread fills its output buffer to the card's free space and
// then tops it up with whatever is left, so decode_audio is asked for a few
// bytes with no room beyond them as often as for a whole block. Through
// every chain the card's 16-bit stereo (or mono) output needs, the stream
// must arrive whole, and decode_audio must not report "nothing" (which ends
// the movie) before the stream has ended.
TEST_F(DecoderFramework, TheAudioThreadsRequestsAreMetThroughEveryConvertingChain) {
  const struct Case {
    const char* what;
    uint16_t tag;
    int channels, rate, bits;
    int card_rate, card_channels;  // what the card answers
    const char* filters;
  } cases[] = {
      {"u8 mono 11025", 1, 1, 11025, 8, 11025, 1, "dummy,format"},
      {"u8 stereo 44100", 1, 2, 44100, 8, 44100, 2, "dummy,format"},
      {"s16 mono 22050", 1, 1, 22050, 16, 22050, 1, "dummy"},
      {"s24 stereo 48000", 1, 2, 48000, 24, 48000, 2, "dummy,format"},
      {"s32 stereo 44100", 1, 2, 44100, 32, 44100, 2, "dummy,format"},
      {"float stereo 44100", 3, 2, 44100, 32, 44100, 2, "dummy,format"},
      {"s16 5.1 48000", 1, 6, 48000, 16, 48000, 2, "dummy,channels"},
      {"s16 stereo 96000", 1, 2, 96000, 16, 48000, 2, "resample,dummy"},
      {"u8 mono 22050 on a 44100 stereo card", 1, 1, 22050, 8, 44100, 2, "format,resample,dummy,channels"},
      {"s16 stereo 11025 on a 48000 card", 1, 2, 11025, 16, 48000, 2, "resample,dummy"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const int frame = c.channels * c.bits / 8;
    const int frames = 100007;
    std::string bytes(size_t(frames) * frame, '\0');
    for (size_t i = 0; i < bytes.size(); i++) bytes[i] = char(i * 7 + i / 3);
    WAVEFORMATEX fmt = wave_format(c.tag, c.channels, c.rate, frame, c.bits, c.rate * frame);
    FakeAudio a(c.tag, &fmt);
    a.feed_bytes(bytes, 1001);
    ASSERT_EQ(open_quietly(a.sh).result, 1);
    testing::internal::CaptureStdout();
    const int ok = init_audio_filters(a.sh, c.rate, c.channels, a.sh->sample_format, a.sh->sample_size, c.card_rate,
                                      c.card_channels, AF_FORMAT_S16_LE, 2, 4 * 4096, 65536);
    testing::internal::GetCapturedStdout();
    ASSERT_EQ(ok, 1);
    EXPECT_EQ(chain_names(a.sh->filter_chain), c.filters);

    // The audio thread's loop against a card that takes whole fragments of
    // 4096 bytes: empty (64 KiB free, all the output buffer holds) at the
    // start and now and then, else 1 to 16 fragments free.
    AudioHeader* sh = a.sh;
    long long played = 0;
    bool ended_early = false;
    for (int rounds = 0; rounds < 10000 && !ended_early; rounds++) {
      const int block = rounds % 3 == 0 ? 65536 : 4096 * (1 + rounds * 7 % 16);
      while (sh->out_buffer_len < block) {
        const int got = decode_audio(sh, sh->out_buffer + sh->out_buffer_len, block - sh->out_buffer_len,
                                     sh->out_buffer_size - sh->out_buffer_len);
        if (got <= 0) {
          ended_early = !a.ds.eof;
          break;
        }
        ASSERT_LE(got, sh->out_buffer_size - sh->out_buffer_len);
        sh->out_buffer_len += got;
      }
      if (a.ds.eof && sh->out_buffer_len < block) {
        played += sh->out_buffer_len;
        break;
      }
      const int n = std::min(block, sh->out_buffer_len) / 4096 * 4096;
      played += n;
      sh->out_buffer_len -= n;
      memmove(sh->out_buffer, sh->out_buffer + n, size_t(sh->out_buffer_len));
    }
    EXPECT_FALSE(ended_early) << "decode_audio gave nothing with " << a.packets_left() << " packets left, "
                              << played << " bytes played";
    const int out_frame = 2 * c.card_channels;
    const double want = double(frames) * c.card_rate / c.rate * out_frame;
    EXPECT_EQ(played % out_frame, 0);
    EXPECT_NEAR(double(played), want, c.card_rate == c.rate ? 0.0 : 2.0 * out_frame);
  }
}

// 32-bit float is what the chain converts; 64-bit float is refused at
// open, not played as noise.
TEST_F(DecoderFramework, FloatSamplesOfFourBytesOnly) {
  WAVEFORMATEX f32 = wave_format(3, 2, 44100, 8, 32, 44100 * 8);
  FakeAudio a(3, &f32);
  ASSERT_EQ(open_quietly(a.sh).result, 1);
  EXPECT_EQ(a.sh->sample_format, AF_FORMAT_FLOAT);
  EXPECT_EQ(a.sh->sample_size, 4);
  WAVEFORMATEX f64 = wave_format(3, 2, 44100, 16, 64, 44100 * 16);
  FakeAudio b(3, &f64);
  const Opened o = open_quietly(b.sh);
  EXPECT_EQ(o.result, 0);
  EXPECT_NE(o.err.find("[pcm] 64-bit floating-point samples are not supported."), std::string::npos) << o.err;
}

// Stepping down from 96000 to 44100 Hz, the two input frames that fit a
// one-frame room give no output frame now and then (the position carried
// from the last block lies past them). decode_audio decodes on rather than
// answer "nothing", which the audio thread takes for the end of the sound.
TEST_F(DecoderFramework, OneFrameRequestsThroughAResamplerSteppingDown) {
  const int frames = 20000;
  std::string bytes(size_t(frames) * 4, '\x11');
  WAVEFORMATEX fmt = wave_format(1, 2, 96000, 4, 16, 96000 * 4);
  FakeAudio a(1, &fmt);
  a.feed_bytes(bytes, 1000);
  ASSERT_EQ(open_quietly(a.sh).result, 1);
  testing::internal::CaptureStdout();
  const int ok = init_audio_filters(a.sh, 96000, 2, AF_FORMAT_S16_LE, 2, 44100, 2, AF_FORMAT_S16_LE, 2, 16384, 65536);
  testing::internal::GetCapturedStdout();
  ASSERT_EQ(ok, 1);
  unsigned char frame[4];
  long long got = 0;
  int n;
  while ((n = decode_audio(a.sh, frame, 4, 4)) > 0) got += n;
  EXPECT_TRUE(a.ds.eof) << "nothing with " << a.packets_left() << " packets left, " << got << " bytes decoded";
  EXPECT_NEAR(double(got / 4), frames * 44100.0 / 96000, 2);
}

// ---------------------------------------------------------------------------
// Damaged and cut input.

TEST_F(DecoderFramework, CutAndDamagedMp3EndsOrSkipsCleanly) {
  std::string path = test_media("adec-mp3cbr-2-44100.mp3");
  std::string bytes = read_file(path);
  std::mt19937 random(7);
  struct Case {
    const char* what;
    std::string data;
    size_t min_bytes;  // of output
  } cases[] = {
      {"cut in a frame", bytes.substr(0, bytes.size() / 2 + 123), 4608u * 50},
      {"noise in the middle", bytes, 4608u * 100},
      {"a zeroed stretch", bytes, 4608u * 100},
      {"cut after the first frame header", bytes.substr(0, 500), 0},
  };
  for (size_t i = 0; i < 300; i++) cases[1].data[20000 + i] = char(random());
  memset(&cases[2].data[25000], 0, 3000);
  for (Case& c : cases) {
    SCOPED_TRACE(c.what);
    FakeAudio a(0x55);
    a.feed_bytes(c.data, 1000);
    if (open_quietly(a.sh).result != 1) {
      EXPECT_EQ(c.min_bytes, 0u);
      continue;
    }
    testing::internal::CaptureStderr();
    std::string out = decode_all(a.sh, 4608, 65536);
    testing::internal::GetCapturedStderr();
    EXPECT_GE(out.size(), c.min_bytes);
    EXPECT_EQ(out.size() % 4608, 0u);
  }
  // No frame at all: the open fails.
  FakeAudio zeros(0x55);
  zeros.feed_bytes(std::string(20000, '\0'), 1000);
  EXPECT_EQ(open_quietly(zeros.sh).result, 0);
}

TEST_F(DecoderFramework, CutBlockStreamsKeepTheirWholeBlocks) {
  struct Case {
    const char* medium;
  } cases[] = {{"adec-adpcm_ima_wav-2-44100.wav"}, {"adec-adpcm_ms-2-44100.wav"}, {"adec-gsm_ms-1-8000.wav"},
               {"adec-pcm_mulaw-2-8000.wav"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.medium);
    WavFile wav;
    ASSERT_TRUE(parse_wav(read_file(test_media(c.medium)), &wav));
    FakeAudio full(wav.fmt.wFormatTag, &wav.fmt);
    full.feed_bytes(wav.data);
    ASSERT_EQ(open_quietly(full.sh).result, 1);
    std::string all = decode_all(full.sh, 4096, 65536);
    FakeAudio cut(wav.fmt.wFormatTag, &wav.fmt);
    const size_t keep = wav.data.size() / 3 + 17;
    cut.feed_bytes(wav.data.substr(0, keep));
    ASSERT_EQ(open_quietly(cut.sh).result, 1);
    std::string part = decode_all(cut.sh, 4096, 65536);
    ASSERT_GT(part.size(), 0u);
    EXPECT_LT(part.size(), all.size());
    EXPECT_EQ(part, all.substr(0, part.size()));
  }
}

TEST_F(DecoderFramework, MsAdpcmPredictorOutOfRangeIsReportedAndSurvived) {
  WavFile wav;
  ASSERT_TRUE(parse_wav(read_file(test_media("adec-adpcm_ms-1-22050.wav")), &wav));
  std::string data = wav.data;
  data[0] = 9;  // the first block's predictor number
  FakeAudio a(2, &wav.fmt);
  a.feed_bytes(data);
  ASSERT_EQ(open_quietly(a.sh).result, 1);
  testing::internal::CaptureStderr();
  std::string out = decode_all(a.sh);
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("MS ADPCM: coefficient (9) out of range (should be [0..6])"), std::string::npos);
  const size_t blocks = data.size() / wav.fmt.nBlockAlign;
  EXPECT_EQ(out.size(), blocks * (2 + (wav.fmt.nBlockAlign - 7) * 2) * 2);
}

TEST_F(DecoderFramework, SkipDropsOneFrameOrBlock) {
  // MP3: the decoder reads the next frame into its pending place, dropping
  // the one pending there: two skips after a decode drop one frame.
  std::string mp3 = read_file(test_media("adec-mp3cbr-2-44100.mp3"));
  FakeAudio whole(0x55), skipped(0x55);
  whole.feed_bytes(mp3);
  skipped.feed_bytes(mp3);
  ASSERT_EQ(open_quietly(whole.sh).result, 1);
  ASSERT_EQ(open_quietly(skipped.sh).result, 1);
  unsigned char buf[9216];
  ASSERT_EQ(decode_audio(skipped.sh, buf, 4608, sizeof buf), 4608);
  skip_audio_frame(skipped.sh);
  skip_audio_frame(skipped.sh);
  EXPECT_EQ(decode_all(skipped.sh, 4608).size() + 4608 + 4608, decode_all(whole.sh, 4608).size());

  // IMA ADPCM: one block read and dropped.
  WavFile wav;
  ASSERT_TRUE(parse_wav(read_file(test_media("adec-adpcm_ima_wav-2-44100.wav")), &wav));
  FakeAudio ima(0x11, &wav.fmt);
  ima.feed_bytes(wav.data);
  ASSERT_EQ(open_quietly(ima.sh).result, 1);
  skip_audio_frame(ima.sh);
  const size_t blocks = wav.data.size() / wav.fmt.nBlockAlign;
  EXPECT_EQ(decode_all(ima.sh).size(), (blocks - 1) * (1 + (wav.fmt.nBlockAlign - 8) / 8 * 8) * 4);
}

TEST_F(DecoderFramework, Ra1428IsRecognisedButRefusedWithAMessage) {
  WAVEFORMATEX fmt = wave_format(0, 1, 8000, 20, 16);
  for (uint32_t tag : {FCC("14_4"), FCC("28_8")}) {
    FakeAudio a(tag, &fmt);
    a.feed({std::string(200, '\x55')});
    Opened o = open_quietly(a.sh);
    EXPECT_EQ(o.result, 0);
    EXPECT_NE(o.out.find(tag == FCC("14_4") ? "[ra1428] RealAudio 1.0 (14_4)\n" : "[ra1428] RealAudio 2.0 (28_8)\n"),
              std::string::npos);
    EXPECT_NE(o.err.find("[ra1428] RealAudio 1.0/2.0 speech decoding is not available"), std::string::npos);
    EXPECT_NE(o.err.find("Cannot find codec for audio format"), std::string::npos);
  }
}

TEST_F(DecoderFramework, DriverListIsCompleteAndInOrder) {
  const char* names[] = {"pcm", "dvdpcm", "alaw", "imaadpcm", "msadpcm", "dk3adpcm", "msgsm", "libvorbis", "libmad", "ra1428"};
  int i = 0;
  for (const AudioDecoderDriver* const* d = qlcodecs_ad_drivers; *d; d++, i++) {
    ASSERT_LT(i, 10);
    EXPECT_STREQ((*d)->info->short_name, names[i]);
    EXPECT_NE((*d)->info->name, nullptr);
    bool credited = !strcmp(names[i], "libmad") || !strcmp(names[i], "ra1428");
    EXPECT_EQ((*d)->info->comment[0] != '\0', credited) << names[i];
  }
  EXPECT_EQ(i, 10);
}

}  // namespace
