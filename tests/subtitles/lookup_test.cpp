// The subtitle of a picture time: the lookup with its remembered gap, and
// stepping the delay to the next or previous entry.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "tests/subtitles/sub_test_support.h"

namespace {

// find_sub and step_sub keep their state in globals (vo_sub, current_sub, the no-subtitle range,
// sub_delay, sub_fps). SetUp clears them so that one test's leftovers cannot steer the next test's
// lookup.
class Lookup : public ::testing::Test {
 protected:
  SubtitleData data{};
  void SetUp() override {
    vo_sub = nullptr;
    subtitle_changed = 0;
    current_sub = 0;
    // -1 at both ends means that no gap is remembered yet.
    nosub_range_start = nosub_range_end = -1;
    sub_delay = 0;
    sub_fps = 0;
  }
  void TearDown() override {
    free_subs(data.subtitles, data.count);
    vo_sub = nullptr;
    sub_fps = 0;
    sub_delay = 0;
  }
  void load(const std::vector<Entry>& table, int uses_time = 1) {
    data.subtitles = make_subs(table);
    data.count = int(table.size());
    data.uses_time = uses_time;
  }
  Subtitle* entry(int i) { return &data.subtitles[i]; }
};

// At key 250 the gap between A's end (200) and B's start (300) is stored. Every later key from 201
// to 299 falls inside it, so nothing is searched and nothing changes until key 300 leaves it.
TEST_F(Lookup, AGapIsRememberedUntilLeft) {
  load({{100, 200, {"A"}}, {300, 400, {"B"}}});
  find_sub(&data, 150);
  EXPECT_EQ(vo_sub, entry(0));
  find_sub(&data, 250);
  EXPECT_EQ(vo_sub, nullptr);
  EXPECT_EQ(subtitle_changed, 1);
  EXPECT_EQ(nosub_range_start, 200);
  EXPECT_EQ(nosub_range_end, 300);
  subtitle_changed = 0;
  for (int key = 201; key <= 299; ++key) find_sub(&data, key);
  EXPECT_EQ(subtitle_changed, 0) << "inside the gap nothing changes";
  EXPECT_EQ(vo_sub, nullptr);
  find_sub(&data, 300);
  EXPECT_EQ(vo_sub, entry(1));
  EXPECT_EQ(subtitle_changed, 1);
  // Inside the entry shown nothing changes either.
  subtitle_changed = 0;
  find_sub(&data, 399);
  EXPECT_EQ(subtitle_changed, 0);
}

TEST_F(Lookup, PastTheLastEntryNoSearchUntilTheKeyJumpsBack) {
  load({{100, 200, {"A"}}, {300, 400, {"B"}}});
  find_sub(&data, 500);
  EXPECT_EQ(vo_sub, nullptr);
  EXPECT_EQ(nosub_range_start, 400);
  // Past the last entry the gap runs to INT_MAX, so any larger key stays inside it. Only a jump
  // back below 400 searches again.
  EXPECT_EQ(nosub_range_end, 2147483647);
  subtitle_changed = 0;
  find_sub(&data, 1000000);
  EXPECT_EQ(subtitle_changed, 0);
  find_sub(&data, 150);
  EXPECT_EQ(vo_sub, entry(0));
  // Before the first entry.
  find_sub(&data, 50);
  EXPECT_EQ(vo_sub, nullptr);
  // Before the first entry the gap starts one below the key (50 - 1 = 49) and ends at the first
  // start, 100.
  EXPECT_EQ(nosub_range_start, 49);
  EXPECT_EQ(nosub_range_end, 100);
}

TEST_F(Lookup, KeysOfZeroOrLessShowNothing) {
  load({{100, 200, {"A"}}, {300, 400, {"B"}}});
  // A key of zero or less clears an entry that is showing and flags the change, for each of the
  // two keys.
  for (int key : {0, -7}) {
    find_sub(&data, 150);
    ASSERT_EQ(vo_sub, entry(0));
    subtitle_changed = 0;
    find_sub(&data, key);
    EXPECT_EQ(vo_sub, nullptr) << key;
    EXPECT_EQ(subtitle_changed, 1) << key;
  }
}

TEST_F(Lookup, NothingToLookIn) {
  // A null table and a table with no entries both return without showing anything or flagging a
  // change.
  find_sub(nullptr, 100);
  SubtitleData empty{};
  find_sub(&empty, 100);
  EXPECT_EQ(subtitle_changed, 0);
  EXPECT_EQ(vo_sub, nullptr);
}

// Playing on, seeking about and jumping back over a thousand entries: the
// answer is always the entry that holds the key, or none, and the lookup
// never finds its entries out of order. An index left from a longer file
// starts the walk.
TEST_F(Lookup, AgreesWithAPlainSearch) {
  // A fixed seed makes the 20000 steps the same on every run.
  std::mt19937 rng(7);
  std::vector<Entry> table;
  uint32_t t = 50;
  for (int i = 0; i < 1000; ++i) {
    // The next start is always len + 1 + gap past this start, so entries never touch. For example,
    // with start 50, len 10 and gap 0, the entry is [50, 60] and the next one starts at 61.
    const uint32_t len = 1 + rng() % 300, gap = rng() % 4 == 0 ? 0 : 1 + rng() % 200;
    table.push_back({t, t + len, {"x"}});
    t += len + 1 + gap;
  }
  load(table);
  // An index far past the 1000 entries, as if left over from a longer file; the walk must recover
  // from it.
  current_sub = 5000;
  testing::internal::CaptureStdout();
  int key = 1;
  for (int step = 0; step < 20000; ++step) {
    const int r = int(rng() % 100);
    // About 90% small steps forward, 7% random seeks and 3% steps back, which can push the key to
    // zero or below.
    if (r < 90) key += int(rng() % 12);
    else if (r < 97) key = int(rng() % (t + 500));
    else key -= int(rng() % 80);
    find_sub(&data, key);
    const Subtitle* expected = nullptr;
    // A plain linear scan with both ends inclusive and keys at or below zero matching nothing:
    // this is the reference answer.
    for (int i = 0; i < data.count; ++i)
      if (key > 0 && uint32_t(key) >= data.subtitles[i].start && uint32_t(key) <= data.subtitles[i].end)
        expected = &data.subtitles[i];
    ASSERT_EQ(vo_sub, expected) << "key " << key << " at step " << step;
  }
  // Any "SUB ERROR" that find_sub writes to stdout during the run fails the test.
  EXPECT_EQ(testing::internal::GetCapturedStdout().find("SUB ERROR"), std::string::npos);
}

// pts and delay are in seconds; index and new_delay are the expected current_sub and sub_delay
// after step_sub.
struct StepCase {
  const char* what;
  int current;
  float pts, delay;
  int movement;
  int index;
  float new_delay;
};

// The new delay is the target entry's start minus pts. "next": entry 1 starts at 3.0 s and pts is
// 2.5, which gives 0.5. With a delay of 1.0 the key is 2.0 + 1.0 = 3.0, inside entry 1, so +1 goes
// to entry 2: 5.0 - 2.0 = 3.0.
TEST_F(Lookup, StepMovesTheDelayToAnEntry) {
  load({{100, 200, {"A"}}, {300, 400, {"B"}}, {500, 600, {"C"}}});
  const StepCase cases[] = {
      {"next", 0, 2.5f, 0, +1, 1, 0.5f},
      {"next while before the current entry: the current one", 1, 2.0f, 0, +1, 1, 1.0f},
      {"the delay counts in the key", 1, 2.0f, 1.0f, +1, 2, 3.0f},
      {"back while past the current entry: the current one", 1, 4.5f, 0, -1, 1, -1.5f},
      {"back", 1, 3.5f, 0, -1, 0, -2.5f},
      {"far forward stops at the last", 0, 0, 0, +10, 2, 5.0f},
      {"far back stops at the first", 2, 0, 0, -10, 0, 1.0f},
      {"an index left from a longer file", 7, 1.0f, 0, +1, 2, 4.0f},
  };
  for (const StepCase& c : cases) {
    current_sub = c.current;
    sub_delay = c.delay;
    subtitle_changed = 0;
    step_sub(&data, c.pts, c.movement);
    EXPECT_EQ(current_sub, c.index) << c.what;
    EXPECT_FLOAT_EQ(sub_delay, c.new_delay) << c.what;
    EXPECT_EQ(subtitle_changed, 1) << c.what;
  }
}

TEST_F(Lookup, StepInFrames) {
  load({{25, 50, {"A"}}, {100, 150, {"B"}}}, 0);
  sub_fps = 25;
  step_sub(&data, 1.0f, +1);
  EXPECT_EQ(current_sub, 1);
  EXPECT_FLOAT_EQ(sub_delay, 3.0f);
  // Without a frame rate frames cannot become seconds: nothing moves.
  sub_fps = 0;
  current_sub = 0;
  sub_delay = 0.25f;
  step_sub(&data, 1.0f, +1);
  EXPECT_EQ(current_sub, 0);
  EXPECT_FLOAT_EQ(sub_delay, 0.25f);
  // A null table must return without touching anything.
  step_sub(nullptr, 1.0f, +1);
}

}  // namespace
