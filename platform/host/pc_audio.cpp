// The console's sound through the PC's sound card (SDL audio), while the
// console is shown in a window: with a display and without KESK_RECORD.
// What the virtual card plays goes into a short queue that SDL's callback
// drains. The PC's clock and the console's drift apart, so the queue drops
// what would make it too long and plays silence when it runs dry.
#include <SDL/SDL.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <string>
#include <vector>

#include "platform/host/sound.h"

namespace {

struct PcAudio {
  bool open;
  std::vector<uint8_t> queue;  // a ring
  size_t head, size;
  size_t prime;  // bytes to gather before playing, so that bursts do not starve it
  bool playing;
};

PcAudio pc;

void callback(void*, Uint8* out, int len) {
  size_t n = 0;
  if (!pc.playing && pc.size >= pc.prime) pc.playing = true;
  if (pc.playing) {
    n = std::min(size_t(len), pc.size);
    const size_t first = std::min(n, pc.queue.size() - pc.head);
    memcpy(out, pc.queue.data() + pc.head, first);
    memcpy(out + first, pc.queue.data(), n - first);
    pc.head = (pc.head + n) % pc.queue.size();
    pc.size -= n;
    if (pc.size == 0) pc.playing = false;
  }
  memset(out + n, 0, size_t(len) - n);
}

void push(const uint8_t* bytes, size_t n) {
  if (!pc.open) return;
  SDL_LockAudio();
  n = std::min(n, pc.queue.size() - pc.size);
  const size_t tail = (pc.head + pc.size) % pc.queue.size();
  const size_t first = std::min(n, pc.queue.size() - tail);
  if (bytes) {
    memcpy(pc.queue.data() + tail, bytes, first);
    memcpy(pc.queue.data(), bytes + first, n - first);
  } else {
    memset(pc.queue.data() + tail, 0, first);
    memset(pc.queue.data(), 0, n - first);
  }
  pc.size += n;
  SDL_UnlockAudio();
}

int frame_bytes;

// The PC's sound server or ALSA only: SDL's other drivers (dsp, dma ...)
// would open the PC's OSS devices, which belong to the console's names.
bool init_pc_audio() {
  const char* env = getenv("SDL_AUDIODRIVER");
  const std::string asked = env ? env : "";
  const bool chosen = asked == "pulse" || asked == "alsa";
  for (const char* driver : {"pulse", "alsa"}) {
    if (chosen && asked != driver) continue;
    setenv("SDL_AUDIODRIVER", driver, 1);
    if (SDL_InitSubSystem(SDL_INIT_AUDIO) == 0) return true;
  }
  return false;
}

int pc_begin(uint32_t, int rate, int channels) {
  const char* record = getenv("KESK_RECORD");
  if (record && *record) return 0;
  if (!getenv("DISPLAY") && !getenv("WAYLAND_DISPLAY")) return 0;
  if (!SDL_WasInit(SDL_INIT_AUDIO) && !init_pc_audio()) {
    fprintf(stderr, "host sound: no PC audio (%s); the console plays silently\n", SDL_GetError());
    return 0;
  }
  frame_bytes = 2 * channels;
  const size_t per_second = size_t(rate) * frame_bytes;
  pc.queue.assign(per_second / 2, 0);  // at most half a second behind
  pc.head = pc.size = 0;
  pc.prime = per_second / 10;
  pc.playing = false;
  SDL_AudioSpec want{};
  want.freq = rate;
  want.format = AUDIO_S16LSB;
  want.channels = Uint8(channels);
  want.samples = 1024;
  want.callback = callback;
  // A null obtained format lets SDL convert to what the PC's card takes.
  if (SDL_OpenAudio(&want, nullptr) < 0) {
    fprintf(stderr, "host sound: cannot open the PC's audio (%s); the console plays silently\n", SDL_GetError());
    return 0;
  }
  pc.open = true;
  SDL_PauseAudio(0);
  return 1;
}

void pc_frames(const int16_t* samples, int64_t count) {
  push(reinterpret_cast<const uint8_t*>(samples), size_t(count) * frame_bytes);
}

void pc_silence(int64_t count) {
  if (count > 0) push(nullptr, size_t(std::min<int64_t>(count * frame_bytes, int64_t(pc.queue.size()))));
}

void pc_end() {
  if (!pc.open) return;
  SDL_CloseAudio();
  pc.open = false;
}

}  // namespace

extern const SoundSink host_sound_pc = {"pc", pc_begin, pc_frames, pc_silence, pc_end};
