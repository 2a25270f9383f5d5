// Shared by the sound-card tests: the recorder's files, the card's requests
// and a fixture that gives every test a fresh recording folder.
#pragma once

#include <fcntl.h>
#include <linux/soundcard.h>
#include <stdint.h>
#include <stdlib.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/host/device.h"
#include "platform/seam.h"
#include "tests/support/media.h"

struct Wav {
  bool ok = false;  // a RIFF/WAVE PCM file whose sizes agree with its length
  int rate = 0, channels = 0, bits = 0;
  std::vector<int16_t> samples;  // interleaved
  int64_t frames() const { return channels ? int64_t(samples.size()) / channels : 0; }
};

// Reads a 16-bit PCM WAV, walking its chunks; `ok` only when the RIFF and
// data sizes match the file's length exactly (nothing half written).
Wav read_wav(const std::string& path);

struct TsvLine {
  uint32_t ms;
  std::string file;
  int rate, channels, format;
};

// The lines of DIR/audio.tsv; a malformed line fails the calling test.
std::vector<TsvLine> read_audio_tsv(const std::string& dir);

// An ioctl with an int argument: the answer, or the failure's -errno.
int dsp_request(int fd, unsigned long request, int value);

// Milliseconds on the console clock, with the fraction.
double console_ms();

// Each test starts with a closed card, the mixer at full volume, no test
// switches and KESK_RECORD set to a fresh folder (`dir`).
class SoundTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  // Opens "/dev/dsp" and sets rate and channel count; fails the test when
  // the card does not take them.
  int open_card(int rate, int channels, int flags = O_WRONLY);
  void close_card();
  void set_volume(int pcm);

  // The recording of the single opening made in this test.
  Wav only_recording();

  std::string dir;
  int fd = -1;
};

// The frame of `got`, at or after `from_frame`, from which it holds `want`
// exactly (after silence only), or -1.
int64_t find_frames(const std::vector<int16_t>& got, const std::vector<int16_t>& want, int channels,
                    int64_t from_frame = 0);

// `src` as the card plays it at the mixer volume `pcm` (left low byte).
std::vector<int16_t> at_volume(const std::vector<int16_t>& src, int channels, int pcm);
