// A lock made of one SDL mutex and one condition variable, usable as a
// binary lock or as a counting semaphore.
#pragma once

#include <SDL/SDL.h>
#include <stdint.h>

struct GLock {
  int32_t count;  // available units; read and written only under mutex
  SDL_mutex* mutex;
  SDL_cond* cond;
};

// The engine's one lock: created free at start-up, destroyed at exit.
extern GLock slock;

// Results 0, or -1 when the mutex or the condition could not be made (what
// was made stays in the record for lock_destroy).
int bin_lock_init(GLock* lock, int free);
int count_lock_init(GLock* lock, int enable, int initial);

// Waits until count is positive, then takes one unit; returns the new count.
int lock_take(GLock* lock);
// Gives one unit back (no upper bound) and wakes one waiter; returns the new count.
int lock_give(GLock* lock);
int lock_value(GLock* lock);
// Count 1 for a non-zero value, else 0. Wakes nobody: only for times when
// no thread can be waiting.
void set_lock_value(GLock* lock, int value);
int lock_destroy(GLock* lock);
