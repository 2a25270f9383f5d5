/*
 * Reads the time of day as 32-bit microsecond and millisecond counts and measures intervals
 * against the reading kept in RelativeTime.
 */
#include "base/timer-lx.h"

#include <sys/time.h>
#include <time.h>

uint32_t RelativeTime;

int usec_sleep(int usec) {
  timespec ts;
  ts.tv_sec = usec / 1000000;
  ts.tv_nsec = (usec % 1000000) * 1000;
  return nanosleep(&ts, nullptr);
}

uint32_t GetTimer() {
  timeval tv;
  gettimeofday(&tv, nullptr);
  // The microsecond count wraps about every 71.6 minutes (2^32 µs).
  return uint32_t(tv.tv_sec) * 1000000u + uint32_t(tv.tv_usec);
}

uint32_t GetTimerMS() {
  timeval tv;
  gettimeofday(&tv, nullptr);
  return uint32_t(tv.tv_sec) * 1000u + uint32_t(tv.tv_usec / 1000);
}

void InitTimer() { RelativeTime = GetTimer(); }

float GetRelativeTime() {
  uint32_t now = GetTimer();
  uint32_t elapsed = now - RelativeTime;  // unsigned: a wrap still gives the small interval
  RelativeTime = now;
  return float(elapsed) * 0.000001f;
}
