// "/dev/rtc": the console's real-time clock. It opens (one opening at a
// time, as the Linux RTC driver allows) and answers the console driver's
// request 0x80087013 with its counters: whole seconds and the 32768 Hz
// sub-second ticks of its crystal, both read from the console clock.
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <string.h>

#include <mutex>

#include "platform/host/device.h"

namespace {

// Read-only, 8 bytes, 'p', 0x13.
constexpr unsigned long kRtcGetCounters = 0x80087013;
constexpr int64_t kSubTicksPerSecond = 32768;

struct RtcCounters {
  uint32_t tick;      // RTCTCNT: seconds
  uint16_t sub_tick;  // RTCSTCNT: 1/32768 s within the second
  uint16_t pad;
};
static_assert(sizeof(RtcCounters) == 8, "the request carries 8 bytes");

// The device's state: one opening at a time.
struct Rtc {
  std::mutex mutex;
  bool open = false;
};

Rtc rtc;

void* rtc_dev_open(void* state, int) {
  Rtc* r = static_cast<Rtc*>(state);
  std::lock_guard<std::mutex> lock(r->mutex);
  if (r->open) {
    errno = EBUSY;
    return nullptr;
  }
  r->open = true;
  return r;  // the clock's one opening
}

void rtc_dev_close(void* opening) {
  Rtc* r = static_cast<Rtc*>(opening);
  std::lock_guard<std::mutex> lock(r->mutex);
  r->open = false;
}

void rtc_reset(void* state) { rtc_dev_close(state); }

int rtc_dev_ioctl(void*, unsigned long request, void* arg) {
  if (request != kRtcGetCounters) {
    fprintf(stderr, "host /dev/rtc: request 0x%lX refused (only 0x%lX is known)\n", request, kRtcGetCounters);
    errno = ENOTTY;
    return -1;
  }
  if (!arg) {
    fprintf(stderr, "host /dev/rtc: request 0x%lX without a record refused\n", request);
    errno = EFAULT;
    return -1;
  }
  const int64_t us = host_console_us();
  RtcCounters c{};
  c.tick = uint32_t(us / 1000000);
  c.sub_tick = uint16_t(us % 1000000 * kSubTicksPerSecond / 1000000);
  memcpy(arg, &c, sizeof c);
  return 0;
}

}  // namespace

namespace {
const char* const rtc_paths[] = {"/dev/rtc", nullptr};
}  // namespace

extern const HostDevice host_dev_rtc = {
    .paths = rtc_paths,
    .state = &rtc,
    .reset = rtc_reset,
    .open = rtc_dev_open,
    .close = rtc_dev_close,
    .ioctl = rtc_dev_ioctl,
};
