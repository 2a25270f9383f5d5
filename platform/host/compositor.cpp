#include "platform/host/compositor.h"

#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "platform/host/device.h"
#include "platform/host/layers.h"
#include "platform/host/recorder_lcd.h"
#include "platform/host/screen.h"
#include "platform/host/video_layer.h"
#include "platform/host/window.h"

namespace {

constexpr int POLL_MS = 10;    // how often the layers' memory is looked at
constexpr int SETTLE_MS = 5;   // after a wake-up, for the rest of a burst of changes
constexpr int MIN_GAP_MS = 10; // between two pictures: at most 100 a second

constexpr int FB_PIXELS = HOST_FB_WIDTH * HOST_FB_HEIGHT;

inline void put_rgb565(uint8_t* out, uint16_t v) {
  const int r = v >> 11, g = (v >> 5) & 63, b = v & 31;
  out[0] = uint8_t(r << 3 | r >> 2);
  out[1] = uint8_t(g << 2 | g >> 4);
  out[2] = uint8_t(b << 3 | b >> 2);
}

// What the compositor last saw of the layers.
struct Sources {
  bool fb0_on = false, fb0_keyed = false, fb1_on = false, fb1_keyed = false;
  bool fb0_visible = false, fb1_visible = false;  // in view at the last look
  std::vector<uint16_t> fb0, fb1;  // empty: never seen
  uint64_t video_sequence = 0;
  bool video_seen = false, video_enabled = false;
  int width = 0, height = 0;
  std::vector<uint8_t> video;
};

// The layers' memory is read while the player draws into it, as the
// display controller scans it out on the console: a race by design, in the
// stand-in for the hardware, which the thread sanitizer is told of for
// these reads alone.
#if defined(__SANITIZE_THREAD__)
extern "C" void __tsan_ignore_thread_begin();
extern "C" void __tsan_ignore_thread_end();
struct ScanOut {
  ScanOut() { __tsan_ignore_thread_begin(); }
  ~ScanOut() { __tsan_ignore_thread_end(); }
};
#else
struct ScanOut {};
#endif

// Copies the lines of a 320 x 240 RGB565 picture that differ from the
// snapshot into it; returns whether any did (always, the first time).
bool snapshot(std::vector<uint16_t>* snap, const uint8_t* pixels, int pitch) {
  [[maybe_unused]] const ScanOut scanning;
  const bool first = snap->size() != size_t(FB_PIXELS);
  if (first) snap->assign(FB_PIXELS, 0);
  bool changed = first;
  for (int y = 0; y < HOST_FB_HEIGHT; ++y) {
    uint16_t* dst = snap->data() + size_t(y) * HOST_FB_WIDTH;
    const uint8_t* src = pixels + size_t(y) * pitch;
    if (memcmp(dst, src, HOST_FB_LINE_LENGTH) != 0) {
      memcpy(dst, src, HOST_FB_LINE_LENGTH);
      changed = true;
    }
  }
  return changed;
}

// The player draws into the layers' memory without telling anyone, as it
// draws into the console's framebuffers, so they are read the way the
// display controller scans them out: while they are being drawn. The SDL
// screen into the fb0 snapshot:
bool snapshot_screen(std::vector<uint16_t>* snap) {
  HostLayers& layers = host_layers();
  std::lock_guard<std::mutex> lock(layers.screen_mutex);
  SDL_Surface* screen = layers.fb0_open.load() > 0 ? host_screen() : nullptr;
  if (!screen || !screen->pixels || screen->w < HOST_FB_WIDTH || screen->h < HOST_FB_HEIGHT)
    return false;  // fb0's memory keeps what it showed last
  // The SDL port makes it RGB565, as the console's layer is.
  const SDL_PixelFormat* f = screen->format;
  if (f->BytesPerPixel != 2 || f->Rmask != 0xF800 || f->Gmask != 0x07E0 || f->Bmask != 0x001F) return false;
  return snapshot(snap, static_cast<const uint8_t*>(screen->pixels), screen->pitch);
}

bool snapshot_fb1(std::vector<uint16_t>* snap) {
  return snapshot(snap, reinterpret_cast<const uint8_t*>(host_fb1_pixels()), HOST_FB_LINE_LENGTH);
}

// A video picture that was replaced before the compositor looked: the
// display area with it drawn in, when it was put up, and whether the layer
// was shown then.
struct Earlier {
  std::vector<uint8_t> video;
  uint32_t ms;
  bool enabled;
};

// Brings the sources up to date with what is visible now. Returns whether
// anything visible changed, and when it became visible; the video pictures
// that came and went since the last look go to `earlier`, oldest first
// (null: a look aside, which leaves them to the compositor).
bool refresh(Sources* s, uint32_t* changed_ms, std::vector<Earlier>* earlier) {
  HostLayers& layers = host_layers();
  bool changed = false;
  uint32_t when = 0;
  const bool fb0_on = layers.fb0.on, fb0_keyed = layers.fb0.keyed;
  const bool fb1_on = layers.fb1.on, fb1_keyed = layers.fb1.keyed;
  if (fb0_on != s->fb0_on || fb0_keyed != s->fb0_keyed || fb1_on != s->fb1_on || fb1_keyed != s->fb1_keyed) {
    s->fb0_on = fb0_on, s->fb0_keyed = fb0_keyed, s->fb1_on = fb1_on, s->fb1_keyed = fb1_keyed;
    changed = true;
    when = layers.switched_ms;
  }
  // Only what can be seen is looked at.
  const bool below_fb0 = !fb0_on || fb0_keyed;
  const bool need_video = below_fb0 && (!fb1_on || fb1_keyed);
  // What a layer holds when it comes into view shows from the switch on;
  // only changes to a layer already in view count from when they are found.
  bool memory_changed = false;
  const bool fb0_visible = fb0_on, fb1_visible = below_fb0 && fb1_on;
  if (fb0_visible && snapshot_screen(&s->fb0)) {
    changed = true;
    memory_changed |= s->fb0_visible;
  }
  if (fb1_visible && snapshot_fb1(&s->fb1)) {
    changed = true;
    memory_changed |= s->fb1_visible;
  }
  s->fb0_visible = fb0_visible;
  s->fb1_visible = fb1_visible;
  HostVideoLayer& video = host_video_layer();
  {
    std::lock_guard<std::mutex> lock(video.mutex);
    // A hidden video layer is read only for a new display area, which sizes
    // the whole picture.
    if (!s->video_seen || video.sequence != s->video_sequence) {
      const bool resized = video.width != s->width || video.height != s->height;
      if (earlier && need_video && !resized && s->video_seen)
        host_video_layer_take_missed_locked(video, [&](const std::vector<uint8_t>& rgb, uint32_t ms, bool on) {
          earlier->push_back({rgb, ms, on});
        });
      else if (earlier)
        video.missed.clear();  // hidden under the RGB layers: never seen
      if (need_video || resized || !s->video_seen) {
        s->video_seen = true;
        s->video_sequence = video.sequence;
        s->width = video.width;
        s->height = video.height;
        s->video_enabled = video.enabled;
        s->video = host_video_layer_rgb_locked(video);
        changed = true;
        when = std::max(when, video.changed_ms);
      }
    }
  }
  if (memory_changed) {
    changed = true;
    when = host_console_ms();
  }
  *changed_ms = when;
  return changed;
}

// The RGB layers over `video` (the display area, or black when `shown` is
// false).
void compose_over(const Sources& s, const std::vector<uint8_t>& video, bool shown, std::vector<uint8_t>* out) {
  out->resize(size_t(s.width) * s.height * 3);
  HostRgbLayer fb1{s.fb1.empty() ? nullptr : s.fb1.data(), s.fb1_on, s.fb1_keyed};
  HostRgbLayer fb0{s.fb0.empty() ? nullptr : s.fb0.data(), s.fb0_on, s.fb0_keyed};
  const bool with_video = shown && video.size() == out->size();
  host_compose_picture(with_video ? video.data() : nullptr, s.width, s.height, fb1, fb0, out->data());
}

void compose_sources(const Sources& s, std::vector<uint8_t>* out) { compose_over(s, s.video, s.video_enabled, out); }

}  // namespace

void host_draw_window(SDL_Surface* win, const uint8_t* rgb, int width, int height) {
  const SDL_PixelFormat* f = win->format;
  const int bpp = f->BytesPerPixel;
  if (bpp < 2 || win->w <= 0 || win->h <= 0 || width <= 0 || height <= 0) return;
  if (SDL_MUSTLOCK(win) && SDL_LockSurface(win) != 0) return;
  // The largest whole multiple of the picture that fits, centred on black;
  // a window smaller than the picture shows it shrunk to the window.
  const int scale = std::min(win->w / width, win->h / height);
  const int out_w = scale ? width * scale : win->w, out_h = scale ? height * scale : win->h;
  const int left = (win->w - out_w) / 2, top = (win->h - out_h) / 2;
  std::vector<int> xmap(out_w);
  for (int x = 0; x < out_w; ++x) xmap[x] = x * width / out_w;
  // Each picture line is converted once and widened into the first window
  // line it covers; the window lines below it that show the same picture
  // line are copies.
  std::vector<Uint32> line(width);
  int last_y = -1;
  uint8_t* last_row = nullptr;
  const Uint32 black = f->Amask;
  for (int y = 0; y < win->h; ++y) {
    uint8_t* row = static_cast<uint8_t*>(win->pixels) + size_t(y) * win->pitch;
    if (y < top || y >= top + out_h) {
      memset(row, 0, size_t(win->w) * bpp);
      if (black && bpp == 4) std::fill_n(reinterpret_cast<Uint32*>(row), win->w, black);
      continue;
    }
    if (left > 0) {
      memset(row, 0, size_t(left) * bpp);
      memset(row + size_t(left + out_w) * bpp, 0, size_t(win->w - left - out_w) * bpp);
      if (black && bpp == 4) {
        std::fill_n(reinterpret_cast<Uint32*>(row), left, black);
        std::fill_n(reinterpret_cast<Uint32*>(row) + left + out_w, win->w - left - out_w, black);
      }
    }
    uint8_t* dst = row + size_t(left) * bpp;
    const int sy = (y - top) * height / out_h;
    if (sy == last_y) {
      memcpy(dst, last_row, size_t(out_w) * bpp);
      continue;
    }
    const uint8_t* src = rgb + size_t(sy) * width * 3;
    for (int x = 0; x < width; ++x, src += 3)
      line[x] = Uint32(src[0] >> f->Rloss) << f->Rshift | Uint32(src[1] >> f->Gloss) << f->Gshift |
                Uint32(src[2] >> f->Bloss) << f->Bshift | f->Amask;
    if (bpp == 4) {
      Uint32* out = reinterpret_cast<Uint32*>(dst);
      for (int x = 0; x < out_w; ++x) out[x] = line[xmap[x]];
    } else if (bpp == 2) {
      Uint16* out = reinterpret_cast<Uint16*>(dst);
      for (int x = 0; x < out_w; ++x) out[x] = Uint16(line[xmap[x]]);
    } else {
      for (int x = 0; x < out_w; ++x) memcpy(dst + x * 3, &line[xmap[x]], 3);  // little-endian, as the PC is
    }
    last_y = sy;
    last_row = dst;
  }
  if (SDL_MUSTLOCK(win)) SDL_UnlockSurface(win);
  SDL_UpdateRect(win, 0, 0, 0, 0);
}

namespace {

void show(const std::vector<uint8_t>& picture, int width, int height, uint32_t ms, bool recording) {
  if (recording) host_lcd_record_picture(ms, picture.data(), width, height);
  HostLayers& layers = host_layers();
  // The window lives as long as the SDL screen: not after fb0 closed.
  std::lock_guard<std::mutex> lock(layers.screen_mutex);
  if (layers.fb0_open.load() <= 0) return;
  host_window_show_locked(picture.data(), width, height, ms);
}

struct Compositor {
  std::mutex mutex;  // guards the fields below
  std::condition_variable wake;
  bool woken = false, stopping = false, stopped = false, running = false;
  std::thread thread;
};

Compositor& compositor() {
  static Compositor* c = new Compositor();  // never destroyed: it is joined at exit
  return *c;
}

const char* record_dir() {
  const char* dir = getenv("KESK_RECORD");
  return dir && *dir ? dir : nullptr;
}

void run() {
  Compositor& c = compositor();
  const char* dir = record_dir();
  const bool recording = dir && host_lcd_record_open(dir) == 0;
  Sources sources;
  std::vector<uint8_t> picture;
  uint32_t last_ms = host_console_ms();
  int64_t last_us = -1;
  bool first = true;
  if (recording) {
    // The recording holds every picture, also those a busy machine kept
    // this thread from seeing while they were up.
    HostVideoLayer& video = host_video_layer();
    std::lock_guard<std::mutex> lock(video.mutex);
    video.keep_missed = true;
  }
  std::vector<Earlier> earlier;
  for (;;) {
    bool woken, stopping;
    {
      std::unique_lock<std::mutex> lock(c.mutex);
      c.wake.wait_for(lock, std::chrono::milliseconds(POLL_MS), [&] { return c.woken || c.stopping; });
      woken = c.woken;
      stopping = c.stopping;
      c.woken = false;
    }
    if (woken && !stopping) {
      int64_t wait_us = SETTLE_MS * 1000;
      if (last_us >= 0) wait_us = std::max(wait_us, last_us + MIN_GAP_MS * 1000 - host_console_us());
      std::this_thread::sleep_for(std::chrono::microseconds(wait_us));
    }
    uint32_t ms;
    earlier.clear();
    if (refresh(&sources, &ms, &earlier) || first) {
      for (const Earlier& e : earlier) {
        last_ms = std::max(e.ms, last_ms);
        compose_over(sources, e.video, e.enabled, &picture);
        show(picture, sources.width, sources.height, last_ms, recording);
      }
      if (first) ms = host_console_ms();
      // A picture never shows before the one it follows.
      last_ms = ms = std::max(ms, last_ms);
      compose_sources(sources, &picture);
      show(picture, sources.width, sources.height, ms, recording);
      last_us = host_console_us();
      first = false;
    }
    if (stopping) break;
  }
  if (recording) host_lcd_record_close();
}

bool wanted() {
  if (record_dir()) return true;
  HostLayers& layers = host_layers();
  return layers.fb0_open.load() > 0 && host_window();
}

// Pictures the post-processor puts on the video layer wake the compositor
// (and start it, when it is wanted) from the first one on.
const bool listening = (host_video_layer_set_listener(host_compositor_wake), true);

}  // namespace

void host_compose_picture(const uint8_t* video, int width, int height, const HostRgbLayer& fb1,
                          const HostRgbLayer& fb0, uint8_t* out) {
  std::vector<int> xmap(width);
  for (int x = 0; x < width; ++x) xmap[x] = x * HOST_FB_WIDTH / width;
  const bool fb0_shown = fb0.on, fb1_shown = fb1.on && (!fb0.on || fb0.keyed);
  for (int y = 0; y < height; ++y) {
    const size_t line = size_t(y * HOST_FB_HEIGHT / height) * HOST_FB_WIDTH;
    const uint16_t* row0 = fb0.pixels ? fb0.pixels + line : nullptr;
    const uint16_t* row1 = fb1.pixels ? fb1.pixels + line : nullptr;
    uint8_t* dst = out + size_t(y) * width * 3;
    const uint8_t* src = video ? video + size_t(y) * width * 3 : nullptr;
    for (int x = 0; x < width; ++x, dst += 3) {
      // A layer with no memory yet shows black.
      const uint16_t p0 = row0 ? row0[xmap[x]] : 0, p1 = row1 ? row1[xmap[x]] : 0;
      if (fb0_shown && !(fb0.keyed && p0 == HOST_FB_COLOR_KEY)) {
        put_rgb565(dst, p0);
      } else if (fb1_shown && !(fb1.keyed && p1 == HOST_FB_COLOR_KEY)) {
        put_rgb565(dst, p1);
      } else if (src) {
        memcpy(dst, src + x * 3, 3);
      } else {
        dst[0] = dst[1] = dst[2] = 0;
      }
    }
  }
}

void host_compose(std::vector<uint8_t>* out, int* width, int* height) {
  Sources s;
  uint32_t ms;
  refresh(&s, &ms, nullptr);
  compose_sources(s, out);
  *width = s.width;
  *height = s.height;
}

void host_compositor_wake() {
  Compositor& c = compositor();
  std::lock_guard<std::mutex> lock(c.mutex);
  if (c.stopped) return;
  if (!c.running) {
    if (!wanted()) return;
    c.running = true;
    static bool at_exit = [] { return atexit(host_compositor_stop) == 0; }();
    (void)at_exit;
    c.thread = std::thread(run);
  }
  c.woken = true;
  c.wake.notify_one();
}

void host_compositor_stop() {
  Compositor& c = compositor();
  {
    std::lock_guard<std::mutex> lock(c.mutex);
    if (!c.running || c.stopping) {
      c.stopped = true;
      return;
    }
    c.stopping = true;
    c.wake.notify_one();
  }
  c.thread.join();
  std::lock_guard<std::mutex> lock(c.mutex);
  c.running = false;
  c.stopped = true;
}
