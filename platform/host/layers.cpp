/*
 * Holds the state of the display controller's two layers and carries out the FBMMSP2CTRL
 * layer-control request on them. host_fb_layer_control checks the record, then either flips a
 * layer's on or keyed flag through switch_layer or writes back the full-screen rectangle. The
 * overlay's pixels live in a memfd made on first use, so the player's mappings and host_fb1_pixels
 * show the same memory.
 */
#include "platform/host/layers.h"

#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <unistd.h>

#include "platform/host/compositor.h"
#include "platform/host/device.h"

namespace {

constexpr size_t FB1_BYTES = size_t(HOST_FB_LINE_LENGTH) * HOST_FB_HEIGHT;

uint16_t get16(const uint8_t* p) { return uint16_t(p[0] | p[1] << 8); }

void put16(uint8_t* p, int v) {
  p[0] = uint8_t(v);
  p[1] = uint8_t(v >> 8);
}

int refuse(int layer, const char* what, int offset, int got, int want) {
  fprintf(stderr, "host fb%d: FBMMSP2CTRL refused: %s (offset %d) is %d, expected %d\n", layer, what,
          offset, got, want);
  errno = EINVAL;
  return -1;
}

void switch_layer(std::atomic<bool>& flag, bool value) {
  // A repeated request changes nothing, so switched_ms keeps the time of the real switch.
  if (flag.load() == value) return;
  // The time first, so that whoever sees the switch sees when it happened.
  host_layers().switched_ms.store(host_console_ms());
  flag.store(value);
  host_compositor_wake();
}

}  // namespace

constinit HostLayers host_display_controller;

HostLayers& host_layers() { return host_display_controller; }

namespace {

// The overlay's memory is a memfd, so that every mapping the player makes
// and the compositor's own one share the same pixels.
struct Fb1Memory {
  int fd;
  uint16_t* pixels;
};

const Fb1Memory& fb1_memory() {
  // The memory is made once, on the first call. Without it the overlay cannot exist, so failure
  // aborts.
  static const Fb1Memory mem = [] {
    int fd = memfd_create("kesk-fb1", MFD_CLOEXEC);
    void* p = MAP_FAILED;
    if (fd >= 0 && ftruncate(fd, host_fb1_map_size()) == 0)
      p = mmap(nullptr, host_fb1_map_size(), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    if (p == MAP_FAILED) {
      perror("host fb1: overlay memory");
      abort();
    }
    return Fb1Memory{fd, static_cast<uint16_t*>(p)};
  }();
  return mem;
}

}  // namespace

size_t host_fb1_map_size() {
  const size_t page = size_t(sysconf(_SC_PAGESIZE));
  // Rounded up to whole pages: 640 * 240 = 153600 bytes is 37.5 pages of 4096, so the size becomes
  // 38 pages, 155648 bytes.
  return (FB1_BYTES + page - 1) / page * page;
}

uint16_t* host_fb1_pixels() { return fb1_memory().pixels; }

int host_fb1_memfd() { return fb1_memory().fd; }

void host_layer_reset(int layer) {
  HostLayers& l = host_layers();
  HostLayer& which = layer == 0 ? l.fb0 : l.fb1;
  which.on = layer == 0;
  which.keyed = false;
  // Only the overlay's memory is cleared; fb0's pixels are the SDL screen's.
  if (layer == 1) memset(host_fb1_pixels(), 0, FB1_BYTES);
  l.switched_ms = host_console_ms();
  host_compositor_wake();
}

int host_fb_layer_control(int layer, void* arg) {
  if (!arg) {
    fprintf(stderr, "host fb%d: FBMMSP2CTRL refused: no record\n", layer);
    errno = EFAULT;
    return -1;
  }
  uint8_t* rec = static_cast<uint8_t*>(arg);
  const int msg = get16(rec);
  const int size = get16(rec + 4);
  if (msg != MMSP2_FB_LAYER_OFF && msg != MMSP2_FB_LAYER_ON && msg != MMSP2_FB_LAYER_RECT &&
      msg != MMSP2_FB_RGB_COLOR_KEY) {
    fprintf(stderr, "host fb%d: FBMMSP2CTRL refused: message (offset 0) is %d, not 0, 1, 2 or 4\n",
            layer, msg);
    errno = EINVAL;
    return -1;
  }
  const int want_size = msg == MMSP2_FB_LAYER_RECT ? 16 : 0;
  if (size != want_size) return refuse(layer, "size", 4, size, want_size);
  // Every byte except the message (offsets 0 to 1) and the size (offsets 4 to 5) must be zero,
  // including the rectangle bytes of a message-2 record on the way in.
  for (int i = 2; i < FBMMSP2CTRL_RECORD_SIZE; ++i)
    if (i != 4 && i != 5 && rec[i] != 0) return refuse(layer, "byte", i, rec[i], 0);

  HostLayer& l = layer == 0 ? host_layers().fb0 : host_layers().fb1;
  switch (msg) {
    case MMSP2_FB_LAYER_OFF:
      switch_layer(l.on, false);
      break;
    case MMSP2_FB_LAYER_ON:
      switch_layer(l.on, true);
      break;
    case MMSP2_FB_RGB_COLOR_KEY:
      switch_layer(l.keyed, true);
      break;
    case MMSP2_FB_LAYER_RECT:
      // Both layers cover the whole picture, whatever the output: the
      // controller scales them to the display area.
      put16(rec + 8, 0);
      put16(rec + 10, 0);
      put16(rec + 12, HOST_FB_WIDTH);
      put16(rec + 14, HOST_FB_HEIGHT);
      break;
  }
  return 0;
}
