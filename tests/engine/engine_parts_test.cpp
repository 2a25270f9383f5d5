// Parts of the playback engine that a whole movie cannot reach from
// outside: the frame-time rings, the seek request, the volume steps and
// the subtitle selection.
#include <gtest/gtest.h>

#include <math.h>
#include <stdlib.h>
#include <string.h>

#include "base/events.h"
#include "engine/quellix.h"

namespace {

// One row per engine ring: its put, get and init functions and the exact overflow message put
// prints, so that a single test body checks both rings.
struct Ring {
  const char* name;
  int (*put)(float);
  float (*get)();
  void (*init)();
  const char* overflow;
};

const Ring kRings[] = {
    {"vpts", put_vpts_readq, get_vpts_readq, init_vpts_readq, "vpts ring q overflow\n"},
    {"nft", put_nft_readq, get_nft_readq, init_nft_readq, "nft ring q overflow\n"},
};

// Compares bit patterns because -0.0f == 0.0f is true; only 0x80000000 tells the empty ring's
// negative zero from a stored positive zero.
uint32_t bits_of(float f) {
  uint32_t b;
  memcpy(&b, &f, sizeof b);
  return b;
}

TEST(EngineRings, SixtyThreeFitTheNextIsRefusedAndEmptyGivesNegativeZero) {
  for (const Ring& r : kRings) {
    SCOPED_TRACE(r.name);
    testing::internal::CaptureStdout();
    // init prints to standard output (checked non-empty below), so that output is captured and
    // dropped here.
    r.init();
    testing::internal::GetCapturedStdout();
    // Twice round, so that the indices wrap.
    for (int round = 0; round < 2; ++round) {
      // 63 puts succeed and the 64th is refused with -1; the values come back in the order they
      // went in.
      for (int i = 0; i < 63; ++i) ASSERT_EQ(r.put(float(i) + 0.5f), 1) << i;
      testing::internal::CaptureStdout();
      EXPECT_EQ(r.put(99.0f), -1);
      EXPECT_EQ(testing::internal::GetCapturedStdout(), r.overflow);
      for (int i = 0; i < 63; ++i) ASSERT_EQ(r.get(), float(i) + 0.5f) << i;
      // Empty: negative zero, and it stays empty.
      EXPECT_EQ(bits_of(r.get()), 0x80000000u);
      EXPECT_EQ(bits_of(r.get()), 0x80000000u);
    }
    // One value is left in the ring before init, so the empty read after it shows that init clears
    // stored entries.
    EXPECT_EQ(r.put(7.0f), 1);
    testing::internal::CaptureStdout();
    r.init();
    EXPECT_NE(testing::internal::GetCapturedStdout(), "");
    EXPECT_EQ(bits_of(r.get()), 0x80000000u) << "init empties the ring";
  }
}

// A context with its seek lock, as ivs leaves it.
class EngineSeek : public testing::Test {
 protected:
  // Each test starts from a zeroed global context plus a fresh mutex, and abs_seek_pos is reset
  // because the tests check its value after every call.
  void SetUp() override {
    vs = PlayerContext{};
    vs.seek_mutex = SDL_CreateMutex();
    abs_seek_pos = 0;
  }
  // The mutex is destroyed before vs is wiped, otherwise its handle would be lost and never freed.
  void TearDown() override {
    SDL_DestroyMutex(vs.seek_mutex);
    vs = PlayerContext{};
  }
};

TEST_F(EngineSeek, RefusedWithoutPlaybackAndWhileARequestIsPending) {
  EXPECT_EQ(movie_seek(10.0f, 0), -1) << "nothing playing";
  EXPECT_EQ(vs.seek_requested, 0);
  vs.playing = 1;
  // The accepted request stores its amount, and abs_seek_pos becomes 3; the refused call below
  // must leave both at these values.
  EXPECT_EQ(movie_seek(50.0f, 1), 1);
  EXPECT_EQ(vs.seek_amount, 50.0f);
  EXPECT_EQ(abs_seek_pos, 3);
  EXPECT_EQ(movie_seek(-10.0f, 0), -1) << "the first is still pending";
  EXPECT_EQ(vs.seek_amount, 50.0f) << "a refused request changes nothing";
  EXPECT_EQ(abs_seek_pos, 3);
  // Once the audio thread has completed it, the next is taken.
  vs.seek_requested = 0;
  EXPECT_EQ(movie_seek(-10.0f, 0), 1);
  EXPECT_EQ(vs.seek_amount, -10.0f);
  EXPECT_EQ(abs_seek_pos, 0);
}

// Two threads make 400 calls between them and nobody clears seek_requested, so exactly one call
// may return 1; the atomic counter keeps the two threads' increments from racing.
TEST_F(EngineSeek, OnlyOneOfManyRacingRequestsIsTaken) {
  vs.playing = 1;
  std::atomic<int> taken{0};
  auto body = [](void* arg) -> int {
    auto* n = static_cast<std::atomic<int>*>(arg);
    for (int i = 0; i < 200; ++i)
      if (movie_seek(1.0f, 0) == 1) ++*n;
    return 0;
  };
  SDL_Thread* a = SDL_CreateThread(body, &taken);
  SDL_Thread* b = SDL_CreateThread(body, &taken);
  SDL_WaitThread(a, nullptr);
  SDL_WaitThread(b, nullptr);
  EXPECT_EQ(taken.load(), 1);
}

// Set to -1 before each case, so a hook that was never called leaves -1 and fails the check.
int shown_level;
void record_level(int level) { shown_level = level; }

// Volume moves in steps of 10 within 0..100: 95 up gives 100, 5 down gives 0 and 20 down gives 10.
// The edges table below shows the level rising every 14 steps: 27 is level 1, 28 is level 2, and
// 98 reaches 7.
TEST(EngineVolume, StepsTheCallersVolumeAndShowsTheLevelThroughTheHook) {
  struct Case {
    int from, up, to, level;
  } const cases[] = {
      {95, 1, 100, 7}, {5, 0, 0, 0}, {70, 1, 80, 5}, {100, 1, 100, 7}, {0, 0, 0, 0}, {20, 0, 10, 0}, {40, 1, 50, 3},
  };
  int volume = 0;
  engine_link.volume = &volume;
  engine_link.show_volume = record_level;
  for (const Case& c : cases) {
    volume = c.from;
    shown_level = -1;
    volume_change(c.up);
    EXPECT_EQ(volume, c.to) << c.from << (c.up ? " up" : " down");
    EXPECT_EQ(shown_level, c.level) << c.from << (c.up ? " up" : " down");
  }
  // Without a hook the step still happens; without a volume nothing does.
  engine_link.show_volume = nullptr;
  volume = 50;
  volume_change(1);
  EXPECT_EQ(volume, 60);
  // With no volume pointer, volume_change must leave the local variable at 60.
  engine_link.volume = nullptr;
  volume_change(1);
  EXPECT_EQ(volume, 60);
  // The boundaries of the indicator's eight levels.
  const int edges[][2] = {{13, 0}, {14, 1}, {27, 1}, {28, 2}, {41, 2}, {42, 3}, {55, 3}, {56, 4},
                          {69, 4}, {70, 5}, {83, 5}, {84, 6}, {97, 6}, {98, 7}};
  for (const auto& e : edges) EXPECT_EQ(volume_level(e[0]), e[1]) << e[0];
}

// Both threads end at once while the event queue, which the input shares,
// is full: the end event waits for room instead of being lost, and only
// one is pushed.
TEST(EngineQuitEvent, WaitsForRoomInAFullQueueAndComesOnce) {
  // The dummy driver lets SDL_Init succeed without a display.
  setenv("SDL_VIDEODRIVER", "dummy", 1);
  ASSERT_EQ(SDL_Init(SDL_INIT_VIDEO), 0);
  SDL_Event filler = {};
  filler.type = EVENT_FILE_OPEN;
  int queued = 0;
  while (SDL_PushEvent(&filler) == 0) ++queued;
  ASSERT_GT(queued, 0);
  // Cleared so that the final check counts only the signal from these two threads.
  break_signal_sent = 0;
  auto end = [](void*) -> int {
    signal_quit_play();
    return 0;
  };
  SDL_Thread* video = SDL_CreateThread(end, nullptr);
  SDL_Thread* audio = SDL_CreateThread(end, nullptr);
  SDL_Delay(50);
  int quits = 0, others = 0;
  // Draining while the threads may be blocked waiting for room. It stops after 100 rounds or once
  // every filler plus one quit has been seen, and events left over are drained after the joins.
  for (int round = 0; round < 100 && quits + others < queued + 1; ++round, SDL_Delay(5))
    for (SDL_Event e; SDL_PollEvent(&e);) ++(e.type == EVENT_QUIT_PLAY ? quits : others);
  SDL_WaitThread(video, nullptr);
  SDL_WaitThread(audio, nullptr);
  for (SDL_Event e; SDL_PollEvent(&e);) ++(e.type == EVENT_QUIT_PLAY ? quits : others);
  EXPECT_EQ(quits, 1);
  EXPECT_EQ(others, queued);
  EXPECT_EQ(break_signal_sent, 1);
  SDL_Quit();
}

// The selection cycles files[0], files[1], none, then files[0] again, moving global_sub_pos and
// set_of_sub_pos with it.
TEST(EngineSubtitles, SelectionStepsThroughTheFilesThenNoneThenAround) {
  SubtitleData files[2] = {};
  set_of_subtitles[0] = &files[0];
  set_of_subtitles[1] = &files[1];
  set_of_sub_size = 2;
  global_sub_indices[0] = 0;
  global_sub_indices[1] = global_sub_indices[2] = -1;
  global_sub_size = 2;
  global_sub_pos = -1;
  subdata = nullptr;
  testing::internal::CaptureStdout();
  select_subtitle();
  EXPECT_EQ(subdata, &files[0]);
  EXPECT_EQ(set_of_sub_pos, 0);
  select_subtitle();
  EXPECT_EQ(subdata, &files[1]);
  EXPECT_EQ(set_of_sub_pos, 1);
  select_subtitle();
  EXPECT_EQ(subdata, nullptr) << "past the last: no subtitle";
  EXPECT_EQ(global_sub_pos, -1);
  EXPECT_EQ(set_of_sub_pos, -1);
  select_subtitle();
  EXPECT_EQ(subdata, &files[0]);
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_NE(out.find("subtitles: 2 subs, (v@-1 s@0 d@-1), @1, source @0\n"), std::string::npos) << out;
  EXPECT_NE(out.find("subtitles: 2 subs, (v@-1 s@0 d@-1), @-1, source @-1\n"), std::string::npos) << out;

  // Without subtitles nothing moves.
  global_sub_size = 0;
  global_sub_pos = -1;
  subdata = nullptr;
  select_subtitle();
  EXPECT_EQ(global_sub_pos, -1);
  EXPECT_EQ(subdata, nullptr);
  // The globals are reset because set_of_subtitles points into this test's local array, and those
  // pointers would dangle once the test returns.
  set_of_sub_size = 0;
  set_of_subtitles[0] = set_of_subtitles[1] = nullptr;
}

}  // namespace
