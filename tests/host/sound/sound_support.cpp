/*
 * Shared helpers for the sound tests: a strict WAV reader, a parser for the recording folder's
 * audio.tsv, an ioctl wrapper that answers with a value or a negative errno, and a fixture that
 * gives each test its own recording folder at full mixer volume. SetUp clears the switch variables
 * so one test's setting cannot reach the next, points KESK_RECORD at a new folder and sets the
 * volume to 100 on both sides. open_card keeps the descriptor in fd, and close_card and TearDown
 * reset it to -1. find_frames and at_volume build the expected samples and locate them in a
 * recording.
 */
#include "tests/host/sound/sound_support.h"

#include <errno.h>
#include <stdio.h>
#include <string.h>
#include <sys/ioctl.h>

#include <fstream>
#include <iterator>
#include <sstream>

namespace {

// Little-endian reads with byte 0 least significant; p[3] is widened to uint32_t first, so a top
// byte of 0x80 or more does not overflow int when shifted by 24.
uint32_t get32(const uint8_t* p) { return p[0] | p[1] << 8 | p[2] << 16 | uint32_t(p[3]) << 24; }
uint16_t get16(const uint8_t* p) { return uint16_t(p[0] | p[1] << 8); }

}  // namespace

Wav read_wav(const std::string& path) {
  Wav w;
  std::ifstream in(path, std::ios::binary);
  std::vector<uint8_t> b((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // Every early return hands back w with ok still false, because ok is set only when a valid data
  // chunk is reached.
  if (b.size() < 12 || memcmp(b.data(), "RIFF", 4) != 0 || memcmp(b.data() + 8, "WAVE", 4) != 0) return w;
  // The RIFF size must equal the file length minus its 8-byte header, so a truncated file is
  // rejected, and so is one with bytes past the end.
  if (get32(b.data() + 4) != b.size() - 8) return w;
  bool fmt = false;
  // Each chunk is an 8-byte header followed by size bytes, plus one pad byte when size is odd. For
  // example, a 9-byte chunk at offset 12 moves the walk to offset 30.
  for (size_t at = 12; at + 8 <= b.size();) {
    const uint32_t size = get32(b.data() + at + 4);
    const uint8_t* body = b.data() + at + 8;
    if (memcmp(b.data() + at, "fmt ", 4) == 0 && size >= 16) {
      // Only format code 1, plain PCM, counts. Channels, rate and bits are read from offsets 2, 4
      // and 14 of the fmt body.
      fmt = get16(body) == 1;
      w.channels = get16(body + 2);
      w.rate = int(get32(body + 4));
      w.bits = get16(body + 14);
    } else if (memcmp(b.data() + at, "data", 4) == 0) {
      // The data chunk must come after a 16-bit PCM fmt chunk and end exactly at the end of the
      // file.
      if (!fmt || w.bits != 16 || at + 8 + size != b.size()) return w;
      w.samples.resize(size / 2);
      if (size >= 2) memcpy(w.samples.data(), body, size / 2 * 2);
      w.ok = true;
      return w;
    }
    at += 8 + size + (size & 1);
  }
  return w;
}

std::vector<TsvLine> read_audio_tsv(const std::string& dir) {
  std::vector<TsvLine> lines;
  std::ifstream in(dir + "/audio.tsv");
  std::string text;
  while (std::getline(in, text)) {
    TsvLine l{};
    char file[256];
    // A line has the start ms, the file name (up to 255 characters, no tabs), then rate, channels
    // and format, separated by tabs. A line that does not yield all five fails the test but is
    // still added.
    EXPECT_EQ(sscanf(text.c_str(), "%u\t%255[^\t]\t%d\t%d\t%d", &l.ms, file, &l.rate, &l.channels, &l.format), 5)
        << "audio.tsv line: " << text;
    l.file = file;
    lines.push_back(l);
  }
  return lines;
}

int dsp_request(int fd, unsigned long request, int value) {
  // value is passed by address, so the request writes its answer into it. A failure returns
  // -errno, which lets tables compare both outcomes in one column.
  if (kesk_ioctl(fd, request, &value) < 0) return -errno;
  return value;
}

double console_ms() { return host_console_us() / 1000.0; }

void SoundTest::SetUp() {
  for (const char* v : {"KESK_HOST_DSP_REFUSE", "KESK_HOST_DSP_NO_ODELAY", "KESK_HOST_DSP_NO_OSPACE",
                        "KESK_HOST_DSP_NO_SELECT"})
    unsetenv(v);
  dir = test_temp_dir("sound");
  setenv("KESK_RECORD", dir.c_str(), 1);
  set_volume(100 | 100 << 8);
}

void SoundTest::TearDown() {
  close_card();
  unsetenv("KESK_RECORD");
}

// Expects the card to accept rate and channels unchanged. fd is stored even when the open fails,
// and the requests that follow then report their own failures.
int SoundTest::open_card(int rate, int channels, int flags) {
  fd = kesk_open("/dev/dsp", flags);
  EXPECT_GE(fd, 0) << strerror(errno);
  EXPECT_EQ(dsp_request(fd, SNDCTL_DSP_SPEED, rate), rate);
  EXPECT_EQ(dsp_request(fd, SNDCTL_DSP_CHANNELS, channels), channels);
  return fd;
}

// Resetting fd to -1 makes a second call do nothing, as when a test closes the card and TearDown
// runs afterwards.
void SoundTest::close_card() {
  if (fd >= 0) {
    // Nothing queued is kept waiting for: the tests judge what was heard.
    kesk_ioctl(fd, SNDCTL_DSP_RESET, nullptr);
    kesk_close(fd);
  }
  fd = -1;
}

void SoundTest::set_volume(int pcm) {
  int m = kesk_open("/dev/mixer", O_RDONLY);
  ASSERT_GE(m, 0);
  EXPECT_EQ(dsp_request(m, SOUND_MIXER_WRITE_PCM, pcm), pcm);
  kesk_close(m);
}

Wav SoundTest::only_recording() {
  std::vector<TsvLine> lines = read_audio_tsv(dir);
  EXPECT_EQ(lines.size(), 1u);
  if (lines.empty()) return Wav{};
  Wav w = read_wav(dir + "/" + lines[0].file);
  EXPECT_TRUE(w.ok);
  EXPECT_EQ(w.rate, lines[0].rate);
  EXPECT_EQ(w.channels, lines[0].channels);
  return w;
}

// Leading zeros are skipped in want, and in got from from_frame on. The first non-zero sample of
// each then fixes the only possible start. For example, want {0,0,5,…} against got with zeros up
// to index 10 puts the start at 8, which is frame 8 in mono. A want that is all silence gives -1.
int64_t find_frames(const std::vector<int16_t>& got, const std::vector<int16_t>& want, int channels,
                    int64_t from_frame) {
  if (want.empty()) return -1;
  // The first frame of `want` that is not silent pins the candidate.
  size_t lead = 0;
  while (lead < want.size() && want[lead] == 0) ++lead;
  size_t first = size_t(from_frame) * channels;
  while (first < got.size() && got[first] == 0) ++first;
  // The start must be at or after from_frame and on a frame boundary; for stereo, an odd start
  // index is rejected.
  if (lead == want.size() || first < lead + size_t(from_frame) * channels || (first - lead) % channels != 0)
    return -1;
  const size_t at = first - lead;
  if (at + want.size() > got.size()) return -1;
  for (size_t i = 0; i < want.size(); ++i)
    if (got[at + i] != want[i]) return -1;
  return int64_t(at / channels);
}

std::vector<int16_t> at_volume(const std::vector<int16_t>& src, int channels, int pcm) {
  std::vector<int16_t> out(src.size());
  for (size_t i = 0; i < src.size(); ++i) {
    // In stereo, odd sample indices take the right volume from the high byte and the others the
    // left volume from the low byte. Integer division truncates toward zero, so 1000 at 30 gives
    // 300 and -7 at 50 gives -3.
    const int v = (channels == 2 && (i & 1)) ? (pcm >> 8) & 0xFF : pcm & 0xFF;
    out[i] = int16_t(src[i] * v / 100);
  }
  return out;
}
