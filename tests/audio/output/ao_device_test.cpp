// Through the host console's sound card: decoded audio goes through the
// filter chain and the OSS driver and is judged in the card's recording.
#include <gtest/gtest.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "audio/decoders/dec_audio.h"
#include "audio/filters/af.h"
#include "audio/output/ao_oss.h"
#include "audio/output/audio_out.h"
#include "audio/output/mixer.h"
#include "demux/stheader.h"
#include "tests/support/media.h"

namespace {

// The file's bytes, unsigned.
std::vector<uint8_t> file_bytes(const std::string& path) {
  // read_file returns a std::string, and copying it through iterators turns each char into a
  // uint8_t, so header bytes of 0x80 and above compare as the unsigned values the checks below
  // expect.
  const std::string b = read_file(path);
  return std::vector<uint8_t>(b.begin(), b.end());
}

// Assembles a little-endian 32-bit value; the top byte is widened to uint32_t before the shift by
// 24 so it cannot land in the sign bit of int. Bytes 44 AC 00 00 give 44100.
uint32_t get32(const uint8_t* p) { return p[0] | p[1] << 8 | p[2] << 16 | uint32_t(p[3]) << 24; }

class Card : public ::testing::Test {
 protected:
  std::string dir;
  // Each test records into its own temporary directory through KESK_RECORD. ao_data and
  // audio_delay_method are driver globals that outlive a test, so they are put back to their
  // starting values.
  void SetUp() override {
    dir = test_temp_dir("ao_device");
    setenv("KESK_RECORD", dir.c_str(), 1);
    ao_data = {0, 0, 0, 0, 512, -1};
    audio_delay_method = 2;
  }
  // uninit(1) drops whatever the card still holds. It is also called after a test that already
  // closed the card, and the variables are cleared so they cannot reach the next test.
  void TearDown() override {
    audio_out_oss.uninit(1);
    unsetenv("KESK_RECORD");
    unsetenv("KESK_HOST_DSP_NO_ODELAY");
  }
};

// Writes `bytes` through the driver as the audio thread does: only what
// get_space allows, in whole output blocks, the rest kept for later.
void play_all(std::vector<uint8_t>& pending) {
  // The loop ends as soon as less than one outburst is pending; that remainder waits for the next
  // filtered block or for the final padding.
  while (pending.size() >= size_t(ao_data.outburst)) {
    int space = audio_out_oss.get_space();
    // Waits in 5 ms steps while less than a whole block is free, because play writes only whole
    // outbursts and would take nothing from a smaller offer.
    if (space < ao_data.outburst) {
      usleep(5000);
      continue;
    }
    int n = audio_out_oss.play(pending.data(), int(std::min(pending.size(), size_t(space))), 0);
    // A zero return would make the loop spin, so the assertion leaves play_all; the caller goes
    // on, with the test already failed.
    ASSERT_GT(n, 0);
    pending.erase(pending.begin(), pending.begin() + n);
  }
}

struct ToneCase {
  int device_rate;
  const char* filters;
};

class Tone : public Card, public ::testing::WithParamInterface<ToneCase> {};

TEST_P(Tone, MonoU8ToneArrivesAsS16StereoAtPitchAndLength) {
  const int device_rate = GetParam().device_rate;
  const std::vector<uint8_t> tone = file_bytes(test_media("tone1k_2s_22050_mono.u8"));
  // Two seconds of mono U8 at 22050 Hz is 22050 × 2 × 1 = 44100 bytes.
  ASSERT_EQ(tone.size(), 44100u);

  char oss[] = "oss";
  char* names[] = {oss, nullptr};
  // The driver is asked for U8 at the device rate, but the card answers with signed 16-bit, which
  // the filter chain then has to produce.
  ASSERT_EQ(init_best_audio_out(names, 0, device_rate, 2, AF_FORMAT_U8, 0), &audio_out_oss);
  EXPECT_EQ(ao_data.format, AF_FORMAT_S16_LE) << "the card plays signed 16-bit only";
  EXPECT_EQ(ao_data.channels, 2);
  EXPECT_EQ(ao_data.sample_rate, device_rate);

  AudioHeader sh{};
  // The chain runs from the decoder's 22050 Hz mono U8 to what the driver settled on; bytes per
  // sample is 16 / 8 = 2 here.
  ASSERT_EQ(init_audio_filters(&sh, 22050, 1, AF_FORMAT_U8, 1, ao_data.sample_rate, ao_data.channels,
                               ao_data.format, audio_out_format_bits(ao_data.format) / 8, 4 * ao_data.outburst,
                               ao_data.buffer_size),
            1);
  FilterChain* chain = sh.filter_chain;
  std::string filters;
  for (AudioFilter* af = chain->first; af; af = af->next)
    filters += std::string(filters.empty() ? "" : ",") + af->info->name;
  EXPECT_EQ(filters, GetParam().filters);

  std::vector<uint8_t> pending;
  // Feeds 1000-byte blocks as a decoder would: 45 of them, the last one holding 100 bytes.
  for (size_t pos = 0; pos < tone.size(); pos += 1000) {
    std::vector<uint8_t> block(tone.begin() + pos, tone.begin() + std::min(tone.size(), pos + 1000));
    // Copying chain->input keeps the rate, channel and format fields the chain expects; only the
    // data pointer and the length are replaced.
    AudioData d = chain->input;
    d.audio = block.data();
    d.len = int(block.size());
    AudioData* out = af_play(chain, &d);
    ASSERT_NE(out, nullptr);
    const uint8_t* p = static_cast<const uint8_t*>(out->audio);
    pending.insert(pending.end(), p, p + out->len);
    play_all(pending);
  }
  // Pads the tail with zeros, which is silence for S16, up to a whole outburst. For example, 100
  // pending bytes with an outburst of 4096 become 4096, so play_all writes them too.
  pending.resize((pending.size() + ao_data.outburst - 1) / ao_data.outburst * ao_data.outburst, 0);
  play_all(pending);
  // uninit(0) lets the card play out its queue, so the recording holds the whole tone before the
  // files are read.
  audio_out_oss.uninit(0);  // played out
  af_uninit(chain);
  free(chain);
  free(sh.out_buffer);

  // Each index line holds whitespace-separated fields: a time, the WAV file name, rate, channels
  // and format.
  std::ifstream tsv(dir + "/audio.tsv");
  std::string line;
  ASSERT_TRUE(std::getline(tsv, line)) << "nothing recorded in " << dir;
  std::istringstream fields(line);
  std::string ms, file;
  int rate = 0, channels = 0, format = 0;
  fields >> ms >> file >> rate >> channels >> format;
  EXPECT_EQ(rate, device_rate);
  EXPECT_EQ(channels, 2);
  EXPECT_EQ(format, AF_FORMAT_S16_LE);

  const std::vector<uint8_t> wav = file_bytes(dir + "/" + file);
  ASSERT_GT(wav.size(), 44u);
  // The checks assume a 44-byte PCM WAV header: channels at offset 22, rate at 24, bits per sample
  // at 34, and samples from offset 44.
  EXPECT_EQ(wav[22] | wav[23] << 8, 2) << "channels in the WAV header";
  EXPECT_EQ(get32(&wav[24]), uint32_t(device_rate));
  EXPECT_EQ(wav[34] | wav[35] << 8, 16) << "bits per sample";
  std::vector<int16_t> s((wav.size() - 44) / 2);
  memcpy(s.data(), &wav[44], s.size() * 2);

  // The sounding part: from the first to the last loud frame.
  int first = -1, last = -1;
  // Frames are interleaved left/right pairs, and only the left sample is tested. The threshold of
  // 1000 separates the tone from silence and padding.
  for (size_t f = 0; f < s.size() / 2; f++)
    if (abs(s[2 * f]) > 1000) {
      if (first < 0) first = int(f);
      last = int(f);
    }
  ASSERT_GE(first, 0) << "only silence recorded";
  // At 44100 Hz, two seconds is about 88200 frames between the first and last loud frame, with a
  // tolerance of 5 ms.
  EXPECT_NEAR(double(last - first) / device_rate, 2.0, 0.005);

  int crossings = 0, c_first = -1, c_last = -1;
  for (int f = first + 1; f <= last; f++) {
    ASSERT_EQ(s[2 * f], s[2 * f + 1]) << "both channels carry the mono tone, frame " << f;
    // Counts upward zero crossings on the left channel, one for each period of the tone.
    if (s[2 * (f - 1)] < 0 && s[2 * f] >= 0) {
      if (c_first < 0) c_first = f;
      c_last = f;
      crossings++;
    }
  }
  ASSERT_GT(crossings, 100);
  // There are crossings − 1 periods between the first and last crossing. For example, 1999 periods
  // over 88155 frames at 44100 Hz gives 1999 × 44100 / 88155 ≈ 1000 Hz.
  EXPECT_NEAR(double(crossings - 1) * device_rate / (c_last - c_first), 1000.0, 2.0);
}

INSTANTIATE_TEST_SUITE_P(DeviceRates, Tone,
                         ::testing::Values(ToneCase{22050, "dummy,channels,format"},
                                           ToneCase{44100, "format,resample,dummy,channels"}));

TEST_F(Card, CardWithoutOdelayFallsBackToFreeSpace) {
  setenv("KESK_HOST_DSP_NO_ODELAY", "1", 1);
  ASSERT_EQ(audio_out_oss.init(44100, 2, AF_FORMAT_S16_LE, 0), 1);
  // 44100 frames × 2 channels × 2 bytes = 176400 bytes per second.
  EXPECT_EQ(ao_data.bytes_per_sec, 176400);
  // 88200 bytes is half a second, rounded down to whole outbursts so that play takes all of it.
  std::vector<uint8_t> half_second(88200 / ao_data.outburst * ao_data.outburst, 0);
  ASSERT_GT(audio_out_oss.play(half_second.data(), int(half_second.size()), 0), 0);
  const float delay = audio_out_oss.get_delay();
  EXPECT_EQ(audio_delay_method, 1);
  EXPECT_GT(delay, 0.0f);
  // Once the method has stepped down to free space, the delay is queued bytes over bytes per
  // second, which can be at most the whole buffer.
  EXPECT_LE(delay, float(ao_data.buffer_size) / ao_data.bytes_per_sec);
}

TEST_F(Card, VolumeReachesTheCardsMixer) {
  ASSERT_EQ(audio_out_oss.init(44100, 2, AF_FORMAT_S16_LE, 0), 1);
  // The mixer starts with its muted flag set, so the check after mixer_setvolume shows whether a
  // successful set clears it.
  mixer_t m = {&audio_out_oss, 1};
  mixer_setvolume(&m, 70, 70);
  EXPECT_EQ(m.muted, 0);
  float l = 0, r = 0;
  mixer_getvolume(&m, &l, &r);
  EXPECT_EQ(l, 70);
  EXPECT_EQ(r, 70);
  mixer_setvolume(&m, 100, 100);
  // Captures stdout, because mixer_hwEq reports failure only by printing.
  testing::internal::CaptureStdout();
  mixer_hwEq(&m, 0);
  EXPECT_EQ(testing::internal::GetCapturedStdout().find("error mixer open & not eq"), std::string::npos);
}

}  // namespace
