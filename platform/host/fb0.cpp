// fb0, the graphics layer behind the SDL screen. The host SDL port opens it
// for SDL_videofd; the player only sends it the layer-control request. Its
// pixels are the SDL screen itself (host_screen()), so it maps nothing.
#include <errno.h>
#include <stdio.h>

#include "platform/host/compositor.h"
#include "platform/host/device.h"
#include "platform/host/layers.h"

namespace {

int instance;  // the state pointer of an open fb0; fb0 has no per-open state

void* dev_open(int) {
  host_layers().fb0_open.fetch_add(1);
  // The SDL port opens fb0 when the player sets its video mode: from now
  // on there is a screen to show.
  host_compositor_wake();
  return &instance;
}

void dev_close(void*) {
  std::lock_guard<std::mutex> lock(host_layers().screen_mutex);
  host_layers().fb0_open.fetch_sub(1);
}

int dev_ioctl(void*, unsigned long request, void* arg) {
  if (request == FBMMSP2CTRL) return host_fb_layer_control(0, arg);
  fprintf(stderr, "host fb0: request 0x%lx refused\n", request);
  errno = ENOTTY;
  return -1;
}

}  // namespace

extern const HostDevice host_dev_fb0 = {"/dev/fb0", dev_open, dev_close, nullptr, nullptr, dev_ioctl,
                                        nullptr, nullptr, nullptr, nullptr, nullptr};
