// Two small rings of frame times and durations, for pictures that a
// reordering decoder hands back one frame late.
#include <stdio.h>

#include "engine/quellix.h"

namespace {

enum { kSize = 64 };

// One slot always stays empty, so front == rear means empty and a ring holds at most 63 values.
struct Ring {
  float values[kSize];
  int front, rear;
};

Ring vpts_readq, nft_readq;

// When advancing rear would reach front, the ring is full: it prints the message, stores nothing
// and returns -1; otherwise it returns 1.
int put(Ring& q, float value, const char* overflow) {
  if ((q.rear + 1) % kSize == q.front) {
    puts(overflow);
    return -1;
  }
  q.values[q.rear] = value;
  q.rear = (q.rear + 1) % kSize;
  return 1;
}

// Steps rear back one slot, undoing the latest put; rear 0 becomes 63, and an empty ring stays
// untouched.
void drop_newest(Ring& q) {
  if (q.front != q.rear) q.rear = (q.rear + kSize - 1) % kSize;
}

float get(Ring& q) {
  // An empty ring gives -0.0f, which compares equal to a stored 0.0f.
  if (q.front == q.rear) return -0.0f;
  float value = q.values[q.front];
  q.front = (q.front + 1) % kSize;
  return value;
}

}  // namespace

int put_vpts_readq(float value) { return put(vpts_readq, value, "vpts ring q overflow"); }
int put_nft_readq(float value) { return put(nft_readq, value, "nft ring q overflow"); }
float get_vpts_readq() { return get(vpts_readq); }
float get_nft_readq() { return get(nft_readq); }

// Each ring loses its newest value on its own, so one that is empty is simply left as it is.
void drop_newest_readq() {
  drop_newest(vpts_readq);
  drop_newest(nft_readq);
}

void init_vpts_readq() {
  // Only the indices are reset; the values stay as they were.
  vpts_readq.front = vpts_readq.rear = 0;
  puts("VPTS ring Q initialize");
}

void init_nft_readq() {
  nft_readq.front = nft_readq.rear = 0;
  puts("NFT ring Q initialize");
}
