// What the card plays, judged in KESK_RECORD's audio.tsv and WAV files:
// the right samples, at the right moment, at the mixer's volume.
#include <sys/wait.h>
#include <unistd.h>

#include "tests/host/sound/sound_support.h"

namespace {

// The first `frames` frames of the 1 kHz tone, with `channels` channels.
std::vector<int16_t> tone(int channels, int64_t frames) {
  // The source file is read once and shared by every call. Frames are indexed as f*2+c because it
  // is stereo, so with channels 1 only each frame's left sample is taken; for example, tone(1,
  // 4410) gives 4410 left samples.
  static const Wav src = read_wav(test_media("sine1k_2s_44100_stereo.wav"));
  EXPECT_TRUE(src.ok);
  EXPECT_EQ(src.channels, 2);
  // A request longer than the file returns a shorter tone instead of reading past the samples.
  frames = std::min(frames, src.frames());
  std::vector<int16_t> out;
  for (int64_t f = 0; f < frames; ++f)
    for (int c = 0; c < channels; ++c) out.push_back(src.samples[size_t(f * 2 + c)]);
  return out;
}

// Sends everything from from_sample to the end in one call, with the byte count being the sample
// count times two. Callers compare the result with that count.
ssize_t write_all(int fd, const std::vector<int16_t>& s, size_t from_sample = 0) {
  return kesk_write(fd, s.data() + from_sample, (s.size() - from_sample) * 2);
}

// pcm is the mixer word: left volume in the low byte and right volume in the next byte, as
// at_volume reads it.
struct ToneCase {
  int rate, channels, pcm;
  double seconds;
};

// Lets gtest print a case in failure messages; pcm is shown in hex so the two volumes stand apart,
// and 80 | 20 << 8 prints as 0x1450.
void PrintTo(const ToneCase& c, std::ostream* os) { *os << c.rate << " Hz, " << c.channels << " ch, pcm 0x" << std::hex << c.pcm; }

class HostSoundTone : public SoundTest, public ::testing::WithParamInterface<ToneCase> {};

TEST_P(HostSoundTone, HeardAtItsTimeAndAtTheMixerVolume) {
  const ToneCase c = GetParam();
  open_card(c.rate, c.channels);
  set_volume(c.pcm);
  // Seconds are turned into frames at 44100 whatever the case's rate, because the tone comes frame
  // by frame from the source file. At 22050 Hz, 0.5 gives 22050 frames, which play for 1 s.
  const std::vector<int16_t> data = tone(c.channels, int64_t(c.seconds * 44100));
  // 2048 samples make 4096 bytes. Reading the console clock on both sides of this write bounds
  // when the tone's first frame should be heard.
  const size_t first = 4096 / 2;  // one fragment, written at a measured moment
  const double before = console_ms();
  ASSERT_EQ(kesk_write(fd, data.data(), first * 2), 4096);
  const double after = console_ms();
  ASSERT_EQ(write_all(fd, data, first), ssize_t((data.size() - first) * 2));
  ASSERT_EQ(kesk_ioctl(fd, SNDCTL_DSP_SYNC, nullptr), 0);
  ASSERT_EQ(kesk_close(fd), 0);
  // fd is set to -1 so that TearDown's close_card does not close the descriptor a second time.
  fd = -1;

  const std::vector<TsvLine> lines = read_audio_tsv(dir);
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].rate, c.rate);
  EXPECT_EQ(lines[0].channels, c.channels);
  EXPECT_EQ(lines[0].format, 0x10);
  const Wav w = only_recording();
  // The recording must hold the tone scaled as the mixer scales it. In the 80/20 case, left
  // samples are at 80% and right samples at 20%, so a card that applied one volume to both sides
  // would not match.
  const int64_t at = find_frames(w.samples, at_volume(data, c.channels, c.pcm), c.channels);
  ASSERT_GE(at, 0) << "the tone at the mixer's volume is not in the recording";
  // When the tone was heard is the line's start ms plus its frame offset. For example, at = 441
  // frames at 44100 Hz adds 10 ms.
  const double heard = lines[0].ms + 1000.0 * at / c.rate;
  EXPECT_GE(heard, before - 5);
  EXPECT_LE(heard, after + 5);
  // Played out to the end, and nothing after it.
  EXPECT_EQ(w.frames(), at + int64_t(data.size()) / c.channels);
}

// The name generator splits pcm back into its sides, so 80 | 20 << 8 becomes
// 44100Hz_2ch_volume80_20.
INSTANTIATE_TEST_SUITE_P(Card, HostSoundTone,
                         ::testing::Values(ToneCase{44100, 2, 100 | 100 << 8, 2.0},
                                           ToneCase{44100, 2, 80 | 20 << 8, 0.5},  // left and right apart
                                           ToneCase{22050, 1, 50 | 50 << 8, 0.5}),
                         [](const ::testing::TestParamInfo<ToneCase>& i) {
                           const ToneCase& c = i.param;
                           return std::to_string(c.rate) + "Hz_" + std::to_string(c.channels) + "ch_volume" +
                                  std::to_string(c.pcm & 0xFF) + "_" + std::to_string(c.pcm >> 8);
                         });

using HostSoundRecording = SoundTest;

TEST_F(HostSoundRecording, SilenceWhereTheCardRanEmpty) {
  open_card(44100, 1);
  const std::vector<int16_t> a = tone(1, 4410);
  std::vector<int16_t> b = tone(1, 4410);
  // The negated copy differs from a, so find_frames cannot match b at a's own position.
  for (int16_t& s : b) s = int16_t(-s);  // told apart from the first piece
  ASSERT_EQ(write_all(fd, a), ssize_t(a.size() * 2));
  // The test then writes a second piece; the empty stretch must appear in the recording as silence
  // rather than the two pieces being joined.
  usleep(300000);  // a's 100 ms are heard, then the card runs empty
  const double before = console_ms();
  ASSERT_EQ(write_all(fd, b), ssize_t(b.size() * 2));
  const double after = console_ms();
  ASSERT_EQ(kesk_ioctl(fd, SNDCTL_DSP_SYNC, nullptr), 0);
  close_card();

  const std::vector<TsvLine> lines = read_audio_tsv(dir);
  const Wav w = only_recording();
  const int64_t at_a = find_frames(w.samples, a, 1);
  ASSERT_GE(at_a, 0);
  // The search for b starts after a's last frame; in mono, the sample count equals the frame
  // count.
  const int64_t at_b = find_frames(w.samples, b, 1, at_a + int64_t(a.size()));
  ASSERT_GE(at_b, 0) << "the second piece is not after the first";
  const double heard_b = lines[0].ms + 1000.0 * at_b / 44100;
  EXPECT_GE(heard_b, before - 5);
  EXPECT_LE(heard_b, after + 5);
  // At least 4410 frames (100 ms) of silence must lie between the end of a and the start of b.
  EXPECT_GE(at_b - at_a - int64_t(a.size()), 44100 / 10) << "the empty stretch is missing";
}

TEST_F(HostSoundRecording, VolumeChangeReachesOnlyWhatIsHeardAfterIt) {
  open_card(16000, 2);
  // 12000 stereo frames at 16 kHz make 750 ms, or 48000 bytes.
  const std::vector<int16_t> data = tone(2, 12000);
  // It all fits: 750 ms are queued, and the change falls in them.
  ASSERT_EQ(write_all(fd, data), ssize_t(data.size() * 2));
  usleep(50000);  // some of it heard before the change, nothing asked of the card
  const double before = console_ms();
  set_volume(30 | 30 << 8);
  const double after = console_ms();
  ASSERT_EQ(kesk_ioctl(fd, SNDCTL_DSP_SYNC, nullptr), 0);
  close_card();

  const std::vector<TsvLine> lines = read_audio_tsv(dir);
  const Wav w = only_recording();
  // 400 samples make 200 stereo frames, or 12.5 ms at 16 kHz, all at full volume, so they locate
  // the start of the data.
  const std::vector<int16_t> head(data.begin(), data.begin() + 400);  // 12.5 ms
  const int64_t at = find_frames(w.samples, head, 2);
  ASSERT_GE(at, 0);
  // Exactly the frames written follow the start: nothing is dropped and nothing is added.
  ASSERT_EQ(w.frames(), at + 12000);
  const std::vector<int16_t> quiet = at_volume(data, 2, 30 | 30 << 8);
  size_t change = 0;
  while (change < data.size() && w.samples[size_t(at) * 2 + change] == data[change]) ++change;
  ASSERT_LT(change, data.size()) << "the volume never changed";
  // Rounds down to an even index so the change starts on a whole stereo frame; a first mismatch at
  // right sample 1001 gives 1000.
  change -= change % 2;
  // Every sample from the change on must be at 30%: the new volume applies to all that is heard
  // after it.
  for (size_t i = change; i < data.size(); ++i)
    ASSERT_EQ(w.samples[size_t(at) * 2 + i], quiet[i]) << "sample " << i << " after the change";
  // The change lies change/2 frames after the start. For example, a change of 1600 samples is 800
  // frames, which is 50 ms at 16 kHz.
  const double heard = lines[0].ms + 1000.0 * (at + int64_t(change / 2)) / 16000;
  EXPECT_GE(heard, before - 5);
  EXPECT_LE(heard, after + 5);
}

TEST_F(HostSoundRecording, ResetDropsWhatWasNotHeard) {
  open_card(8000, 1);
  // 32768 samples of 1000 fill 65536 bytes, which is 4 s at 16000 bytes a second.
  std::vector<int16_t> data(32768, 1000);  // 4 s, the whole buffer
  ASSERT_EQ(kesk_write(fd, data.data(), 65536), 65536);
  usleep(100000);
  const double before = console_ms();
  ASSERT_EQ(kesk_ioctl(fd, SNDCTL_DSP_RESET, nullptr), 0);
  const double after = console_ms();
  // After the reset nothing is queued, and the whole buffer, 16 fragments of 4096 bytes, is free
  // again.
  EXPECT_EQ(dsp_request(fd, SNDCTL_DSP_GETODELAY, 0), 0);
  audio_buf_info info{};
  ASSERT_EQ(kesk_ioctl(fd, SNDCTL_DSP_GETOSPACE, &info), 0);
  EXPECT_EQ(info.bytes, 65536);
  EXPECT_EQ(info.fragments, 16);
  ASSERT_EQ(kesk_close(fd), 0);  // nothing left to play out
  fd = -1;

  const std::vector<TsvLine> lines = read_audio_tsv(dir);
  const Wav w = only_recording();
  // Heard: from the opening to the reset, nothing of the rest: the
  // recording is the short wait before the write, then the sound up to its end.
  int64_t sounding = 0;
  // Counts the samples that carry the written value; the rest should be leading silence.
  for (int16_t s : w.samples) sounding += s == 1000;
  ASSERT_GT(sounding, 0);
  for (int64_t i = 0; i < w.frames(); ++i)
    ASSERT_EQ(w.samples[size_t(i)], i < w.frames() - sounding ? 0 : 1000) << "frame " << i;
  // The recording's end, in console ms, must fall within 1 ms of the reset call. For example, 800
  // frames after the line's start adds 100 ms.
  const double end = lines[0].ms + 1000.0 * w.frames() / 8000;
  EXPECT_GE(end, before - 1);
  EXPECT_LE(end, after + 1);
  // Fewer than all 32768 samples were heard, so what was still queued at the reset was dropped.
  EXPECT_LT(sounding, 32768);
}

TEST_F(HostSoundRecording, CloseFirstPlaysOutWhatIsQueued) {
  // Blocking descriptors wait for it; non-blocking ones leave the card
  // playing it. Either way it is heard, to the last frame.
  for (int flags : {O_WRONLY, O_WRONLY | O_NONBLOCK}) {
    // Each pass records into its own folder, so it finds only its own line in audio.tsv.
    const std::string here = test_temp_dir("sound-close");
    setenv("KESK_RECORD", here.c_str(), 1);
    open_card(16000, 1, flags);
    const std::vector<int16_t> data = tone(1, 3200);  // 200 ms
    ASSERT_EQ(write_all(fd, data), 6400);
    ASSERT_EQ(kesk_close(fd), 0);
    fd = -1;
    const std::vector<TsvLine> lines = read_audio_tsv(here);
    ASSERT_EQ(lines.size(), 1u);
    const Wav w = read_wav(here + "/" + lines[0].file);
    ASSERT_TRUE(w.ok);
    const int64_t at = find_frames(w.samples, data, 1);
    EXPECT_GE(at, 0) << "flags " << flags;
    // All 3200 frames follow the start, for both the blocking and the non-blocking close.
    EXPECT_EQ(w.frames(), at + 3200) << "flags " << flags;
  }
}

// The first opening plays nothing, yet it gets its own line and a WAV file with zero frames that
// carries its rate and channels.
TEST_F(HostSoundRecording, OneLinePerOpeningEvenWithoutSound) {
  open_card(32000, 2);
  close_card();
  open_card(11025, 1);
  const std::vector<int16_t> data(2000, 7);
  ASSERT_EQ(write_all(fd, data), 4000);
  close_card();

  const std::vector<TsvLine> lines = read_audio_tsv(dir);
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_NE(lines[0].file, lines[1].file);
  EXPECT_LE(lines[0].ms, lines[1].ms);
  const Wav silent = read_wav(dir + "/" + lines[0].file);
  EXPECT_TRUE(silent.ok);
  EXPECT_EQ(silent.frames(), 0);
  EXPECT_EQ(silent.rate, 32000);
  EXPECT_EQ(silent.channels, 2);
  EXPECT_EQ(lines[1].rate, 11025);
  const Wav heard = read_wav(dir + "/" + lines[1].file);
  EXPECT_TRUE(heard.ok);
  EXPECT_EQ(heard.rate, 11025);
  EXPECT_EQ(heard.channels, 1);
}

TEST_F(HostSoundRecording, FormatChangeAfterSoundStartsANewStretch) {
  open_card(8000, 1);
  std::vector<int16_t> low(800, 300), high(1600, 600);
  ASSERT_EQ(write_all(fd, low), 1600);
  // SYNC makes sure the low piece has been heard before the rate changes.
  ASSERT_EQ(kesk_ioctl(fd, SNDCTL_DSP_SYNC, nullptr), 0);
  const double before = console_ms();
  ASSERT_EQ(dsp_request(fd, SNDCTL_DSP_SPEED, 16000), 16000);
  const double after = console_ms();
  ASSERT_EQ(write_all(fd, high), 3200);
  ASSERT_EQ(kesk_ioctl(fd, SNDCTL_DSP_SYNC, nullptr), 0);
  close_card();

  const std::vector<TsvLine> lines = read_audio_tsv(dir);
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0].rate, 8000);
  EXPECT_EQ(lines[1].rate, 16000);
  // before is truncated to whole ms to match the line's integer ms, with 1 ms of slack.
  EXPECT_GE(lines[1].ms, uint32_t(before) - 1);
  EXPECT_LE(lines[1].ms, after);
  const Wav first = read_wav(dir + "/" + lines[0].file), second = read_wav(dir + "/" + lines[1].file);
  ASSERT_TRUE(first.ok && second.ok);
  EXPECT_GE(find_frames(first.samples, low, 1), 0);
  // The high piece is absent from the first file, so the change split the recording into two
  // stretches.
  EXPECT_EQ(find_frames(first.samples, high, 1), -1);
  EXPECT_GE(find_frames(second.samples, high, 1), 0);
}

TEST_F(HostSoundRecording, ProcessExitLeavesWholeFiles) {
  // A process that ends with the card open and sound queued: what was heard
  // is in a complete WAV file, and the exit does not wait for the rest.
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    int d = kesk_open("/dev/dsp", O_WRONLY);
    int rate = 8000;
    std::vector<int16_t> data(32768, 500);
    // Any failure ends the child with status 2, which the parent's status check catches. _exit
    // skips the exit handlers, while exit(0) below runs them as a normal process ending does.
    if (d < 0 || kesk_ioctl(d, SNDCTL_DSP_SPEED, &rate) < 0 || kesk_write(d, data.data(), 65536) != 65536) _exit(2);
    // 200 ms of the 4 s queued play before the exit.
    usleep(200000);
    exit(0);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  ASSERT_EQ(WEXITSTATUS(status), 0);
  const Wav w = only_recording();
  int64_t sounding = 0;
  for (int16_t s : w.samples) sounding += s == 500;
  // At least 1600 samples, which is 200 ms at 8 kHz.
  EXPECT_GE(sounding, 8000 * 200 / 1000);
  EXPECT_LT(sounding, 32768) << "what was still queued at the exit is in the recording";
}

TEST_F(HostSoundRecording, NothingRecordedWithoutTheVariable) {
  unsetenv("KESK_RECORD");
  open_card(8000, 1);
  const std::vector<int16_t> data(400, 9);
  ASSERT_EQ(write_all(fd, data), 800);
  ASSERT_EQ(kesk_ioctl(fd, SNDCTL_DSP_SYNC, nullptr), 0);
  close_card();
  // ls -A also lists hidden files, so any file created in the folder would show.
  EXPECT_EQ(test_capture("ls -A '" + dir + "'"), "");
}

}  // namespace
