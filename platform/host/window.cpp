/*
 * Runs the PC window that shows the console picture, with all its state in the single `win`. Keys
 * and the compositor only set bits in the atomic `requests`. The compositor draws through
 * host_window_show_locked() while holding screen_mutex. The event-pumping thread's
 * host_window_service() takes those bits, resizes through the saved SDL set-mode function,
 * refreshes the title and triggers screenshots. host_window_open() must come before the rest;
 * host_window_close() clears `fresh`-dependent state so that the next open reads the screen size
 * and KESK_SCALE again.
 */
#include "platform/host/window.h"

#include <png.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <time.h>

#include <atomic>
#include <mutex>
#include <vector>

#include "platform/host/compositor.h"
#include "platform/host/device.h"
#include "platform/host/layers.h"
#include "platform/host/screen.h"
#include "platform/host/video_layer.h"

namespace {

// The window scales range from 1 to 4, with 3 as the default.
enum { kMinScale = 1, kMaxScale = 4, kDefaultScale = 3 };

// What the keys and the compositor ask of the pumping thread.
enum Request : unsigned { NEXT_SCALE = 1, FULL_SCREEN = 2, SCREENSHOT = 4, RESIZE = 8 };

// Every field is guarded by screen_mutex except `requests`, which is atomic so that key handling
// can set it without the lock.
struct Window {
  HostSetVideoMode set_mode = nullptr;
  SDL_Surface* surface = nullptr;  // null: no window
  bool fresh = true;  // no window since SDL started: the scale and the screen are read anew
  int scale = kDefaultScale;
  bool scale_chosen = false;  // by KESK_SCALE or the key: kept even when it does not fit
  bool full_screen = false;
  int screen_width = 0, screen_height = 0;  // the PC's screen, for full screen
  int area_width = 320, area_height = 240;  // the console picture the window is sized for
  // The last picture shown, for redrawing after a change of size and for
  // screenshots.
  std::vector<uint8_t> picture;
  int width = 0, height = 0;
  uint32_t ms = 0;
  std::string title;
  // UINT32_MAX never equals a console time divided by 100, so the first service always refreshes
  // the title.
  uint32_t title_tenth = UINT32_MAX;  // the console clock's tenth of a second the title shows
  std::atomic<unsigned> requests{0};
};

Window win;

std::mutex& screen_mutex() { return host_layers().screen_mutex; }

// Steps down from 3 until the scaled area fits the screen; an unknown screen size (0) keeps 3.
// Example: 800 x 600 on 1920 x 1080 fails at 3 (2400 wide) and at 2 (1200 high), so the scale ends
// at 1.
void fit_default_scale() {
  if (win.scale_chosen) return;
  win.scale = kDefaultScale;
  while (win.scale > kMinScale && win.screen_width > 0 &&
         (win.scale * win.area_width > win.screen_width || win.scale * win.area_height > win.screen_height))
    --win.scale;
}

// Strings with trailing characters such as "2x", or values out of range, are reported and leave
// the scale as it was.
void read_scale_variable() {
  const char* env = getenv("KESK_SCALE");
  if (!env || !*env) return;
  char* end = nullptr;
  const long v = strtol(env, &end, 10);
  if (*end || v < kMinScale || v > kMaxScale) {
    fprintf(stderr, "KESK_SCALE=%s: the window's scale is 1, 2, 3 or 4; using %d\n", env, kDefaultScale);
    return;
  }
  win.scale = int(v);
  win.scale_chosen = true;
}

// Gives the window the size its state asks for. With screen_mutex held.
bool apply_size() {
  SDL_Surface* s = nullptr;
  if (win.full_screen && win.screen_width > 0)
    s = win.set_mode(win.screen_width, win.screen_height, 0, SDL_SWSURFACE | SDL_FULLSCREEN);
  if (!s) {
    win.full_screen = false;
    s = win.set_mode(win.scale * win.area_width, win.scale * win.area_height, 0, SDL_SWSURFACE);
  }
  win.surface = s;
  return s != nullptr;
}

void redraw_locked() {
  if (win.surface && !win.picture.empty()) host_draw_window(win.surface, win.picture.data(), win.width, win.height);
}

// A row stride of 0 lets libpng compute it from the width and PNG_FORMAT_RGB, which matches the
// packed rows.
bool write_png(const std::string& path, const uint8_t* rgb, int width, int height) {
  png_image image = {};
  image.version = PNG_IMAGE_VERSION;
  image.width = png_uint_32(width);
  image.height = png_uint_32(height);
  image.format = PNG_FORMAT_RGB;
  return png_image_write_to_file(&image, path.c_str(), 0, rgb, 0, nullptr) != 0;
}

// Any existing path counts, directories included, so a name is never reused.
bool exists(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0;
}

// The window's pixels as RGB24. With screen_mutex held.
std::vector<uint8_t> window_pixels(int* width, int* height) {
  std::vector<uint8_t> rgb;
  SDL_Surface* s = win.surface;
  if (!s || (SDL_MUSTLOCK(s) && SDL_LockSurface(s) != 0)) return rgb;
  const int bpp = s->format->BytesPerPixel;
  rgb.resize(size_t(s->w) * s->h * 3);
  for (int y = 0; y < s->h; ++y)
    for (int x = 0; x < s->w; ++x) {
      Uint32 px = 0;
      memcpy(&px, static_cast<const uint8_t*>(s->pixels) + size_t(y) * s->pitch + size_t(x) * bpp, bpp);
      uint8_t* out = &rgb[(size_t(y) * s->w + x) * 3];
      SDL_GetRGB(px, s->format, &out[0], &out[1], &out[2]);
    }
  if (SDL_MUSTLOCK(s)) SDL_UnlockSurface(s);
  *width = s->w;
  *height = s->h;
  return rgb;
}

}  // namespace

// Read without the lock; the surface changes only on the event-pumping thread.
SDL_Surface* host_window() { return win.surface; }

// The video layer's mutex is taken inside screen_mutex, giving a lock order of screen first, then
// video.
SDL_Surface* host_window_open(HostSetVideoMode real) {
  std::lock_guard<std::mutex> lock(screen_mutex());
  win.set_mode = real;
  if (win.fresh) {
    // Before the first mode is set SDL tells the size of the PC's screen.
    // A player that sets its mode again keeps the scale chosen with the key.
    win.fresh = false;
    win.full_screen = false;
    win.screen_width = win.screen_height = 0;
    const SDL_VideoInfo* info = SDL_GetVideoInfo();
    if (info && info->current_w > 0) win.screen_width = info->current_w, win.screen_height = info->current_h;
    win.scale = kDefaultScale;
    win.scale_chosen = false;
    read_scale_variable();
  }
  {
    HostVideoLayer& layer = host_video_layer();
    std::lock_guard<std::mutex> video(layer.mutex);
    win.area_width = layer.width;
    win.area_height = layer.height;
  }
  fit_default_scale();
  // Keys pressed before the window existed are discarded.
  win.requests = 0;
  win.title.clear();
  win.title_tenth = UINT32_MAX;
  if (!apply_size()) return nullptr;
  redraw_locked();
  win.title = host_window_title(host_played_file(), host_console_ms());
  SDL_WM_SetCaption(win.title.c_str(), "Kesk");
  return win.surface;
}

// The surface is only forgotten here, not freed.
void host_window_close() {
  std::lock_guard<std::mutex> lock(screen_mutex());
  win.surface = nullptr;
  win.fresh = true;
  win.requests = 0;
  win.picture.clear();
  win.width = win.height = 0;
}

// Both press and release are consumed, but only a press sets a bit. Presses that arrive before the
// next service merge, so two F9 presses give one scale step.
bool host_window_key(SDLKey key, bool down) {
  unsigned request = 0;
  switch (int(key)) {
    case HOST_WINDOW_KEY_SCALE: request = NEXT_SCALE; break;
    case HOST_WINDOW_KEY_FULL_SCREEN: request = FULL_SCREEN; break;
    case HOST_WINDOW_KEY_SCREENSHOT: request = SCREENSHOT; break;
    default: return false;
  }
  if (down) win.requests.fetch_or(request);
  return true;
}

// A picture of a different size is still drawn on the current surface, and RESIZE asks the service
// to refit.
void host_window_show_locked(const uint8_t* rgb, int width, int height, uint32_t ms) {
  if (!win.surface) return;
  win.picture.assign(rgb, rgb + size_t(width) * height * 3);
  win.width = width;
  win.height = height;
  win.ms = ms;
  if (width != win.area_width || height != win.area_height) win.requests.fetch_or(RESIZE);
  host_draw_window(win.surface, rgb, width, height);
}

void host_window_service() {
  // Called whenever the player polls: nothing is locked unless there is
  // work or the title's clock moved on. The surface changes only on this
  // thread (the one that sets the video mode and pumps the events).
  if (!win.surface) return;
  const unsigned requests = win.requests.exchange(0);
  const uint32_t now = host_console_ms();
  // Without requests, the lock is skipped until the clock reaches the next tenth of a second.
  if (!requests && now / 100 == win.title_tenth) return;
  bool shot = false;
  {
    std::lock_guard<std::mutex> lock(screen_mutex());
    if (!win.surface) return;
    bool resize = false;
    if (requests & NEXT_SCALE) {
      // Cycles the scale 1, 2, 3, 4, 1; for example, 4 % 4 + 1 = 1.
      win.scale = win.scale % kMaxScale + 1;
      win.scale_chosen = true;
      // While in full screen, the new scale is only remembered for when full screen is left.
      resize = !win.full_screen;
      printf("window: %d x %d (scale %d)%s\n", win.scale * win.area_width, win.scale * win.area_height, win.scale,
             win.full_screen ? ", after full screen" : "");
    }
    if (requests & FULL_SCREEN) {
      win.full_screen = !win.full_screen;
      resize = true;
    }
    // Acts only if the last picture still differs from the area the window was sized for.
    if ((requests & RESIZE) && win.width > 0 && (win.width != win.area_width || win.height != win.area_height)) {
      win.area_width = win.width;
      win.area_height = win.height;
      fit_default_scale();
      resize = !win.full_screen;
    }
    if (resize) {
      // A failed resize returns before the title update and any screenshot.
      if (!apply_size()) {
        fprintf(stderr, "host window: SDL could not size the window: %s\n", SDL_GetError());
        return;
      }
      redraw_locked();
      if (requests & FULL_SCREEN)
        printf("window: %s, %d x %d\n", win.full_screen ? "full screen" : "not full screen", win.surface->w,
               win.surface->h);
    }
    win.title_tenth = now / 100;
    const std::string title = host_window_title(host_played_file(), now);
    if (title != win.title) {
      SDL_WM_SetCaption(title.c_str(), "Kesk");
      win.title = title;
    }
    shot = requests & SCREENSHOT;
  }
  // Taken outside the lock, because host_window_screenshot() takes screen_mutex itself.
  if (shot) host_window_screenshot();
  fflush(stdout);
}

int host_window_scale() {
  std::lock_guard<std::mutex> lock(screen_mutex());
  return win.scale;
}

bool host_window_full_screen() {
  std::lock_guard<std::mutex> lock(screen_mutex());
  return win.full_screen && win.surface;
}

// If neither copied buffer is written while the lock is held, the compositor never waits on file
// I/O.
std::string host_window_screenshot() {
  // Copied under the lock, written after it: the compositor must not wait
  // for the files.
  std::vector<uint8_t> picture, window;
  int width, height, window_width = 0, window_height = 0;
  uint32_t ms;
  {
    std::lock_guard<std::mutex> lock(screen_mutex());
    picture = win.picture;
    width = win.width;
    height = win.height;
    ms = win.ms;
    window = window_pixels(&window_width, &window_height);
  }
  const uint32_t now = host_console_ms();
  if (picture.empty()) {
    printf("screenshot at %u ms: nothing shown yet\n", now);
    return "";
  }
  const char* env = getenv("KESK_SCREENSHOTS");
  std::string dir = env && *env ? env : ".";
  // If realpath fails, the directory is used as given.
  if (char* real = realpath(dir.c_str(), nullptr)) {
    dir = real;
    free(real);
  }
  char stamp[32];
  const time_t t = time(nullptr);
  struct tm local;
  localtime_r(&t, &local);
  strftime(stamp, sizeof stamp, "kesk-%Y%m%d-%H%M%S", &local);
  std::string base = dir + "/" + stamp;
  // Both names must be free, so suffixes -2, -3 and so on are tried in turn.
  for (int n = 2; exists(base + ".png") || exists(base + "-window.png"); ++n)
    base = dir + "/" + stamp + "-" + std::to_string(n);
  const std::string path = base + ".png", window_path = base + "-window.png";
  if (!write_png(path, picture.data(), width, height)) {
    fprintf(stderr, "screenshot: cannot write %s\n", path.c_str());
    return "";
  }
  // If the window image fails, only the console picture is reported and returned.
  if (!window.empty() && !write_png(window_path, window.data(), window_width, window_height)) {
    fprintf(stderr, "screenshot: cannot write %s\n", window_path.c_str());
    window.clear();
  }
  printf("screenshot at %u ms (the picture shown since %u ms): %s (%d x %d)", now, ms, path.c_str(), width, height);
  if (!window.empty()) printf(", %s (%d x %d)", window_path.c_str(), window_width, window_height);
  printf("\n");
  fflush(stdout);
  return path;
}

// Example: 754,321 ms gives 7543 tenths and "12:34.3", and a played path "/mnt/sd/a.avi" gives
// "a.avi - Kesk - 12:34.3". Minutes are not capped, and a path ending in '/' has an empty name.
std::string host_window_title(const std::string& played, uint32_t console_ms) {
  char clock[32];
  const unsigned tenths = console_ms / 100;
  snprintf(clock, sizeof clock, "%u:%02u.%u", tenths / 600, tenths / 10 % 60, tenths % 10);
  const size_t slash = played.find_last_of('/');
  const std::string name = slash == std::string::npos ? played : played.substr(slash + 1);
  return (name.empty() ? "" : name + " - ") + "Kesk - " + clock;
}
