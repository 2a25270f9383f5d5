// "/dev/dsp": the console's OSS sound card. It plays signed 16-bit
// little-endian frames out of a buffer of 16 fragments of 4096 bytes and
// consumes them in real time on the console clock, so that free space, the
// output delay, select and blocking writes behave as on the console.
//
// The card keeps a timeline per stretch of sound (an opening, or a format
// change after sound was written): frame n of it is heard at the stretch's
// start + n / rate. What leaves the buffer goes, with the mixer's volume,
// to a sink (the recorder or the PC's audio); where the buffer ran empty the
// sink gets silence, so that the sink's frame n is heard at that moment too.
//
// Test switches, read at open: KESK_HOST_DSP_REFUSE=1 (the card cannot be
// opened), KESK_HOST_DSP_NO_ODELAY=1 (no SNDCTL_DSP_GETODELAY),
// KESK_HOST_DSP_NO_OSPACE=1 (no SNDCTL_DSP_GETOSPACE) and
// KESK_HOST_DSP_NO_SELECT=1 (select never reports it writable).
#include <errno.h>
#include <fcntl.h>
#include <linux/soundcard.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>

#include "platform/host/device.h"
#include "platform/host/sound.h"

namespace {

constexpr int kFragSize = 4096, kFrags = 16, kCapacity = kFragSize * kFrags;
constexpr int kMinRate = 8000, kMaxRate = 48000;

const SoundSink* const sinks[] = {&host_sound_recorder, &host_sound_pc, nullptr};

// The device's state record.
struct Card {
  std::mutex mutex;
  std::condition_variable cond;  // a write waits for room, a drain for the end
  bool open;
  unsigned generation;  // of the current opening
  int rate, channels;
  int volume = 100 | 100 << 8;  // the mixer's "pcm" channel; kept across openings
  bool no_odelay, no_ospace, no_select;
  int64_t origin_us;       // console time of the stretch's frame 0, a whole ms
  bool started;            // the stretch has begun at a sink (sound was written)
  bool sounded;            // a stretch has begun since the opening
  const SoundSink* sink;   // the sink that took the stretch, or null
  int64_t qstart;          // timeline frame of the first queued byte
  int rhead, qbytes;       // the queue inside ring
  bool last_nonblocking;   // of the last write, for close
  bool exit_hook;          // at_exit is registered
  uint8_t ring[kCapacity];
  int16_t scratch[kCapacity / 2];
};

Card card;

bool env_on(const char* name) {
  const char* v = getenv(name);
  return v && *v && strcmp(v, "0") != 0;
}

void refuse(const char* what, unsigned long request) {
  fprintf(stderr, "host /dev/dsp: %s (request 0x%lX) refused\n", what, request);
}

int frame_bytes() { return 2 * card.channels; }

// Frames of the stretch heard by console time `now_us`.
int64_t heard_at(int64_t now_us) { return (now_us - card.origin_us) * card.rate / 1000000; }

// Console time at which timeline frame `frame` is heard.
int64_t time_of(int64_t frame) { return card.origin_us + (frame * 1000000 + card.rate - 1) / card.rate; }

int64_t queued_frames() { return card.qbytes / frame_bytes(); }

// Hands `n` frames from the head of the queue to the sink, at the volume.
void emit(int64_t n) {
  const int fb = frame_bytes();
  const int bytes = int(n) * fb;
  uint8_t* out = reinterpret_cast<uint8_t*>(card.scratch);
  const int first = std::min(bytes, kCapacity - card.rhead);
  memcpy(out, card.ring + card.rhead, first);
  memcpy(out + first, card.ring, bytes - first);
  card.rhead = (card.rhead + bytes) % kCapacity;
  card.qbytes -= bytes;
  card.qstart += n;
  if (!card.sink) return;
  const int left = card.volume & 0xFF, right = (card.volume >> 8) & 0xFF;
  const int samples = bytes / 2;
  for (int i = 0; i < samples; ++i) {
    // Mono cards follow the left volume, as OSS mixers do.
    const int v = (card.channels == 2 && (i & 1)) ? right : left;
    card.scratch[i] = int16_t(card.scratch[i] * v / 100);
  }
  card.sink->frames(card.scratch, n);
}

// Passes on what has been heard up to now.
void settle() {
  if (!card.started) return;
  const int64_t n = std::min(heard_at(host_console_us()) - card.qstart, queued_frames());
  if (n > 0) emit(n);
}

void begin_stretch() {
  card.started = card.sounded = true;
  card.sink = nullptr;
  for (const SoundSink* const* s = sinks; *s; ++s) {
    if ((*s)->begin(uint32_t(card.origin_us / 1000), card.rate, card.channels)) {
      card.sink = *s;
      break;
    }
  }
}

void end_stretch() {
  if (card.sink) card.sink->end();
  card.sink = nullptr;
  card.started = false;
}

void drop_queue() {
  card.rhead = card.qbytes = 0;
  card.cond.notify_all();
}

// Console time to start a stretch at: now, on a whole millisecond, so that
// the sinks' millisecond stamps are exact.
int64_t stretch_origin() { return int64_t(host_console_ms()) * 1000; }

// A new rate or channel count. Once sound was written, the stretch ends
// there, what is queued is dropped (as a card reprogrammed mid-play does)
// and a new one starts; before that the opening's stretch simply takes it.
void set_format(int rate, int channels) {
  if (rate == card.rate && channels == card.channels) return;
  if (card.started) {
    settle();
    drop_queue();
    end_stretch();
    card.origin_us = stretch_origin();
    card.qstart = 0;
  }
  card.rate = rate;
  card.channels = channels;
}

void wait_until_us(std::unique_lock<std::mutex>& lock, int64_t when_us) {
  const int64_t delay = when_us - host_console_us();
  if (delay > 0) card.cond.wait_for(lock, std::chrono::microseconds(delay));
}

// Waits until everything queued was heard, or the opening ended.
void drain(std::unique_lock<std::mutex>& lock, unsigned generation) {
  while (card.open && card.generation == generation && queued_frames() > 0) {
    settle();
    if (queued_frames() > 0) wait_until_us(lock, time_of(card.qstart + queued_frames()));
  }
  settle();
}

// At process exit what was heard so far is complete: the rest is never heard.
void at_exit() {
  std::lock_guard<std::mutex> lock(card.mutex);
  if (!card.open) return;
  settle();
  if (!card.sounded) begin_stretch();
  end_stretch();
  card.open = false;
  ++card.generation;
}

// An opening's state is its number: a descriptor left open at exit holds
// nothing that needs freeing.
void* opening_state(unsigned generation) { return reinterpret_cast<void*>(uintptr_t(generation)); }
unsigned opening_of(void* st) { return unsigned(reinterpret_cast<uintptr_t>(st)); }

void* dsp_open(void*, int flags) {
  if ((flags & O_ACCMODE) == O_RDONLY) {
    fprintf(stderr, "host /dev/dsp: this card has no capture; opening for reading refused\n");
    errno = EINVAL;
    return nullptr;
  }
  if (env_on("KESK_HOST_DSP_REFUSE")) {
    errno = EBUSY;
    return nullptr;
  }
  std::lock_guard<std::mutex> lock(card.mutex);
  if (card.open) {  // one opening at a time, as OSS cards allow
    errno = EBUSY;
    return nullptr;
  }
  if (!card.exit_hook) card.exit_hook = atexit(at_exit) == 0;
  card.open = true;
  ++card.generation;
  card.rate = kMinRate;  // the OSS defaults: 8 kHz mono
  card.channels = 1;
  card.no_odelay = env_on("KESK_HOST_DSP_NO_ODELAY");
  card.no_ospace = env_on("KESK_HOST_DSP_NO_OSPACE");
  card.no_select = env_on("KESK_HOST_DSP_NO_SELECT");
  card.origin_us = stretch_origin();
  card.started = card.sounded = false;
  card.sink = nullptr;
  card.qstart = 0;
  card.last_nonblocking = (flags & O_NONBLOCK) != 0;
  drop_queue();
  return opening_state(card.generation);
}

void dsp_close(void* st) {
  const unsigned generation = opening_of(st);
  std::unique_lock<std::mutex> lock(card.mutex);
  if (card.open && card.generation == generation) {
    // Closing plays out what is queued, as OSS does; without waiting when
    // the descriptor is non-blocking (the card still plays it).
    if (card.last_nonblocking) {
      settle();
      if (card.started && queued_frames() > 0) emit(queued_frames());
    } else {
      drain(lock, generation);
    }
    if (!card.sounded) begin_stretch();  // an opening without sound still has its recording
    end_stretch();
    card.open = false;
    ++card.generation;
    drop_queue();
  }
}

ssize_t dsp_write(void* st, const void* buf, size_t count) {
  const unsigned generation = opening_of(st);
  const bool nonblocking = (host_call_flags() & O_NONBLOCK) != 0;
  const uint8_t* src = static_cast<const uint8_t*>(buf);
  std::unique_lock<std::mutex> lock(card.mutex);
  if (!card.open || card.generation != generation) {
    errno = EBADF;
    return -1;
  }
  card.last_nonblocking = nonblocking;
  if (!card.started) begin_stretch();
  size_t done = 0;
  for (;;) {
    settle();
    const int64_t heard = heard_at(host_console_us());
    if (queued_frames() == 0 && heard > card.qstart) {
      // The card ran empty: it played silence until now.
      if (card.sink) card.sink->silence(heard - card.qstart);
      card.qstart = heard;
    }
    const size_t n = std::min(count - done, size_t(kCapacity - card.qbytes));
    const int tail = (card.rhead + card.qbytes) % kCapacity;
    const size_t first = std::min(n, size_t(kCapacity - tail));
    memcpy(card.ring + tail, src + done, first);
    memcpy(card.ring, src + done + first, n - first);
    card.qbytes += int(n);
    done += n;
    if (done == count || nonblocking) break;
    // Full: wait until a fragment (or what is left, if less) is free.
    const int want = int(std::min(count - done, size_t(kFragSize)));
    const int64_t frames = (card.qbytes + want - kCapacity + frame_bytes() - 1) / frame_bytes();
    wait_until_us(lock, time_of(card.qstart + frames));
    if (!card.open || card.generation != generation) break;
  }
  if (done == 0 && count > 0) {
    errno = nonblocking ? EAGAIN : EBADF;
    return -1;
  }
  return ssize_t(done);
}

int dsp_ready(void* st, int for_write) {
  std::lock_guard<std::mutex> lock(card.mutex);
  if (!for_write || card.no_select) return 0;
  // Polled often by select: what was heard is counted, not yet passed on.
  int64_t heard = 0;
  if (card.started) heard = std::clamp<int64_t>(heard_at(host_console_us()) - card.qstart, 0, queued_frames());
  return kCapacity - card.qbytes + heard * frame_bytes() >= kFragSize;
}

int dsp_ioctl(void* st, unsigned long request, void* arg) {
  std::unique_lock<std::mutex> lock(card.mutex);
  const unsigned generation = opening_of(st);
  if (!card.open || card.generation != generation) {
    errno = EBADF;
    return -1;
  }
  int* value = static_cast<int*>(arg);
  const bool takes_arg = _IOC_DIR(request) != _IOC_NONE;
  if (takes_arg && !arg) {
    refuse("no argument", request);
    errno = EFAULT;
    return -1;
  }
  switch (request) {
    case SNDCTL_DSP_RESET:
      settle();
      drop_queue();
      return 0;
    case SNDCTL_DSP_SYNC:
      drain(lock, generation);
      return 0;
    case SNDCTL_DSP_SPEED:
      if (*value <= 0) break;
      *value = std::clamp(*value, kMinRate, kMaxRate);  // the nearest rate it has
      set_format(*value, card.channels);
      return 0;
    case SNDCTL_DSP_STEREO:
      if (*value != 0 && *value != 1) break;
      set_format(card.rate, *value + 1);
      return 0;
    case SNDCTL_DSP_CHANNELS:
      if (*value <= 0) break;
      *value = std::min(*value, 2);  // the most it has
      set_format(card.rate, *value);
      return 0;
    case SNDCTL_DSP_SETFMT:
      *value = AFMT_S16_LE;  // all it plays; the caller converts
      return 0;
    case SNDCTL_DSP_GETBLKSIZE:
      *value = kFragSize;
      return 0;
    case SNDCTL_DSP_GETOSPACE: {
      if (card.no_ospace) break;
      settle();
      audio_buf_info* info = static_cast<audio_buf_info*>(arg);
      info->bytes = kCapacity - card.qbytes;
      info->fragments = info->bytes / kFragSize;
      info->fragstotal = kFrags;
      info->fragsize = kFragSize;
      return 0;
    }
    case SNDCTL_DSP_GETODELAY:
      if (card.no_odelay) break;
      settle();
      *value = card.qbytes;
      return 0;
    default:
      refuse("unknown request", request);
      errno = EINVAL;
      return -1;
  }
  refuse("bad value or unsupported", request);
  errno = EINVAL;
  return -1;
}

}  // namespace

int host_dsp_volume() {
  std::lock_guard<std::mutex> lock(card.mutex);
  return card.volume;
}

void host_dsp_set_volume(int volume) {
  std::lock_guard<std::mutex> lock(card.mutex);
  if (card.open) settle();
  card.volume = volume;
}

namespace {

// Switched on again: closed, nothing queued or heard (the mixer's volume is
// the mixer's).
void dsp_reset(void* state) {
  Card& c = *static_cast<Card*>(state);
  std::lock_guard<std::mutex> lock(c.mutex);
  if (c.open) {
    settle();
    end_stretch();
    c.open = false;
    ++c.generation;
  }
  c.started = c.sounded = false;
  c.sink = nullptr;
  drop_queue();
}

const char* const dsp_paths[] = {"/dev/dsp", nullptr};

}  // namespace

extern const HostDevice host_dev_dsp = {
    .paths = dsp_paths,
    .state = &card,
    .reset = dsp_reset,
    .open = dsp_open,
    .close = dsp_close,
    .write = dsp_write,
    .ioctl = dsp_ioctl,
    .ready = dsp_ready,
};
