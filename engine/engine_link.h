// What the engine takes from the program that drives it. The engine knows
// nothing above itself: its caller hands over the volume and the resume
// request here and sets the hook through which the volume indicator is
// shown, before the first movie opens.
#pragma once

#include <atomic>

struct EngineLink {
  // The volume in percent (0..100). It stays the caller's (its settings
  // keep it); every media open puts it on the mixer and volume_change
  // steps it. Used on the event-loop thread only. Null: the mixer keeps
  // what the card has and volume_change does nothing.
  int* volume = nullptr;
  // Shows the volume indicator at level 0..7 after a step; the caller
  // decides whether its panel is up to show it. Null: nothing is shown.
  void (*show_volume)(int level) = nullptr;
  // Non-zero while the caller waits for the jump to its resume point: the
  // video thread then asks for the jump with EVENT_RESUME_OPEN after every
  // frame until the caller clears it. The video thread reads it, so it is
  // atomic.
  std::atomic<int> resume_request{0};
};

extern EngineLink engine_link;
