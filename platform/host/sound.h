// The host console's sound card: the sample device (dsp.cpp), its mixer
// (mixer.cpp) and where what it plays goes (the recorder or the PC's audio).
#pragma once

#include <stdint.h>

// The mixer's "pcm" channel, as OSS packs it: left 0..100 in the low byte,
// right in the next. Setting it first passes on what was heard before, so
// that the new volume only reaches what is heard after the change.
int host_dsp_volume();
void host_dsp_set_volume(int volume);

// What the card plays, in order, as it is heard: signed 16-bit frames of
// `channels` interleaved samples, the mixer's volume already applied.
struct SoundSink {
  const char* name;
  // A new stretch of sound starts; its first frame is heard at `ms` on the
  // console clock. 1 when the sink takes it, 0 when it declines.
  int (*begin)(uint32_t ms, int rate, int channels);
  void (*frames)(const int16_t* samples, int64_t count);
  void (*silence)(int64_t count);
  // The stretch ends (the device is closed, or the process exits).
  void (*end)();
};

// KESK_RECORD's audio.tsv and WAV files.
extern const SoundSink host_sound_recorder;
// The PC's sound card through SDL, with a display and no KESK_RECORD.
extern const SoundSink host_sound_pc;
