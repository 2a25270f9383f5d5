// The OSS driver's arithmetic and requests against scripted cards.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/soundcard.h>

#include <string>

#include "audio/output/ao_oss.h"
#include "audio/output/audio_out.h"
#include "audio/output/mixer.h"
#include "tests/audio/output/fake_dsp.h"

namespace {

// Fresh driver and card: the driver's state outlives a movie on purpose
// (buffer size, delay method), so each test starts from program start.
class AoOss : public ::testing::Test {
 protected:
  // Closes any card a previous test left open, resets the fake device and puts the driver's
  // globals, device path and subdevice back, so init opens /dev/dsp with nothing remembered.
  void SetUp() override {
    audio_out_oss.uninit(1);
    fake_reset();
    ao_data = {0, 0, 0, 0, 512, -1};
    audio_delay_method = 2;
    dsp = "/dev/dsp";
    free(ao_subdevice);
    ao_subdevice = nullptr;
  }
  void TearDown() override { audio_out_oss.uninit(1); }

  // Defaults to 44100 Hz stereo S16; the result is init's return, 1 on success and 0 on refusal.
  int open_card(int rate = 44100, int channels = 2, int format = AF_FORMAT_S16_LE) {
    return audio_out_oss.init(rate, channels, format, 0);
  }
};

TEST_F(AoOss, InitConfiguresTheCardAndLearnsItsBlocks) {
  // 16 free fragments of 4096 bytes give an outburst of 4096 and a buffer of 16 × 4096 = 65536.
  fake.fragsize = 4096;
  fake.fragments = 16;
  ASSERT_EQ(open_card(), 1);
  EXPECT_EQ(fake.opened.at(0), "/dev/dsp");
  // The card is opened write-only and non-blocking, and the descriptor flags are then set back to
  // 0, so later writes block.
  EXPECT_TRUE(fake.flags_at_open & O_NONBLOCK);
  EXPECT_EQ(fake.flags_at_open & O_ACCMODE, O_WRONLY);
  EXPECT_EQ(fake.last_setfl, 0) << "written blocking";
  EXPECT_TRUE(fake.cloexec);
  EXPECT_EQ(ao_data.outburst, 4096);
  EXPECT_EQ(ao_data.buffer_size, 65536);
  EXPECT_EQ(ao_data.format, AF_FORMAT_S16_LE);
  EXPECT_EQ(ao_data.channels, 2);
  EXPECT_EQ(ao_data.sample_rate, 44100);
  EXPECT_EQ(audio_fd >= 0, true);
}

struct RateCase {
  int rate, channels, format, bytes_per_sec;
};

class BytesPerSec : public AoOss, public ::testing::WithParamInterface<RateCase> {};

// bytes_per_sec is rate × channels × bytes per sample, for example 48000 × 2 × 4 = 384000 for S32.
// bytes_per_sec / rate is then the frame size, which the outburst has to divide by.
TEST_P(BytesPerSec, FollowsRateChannelsAndSampleSize) {
  const RateCase c = GetParam();
  ASSERT_EQ(open_card(c.rate, c.channels, c.format), 1);
  EXPECT_EQ(ao_data.bytes_per_sec, c.bytes_per_sec);
  EXPECT_EQ(ao_data.outburst % (c.bytes_per_sec / c.rate), 0) << "outburst holds whole frames";
}

INSTANTIATE_TEST_SUITE_P(Formats, BytesPerSec,
                         ::testing::Values(RateCase{22050, 1, AF_FORMAT_U8, 22050},
                                           RateCase{44100, 2, AF_FORMAT_S16_LE, 176400},
                                           RateCase{48000, 1, AF_FORMAT_S16_LE, 96000},
                                           RateCase{8000, 2, AF_FORMAT_S8, 16000},
                                           RateCase{8000, 1, AF_FORMAT_MU_LAW, 8000},
                                           RateCase{48000, 2, AF_FORMAT_S32_LE, 384000}));

TEST_F(AoOss, OutburstIsRoundedDownToWholeFrames) {
  // 4098 is rounded down to the nearest multiple of 4, which is 4096.
  fake.fragsize = 4098;  // not a multiple of the 4-byte frame
  ASSERT_EQ(open_card(), 1);
  EXPECT_EQ(ao_data.outburst, 4096);
}

struct SpaceCase {
  const char* name;
  bool ospace;
  int fragsize, fragments;
  bool writable;
  int space;
};

class GetSpace : public AoOss, public ::testing::WithParamInterface<SpaceCase> {};

// Space counts whole free fragments, capped at 65536. Fragments of 5000 give 13 × 5000 = 65000,
// 1024 × 64 reaches 65536 exactly, and 4096 × 3 gives 12288.
TEST_P(GetSpace, CountsWholeFragmentsUpTo64k) {
  const SpaceCase c = GetParam();
  fake.fragsize = c.fragsize;
  fake.fragments = c.fragments;
  fake.fragstotal = 32;
  ASSERT_EQ(open_card(), 1);
  // OSPACE and writability change only after the open, so init still sees a normal card and only
  // get_space meets the scripted answers.
  fake.has_ospace = c.ospace;
  fake.writable = c.writable;
  EXPECT_EQ(audio_out_oss.get_space(), c.space);
}

// Without OSPACE, get_space offers one outburst when select reports the card writable and 0 when
// it does not.
INSTANTIATE_TEST_SUITE_P(Cards, GetSpace,
                         ::testing::Values(SpaceCase{"frag4096x20", true, 4096, 20, true, 65536},
                                           SpaceCase{"frag5000x20", true, 5000, 20, true, 65000},
                                           SpaceCase{"frag4096x3", true, 4096, 3, true, 12288},
                                           SpaceCase{"frag1024x64", true, 1024, 64, true, 65536},
                                           SpaceCase{"full", true, 4096, 0, true, 0},
                                           SpaceCase{"noOspaceWritable", false, 4096, 20, true, 4096},
                                           SpaceCase{"noOspaceBusy", false, 4096, 20, false, 0}),
                         [](const auto& info) { return std::string(info.param.name); });

struct PlayCase {
  int outburst_frag, len, written;
};

class Play : public AoOss, public ::testing::WithParamInterface<PlayCase> {};

// play writes the longest run of whole outbursts from the start of the data, in a single write
// call. For example, 10000 bytes give 8192, 4095 give 0, and 12000 bytes with 5000-byte blocks
// give 10000.
TEST_P(Play, WritesWholeBlocksInOneWrite) {
  const PlayCase c = GetParam();
  fake.fragsize = c.outburst_frag;
  ASSERT_EQ(open_card(), 1);
  std::vector<unsigned char> data(c.len);
  // A changing byte pattern, so the comparison would catch data taken from the wrong offset.
  for (int i = 0; i < c.len; i++) data[i] = (unsigned char)(i * 7);
  fake.write_sizes.clear();
  fake.written.clear();
  EXPECT_EQ(audio_out_oss.play(data.data(), c.len, 0), c.written);
  ASSERT_EQ(fake.write_sizes.size(), 1u);
  EXPECT_EQ(fake.write_sizes[0], c.written);
  EXPECT_TRUE(std::equal(fake.written.begin(), fake.written.end(), data.begin())) << "from the start of data";
}

INSTANTIATE_TEST_SUITE_P(Lengths, Play,
                         ::testing::Values(PlayCase{4096, 10000, 8192}, PlayCase{4096, 4096, 4096},
                                           PlayCase{4096, 4095, 0}, PlayCase{1024, 65536, 65536},
                                           PlayCase{5000, 12000, 10000}));

TEST_F(AoOss, DelayStepsDownForGoodWhenRequestsFail) {
  fake.fragsize = 4096;
  fake.fragments = 16;
  ASSERT_EQ(open_card(), 1);  // buffer_size 65536, 176400 bytes/s
  // 17640 queued bytes / 176400 bytes per second = 0.1 s, reported through GETODELAY while the
  // method is still 2.
  fake.queued = 17640;
  EXPECT_FLOAT_EQ(audio_out_oss.get_delay(), 0.1f);
  EXPECT_EQ(audio_delay_method, 2);

  // A card without GETODELAY: the free-space method answers at once ...
  fake.has_odelay = false;
  // Free space is 6 × 4096 = 24576 bytes, so the queue is 65536 − 24576 = 40960 bytes.
  fake.fragments = 6;  // 24576 free, 40960 queued
  EXPECT_FLOAT_EQ(audio_out_oss.get_delay(), 40960.0f / 176400.0f);
  EXPECT_EQ(audio_delay_method, 1);
  // ... and the first method is never tried again, even if it came back.
  fake.has_odelay = true;
  fake.dsp_calls.clear();
  EXPECT_FLOAT_EQ(audio_out_oss.get_delay(), 40960.0f / 176400.0f);
  EXPECT_EQ(count_calls(fake.dsp_calls, SNDCTL_DSP_GETODELAY), 0);

  // Asking a closed card is no reason to step down.
  audio_out_oss.uninit(1);
  EXPECT_EQ(audio_out_oss.get_delay(), 0.0f);
  EXPECT_EQ(audio_delay_method, 1);
  ASSERT_EQ(open_card(), 1);

  // Without free space either, the card counts as full.
  fake.has_ospace = false;
  // Method 0 reports a full buffer: 65536 / 176400 ≈ 0.37 s. It stays at 0 even after OSPACE works
  // again.
  EXPECT_FLOAT_EQ(audio_out_oss.get_delay(), 65536.0f / 176400.0f);
  EXPECT_EQ(audio_delay_method, 0);
  fake.has_ospace = true;
  EXPECT_FLOAT_EQ(audio_out_oss.get_delay(), 65536.0f / 176400.0f);
}

TEST_F(AoOss, WithoutFreeSpaceTheBlockComesFromGetBlkSizeAndTheBufferIsMeasured) {
  // Without OSPACE, the outburst comes from GETBLKSIZE and the buffer is measured by writing until
  // the card stops taking data; here that is 5 blocks of 2048.
  fake.has_ospace = false;
  fake.blksize = 2048;
  fake.writable_bytes = 2048 * 5;
  ASSERT_EQ(open_card(22050, 1, AF_FORMAT_U8), 1);
  EXPECT_EQ(ao_data.outburst, 2048);
  EXPECT_EQ(ao_data.buffer_size, 2048 * 5);
  ASSERT_EQ(fake.written.size(), 2048u * 5);
  // The measuring fill must be silence: mid-scale for unsigned samples.
  for (unsigned char b : fake.written) ASSERT_EQ(b, 0x80);
}

TEST_F(AoOss, MeasuredFillIsZeroForSignedSamplesAndStopsAt256k) {
  fake.has_ospace = false;
  // With no GETBLKSIZE either, the outburst keeps the 512 set in SetUp, and the measuring fill
  // ends at 262144 = 256 × 1024 bytes.
  fake.has_blksize = false;  // the compiled-in 512 stays
  ASSERT_EQ(open_card(), 1);
  EXPECT_EQ(ao_data.outburst, 512);
  EXPECT_EQ(ao_data.buffer_size, 262144);
  for (unsigned char b : fake.written) ASSERT_EQ(b, 0);
}

TEST_F(AoOss, BufferSizeIsMeasuredOnceAndKept) {
  fake.fragments = 16;
  ASSERT_EQ(open_card(), 1);
  audio_out_oss.uninit(1);
  // The second open, with only 3 fragments, still reports the 65536 measured by the first.
  fake.fragments = 3;
  ASSERT_EQ(open_card(), 1);
  EXPECT_EQ(ao_data.buffer_size, 65536);
}

TEST_F(AoOss, CardThatNeverSelectsWritableIsRefused) {
  // Without OSPACE, init needs select to report the card writable. If it never does, init fails,
  // audio_fd goes back to -1 and the descriptor is closed.
  fake.has_ospace = false;
  fake.writable = false;
  EXPECT_EQ(open_card(), 0);
  EXPECT_EQ(audio_fd, -1);
  EXPECT_EQ(fake.open_fds, 0) << "the card is closed again";
}

TEST_F(AoOss, FormatAnswersOfTheCard) {
  // Another format than asked: the card's answer is kept.
  fake.fmt_answer = AF_FORMAT_S16_LE;
  ASSERT_EQ(open_card(44100, 2, AF_FORMAT_FLOAT), 1);
  EXPECT_EQ(ao_data.format, AF_FORMAT_S16_LE);
  EXPECT_EQ(fake.setfmt_requests, std::vector<int>{AF_FORMAT_FLOAT});
  audio_out_oss.uninit(1);

  // AC3 refused: one more try with S16; rate before format, no channel request.
  fake_reset();
  fake.fmt_answer = AF_FORMAT_S16_LE;
  ASSERT_EQ(open_card(48000, 2, AF_FORMAT_AC3), 1);
  EXPECT_EQ(fake.setfmt_requests, (std::vector<int>{AF_FORMAT_AC3, AF_FORMAT_S16_LE}));
  EXPECT_EQ(ao_data.format, AF_FORMAT_S16_LE);
  EXPECT_EQ(fake.dsp_calls.at(0), (unsigned long)SNDCTL_DSP_SPEED);
  EXPECT_EQ(count_calls(fake.dsp_calls, SNDCTL_DSP_STEREO), 0);
}

TEST_F(AoOss, ChannelRequests) {
  // A stereo request answered with 0 leaves one channel: 44100 × 1 × 2 = 88200 bytes per second.
  fake.stereo_answer = 0;  // a mono-only card
  ASSERT_EQ(open_card(44100, 2), 1);
  EXPECT_EQ(ao_data.channels, 1);
  EXPECT_EQ(ao_data.bytes_per_sec, 88200);
  audio_out_oss.uninit(1);

  fake_reset();
  // More than two channels are asked for through SNDCTL_DSP_CHANNELS. Any count other than the one
  // asked for makes init fail and close the card.
  fake.channels_answer = 2;  // six asked, two given
  EXPECT_EQ(open_card(44100, 6), 0);
  EXPECT_EQ(fake.open_fds, 0);

  fake_reset();
  ASSERT_EQ(open_card(44100, 6), 1);
  EXPECT_EQ(ao_data.channels, 6);
  EXPECT_EQ(count_calls(fake.dsp_calls, SNDCTL_DSP_CHANNELS), 1);
}

TEST_F(AoOss, UninitPlaysOutOrDropsAndHappensOnce) {
  ASSERT_EQ(open_card(), 1);
  // uninit(0) sends SYNC, reset() sends RESET and keeps the card open, and uninit(1) sends RESET.
  // The second uninit(1) adds nothing, so the RESET count ends at 2.
  audio_out_oss.uninit(0);
  EXPECT_EQ(count_calls(fake.dsp_calls, SNDCTL_DSP_SYNC), 1);
  EXPECT_EQ(count_calls(fake.dsp_calls, SNDCTL_DSP_RESET), 0);
  EXPECT_EQ(audio_fd, -1);
  EXPECT_EQ(fake.open_fds, 0);

  ASSERT_EQ(open_card(), 1);
  fake.dsp_calls.clear();
  audio_out_oss.reset();
  EXPECT_EQ(count_calls(fake.dsp_calls, SNDCTL_DSP_RESET), 1);
  EXPECT_NE(audio_fd, -1) << "reset keeps the card open";
  audio_out_oss.uninit(1);
  audio_out_oss.uninit(1);
  EXPECT_EQ(count_calls(fake.dsp_calls, SNDCTL_DSP_RESET), 2);
  EXPECT_EQ(count_calls(fake.dsp_calls, SNDCTL_DSP_SYNC), 0);
  EXPECT_EQ(fake.open_fds, 0);
}

TEST_F(AoOss, ChoosingTheDriverByName) {
  // "o" selects the OSS driver as well, and text after "oss:" becomes the device path. An empty
  // list still gives the OSS driver, while with the open failing, both a named list and a null
  // list give nullptr.
  char oss[] = "oss", o[] = "o", alsa[] = "alsa", sub[] = "oss:/dev/dsp1";
  char* only_alsa[] = {alsa, nullptr};
  EXPECT_EQ(init_best_audio_out(only_alsa, 0, 44100, 2, AF_FORMAT_S16_LE, 0), nullptr);
  EXPECT_TRUE(fake.opened.empty());

  char* alsa_then_o[] = {alsa, o, nullptr};
  EXPECT_EQ(init_best_audio_out(alsa_then_o, 0, 44100, 2, AF_FORMAT_S16_LE, 0), &audio_out_oss);
  EXPECT_EQ(fake.opened.back(), "/dev/dsp");
  audio_out_oss.uninit(1);

  char* with_sub[] = {sub, nullptr};
  EXPECT_EQ(init_best_audio_out(with_sub, 0, 44100, 2, AF_FORMAT_S16_LE, 0), &audio_out_oss);
  EXPECT_EQ(fake.opened.back(), "/dev/dsp1");
  audio_out_oss.uninit(1);

  char* empty[] = {nullptr};
  EXPECT_EQ(init_best_audio_out(empty, 0, 44100, 2, AF_FORMAT_S16_LE, 0), &audio_out_oss);
  audio_out_oss.uninit(1);
  (void)oss;

  fake.open_fails = true;
  char* names[] = {oss, nullptr};
  EXPECT_EQ(init_best_audio_out(names, 0, 44100, 2, AF_FORMAT_S16_LE, 0), nullptr);
  EXPECT_EQ(init_best_audio_out(nullptr, 0, 44100, 2, AF_FORMAT_S16_LE, 0), nullptr);
}

TEST_F(AoOss, DeviceControls) {
  const char* path = nullptr;
  // SET_DEVICE changes the path the next init opens, QUERY_FORMAT answers true for float, and an
  // unknown code such as 6 gives CONTROL_UNKNOWN.
  EXPECT_EQ(audio_out_oss.control(AOCONTROL_SET_DEVICE, (void*)"/dev/dsp2"), CONTROL_OK);
  EXPECT_EQ(audio_out_oss.control(AOCONTROL_GET_DEVICE, &path), CONTROL_OK);
  EXPECT_STREQ(path, "/dev/dsp2");
  EXPECT_EQ(audio_out_oss.control(AOCONTROL_QUERY_FORMAT, (void*)(long)AF_FORMAT_FLOAT), CONTROL_TRUE);
  EXPECT_EQ(audio_out_oss.control(6, nullptr), CONTROL_UNKNOWN);
  ASSERT_EQ(open_card(), 1);
  EXPECT_EQ(fake.opened.back(), "/dev/dsp2");
}

class Mixer : public AoOss {
 protected:
  void SetUp() override {
    AoOss::SetUp();
    mixer = {&audio_out_oss, 1};
  }
};

TEST_F(Mixer, VolumeGoesToThePcmChannel) {
  mixer_setvolume(&mixer, 70, 70);
  // The volume word holds left in the low byte and right in the high byte: 70 = 0x46 in both gives
  // 0x4646. 0.9 truncates to 0, −5 gives 0, and 130 gives 0x64 = 100.
  EXPECT_EQ(fake.mixer_written, 0x4646);
  EXPECT_EQ(mixer.muted, 0);
  mixer_setvolume(&mixer, 100, 0.9f);  // truncated, per channel byte
  EXPECT_EQ(fake.mixer_written, 0x0064);
  mixer_setvolume(&mixer, -5, 130);  // out of range stays in its own byte
  EXPECT_EQ(fake.mixer_written, 0x6400);
  EXPECT_EQ(fake.open_fds, 0) << "the mixer is closed after each request";

  // Reading splits the word the same way: left 0x4B = 75 and right 0x2A = 42.
  fake.mixer_value = 0x2A4B;
  float l = 0, r = 0;
  mixer_getvolume(&mixer, &l, &r);
  EXPECT_EQ(l, 0x4B);
  EXPECT_EQ(r, 0x2A);
}

TEST_F(Mixer, MissingMixerOrChannelChangesNothing) {
  ao_control_vol_t vol = {50, 50};
  // When the device mask lacks the PCM channel, the set is refused and nothing is written, so
  // mixer_written keeps -1.
  fake.devmask = 1 << 0;  // "vol" only
  EXPECT_EQ(audio_out_oss.control(AOCONTROL_SET_VOLUME, &vol), CONTROL_ERROR);
  EXPECT_EQ(fake.mixer_written, -1);
  fake.mixer_present = false;
  EXPECT_EQ(audio_out_oss.control(AOCONTROL_SET_VOLUME, &vol), CONTROL_ERROR);
  mixer_setvolume(&mixer, 50, 50);
  EXPECT_EQ(mixer.muted, 1) << "a failed request leaves the muted flag";
  EXPECT_EQ(fake.open_fds, 0);

  // A mixer with no driver still ends up with muted cleared.
  mixer_t unbound = {nullptr, 1};
  mixer_setvolume(&unbound, 50, 50);
  EXPECT_EQ(unbound.muted, 0);
}

TEST_F(Mixer, Ac3OutputLeavesTheMixerAlone) {
  // With AC3 output, setting the volume reports OK without the mixer ever being opened.
  ao_data.format = AF_FORMAT_AC3;
  ao_control_vol_t vol = {50, 50};
  EXPECT_EQ(audio_out_oss.control(AOCONTROL_SET_VOLUME, &vol), CONTROL_OK);
  EXPECT_TRUE(fake.opened.empty());
}

TEST_F(Mixer, HardwareEqualiser) {
  mixer_hwEq(&mixer, 0);
  EXPECT_EQ(fake.eq_setting, 0);
  EXPECT_EQ(count_calls(fake.mixer_calls, 0xC0044D20), 1);
  EXPECT_EQ(fake.open_fds, 0);

  fake.eq_fails = true;
  testing::internal::CaptureStdout();
  mixer_hwEq(&mixer, 0);
  // The failure text is printed both when the equaliser request fails and when no mixer is
  // present.
  EXPECT_NE(testing::internal::GetCapturedStdout().find("error mixer open & not eq"), std::string::npos);
  fake.mixer_present = false;
  testing::internal::CaptureStdout();
  mixer_hwEq(&mixer, 0);
  EXPECT_NE(testing::internal::GetCapturedStdout().find("error mixer open & not eq"), std::string::npos);
}

struct NameCase {
  int code, bits;
  const char* name;
};

TEST(AfmtNames, TableAndUnknown) {
  // AC3, unknown codes and 0 all count as 8 bits, and the last two are named "Unknown".
  const NameCase cases[] = {
      {AF_FORMAT_MU_LAW, 8, "Mu-Law"},
      {AF_FORMAT_U8, 8, "Unsigned 8-bit"},
      {AF_FORMAT_S16_LE, 16, "Signed 16-bit (Little-Endian)"},
      {AF_FORMAT_U16_BE, 16, "Unsigned 16-bit (Big-Endian)"},
      {AF_FORMAT_AC3, 8, "AC3"},
      {AF_FORMAT_S24_BE, 24, "Signed 24-bit (Big-Endian)"},
      {AF_FORMAT_U32_LE, 32, "Unsigned 32-bit (Little-Endian)"},
      {AF_FORMAT_FLOAT, 32, "Floating Point"},
      {0x80000, 8, "Unknown"},
      {0, 8, "Unknown"},
  };
  for (const NameCase& c : cases) {
    EXPECT_EQ(audio_out_format_bits(c.code), c.bits) << c.code;
    EXPECT_STREQ(audio_out_format_name(c.code), c.name) << c.code;
  }
}

}  // namespace
