// The seam calls of the output driver, answered by FakeDsp.
#include "tests/audio/output/fake_dsp.h"

#include <errno.h>
#include <fcntl.h>
#include <linux/soundcard.h>
#include <string.h>

#include <algorithm>

#include "platform/seam.h"

// Every seam call reads its script from this one instance and records into it; tests set fields
// first and inspect them after driving the driver.
FakeDsp fake;

// Fixed descriptors let write and ioctl tell the card from the mixer.
enum { DSP_FD = 50, MIXER_FD = 51 };

// A default-constructed FakeDsp restores every scripted answer and empties every record.
void fake_reset() { fake = FakeDsp(); }

int count_calls(const std::vector<unsigned long>& calls, unsigned long request) {
  return int(std::count(calls.begin(), calls.end(), request));
}

// The path is recorded even when the open fails; the mixer is checked first, so open_fails only
// affects the card, and only the card's flags are kept.
int kesk_open(const char* path, int flags, mode_t) {
  fake.opened.push_back(path);
  if (strcmp(path, "/dev/mixer") == 0) {
    if (!fake.mixer_present) {
      errno = ENOENT;
      return -1;
    }
    fake.open_fds++;
    return MIXER_FD;
  }
  if (fake.open_fails) {
    errno = ENODEV;
    return -1;
  }
  fake.flags_at_open = flags;
  fake.open_fds++;
  return DSP_FD;
}

int kesk_close(int) {
  // Counts down for any descriptor, so open_fds ends at zero only when each successful open is
  // closed once.
  fake.open_fds--;
  return 0;
}

ssize_t kesk_write(int fd, const void* buf, size_t count) {
  if (fd != DSP_FD) return -1;
  const unsigned char* p = static_cast<const unsigned char*>(buf);
  fake.written.insert(fake.written.end(), p, p + count);
  fake.write_sizes.push_back(int(count));
  return ssize_t(count);
}

int kesk_select(int, fd_set*, fd_set* writefds, fd_set*, struct timeval*) {
  bool ready = fake.writable;
  // With writable_bytes at 8192, select reports ready until written holds 8192 bytes, then clears
  // the caller's set.
  if (fake.writable_bytes >= 0 && int(fake.written.size()) >= fake.writable_bytes) ready = false;
  if (!ready && writefds) FD_ZERO(writefds);
  return ready ? 1 : 0;
}

int kesk_fcntl(int, int cmd, long arg) {
  if (cmd == F_SETFL) fake.last_setfl = int(arg);
  if (cmd == F_SETFD && (arg & FD_CLOEXEC)) fake.cloexec = true;
  return 0;
}

static int refuse() {
  errno = EINVAL;
  return -1;
}

int kesk_ioctl(int fd, unsigned long request, void* arg) {
  int* v = static_cast<int*>(arg);
  if (fd == MIXER_FD) {
    fake.mixer_calls.push_back(request);
    if (request == SOUND_MIXER_READ_DEVMASK) {
      *v = fake.devmask;
      return 0;
    }
    if (request == MIXER_READ(SOUND_MIXER_PCM)) {
      *v = fake.mixer_value;
      return 0;
    }
    if (request == MIXER_WRITE(SOUND_MIXER_PCM)) {
      fake.mixer_written = *v;
      return 0;
    }
    // Stores its argument in eq_setting unless eq_fails scripts a refusal.
    if (request == 0xC0044D20) {
      if (fake.eq_fails) return refuse();
      fake.eq_setting = *v;
      return 0;
    }
    return refuse();
  }
  if (fd != DSP_FD) return refuse();
  fake.dsp_calls.push_back(request);
  switch (request) {
    case SNDCTL_DSP_SETFMT:
      fake.setfmt_requests.push_back(*v);
      // Zero leaves the requested format in place; setfmt_requests still keeps what was asked.
      if (fake.fmt_answer) *v = fake.fmt_answer;
      return 0;
    case SNDCTL_DSP_STEREO:
      if (fake.stereo_answer >= 0) *v = fake.stereo_answer;
      return 0;
    case SNDCTL_DSP_CHANNELS:
      if (fake.channels_answer) *v = fake.channels_answer;
      return 0;
    case SNDCTL_DSP_SPEED:
      return 0;
    case SNDCTL_DSP_GETOSPACE: {
      if (!fake.has_ospace) return refuse();
      audio_buf_info* info = static_cast<audio_buf_info*>(arg);
      info->fragments = fake.fragments;
      info->fragstotal = fake.fragstotal;
      info->fragsize = fake.fragsize;
      // The defaults give 16 fragments of 4096 bytes, so 65536 bytes free.
      info->bytes = fake.fragments * fake.fragsize;
      return 0;
    }
    case SNDCTL_DSP_GETODELAY:
      if (!fake.has_odelay) return refuse();
      *v = fake.queued;
      return 0;
    case SNDCTL_DSP_GETBLKSIZE:
      if (!fake.has_blksize) return refuse();
      *v = fake.blksize;
      return 0;
    case SNDCTL_DSP_RESET:
    case SNDCTL_DSP_SYNC:
      return 0;
  }
  // Unknown card requests stay recorded in dsp_calls but are refused with EINVAL.
  return refuse();
}
