#include "platform/host/video_layer.h"

#include <stdlib.h>
#include <string.h>
#include <strings.h>

#include <atomic>

#include "platform/host/device.h"
#include "platform/host/registers.h"

namespace {

std::atomic<void (*)()> listener{nullptr};

HostDisplayMode mode_from_env() {
  const char* env = getenv("KESK_DISPLAY");
  if (!env) return HOST_DISPLAY_LCD;
  if (strcasecmp(env, "monitor") == 0) return HOST_DISPLAY_MONITOR;
  if (strcasecmp(env, "ntsc") == 0) return HOST_DISPLAY_NTSC;
  if (strcasecmp(env, "pal") == 0) return HOST_DISPLAY_PAL;
  return HOST_DISPLAY_LCD;
}

void reset_locked(HostVideoLayer& layer, HostDisplayMode mode) {
  layer.mode = mode;
  host_display_area(mode, &layer.width, &layer.height, &layer.left_offset);
  layer.rgb.assign(size_t(layer.width) * layer.height * 3, 0);
  layer.enabled = false;
  host_video_layer_touch_locked(layer);
  bool tv = mode == HOST_DISPLAY_NTSC || mode == HOST_DISPLAY_PAL;
  host_registers_set_display(layer.width, layer.height, tv);
}

}  // namespace

void host_display_area(HostDisplayMode mode, int* width, int* height, int* left_offset) {
  switch (mode) {
    case HOST_DISPLAY_MONITOR:
      *width = 800, *height = 600, *left_offset = 0;
      break;
    case HOST_DISPLAY_NTSC:
      *width = 670, *height = 464, *left_offset = 12;
      break;
    case HOST_DISPLAY_PAL:
      *width = 670, *height = 560, *left_offset = 12;
      break;
    default:
      *width = 320, *height = 240, *left_offset = 0;
      break;
  }
}

HostVideoLayer& host_video_layer() {
  static HostVideoLayer* layer = [] {
    auto* l = new HostVideoLayer();  // never destroyed: threads may read it during exit
    l->sequence = 0;
    reset_locked(*l, mode_from_env());
    return l;
  }();
  return *layer;
}

void host_video_layer_set_mode(HostDisplayMode mode) {
  HostVideoLayer& layer = host_video_layer();
  {
    std::lock_guard<std::mutex> lock(layer.mutex);
    reset_locked(layer, mode);
  }
  host_video_layer_changed();
}

void host_video_layer_set_listener(void (*fn)()) { listener.store(fn); }

void host_video_layer_touch_locked(HostVideoLayer& layer) {
  ++layer.sequence;
  layer.changed_ms = host_console_ms();
}

void host_video_layer_changed() {
  if (void (*fn)() = listener.load()) fn();
}
