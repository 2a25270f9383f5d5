// Drives the display the way the player does (its SDL screen through the
// host SDL port, the overlay, the video layer), one step every 150 ms, and
// prints "<step>\t<ms before>\t<ms after>" for each, on the console clock.
// The last step is followed by SDL_Quit and the exit at once: what it
// changed must still reach the recording.
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <sys/mman.h>
#include <unistd.h>

#include <SDL/SDL.h>

#include "platform/host/device.h"
#include "platform/host/layers.h"
#include "platform/host/video_layer.h"
#include "platform/sdl_port.h"
#include "platform/seam.h"

static void step(const char* name, void (*action)()) {
  uint32_t before = host_console_ms();
  action();
  uint32_t after = host_console_ms();
  printf("%s\t%u\t%u\n", name, before, after);
  fflush(stdout);
}

static void video_fill(uint8_t r, uint8_t g, uint8_t b) {
  HostVideoLayer& video = host_video_layer();
  {
    std::lock_guard<std::mutex> lock(video.mutex);
    host_video_layer_rgb_locked(video);
    for (size_t i = 0; i < video.rgb.size(); i += 3) video.rgb[i] = r, video.rgb[i + 1] = g, video.rgb[i + 2] = b;
    video.enabled = true;
    host_video_layer_touch_locked(video);
  }
  host_video_layer_changed();
}

static int fb1 = -1;
static SDL_Surface* screen;
static uint16_t* overlay;

static void control(int fd, int msg) {
  uint8_t rec[36] = {uint8_t(msg)};
  kesk_ioctl(fd, FBMMSP2CTRL, rec);
}

int main() {
  step("open", [] {
    if (SDL_Init(SDL_INIT_VIDEO) == 0) screen = SDL_SetVideoMode(320, 240, 0, SDL_FULLSCREEN);
  });
  if (!screen || SDL_videofd < 0) {
    fprintf(stderr, "no SDL screen: %s\n", SDL_GetError());
    return 1;
  }
  usleep(150000);
  step("browser", [] {
    SDL_Rect r = {0, 0, 320, 240};
    SDL_FillRect(screen, &r, SDL_MapRGB(screen->format, 0, 0, 128));
    SDL_Flip(screen);
  });
  usleep(150000);
  step("overlay", [] {
    fb1 = kesk_open("/dev/fb/1", O_RDWR);
    overlay = static_cast<uint16_t*>(kesk_mmap(nullptr, 640 * 240, PROT_READ | PROT_WRITE, MAP_SHARED, fb1, 0));
    for (int i = 0; i < 320 * 240; ++i) overlay[i] = HOST_FB_COLOR_KEY;
    for (int y = 100; y < 140; ++y)
      for (int x = 140; x < 180; ++x) overlay[y * 320 + x] = 0xF800;
  });
  usleep(150000);
  step("hidden video", [] { video_fill(0, 0, 255); });
  usleep(150000);
  step("to fb1", [] {
    control(SDL_videofd, 0);
    control(fb1, 1);
    control(fb1, 4);
  });
  usleep(150000);
  step("video", [] { video_fill(0, 255, 0); });
  usleep(150000);
  step("draw", [] {
    for (int x = 0; x < 320; ++x) overlay[200 * 320 + x] = 0xFFFF;
  });
  usleep(150000);
  step("to fb0", [] {
    control(SDL_videofd, 1);
    control(fb1, 0);
  });
  SDL_Quit();
  return 0;
}
