// The two RGB graphics layers of the host console's display controller:
// fb0 behind the SDL screen and the overlay fb1 with its own 320 x 240
// RGB565 memory. The fb0 and fb1 stand-ins switch them; the compositor
// reads them.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <atomic>
#include <mutex>

// The layer-control request on a framebuffer descriptor and its record.
constexpr unsigned long FBMMSP2CTRL = 0x4619;
constexpr int FBMMSP2CTRL_RECORD_SIZE = 36;
enum { MMSP2_FB_LAYER_OFF = 0, MMSP2_FB_LAYER_ON = 1, MMSP2_FB_LAYER_RECT = 2, MMSP2_FB_RGB_COLOR_KEY = 4 };

constexpr int HOST_FB_WIDTH = 320, HOST_FB_HEIGHT = 240;
constexpr int HOST_FB_LINE_LENGTH = HOST_FB_WIDTH * 2;  // bytes
constexpr uint16_t HOST_FB_COLOR_KEY = 0xCE79;          // RGB565, transparent where keyed

struct HostLayer {
  std::atomic<bool> on{false};
  std::atomic<bool> keyed{false};  // pixels of HOST_FB_COLOR_KEY let the layers below show
};

// The display controller's state, the state record of the fb0 and fb1
// devices, as at power-on: fb0 on, fb1 off, no key.
struct HostLayers {
  HostLayer fb0{true, false}, fb1;
  // Console clock (host_console_ms) of the last switch of either layer.
  std::atomic<uint32_t> switched_ms{0};
  // Descriptors of fb0 open now: the SDL screen is read only while the SDL
  // port holds SDL_videofd, so that the compositor never reads a screen
  // that SDL_Quit freed (the port closes the descriptor first).
  std::atomic<int> fb0_open{0};
  std::mutex screen_mutex;  // held while the SDL screen is read or fb0 closes
};

// The console's one display controller (constant-initialised, so that it
// is there before any other start-up code and after any exit code runs).
extern HostLayers host_display_controller;
HostLayers& host_layers();

// The overlay's memory: HOST_FB_HEIGHT lines of HOST_FB_LINE_LENGTH bytes,
// shared with every mapping the player makes of fb1.
uint16_t* host_fb1_pixels();
// Its size in whole pages, the most a mapping may cover, and the memfd
// behind it that the player's mappings map.
size_t host_fb1_map_size();
int host_fb1_memfd();

// Layer 0 (fb0) or 1 (fb1) back to its power-on state (the overlay's
// memory cleared with it); the fb0 and fb1 devices' reset.
void host_layer_reset(int layer);

// FBMMSP2CTRL on layer 0 or 1: checks the record byte for byte, carries the
// message out and writes the record back (the rectangle for message 2).
// Returns 0, or -1 with errno EINVAL and a log line naming the wrong field.
int host_fb_layer_control(int layer, void* record);
