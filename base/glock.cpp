/*
 * Implements a counting semaphore over one SDL mutex and condition. lock_take blocks while the
 * count is zero or less, then decrements it; lock_give increments it and wakes one waiter. A
 * binary lock is the same thing with a start count of 1 (free) or 0 (held).
 */
#include "base/glock.h"

#include <stdio.h>
#include <string.h>

GLock slock;

int count_lock_init(GLock* lock, int enable, int initial) {
  memset(lock, 0, sizeof *lock);
  // With enable 0 the count starts at 0 whatever initial is, so the first take waits for a give.
  lock->count = enable ? initial : 0;
  lock->mutex = SDL_CreateMutex();
  if (lock->mutex) lock->cond = SDL_CreateCond();
  if (!lock->mutex || !lock->cond) {
    fputs("mutex or condition variable create fail\n", stderr);
    return -1;
  }
  return 0;
}

int bin_lock_init(GLock* lock, int free) { return count_lock_init(lock, 1, free ? 1 : 0); }

int lock_take(GLock* lock) {
  SDL_mutexP(lock->mutex);
  while (lock->count <= 0) SDL_CondWait(lock->cond, lock->mutex);
  int count = --lock->count;
  SDL_mutexV(lock->mutex);
  return count;
}

int lock_give(GLock* lock) {
  SDL_mutexP(lock->mutex);
  int count = ++lock->count;
  SDL_CondSignal(lock->cond);
  SDL_mutexV(lock->mutex);
  return count;
}

int lock_value(GLock* lock) {
  SDL_mutexP(lock->mutex);
  int count = lock->count;
  SDL_mutexV(lock->mutex);
  return count;
}

void set_lock_value(GLock* lock, int value) {
  SDL_mutexP(lock->mutex);
  lock->count = value ? 1 : 0;
  SDL_mutexV(lock->mutex);
}

int lock_destroy(GLock* lock) {
  if (lock->cond) SDL_DestroyCond(lock->cond);
  if (lock->mutex) SDL_DestroyMutex(lock->mutex);
  lock->count = 0;
  lock->mutex = nullptr;
  lock->cond = nullptr;
  return 0;
}
