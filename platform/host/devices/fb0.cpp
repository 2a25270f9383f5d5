// fb0, the graphics layer behind the SDL screen. The host SDL port opens it
// for SDL_videofd; the player only sends it the layer-control request. Its
// pixels are the SDL screen itself (host_screen()), so it maps nothing.
#include <errno.h>
#include <stdio.h>

#include "platform/host/compositor.h"
#include "platform/host/device.h"
#include "platform/host/layers.h"

namespace {

// An opening has no state of its own: it is the display controller's.
void* dev_open(void* state, int) {
  auto* layers = static_cast<HostLayers*>(state);
  layers->fb0_open.fetch_add(1);
  // The SDL port opens fb0 when the player sets its video mode: from now
  // on there is a screen to show.
  host_compositor_wake();
  return layers;
}

void dev_close(void* opening) {
  auto* layers = static_cast<HostLayers*>(opening);
  std::lock_guard<std::mutex> lock(layers->screen_mutex);
  layers->fb0_open.fetch_sub(1);
}

void dev_reset(void*) { host_layer_reset(0); }

int dev_ioctl(void*, unsigned long request, void* arg) {
  if (request == FBMMSP2CTRL) return host_fb_layer_control(0, arg);
  fprintf(stderr, "host fb0: request 0x%lx refused\n", request);
  errno = ENOTTY;
  return -1;
}

}  // namespace

namespace {
const char* const fb0_paths[] = {"/dev/fb0", nullptr};
}  // namespace

extern const HostDevice host_dev_fb0 = {
    .paths = fb0_paths,
    .state = &host_display_controller,
    .reset = dev_reset,
    .open = dev_open,
    .close = dev_close,
    .ioctl = dev_ioctl,
};
