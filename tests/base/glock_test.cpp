/*
 * Checks the GLock binary and counting locks: what each init leaves, that give and take return the
 * new count with no upper bound, that take blocks at zero until another thread gives, and that a
 * lock admits no more holders than its units.
 */
#include "base/glock.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

namespace {

TEST(GLock, InitialCounts) {
  struct Case {
    bool binary;
    int enable_or_free, initial, expected;
  } cases[] = {
      {true, 1, 0, 1}, {true, 7, 0, 1}, {true, 0, 0, 0}, {false, 1, 5, 5}, {false, 0, 5, 0},
  };
  for (const Case& c : cases) {
    GLock lock;
    // Any nonzero enable gives a binary lock 1; a counting lock starts at its initial count only
    // when the free flag is set.
    int rc = c.binary ? bin_lock_init(&lock, c.enable_or_free) : count_lock_init(&lock, c.enable_or_free, c.initial);
    EXPECT_EQ(rc, 0);
    EXPECT_EQ(lock_value(&lock), c.expected);
    lock_destroy(&lock);
  }
}

TEST(GLock, GiveHasNoUpperBoundAndSetValueIsBinary) {
  GLock lock;
  ASSERT_EQ(bin_lock_init(&lock, 1), 0);
  EXPECT_EQ(lock_give(&lock), 2);  // a free binary lock given once more holds two units
  EXPECT_EQ(lock_take(&lock), 1);  // both takes pass without blocking
  EXPECT_EQ(lock_take(&lock), 0);
  // On this binary lock set_lock_value stores 1 for 5, unlike lock_give above, which went to 2.
  set_lock_value(&lock, 5);
  EXPECT_EQ(lock_value(&lock), 1);
  set_lock_value(&lock, 0);
  EXPECT_EQ(lock_value(&lock), 0);
  EXPECT_EQ(lock_destroy(&lock), 0);
  EXPECT_EQ(lock.count, 0);
  EXPECT_EQ(lock.mutex, nullptr);
  EXPECT_EQ(lock.cond, nullptr);
}

TEST(GLock, TakeBlocksUntilAnotherThreadGives) {
  GLock lock;
  ASSERT_EQ(bin_lock_init(&lock, 0), 0);
  std::atomic<bool> taken{false};
  std::thread waiter([&] {
    lock_take(&lock);
    taken = true;
  });
  // The sleep gives the waiter time to reach lock_take; a lock that wrongly passed would have set
  // taken by now.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_FALSE(taken) << "lock_take passed a lock whose count is 0";
  lock_give(&lock);
  waiter.join();
  EXPECT_TRUE(taken);
  EXPECT_EQ(lock_value(&lock), 0);
  lock_destroy(&lock);
}

TEST(GLock, BinaryLockKeepsACriticalSectionExclusive) {
  GLock lock;
  ASSERT_EQ(bin_lock_init(&lock, 1), 0);
  long counter = 0;  // guarded only by the lock under test
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([&] {
      for (int i = 0; i < 20000; ++i) {
        lock_take(&lock);
        // Splitting the read from the write lets overlapping holders lose increments, which would
        // leave the total below 80000.
        long v = counter;
        counter = v + 1;
        lock_give(&lock);
      }
    });
  for (auto& t : threads) t.join();
  EXPECT_EQ(counter, 80000);
  EXPECT_EQ(lock_value(&lock), 1);
  lock_destroy(&lock);
}

TEST(GLock, CountingLockAdmitsAsManyHoldersAsUnits) {
  GLock lock;
  ASSERT_EQ(count_lock_init(&lock, 1, 3), 0);
  std::atomic<int> inside{0}, most{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t)
    threads.emplace_back([&] {
      for (int i = 0; i < 2000; ++i) {
        lock_take(&lock);
        int now = ++inside;
        int seen = most;
        // On failure compare_exchange_weak reloads seen, so the loop ends once most is at least
        // now.
        while (now > seen && !most.compare_exchange_weak(seen, now)) {
        }
        --inside;
        lock_give(&lock);
      }
    });
  for (auto& t : threads) t.join();
  EXPECT_LE(most, 3);
  EXPECT_EQ(lock_value(&lock), 3);
  lock_destroy(&lock);
}

}  // namespace
