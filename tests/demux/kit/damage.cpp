/*
 * Makes damaged variants of a file's bytes and reads a file the way the player does. The read runs
 * under a watchdog thread that aborts the whole program when it outlasts its time limit.
 * read_through holds a Watchdog for its whole body, so a hang in opening, reading or seeking ends
 * the run. is_prefix judges a damaged read against a whole one.
 */
#include "tests/demux/kit/damage.h"

#include <stdio.h>
#include <stdlib.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "demux/demuxer.h"

namespace {

// Ends the program when `what` has not ended within its time.
class Watchdog {
 public:
  // The thread is the last member, so the mutex, condition variable and flag are built before it
  // starts; the wait's predicate covers a notify that comes before the wait.
  Watchdog(const std::string& what, int seconds) : thread_([this, what, seconds] {
      std::unique_lock<std::mutex> lock(mutex_);
      if (done_.wait_for(lock, std::chrono::seconds(seconds), [this] { return ended_; })) return;
      fprintf(stderr, "FAILED: %s did not end within %d s\n", what.c_str(), seconds);
      fflush(stderr);
      abort();
    }) {}
  ~Watchdog() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      // Setting the flag under the lock before notifying lets the waiting thread return without
      // aborting; join makes the destructor wait for it.
      ended_ = true;
    }
    done_.notify_one();
    thread_.join();
  }

 private:
  std::mutex mutex_;
  std::condition_variable done_;
  bool ended_ = false;
  std::thread thread_;
};

}  // namespace

std::string overwritten(const std::string& bytes, size_t from, size_t count, unsigned seed) {
  std::string out = bytes;
  uint32_t x = seed * 2654435761u + 1;
  for (size_t i = from; i < from + count && i < out.size(); i++) {
    x = x * 1664525u + 1013904223u;
    out[i] = (char)(x >> 24);
  }
  return out;
}

std::string flipped(const std::string& bytes, size_t from, size_t to, int count, unsigned seed) {
  std::string out = bytes;
  if (to > out.size()) to = out.size();
  if (from >= to) return out;
  for (int i = 0; i < count; i++) {
    seed = seed * 1103515245u + 12345u;
    // Each step XORs one chosen byte with a value from 1 to 255, so that step always changes it;
    // an empty range returns the copy unchanged.
    const size_t at = from + (seed >> 8) % (to - from);
    out[at] = (char)(out[at] ^ (1 + (seed >> 3) % 255));
  }
  return out;
}

Read read_through(const std::string& path, int seconds) {
  Watchdog watchdog("reading " + path, seconds);
  Read r;
  Opened o;
  r.opened = o.open(path);
  if (!r.opened) return r;
  Demuxer* d = o.demuxer;
  // Interleaved as the threads read: a few pictures, a little sound.
  for (int round = 0; round < 100000; round++) {
    const size_t nv = r.video.size(), na = r.audio.size();
    for (Packet& p : take_packets(d->video, 3)) r.video.push_back(std::move(p));
    for (Packet& p : take_packets(d->audio, 2)) r.audio.push_back(std::move(p));
    // Stops at the first round that brings nothing from either queue; only these packets are
    // recorded, not those read after the seeks.
    if (r.video.size() == nv && r.audio.size() == na) break;
  }
  demuxer_get_time_length(d);
  for (auto [amount, flags] : {std::pair{0.5f, 3}, {-10.0f, 0}, {3.0f, 0}, {0.95f, 3}, {1.0f, 1}}) {
    demux_seek(d, amount, flags);
    take_packets(d->video, 40);
    take_packets(d->audio, 40);
  }
  // From the last seek (to 1 s) on, both queues to their ends.
  take_packets(d->video, 100000);
  take_packets(d->audio, 100000);
  return r;
}

bool is_prefix(const std::vector<Packet>& got, const std::vector<Packet>& whole, std::string* why) {
  if (got.size() > whole.size()) {
    *why = std::to_string(got.size()) + " packets of " + std::to_string(whole.size());
    return false;
  }
  for (size_t i = 0; i < got.size(); i++) {
    const bool last = i + 1 == got.size();
    // The last packet may be shorter than its counterpart but must match its start; an empty got
    // is a prefix of anything.
    const bool same = last ? got[i].size <= whole[i].size && whole[i].data.compare(0, got[i].data.size(), got[i].data) == 0
                           : got[i].data == whole[i].data;
    if (!same) {
      *why = "packet " + std::to_string(i) + " of " + std::to_string(got.size()) + " differs";
      return false;
    }
  }
  return true;
}
