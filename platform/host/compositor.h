// The host console's display: what the console would show, composed from
// the video layer and the two RGB layers, recorded (KESK_RECORD) and drawn
// into the PC window.
//
// Stacking, bottom to top: the video layer (black while disabled), fb1,
// fb0. An RGB layer that is off is not there; one that is on covers what
// lies below, except where it is keyed and holds HOST_FB_COLOR_KEY. So the
// console shows fb0 while it is on and the video with fb1 over it otherwise.
// The RGB layers are 320 x 240 and are scaled to the display area (monitor
// and TV).
//
// The compositor thread runs while something looks at the display (a
// recording or a window). It composes when a layer changed: woken at once
// by layer switches and video pictures, and finding changes to the layers'
// memory (which the player writes directly, as on the console) by looking
// every 10 ms; at most about 100 pictures a second.
#pragma once

#include <SDL/SDL.h>
#include <stdint.h>

#include <vector>

// One RGB layer as the compositor sees it: HOST_FB_WIDTH x HOST_FB_HEIGHT
// RGB565 pixels, rows HOST_FB_WIDTH apart.
struct HostRgbLayer {
  const uint16_t* pixels;  // null: nothing drawn yet (black)
  bool on, keyed;
};

// Composes one picture of width x height RGB24 into out: video (packed
// RGB24 of the same size; null: black) under fb1 under fb0.
void host_compose_picture(const uint8_t* video, int width, int height, const HostRgbLayer& fb1,
                          const HostRgbLayer& fb0, uint8_t* out);

// Draws a width x height RGB24 picture into the PC window (any 16-, 24- or
// 32-bit surface) and updates it: the largest whole multiple of the picture
// that fits, sharp pixels, centred on black (shrunk to the window when even
// the picture itself is larger).
void host_draw_window(SDL_Surface* window, const uint8_t* rgb, int width, int height);

// What the console shows now, RGB24 of the display area's size.
void host_compose(std::vector<uint8_t>* out, int* width, int* height);

// A layer changed: the thread composes soon. Starts the thread when a
// recording or the window wants pictures. Cheap; any thread may call it.
void host_compositor_wake();

// Composes a last time, completes the recording and joins the thread. Runs
// at exit by itself; the thread does not start again afterwards.
void host_compositor_stop();
