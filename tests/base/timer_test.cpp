// The timers read the time of day and sleep through the C library; this
// program stands in for both so that the clock can be put anywhere, the
// 2^32 microsecond wrap included.
#include "base/timer-lx.h"

#include <errno.h>
#include <gtest/gtest.h>
#include <sys/time.h>
#include <time.h>

namespace {
bool fake_clock;
timeval fake_now;
timespec last_sleep;
int sleep_result;
}  // namespace

extern "C" int gettimeofday(struct timeval* __restrict tv, void* __restrict) noexcept {
  if (fake_clock) {
    *tv = fake_now;
    return 0;
  }
  timespec ts;
  clock_gettime(CLOCK_REALTIME, &ts);
  tv->tv_sec = ts.tv_sec;
  tv->tv_usec = ts.tv_nsec / 1000;
  return 0;
}

extern "C" int nanosleep(const struct timespec* req, struct timespec*) {
  last_sleep = *req;
  if (sleep_result) errno = EINTR;
  return sleep_result;
}

namespace {

struct FakeClock : testing::Test {
  void SetUp() override { fake_clock = true; }
  void TearDown() override { fake_clock = false; }
  static void set(long long usec) {
    fake_now.tv_sec = time_t(usec / 1000000);
    fake_now.tv_usec = suseconds_t(usec % 1000000);
  }
};

TEST_F(FakeClock, ReadingsWrapModulo2To32) {
  set(5000LL * 1000000 + 123456);
  EXPECT_EQ(GetTimer(), uint32_t((5000ULL * 1000000 + 123456) & 0xFFFFFFFF));
  EXPECT_EQ(GetTimerMS(), uint32_t(5000 * 1000 + 123));
  set(5000000LL * 1000000 + 999);  // milliseconds wrap too
  EXPECT_EQ(GetTimerMS(), uint32_t((5000000ULL * 1000) & 0xFFFFFFFF));
}

TEST_F(FakeClock, RelativeTimeIsTheIntervalEvenAcrossTheWrap) {
  struct Case {
    long long start_us, step_us;
    float seconds;
  } cases[] = {
      {1000000000LL, 1500000, 1.5f},      // plain
      {4294967296LL - 700000, 1500000, 1.5f},  // GetTimer wraps in between
      {4294967296LL * 3 - 1, 2, 0.000002f},
  };
  for (const Case& c : cases) {
    set(c.start_us);
    InitTimer();
    set(c.start_us + c.step_us);
    EXPECT_FLOAT_EQ(GetRelativeTime(), c.seconds) << "from " << c.start_us;
    EXPECT_EQ(RelativeTime, GetTimer());  // the next reading starts here
    EXPECT_FLOAT_EQ(GetRelativeTime(), 0.0f);
  }
}

TEST(UsecSleep, SplitsIntoSecondsAndNanoseconds) {
  struct Case {
    int usec;
    time_t sec;
    long nsec;
  } cases[] = {{2500000, 2, 500000000}, {1, 0, 1000}, {999999, 0, 999999000}, {0, 0, 0}};
  for (const Case& c : cases) {
    sleep_result = 0;
    EXPECT_EQ(usec_sleep(c.usec), 0);
    EXPECT_EQ(last_sleep.tv_sec, c.sec);
    EXPECT_EQ(last_sleep.tv_nsec, c.nsec);
  }
  sleep_result = -1;  // cut short by a signal: reported, not resumed
  EXPECT_EQ(usec_sleep(10), -1);
  sleep_result = 0;
}

}  // namespace
