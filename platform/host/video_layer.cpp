/*
 * Keeps the one process-wide video layer: it sizes the layer's black RGB24 buffer to the chosen
 * output, holds each incoming YUV 4:2:0 picture undrawn until a reader asks, then scales and
 * converts it with libswscale into that buffer. Writers change the layer under its mutex and call
 * host_video_layer_touch_locked() to bump the sequence and stamp the time. After unlocking they
 * call host_video_layer_changed(), which wakes the registered listener. When keep_missed is set,
 * pictures replaced before being drawn are queued in `missed`, to be drawn later by
 * host_video_layer_take_missed_locked().
 */
#include "platform/host/video_layer.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>

#include <atomic>

extern "C" {
#include <libswscale/swscale.h>
}

#include "platform/host/device.h"
#include "platform/host/registers.h"
#include "platform/seam.h"

namespace {

// Atomic so that the listener can be set and called from different threads without taking the
// layer's mutex.
std::atomic<void (*)()> listener{nullptr};

// A set but empty KESK_DISPLAY counts as unset, so the player's display-mode words still choose.
bool env_chooses() {
  const char* env = getenv("KESK_DISPLAY");
  return env && *env;
}

// The match ignores case; "lcd", an empty value and any unknown word all give the LCD.
HostDisplayMode mode_from_env() {
  const char* env = getenv("KESK_DISPLAY");
  if (!env) return HOST_DISPLAY_LCD;
  if (strcasecmp(env, "monitor") == 0) return HOST_DISPLAY_MONITOR;
  if (strcasecmp(env, "ntsc") == 0) return HOST_DISPLAY_NTSC;
  if (strcasecmp(env, "pal") == 0) return HOST_DISPLAY_PAL;
  return HOST_DISPLAY_LCD;
}

// Call with the mutex held or before the layer is shared. The pending and missed pictures are
// dropped because they were placed for the old area. Example: NTSC gives 670 x 464, so rgb becomes
// 932,640 zero bytes.
void reset_locked(HostVideoLayer& layer, HostDisplayMode mode) {
  layer.mode = mode;
  host_display_area(mode, &layer.width, &layer.height, &layer.left_offset);
  layer.rgb.assign(size_t(layer.width) * layer.height * 3, 0);
  layer.pending = false;
  layer.missed.clear();
  layer.enabled = false;
  host_video_layer_touch_locked(layer);
  bool tv = mode == HOST_DISPLAY_NTSC || mode == HOST_DISPLAY_PAL;
  host_registers_set_display(layer.width, layer.height, tv);
}

}  // namespace

// The default case covers the LCD and any value outside the enum.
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
  // The lambda runs once, on first use; C++ makes this initialisation thread-safe.
  static HostVideoLayer* layer = [] {
    auto* l = new HostVideoLayer();  // never destroyed: threads may read it during exit
    l->sequence = 0;
    l->scaler = nullptr;
    l->keep_missed = false;
    reset_locked(*l, mode_from_env());
    return l;
  }();
  return *layer;
}

// The listener is called only after the lock is released, so a listener that takes the mutex does
// not deadlock.
void host_video_layer_set_mode(HostDisplayMode mode) {
  HostVideoLayer& layer = host_video_layer();
  {
    std::lock_guard<std::mutex> lock(layer.mutex);
    reset_locked(layer, mode);
  }
  host_video_layer_changed();
}

// Values of disp_mode outside 1 to 3 are ignored. Example: disp_mode 3 with tv_standard 1 selects
// PAL.
void kesk_display_output(int disp_mode, int tv_standard) {
  if (env_chooses() || disp_mode < 1 || disp_mode > 3) return;
  host_video_layer_set_mode(disp_mode == 2   ? HOST_DISPLAY_MONITOR
                            : disp_mode == 1 ? HOST_DISPLAY_LCD
                            : tv_standard == 0 ? HOST_DISPLAY_NTSC
                                               : HOST_DISPLAY_PAL);
}

void host_video_layer_set_listener(void (*fn)()) { listener.store(fn); }

// Requires the mutex to be held; readers compare `sequence` to notice any change.
void host_video_layer_touch_locked(HostVideoLayer& layer) {
  ++layer.sequence;
  layer.changed_ms = host_console_ms();
}

void host_video_layer_changed() {
  if (void (*fn)() = listener.load()) fn();
}

// If a picture is still pending and keep_missed is set, it moves to `missed` with its old stamp
// and enabled flag. Past kHostMaxMissed, the oldest is dropped from the front.
void host_video_layer_show_locked(HostVideoLayer& layer, const uint8_t* const planes[3], const int pitches[3],
                                  const HostVideoPicture& place) {
  if (layer.pending && layer.keep_missed) {
    layer.missed.push_back({std::move(layer.picture), layer.changed_ms, layer.enabled});
    if (layer.missed.size() > kHostMaxMissed) layer.missed.pop_front();
  }
  HostVideoPicture& p = layer.picture;
  p.width = place.width, p.height = place.height;
  // Pitches are rounded up to 32 bytes. Example: width 670 gives y_pitch 672, chroma width 335 and
  // c_pitch 352; an odd width 5 gives chroma width 3.
  p.y_pitch = (p.width + 31) / 32 * 32;
  p.c_pitch = ((p.width + 1) / 2 + 31) / 32 * 32;
  const int chroma_w = (p.width + 1) / 2, chroma_h = (p.height + 1) / 2;
  // A row to spare behind each plane, for the scaler's reading ahead.
  p.y.resize(size_t(p.y_pitch) * (p.height + 1));
  p.cb.resize(size_t(p.c_pitch) * (chroma_h + 1));
  p.cr.resize(p.cb.size());
  for (int r = 0; r < p.height; ++r) memcpy(&p.y[size_t(r) * p.y_pitch], planes[0] + size_t(r) * pitches[0], p.width);
  for (int r = 0; r < chroma_h; ++r) {
    memcpy(&p.cb[size_t(r) * p.c_pitch], planes[1] + size_t(r) * pitches[1], chroma_w);
    memcpy(&p.cr[size_t(r) * p.c_pitch], planes[2] + size_t(r) * pitches[2], chroma_w);
  }
  p.scaled_width = place.scaled_width, p.scaled_height = place.scaled_height;
  p.left = place.left, p.top = place.top;
  layer.pending = true;
  host_video_layer_touch_locked(layer);
}

// The draw happens at most once per pending picture; later calls return rgb unchanged.
const std::vector<uint8_t>& host_video_layer_rgb_locked(HostVideoLayer& layer) {
  if (!layer.pending) return layer.rgb;
  layer.pending = false;
  host_video_layer_draw_locked(layer, layer.picture, &layer.rgb);
  return layer.rgb;
}

// When the placement does not fit the current area, the function returns and leaves rgb untouched.
void host_video_layer_draw_locked(HostVideoLayer& layer, const HostVideoPicture& p, std::vector<uint8_t>* rgb) {
  // The output may have changed under a running movie; never draw outside.
  if (p.width < 1 || p.height < 1 || p.scaled_width < 1 || p.scaled_height < 1 || p.left < 0 || p.top < 0 ||
      p.left + p.scaled_width > layer.width || p.top + p.scaled_height > layer.height)
    return;
  // sws_getCachedContext returns the same context when the sizes and formats match; otherwise it
  // replaces it.
  layer.scaler = sws_getCachedContext(layer.scaler, p.width, p.height, AV_PIX_FMT_YUV420P, p.scaled_width,
                                      p.scaled_height, AV_PIX_FMT_RGB24, SWS_BICUBIC, nullptr, nullptr, nullptr);
  if (!layer.scaler) {
    fprintf(stderr, "vpp: no scaler for %d x %d to %d x %d\n", p.width, p.height, p.scaled_width, p.scaled_height);
    return;
  }
  const uint8_t* src[3] = {p.y.data(), p.cb.data(), p.cr.data()};
  const int src_pitch[3] = {p.y_pitch, p.c_pitch, p.c_pitch};
  // libswscale's vector code may write whole groups of 16 pixels: it draws
  // into rows of its own, which are then copied into place.
  const size_t row = size_t(p.scaled_width) * 3, pitch = (size_t(p.scaled_width) + 15) / 16 * 16 * 3;
  layer.scratch.resize(pitch * p.scaled_height);
  uint8_t* dst[1] = {layer.scratch.data()};
  const int dst_pitch[1] = {int(pitch)};
  sws_scale(layer.scaler, src, src_pitch, 0, p.height, dst, dst_pitch);
  // Each scaled row lands at column `left` of row top + y, within a display row that is width * 3
  // bytes long.
  for (int y = 0; y < p.scaled_height; ++y)
    memcpy(&(*rgb)[(size_t(p.top + y) * layer.width + p.left) * 3], &layer.scratch[pitch * y], row);
}
