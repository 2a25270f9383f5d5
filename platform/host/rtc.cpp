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

std::mutex rtc_mutex;
bool rtc_open;

void* rtc_dev_open(int) {
  std::lock_guard<std::mutex> lock(rtc_mutex);
  if (rtc_open) {
    errno = EBUSY;
    return nullptr;
  }
  rtc_open = true;
  return &rtc_open;  // the clock's one opening
}

void rtc_dev_close(void* st) {
  std::lock_guard<std::mutex> lock(rtc_mutex);
  rtc_open = false;
}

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

extern const HostDevice host_dev_rtc = {"/dev/rtc", rtc_dev_open, rtc_dev_close, nullptr, nullptr, rtc_dev_ioctl,
                                        nullptr,    nullptr,      nullptr,       nullptr, nullptr};
