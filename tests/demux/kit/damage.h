// Damaged copies of a medium and what a read of one delivers, for the
// tests that a reader ends cleanly on a damaged file.
#pragma once

#include <string>
#include <vector>

#include "tests/demux/kit/medium.h"

// `bytes` with `count` bytes from `from` on overwritten by a pseudo-random
// pattern of `seed`.
std::string overwritten(const std::string& bytes, size_t from, size_t count, unsigned seed);
// `bytes` with `count` bytes in [from, to) changed, chosen by `seed`.
std::string flipped(const std::string& bytes, size_t from, size_t to, int count, unsigned seed);

// What a read delivered before its first seek, in each queue's order.
struct Read {
  bool opened = false;
  std::vector<Packet> video, audio;
};

// Opens `path` the way the player does and reads it the way its threads
// do: both queues to their ends, a few pictures and a little sound at a
// time; then seeks (to the middle, far back, forward, near the end, to 1 s),
// each followed by some reading, the last by reading to the ends. A read
// that has not ended within `seconds` fails the test and ends the program:
// it would hang the player.
Read read_through(const std::string& path, int seconds = 60);

// Whether every packet of `got` equals the packet of `whole` in its place,
// the last one allowed to be cut short; why not when not.
bool is_prefix(const std::vector<Packet>& got, const std::vector<Packet>& whole, std::string* why);
