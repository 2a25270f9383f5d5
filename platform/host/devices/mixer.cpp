// "/dev/mixer": the console's sound mixer. It has one channel, "pcm", whose
// volume the sound card applies to what is heard, and the console driver's
// hardware equaliser request.
#include <errno.h>
#include <linux/soundcard.h>
#include <stdio.h>

#include <algorithm>
#include <atomic>

#include "platform/host/device.h"
#include "platform/host/sound.h"

namespace {

// The console driver's equaliser request: read-write, 4 bytes, 'M', 0x20.
constexpr unsigned long kMixerHwEq = 0xC0044D20;

// The device's state: what the last equaliser request selected, only kept.
// The "pcm" volume is the sound card's, which applies it.
struct Mixer {
  std::atomic<int> eq_setting{0};
};

Mixer mixer;

// Openings share the one mixer and keep nothing of their own.
void* mixer_open(void* state, int) { return state; }

// Switched on again: full volume, the first equaliser setting.
void mixer_reset(void* state) {
  static_cast<Mixer*>(state)->eq_setting = 0;
  host_dsp_set_volume(100 | 100 << 8);
}

int mixer_ioctl(void* opening, unsigned long request, void* arg) {
  int* value = static_cast<int*>(arg);
  if (!value) {
    fprintf(stderr, "host /dev/mixer: request 0x%lX without an argument refused\n", request);
    errno = EFAULT;
    return -1;
  }
  switch (request) {
    case SOUND_MIXER_READ_DEVMASK:
    case SOUND_MIXER_READ_STEREODEVS:
      *value = SOUND_MASK_PCM;
      return 0;
    case SOUND_MIXER_READ_PCM:
      *value = host_dsp_volume();
      return 0;
    case SOUND_MIXER_WRITE_PCM: {
      // Each side is 0..100; more is the most, as OSS mixers answer.
      const int left = std::min(*value & 0xFF, 100), right = std::min((*value >> 8) & 0xFF, 100);
      *value = left | right << 8;
      host_dsp_set_volume(*value);
      return 0;
    }
    case kMixerHwEq:
      static_cast<Mixer*>(opening)->eq_setting = *value;
      return 0;
    default:
      fprintf(stderr, "host /dev/mixer: request 0x%lX refused (this mixer has only \"pcm\")\n", request);
      errno = EINVAL;
      return -1;
  }
}

}  // namespace

namespace {
const char* const mixer_paths[] = {"/dev/mixer", nullptr};
}  // namespace

extern const HostDevice host_dev_mixer = {
    .paths = mixer_paths,
    .state = &mixer,
    .reset = mixer_reset,
    .open = mixer_open,
    .ioctl = mixer_ioctl,
};
