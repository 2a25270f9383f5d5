// The requests of "/dev/dsp", "/dev/mixer" and "/dev/rtc": answers, refusals,
// and the card's buffer as time passes.
#include <errno.h>
#include <string.h>
#include <unistd.h>

#include "tests/host/sound/sound_support.h"

namespace {

using HostSoundCard = SoundTest;

// A table row: request is sent through dsp_request with value, and answer is the value written
// back or a negative errno.
struct Request {
  const char* what;
  unsigned long request;
  int value;
  int answer;  // or -errno
};

TEST_F(HostSoundCard, AnswersAndRefusals) {
  // The rows run in order on one open card. Rates are clamped to 8000–48000, zero or negative
  // rates are refused, and more than two channels comes back as 2.
  const Request table[] = {
      {"any format plays as S16LE", SNDCTL_DSP_SETFMT, AFMT_U8, AFMT_S16_LE},
      {"format query", SNDCTL_DSP_SETFMT, AFMT_QUERY, AFMT_S16_LE},
      {"S16LE", SNDCTL_DSP_SETFMT, AFMT_S16_LE, AFMT_S16_LE},
      {"AC3 is not played", SNDCTL_DSP_SETFMT, AFMT_AC3, AFMT_S16_LE},
      {"mono", SNDCTL_DSP_STEREO, 0, 0},
      {"stereo", SNDCTL_DSP_STEREO, 1, 1},
      {"stereo 2 is no answer", SNDCTL_DSP_STEREO, 2, -EINVAL},
      {"one channel", SNDCTL_DSP_CHANNELS, 1, 1},
      {"six channels: the most it has", SNDCTL_DSP_CHANNELS, 6, 2},
      {"no channels", SNDCTL_DSP_CHANNELS, 0, -EINVAL},
      {"44100 Hz", SNDCTL_DSP_SPEED, 44100, 44100},
      {"lowest rate", SNDCTL_DSP_SPEED, 8000, 8000},
      {"below the lowest", SNDCTL_DSP_SPEED, 4000, 8000},
      {"above the highest", SNDCTL_DSP_SPEED, 96000, 48000},
      {"zero rate", SNDCTL_DSP_SPEED, 0, -EINVAL},
      {"negative rate", SNDCTL_DSP_SPEED, -44100, -EINVAL},
      {"block size", SNDCTL_DSP_GETBLKSIZE, 0, 4096},
      {"empty card's delay", SNDCTL_DSP_GETODELAY, 77, 0},
      {"a request it does not know", SNDCTL_DSP_SETFRAGMENT, 0x0010000C, -EINVAL},
      {"a mixer request", SOUND_MIXER_READ_PCM, 0, -EINVAL},
  };
  open_card(44100, 2);
  // EXPECT rather than ASSERT, so every row that differs is reported along with its description.
  for (const Request& r : table) EXPECT_EQ(dsp_request(fd, r.request, r.value), r.answer) << r.what;
  errno = 0;
  // errno is cleared first, so a value left over from an earlier call cannot make the EFAULT check
  // pass.
  EXPECT_EQ(kesk_ioctl(fd, SNDCTL_DSP_GETOSPACE, nullptr), -1);
  EXPECT_EQ(errno, EFAULT);
}

TEST_F(HostSoundCard, OpeningRules) {
  errno = 0;
  // Asked before any opening; a read-only opening is refused with EINVAL.
  EXPECT_EQ(kesk_open("/dev/dsp", O_RDONLY), -1) << "a card without capture opened for reading";
  EXPECT_EQ(errno, EINVAL);
  open_card(8000, 1);
  errno = 0;
  // While the first opening is held, a second one is refused with EBUSY.
  EXPECT_EQ(kesk_open("/dev/dsp", O_WRONLY), -1) << "a second opening";
  EXPECT_EQ(errno, EBUSY);
  close_card();
  open_card(8000, 1);  // free again after the close
  close_card();
  // SetUp clears this variable again before the next test.
  setenv("KESK_HOST_DSP_REFUSE", "1", 1);
  EXPECT_EQ(kesk_open("/dev/dsp", O_WRONLY), -1);
  // There are two lines, one for each successful open_card; the refused opening adds none.
  EXPECT_TRUE(read_audio_tsv(dir).size() == 2) << "a refused opening was recorded";
}

// Each switch is set for one opening only and cleared before the next, so the checks show that
// each switch removes only its own request.
TEST_F(HostSoundCard, SwitchesTakeRequestsAway) {
  audio_buf_info info{};
  setenv("KESK_HOST_DSP_NO_ODELAY", "1", 1);
  open_card(8000, 1);
  EXPECT_EQ(dsp_request(fd, SNDCTL_DSP_GETODELAY, 0), -EINVAL);
  EXPECT_EQ(kesk_ioctl(fd, SNDCTL_DSP_GETOSPACE, &info), 0);
  close_card();
  unsetenv("KESK_HOST_DSP_NO_ODELAY");

  setenv("KESK_HOST_DSP_NO_OSPACE", "1", 1);
  open_card(8000, 1);
  EXPECT_EQ(kesk_ioctl(fd, SNDCTL_DSP_GETOSPACE, &info), -1);
  EXPECT_EQ(dsp_request(fd, SNDCTL_DSP_GETBLKSIZE, 0), 4096);
  EXPECT_EQ(dsp_request(fd, SNDCTL_DSP_GETODELAY, 0), 0);
  close_card();
  unsetenv("KESK_HOST_DSP_NO_OSPACE");

  setenv("KESK_HOST_DSP_NO_SELECT", "1", 1);
  open_card(8000, 1);
  fd_set w;
  FD_ZERO(&w);
  FD_SET(fd, &w);
  timeval zero{0, 0};
  // With NO_SELECT, a zero-timeout select reports the descriptor as not writable even though the
  // card is empty. TearDown closes the card.
  EXPECT_EQ(kesk_select(fd + 1, nullptr, &w, nullptr, &zero), 0);
}

TEST_F(HostSoundCard, FreeSpaceInFragments) {
  // Mono 16-bit at 8000 Hz is 16000 bytes a second. The buffer is 16 fragments of 4096 bytes,
  // 65536 bytes in all.
  open_card(8000, 1);  // 16000 bytes a second
  audio_buf_info info{};
  ASSERT_EQ(kesk_ioctl(fd, SNDCTL_DSP_GETOSPACE, &info), 0);
  EXPECT_EQ(info.fragments, 16);
  EXPECT_EQ(info.fragstotal, 16);
  EXPECT_EQ(info.fragsize, 4096);
  EXPECT_EQ(info.bytes, 65536);

  std::vector<uint8_t> data(10000, 0);
  const int64_t wrote = host_console_us();
  ASSERT_EQ(kesk_write(fd, data.data(), data.size()), 10000);
  ASSERT_EQ(kesk_ioctl(fd, SNDCTL_DSP_GETOSPACE, &info), 0);
  const int64_t asked = host_console_us();
  // An upper bound on the bytes played between the write and the request: elapsed µs times 16000
  // bytes a second, plus one 2-byte frame. For example, 1000 µs allows 18 bytes.
  const int played = int((asked - wrote) * 16000 / 1000000) + 2;
  EXPECT_GE(info.bytes, 65536 - 10000);
  EXPECT_LE(info.bytes, 65536 - 10000 + played);
  // fragments counts only whole free fragments, so bytes/4096 rounded down.
  EXPECT_EQ(info.fragments, info.bytes / 4096);
  EXPECT_EQ(info.fragstotal, 16);
  const int delay = dsp_request(fd, SNDCTL_DSP_GETODELAY, 0);
  const int played_by_now = int((host_console_us() - wrote) * 16000 / 1000000) + 2;
  EXPECT_LE(delay, 10000);
  EXPECT_GE(delay, 10000 - played_by_now);
}

TEST_F(HostSoundCard, DelayFallsAsTimePasses) {
  open_card(8000, 1);
  std::vector<uint8_t> data(64000, 0);  // 4 s
  ASSERT_EQ(kesk_write(fd, data.data(), data.size()), 64000);
  const int64_t a0 = host_console_us();
  // Each request is bracketed by clock reads: a0 and a1 around the first, b0 and b1 around the
  // second.
  const int d1 = dsp_request(fd, SNDCTL_DSP_GETODELAY, 0);
  const int64_t a1 = host_console_us();
  usleep(200000);
  const int64_t b0 = host_console_us();
  const int d2 = dsp_request(fd, SNDCTL_DSP_GETODELAY, 0);
  const int64_t b1 = host_console_us();
  ASSERT_GT(d1, 0);
  ASSERT_GT(d2, 0) << "the card ran empty; the machine stalled too long";
  // It fell by what was played between the two requests, a frame either way.
  const int fell = d1 - d2;
  // The fall is at least what plays from the end of the first request to the start of the second,
  // and at most what plays from the start of the first to the end of the second. Each frame is 2
  // bytes, and each bound allows one frame of slack.
  EXPECT_GE(fell, 2 * int((b0 - a1) * 8000 / 1000000) - 2);
  EXPECT_LE(fell, 2 * int((b1 - a0) * 8000 / 1000000) + 2);
  // 200 ms at 8000 Hz is 1600 frames, or 3200 bytes.
  EXPECT_GE(fell, 3200 - 2);  // at least the 200 ms slept
}

TEST_F(HostSoundCard, BlockingWriteWaitsForTheCard) {
  open_card(48000, 2);  // 192000 bytes a second
  // The 48000 bytes beyond the buffer take 250 ms at 192000 bytes a second, so the write must wait
  // at least that long.
  std::vector<uint8_t> data(65536 + 48000, 0);  // the buffer and 250 ms more
  const int64_t start = host_console_us();
  ASSERT_EQ(kesk_write(fd, data.data(), data.size()), ssize_t(data.size()));
  const int64_t returned = host_console_us();
  EXPECT_GE(returned - start, 250000 - 50) << "returned before the card played what did not fit";
  // Nothing was lost on the way: what is queued is all that was not played.
  const int delay = dsp_request(fd, SNDCTL_DSP_GETODELAY, 0);
  // Bytes played since the start, plus 4 bytes of slack for one stereo frame.
  const int played = int((host_console_us() - start) * 192000 / 1000000) + 4;
  EXPECT_LE(delay, 65536);
  // The delay must be at least what was written minus what was played, so nothing written was
  // lost.
  EXPECT_GE(delay, int(data.size()) - played);
}

TEST_F(HostSoundCard, NonBlockingWriteTakesWhatFits) {
  // As the player does: opened non-blocking, then made blocking with fcntl.
  open_card(8000, 1, O_WRONLY | O_NONBLOCK);
  // F_SETFL with 0 clears O_NONBLOCK, and F_GETFL must still report write-only access.
  ASSERT_EQ(kesk_fcntl(fd, F_SETFL, 0), 0);
  EXPECT_EQ(kesk_fcntl(fd, F_GETFL) & O_ACCMODE, O_WRONLY);
  std::vector<uint8_t> data(200000, 0);
  ASSERT_EQ(kesk_fcntl(fd, F_SETFL, O_NONBLOCK), 0);
  const ssize_t first = kesk_write(fd, data.data(), data.size());
  // The first write takes at least the empty 65536-byte buffer but returns well before 200000
  // bytes, 12.5 s of sound, could play.
  EXPECT_GE(first, 65536);
  EXPECT_LT(first, 200000) << "a non-blocking write waited";
  bool refused = false;
  // Each 4096-byte write must either fail with EAGAIN or take less than one fragment. The loop is
  // bounded at 1000 tries.
  for (int i = 0; i < 1000 && !refused; ++i) {
    errno = 0;
    const ssize_t n = kesk_write(fd, data.data(), 4096);
    refused = n == -1 && errno == EAGAIN;
    ASSERT_TRUE(refused || (n >= 0 && n < 4096)) << "wrote " << n << " into a full card";
  }
  EXPECT_TRUE(refused) << "a full card never answered EAGAIN";
}

TEST_F(HostSoundCard, SelectReportsAFreeFragment) {
  open_card(44100, 2);
  fd_set w;
  timeval zero{0, 0};
  // The player measures the buffer this way: blocks while select says so.
  std::vector<uint8_t> block(4096, 0);
  int total = 0;
  for (;;) {
    FD_ZERO(&w);
    FD_SET(fd, &w);
    zero = {0, 0};
    // Stops when select no longer reports a free fragment. The 262144-byte cap, four buffers,
    // stops the loop if select never reports the card full.
    if (kesk_select(fd + 1, nullptr, &w, nullptr, &zero) != 1 || total >= 262144) break;
    ASSERT_EQ(kesk_write(fd, block.data(), block.size()), 4096);
    total += 4096;
  }
  EXPECT_GE(total, 65536);
  EXPECT_LT(total, 262144) << "select never reported the card full";
  FD_ZERO(&w);
  FD_SET(fd, &w);
  // At 44100 Hz stereo, a 4096-byte fragment plays in about 23 ms, so one should come free well
  // within the 2 s wait.
  timeval wait{2, 0};
  EXPECT_EQ(kesk_select(fd + 1, nullptr, &w, nullptr, &wait), 1) << "a fragment never came free";
  fd_set r;
  FD_ZERO(&r);
  FD_SET(fd, &r);
  zero = {0, 0};
  EXPECT_EQ(kesk_select(fd + 1, &r, nullptr, nullptr, &zero), 0) << "a playback card has nothing to read";
}

TEST_F(HostSoundCard, SyncWaitsUntilEverythingIsHeard) {
  open_card(16000, 1);
  // At 32000 bytes a second, the 6400 bytes take 200 ms; SYNC must not return sooner than that,
  // less 100 µs of slack.
  std::vector<uint8_t> data(6400, 0);  // 200 ms
  const int64_t start = host_console_us();
  ASSERT_EQ(kesk_write(fd, data.data(), data.size()), 6400);
  ASSERT_EQ(kesk_ioctl(fd, SNDCTL_DSP_SYNC, nullptr), 0);
  EXPECT_GE(host_console_us() - start, 200000 - 100);
  EXPECT_EQ(dsp_request(fd, SNDCTL_DSP_GETODELAY, 0), 0);
}

TEST_F(HostSoundCard, MixerRequests) {
  int m = kesk_open("/dev/mixer", O_RDONLY);
  ASSERT_GE(m, 0);
  // Rows run in order, so each read-back sees the write before it. 70 | 70 << 8 is 0x4646, and
  // each side is clamped to 100 on its own.
  const Request table[] = {
      {"device mask has pcm", SOUND_MIXER_READ_DEVMASK, 0, SOUND_MASK_PCM},
      {"volume 70 both sides", SOUND_MIXER_WRITE_PCM, 70 | 70 << 8, 0x4646},
      {"read back", SOUND_MIXER_READ_PCM, 0, 0x4646},
      {"sides apart", SOUND_MIXER_WRITE_PCM, 10 | 90 << 8, 10 | 90 << 8},
      {"above 100 is 100", SOUND_MIXER_WRITE_PCM, 150 | 255 << 8, 100 | 100 << 8},
      {"silent", SOUND_MIXER_WRITE_PCM, 0, 0},
      {"read back silent", SOUND_MIXER_READ_PCM, 0, 0},
      {"equaliser setting 0", 0xC0044D20, 0, 0},
      {"no master channel", SOUND_MIXER_READ_VOLUME, 0, -EINVAL},
      {"no line channel", SOUND_MIXER_WRITE_LINE, 50, -EINVAL},
      {"a card request", SNDCTL_DSP_SPEED, 44100, -EINVAL},
  };
  for (const Request& r : table) EXPECT_EQ(dsp_request(m, r.request, r.value), r.answer) << r.what;
  errno = 0;
  EXPECT_EQ(kesk_ioctl(m, SOUND_MIXER_READ_DEVMASK, nullptr), -1);
  EXPECT_EQ(errno, EFAULT);
  kesk_close(m);
}

// Filled by the counter request: tick is taken as whole seconds and sub_tick as 1/32768 s steps,
// with pad filling out 8 bytes.
struct RtcCounters {
  uint32_t tick;
  uint16_t sub_tick;
  uint16_t pad;
};

TEST(HostRtc, CountersFollowTheConsoleClock) {
  const int rtc = kesk_open("/dev/rtc", O_RDWR);
  ASSERT_GE(rtc, 0);
  errno = 0;
  // The clock can be open only once at a time.
  EXPECT_EQ(kesk_open("/dev/rtc", O_RDWR), -1) << "the clock opened twice";
  EXPECT_EQ(errno, EBUSY);
  for (int round = 0; round < 2; ++round) {
    RtcCounters c{};
    const int64_t before = host_console_us();
    ASSERT_EQ(kesk_ioctl(rtc, 0x80087013, &c), 0);
    const int64_t after = host_console_us();
    // Converts the counters to µs. For example, tick 5 with sub_tick 16384 gives 5500000.
    const int64_t at = int64_t(c.tick) * 1000000 + int64_t(c.sub_tick) * 1000000 / 32768;
    EXPECT_LT(c.sub_tick, 32768);
    // 31 µs of slack is just over one 1/32768 s step of about 30.5 µs.
    EXPECT_GE(at, before - 31);  // a 1/32768 s tick
    EXPECT_LE(at, after);
    // The second round, 30 ms later, checks that the counters keep following the clock.
    usleep(30000);
  }
  const unsigned long refused[] = {0x80047013, 0x40087013, 0x80087012, 0x80247009 /* RTC_RD_TIME */};
  for (unsigned long r : refused) {
    RtcCounters c{};
    EXPECT_EQ(kesk_ioctl(rtc, r, &c), -1) << std::hex << r;
  }
  // A null pointer for the counter request is refused.
  EXPECT_EQ(kesk_ioctl(rtc, 0x80087013, nullptr), -1);
  EXPECT_EQ(kesk_close(rtc), 0);
  const int again = kesk_open("/dev/rtc", O_RDWR);
  // Opening again succeeds, so the close released the clock.
  EXPECT_GE(again, 0) << "the clock stayed busy after its close";
  kesk_close(again);
}

}  // namespace
