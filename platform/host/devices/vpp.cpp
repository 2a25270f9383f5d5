// /dev/vpp of the host console: the video post-processor. Its set-up
// records (FDC source, scaler, YUV B plane window) are checked field by
// field against what the console's driver takes, and each display request
// puts the frame buffer it names (layout in coproc_window.h) on the video
// layer, to be shown at the scaler's size at the window's place (scaled
// when someone looks at the layer, video_layer.h).
//
// What the driver does with each request (the console keeps these to
// itself; these are the host's choices):
//   0x7630 start the device          0x7631 stop it (all set-up forgotten)
//   0x401C7600 fdc_info              0x402C7608 sc_info
//   0x402C7610 yuv_info              0x7613 apply the set-up
//   0x7615 set-up done: the layer is cleared to black (and dark)
//   0x40087601 fri: the picture to process next
//   0x8001760A (value 2) process it onto the layer; 0x760B then answers 0
//   0x7612 the video layer is shown  0x760C the video layer is dark again
//   0x80047621 (value 1) accepted
// A request out of this order, or a record that differs from the console's,
// is refused with -1 (EINVAL) and one log line on standard error.
#include <errno.h>
#include <stdarg.h>
#include <stdio.h>
#include <string.h>

#include <algorithm>
#include <vector>

#include "platform/host/devices/coproc_window.h"
#include "platform/host/device.h"
#include "platform/host/video_layer.h"

namespace {

constexpr unsigned long REQ_START = 0x7630, REQ_STOP = 0x7631, REQ_FDC = 0x401C7600, REQ_SC = 0x402C7608,
                        REQ_YUV = 0x402C7610, REQ_APPLY = 0x7613, REQ_SETUP_DONE = 0x7615, REQ_FRI = 0x40087601,
                        REQ_RUN = 0x8001760A, REQ_BUSY = 0x760B, REQ_LAYER_ON = 0x7612, REQ_LAYER_OFF = 0x760C,
                        REQ_RELEASE_1 = 0x80047621;
constexpr uint32_t SCALED_ADDRESS = 0x3700000, LAYER_ADDRESS = 0x3800000;

void vpp_log(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
void vpp_log(const char* fmt, ...) {
  char line[256];
  va_list ap;
  va_start(ap, fmt);
  vsnprintf(line, sizeof line, fmt, ap);
  va_end(ap);
  fprintf(stderr, "vpp: %s\n", line);
}

int refuse(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
int refuse(const char* fmt, ...) {
  char line[256];
  va_list ap;
  va_start(ap, fmt);
  vsnprintf(line, sizeof line, fmt, ap);
  va_end(ap);
  vpp_log("%s", line);
  errno = EINVAL;
  return -1;
}

uint32_t get(const uint8_t* r, int offset, int width) {
  uint32_t v = 0;
  for (int i = width - 1; i >= 0; --i) v = v << 8 | r[offset + i];
  return v;
}
void put(uint8_t* r, int offset, int width, uint32_t v) {
  for (int i = 0; i < width; ++i) r[offset + i] = uint8_t(v >> (8 * i));
}

// One field of a record: where it lies, how wide it is, what it means.
struct Field {
  int offset, width;
  const char* name;
};

// Compares a record with the one the driver expects; refuses naming the
// field of the first byte that differs.
bool same(const char* what, const uint8_t* got, const uint8_t* want, int size, const Field* fields, int n) {
  for (int i = 0; i < size; ++i) {
    if (got[i] == want[i]) continue;
    Field f{i, 1, "reserved, 0"};
    for (int k = 0; k < n; ++k)
      if (i >= fields[k].offset && i < fields[k].offset + fields[k].width) f = fields[k];
    refuse("%s refused: offset %d (%s) is 0x%x, must be 0x%x", what, f.offset, f.name, get(got, f.offset, f.width),
           get(want, f.offset, f.width));
    return false;
  }
  return true;
}

const Field fdc_fields[] = {{10, 2, "1"}, {12, 2, "source width"}, {14, 2, "source height"},
                            {16, 2, "Y plane of frame buffer 0"}, {18, 2, "Cb plane of frame buffer 0"},
                            {20, 2, "Cr plane of frame buffer 0"}, {24, 4, "0"}};
const Field sc_fields[] = {{0, 1, "4"}, {2, 1, "1"}, {4, 1, "1"}, {10, 2, "source width"}, {12, 2, "source height"},
                           {14, 2, "2 x cal_width"}, {16, 2, "cal_width"}, {18, 2, "cal_height"},
                           {20, 2, "2 x cal_width"}, {24, 4, "0"}, {28, 4, "0"},
                           {32, 4, "scaled picture address"}};
const Field yuv_fields[] = {{6, 2, "cal_width"}, {8, 2, "cal_height"}, {10, 2, "cal_width"},
                            {12, 2, "cal_height"}, {14, 2, "2 x cal_width"}, {26, 2, "left"},
                            {28, 2, "top"}, {30, 2, "right, left + cal_width"},
                            {32, 2, "bottom, top + cal_height - 1"}, {34, 2, "bottom again"},
                            {36, 4, "source address"}, {40, 4, "source address"}};
const Field fri_fields[] = {{0, 2, "Y plane"}, {2, 2, "Cb plane"}, {4, 2, "Cr plane"}, {6, 2, "0"}};

struct Vpp {
  bool started = false;
  // The set-up chain, in the order it must come.
  bool have_fdc = false, have_sc = false, have_yuv = false, applied = false, configured = false;
  int src_w = 0, src_h = 0, cal_w = 0, cal_h = 0, left = 0, top = 0;
  int picture = -1;  // frame buffer named by the last fri, until processed
};

void forget_setup(Vpp* v) {
  v->have_fdc = v->have_sc = v->have_yuv = v->applied = v->configured = false;
  v->picture = -1;
}

int set_fdc(Vpp* v, const uint8_t* r) {
  int w = int(get(r, 12, 2)), h = int(get(r, 14, 2));
  if (w < 1 || w > HOST_FB_MAX_WIDTH || h < 1 || h > HOST_FB_MAX_HEIGHT)
    return refuse("fdc_info refused: source %d x %d is not within 1 x 1 to %d x %d", w, h, HOST_FB_MAX_WIDTH,
                  HOST_FB_MAX_HEIGHT);
  uint8_t want[28] = {};
  put(want, 10, 2, 1);
  put(want, 12, 2, uint32_t(w));
  put(want, 14, 2, uint32_t(h));
  put(want, 16, 2, host_frame_buffers[0].y);
  put(want, 18, 2, host_frame_buffers[0].cb);
  put(want, 20, 2, host_frame_buffers[0].cr);
  if (!same("fdc_info", r, want, 28, fdc_fields, 7)) return -1;
  forget_setup(v);
  v->have_fdc = true;
  v->src_w = w, v->src_h = h;
  return 0;
}

int set_sc(Vpp* v, const uint8_t* r) {
  if (!v->have_fdc) return refuse("sc_info refused: comes before fdc_info");
  int cw = int(get(r, 16, 2)), ch = int(get(r, 18, 2));
  HostVideoLayer& layer = host_video_layer();
  int W, H;
  {
    std::lock_guard<std::mutex> lock(layer.mutex);
    W = layer.width, H = layer.height;
  }
  if (cw < 1 || cw > W || ch < 1 || ch > H)
    return refuse("sc_info refused: scaled size %d x %d does not fit the display area %d x %d (the host shows the output of the display-mode words, or of KESK_DISPLAY)",
                  cw, ch, W, H);
  uint8_t want[44] = {4, 0, 1, 0, 1};
  put(want, 10, 2, uint32_t(v->src_w));
  put(want, 12, 2, uint32_t(v->src_h));
  put(want, 14, 2, uint32_t(2 * cw));
  put(want, 16, 2, uint32_t(cw));
  put(want, 18, 2, uint32_t(ch));
  put(want, 20, 2, uint32_t(2 * cw));
  put(want, 32, 4, SCALED_ADDRESS);
  if (!same("sc_info", r, want, 44, sc_fields, 12)) return -1;
  v->have_sc = true;
  v->have_yuv = v->applied = v->configured = false;
  v->cal_w = cw, v->cal_h = ch;
  return 0;
}

int set_yuv(Vpp* v, const uint8_t* r) {
  if (!v->have_sc) return refuse("yuv_info refused: comes before sc_info");
  int left = int(get(r, 26, 2)), top = int(get(r, 28, 2));
  HostVideoLayer& layer = host_video_layer();
  int W, H, offset;
  {
    std::lock_guard<std::mutex> lock(layer.mutex);
    W = layer.width, H = layer.height, offset = layer.left_offset;
  }
  if (left < offset || left - offset + v->cal_w > W || top + v->cal_h > H)
    return refuse("yuv_info refused: window %d x %d at %d,%d is not inside the display area %d x %d at left offset %d",
                  v->cal_w, v->cal_h, left, top, W, H, offset);
  uint8_t want[44] = {};
  put(want, 6, 2, uint32_t(v->cal_w));
  put(want, 8, 2, uint32_t(v->cal_h));
  put(want, 10, 2, uint32_t(v->cal_w));
  put(want, 12, 2, uint32_t(v->cal_h));
  put(want, 14, 2, uint32_t(2 * v->cal_w));
  put(want, 26, 2, uint32_t(left));
  put(want, 28, 2, uint32_t(top));
  put(want, 30, 2, uint32_t(left + v->cal_w));
  put(want, 32, 2, uint32_t(top + v->cal_h - 1));
  put(want, 34, 2, uint32_t(top + v->cal_h - 1));
  put(want, 36, 4, LAYER_ADDRESS);
  put(want, 40, 4, LAYER_ADDRESS);
  if (!same("yuv_info", r, want, 44, yuv_fields, 12)) return -1;
  v->have_yuv = true;
  v->applied = v->configured = false;
  v->left = left - offset, v->top = top;
  return 0;
}

// The video layer dark and black, no picture waiting for it.
void darken_layer() {
  HostVideoLayer& layer = host_video_layer();
  {
    std::lock_guard<std::mutex> lock(layer.mutex);
    // A picture nobody looked at yet was still shown, if only briefly.
    if (layer.pending && layer.keep_missed) layer.missed.push_back({layer.picture, layer.changed_ms, layer.enabled});
    layer.pending = false;
    std::fill(layer.rgb.begin(), layer.rgb.end(), 0);
    layer.enabled = false;
    host_video_layer_touch_locked(layer);
  }
  host_video_layer_changed();
}

void finish_setup(Vpp* v) {
  v->configured = true;
  v->picture = -1;
  darken_layer();
}

int set_fri(Vpp* v, const uint8_t* r) {
  if (!v->configured) return refuse("fri refused: the post-processor is not set up (0x7615 comes first)");
  int b = host_frame_buffer_find(uint16_t(get(r, 0, 2)), uint16_t(get(r, 2, 2)), uint16_t(get(r, 4, 2)));
  if (b < 0)
    return refuse("fri refused: planes 0x%x, 0x%x, 0x%x are not those of a frame buffer", get(r, 0, 2), get(r, 2, 2),
                  get(r, 4, 2));
  uint8_t want[8];
  memcpy(want, r, 6);
  put(want, 6, 2, 0);
  if (!same("fri", r, want, 8, fri_fields, 4)) return -1;
  v->picture = b;
  return 0;
}

// The picture goes onto the layer as the frame buffer holds it; it is
// scaled and converted when someone looks (video_layer.h).
void show(Vpp* v) {
  const uint8_t* const planes[3] = {host_frame_buffer_plane(v->picture, 0), host_frame_buffer_plane(v->picture, 1),
                                    host_frame_buffer_plane(v->picture, 2)};
  const int pitches[3] = {HOST_FB_Y_PITCH, HOST_FB_C_PITCH, HOST_FB_C_PITCH};
  HostVideoPicture place;
  place.width = v->src_w, place.height = v->src_h;
  place.scaled_width = v->cal_w, place.scaled_height = v->cal_h, place.left = v->left, place.top = v->top;
  HostVideoLayer& layer = host_video_layer();
  {
    std::lock_guard<std::mutex> lock(layer.mutex);
    host_video_layer_show_locked(layer, planes, pitches, place);
  }
  host_video_layer_changed();
}

void set_enabled(bool on) {
  HostVideoLayer& layer = host_video_layer();
  {
    std::lock_guard<std::mutex> lock(layer.mutex);
    if (layer.enabled == on) return;
    layer.enabled = on;
    host_video_layer_touch_locked(layer);
  }
  host_video_layer_changed();
}

int vpp_ioctl(void* st, unsigned long request, void* arg) {
  auto* v = static_cast<Vpp*>(st);
  const auto* rec = static_cast<const uint8_t*>(arg);
  if (((request >> 8) & 0xFF) != 'v') return refuse("request 0x%08lx refused: not a request of this driver", request);
  if (request == REQ_START) {
    v->started = true;
    return 0;
  }
  if (!v->started) return refuse("request 0x%08lx refused: the device is not started (0x7630 comes first)", request);
  bool needs_record = request == REQ_FDC || request == REQ_SC || request == REQ_YUV || request == REQ_FRI;
  if (needs_record && !rec) {
    vpp_log("request 0x%08lx refused: no record", request);
    errno = EFAULT;
    return -1;
  }
  switch (request) {
    case REQ_STOP:
      forget_setup(v);
      v->started = false;
      set_enabled(false);
      return 0;
    case REQ_FDC:
      return set_fdc(v, rec);
    case REQ_SC:
      return set_sc(v, rec);
    case REQ_YUV:
      return set_yuv(v, rec);
    case REQ_APPLY:
      // Also part of the release, after the layer went dark.
      if (v->have_yuv) v->applied = true;
      return 0;
    case REQ_SETUP_DONE:
      if (!v->have_yuv || !v->applied)
        return refuse("0x7615 refused: the set-up is not complete (fdc_info, sc_info, yuv_info, 0x7613 come first)");
      finish_setup(v);
      return 0;
    case REQ_FRI:
      return set_fri(v, rec);
    case REQ_RUN:
      if (arg != reinterpret_cast<void*>(2))
        return refuse("0x8001760A refused: argument %p, must be the value 2", arg);
      if (v->picture < 0) return refuse("0x8001760A refused: no picture named (fri, 0x40087601) since the last one");
      show(v);
      v->picture = -1;
      return 0;
    case REQ_BUSY:
      return 0;  // each picture is on the layer when its run request returns
    case REQ_LAYER_ON:
      if (!v->configured) return refuse("0x7612 refused: the post-processor is not set up");
      set_enabled(true);
      return 0;
    case REQ_LAYER_OFF:
      v->configured = false;
      v->picture = -1;
      set_enabled(false);
      return 0;
    case REQ_RELEASE_1:
      if (arg != reinterpret_cast<void*>(1))
        return refuse("0x80047621 refused: argument %p, must be the value 1", arg);
      return 0;
    default: {
      static const unsigned long sized[] = {REQ_FDC, REQ_SC, REQ_YUV, REQ_FRI, REQ_RUN, REQ_RELEASE_1};
      for (unsigned long s : sized)
        if ((s & 0xC000FFFF) == (request & 0xC000FFFF))
          return refuse("request 0x%08lx refused: record size %lu, must be 0x%08lx (record size %lu)", request,
                        (request >> 16) & 0x3FFF, s, (s >> 16) & 0x3FFF);
      return refuse("request 0x%08lx refused: not a request of this driver", request);
    }
  }
}

void* vpp_open(void*, int) {
  if (!host_coproc_window()) {
    errno = ENOMEM;
    return nullptr;
  }
  return new Vpp();
}

void vpp_close(void* st) { delete static_cast<Vpp*>(st); }

// What the post-processor keeps between openings is its output, the video
// layer: switched on again, the layer is dark and black.
void vpp_reset(void*) { darken_layer(); }

// Where the driver's node lies depends on the console's device file system.
const char* const vpp_paths[] = {"/dev/vpp", "/dev/misc/vpp", nullptr};

}  // namespace

extern const HostDevice host_dev_vpp = {
    .paths = vpp_paths,
    .reset = vpp_reset,
    .open = vpp_open,
    .close = vpp_close,
    .ioctl = vpp_ioctl,
};
