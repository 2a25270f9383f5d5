// The video layer (the post-processor's YUV B plane) of the host console's
// display: the post-processor stand-in (/dev/vpp) puts each picture on it,
// the compositor reads it and lays the RGB layers over it.
//
// The layer holds exactly the visible display area of the chosen output, in
// packed RGB24 (3 bytes per pixel, R G B, rows top to bottom, stride
// width * 3). Outside the shown picture it is black. Coordinates are those
// of the visible area: on TV the post-processor's window positions count
// from `left_offset` columns left of it, and the stand-in subtracts that.
//
// A picture from the post-processor stays in the decoder's YUV until
// someone looks (the recorder, the window, a test): scaling and converting
// every picture would cost more than decoding it, and headless nobody
// looks. host_video_layer_rgb_locked() brings `rgb` up to date.
#pragma once

#include <stdint.h>

#include <deque>
#include <mutex>
#include <vector>

struct SwsContext;

// A picture as the post-processor takes it from a frame buffer: planar YUV
// 4:2:0 (BT.601, limited range) of width x height, and where it goes: scaled
// to scaled_width x scaled_height with its top left corner at left, top of
// the visible area.
struct HostVideoPicture {
  int width = 0, height = 0;
  int y_pitch = 0, c_pitch = 0;  // bytes from row to row, with room for the scaler's whole vectors
  std::vector<uint8_t> y, cb, cr;
  int scaled_width = 0, scaled_height = 0, left = 0, top = 0;
};

// A picture that was replaced on the layer before anyone looked at it, and
// the console time (host_console_ms) it was put there.
struct HostMissedPicture {
  HostVideoPicture picture;
  uint32_t ms = 0;
  bool enabled = false;  // the layer was shown then
};

// The console's outputs, as the player's display-mode words choose them.
enum HostDisplayMode {
  HOST_DISPLAY_LCD,      // 320 x 240
  HOST_DISPLAY_MONITOR,  // 800 x 600
  HOST_DISPLAY_NTSC,     // 670 x 464, left offset 12
  HOST_DISPLAY_PAL,      // 670 x 560, left offset 12
};

struct HostVideoLayer {
  std::mutex mutex;  // guards every field below
  HostDisplayMode mode;
  int width, height;         // the display area
  int left_offset;           // 12 on TV, else 0
  std::vector<uint8_t> rgb;  // width * height * 3 bytes; behind `picture` while one is pending
  bool pending;              // `picture` is on the layer but not yet drawn into rgb
  HostVideoPicture picture;
  SwsContext* scaler;        // kept for the next picture of the same sizes
  std::vector<uint8_t> scratch;  // the scaler's rows
  bool enabled;              // the layer is shown (else the display is black under the RGB layers)
  uint64_t sequence;         // bumped on every change of anything above
  uint32_t changed_ms;       // console clock (host_console_ms) of the last change
  // A looker that must see every picture (the recorder) sets keep_missed:
  // a pending picture replaced by the next one then waits in `missed`, in
  // order, instead of being lost when that looker falls behind (a busy
  // machine, a slow disk). At most kHostMaxMissed are kept.
  bool keep_missed;
  std::deque<HostMissedPicture> missed;
};

constexpr size_t kHostMaxMissed = 32;

// The one video layer, set up on first use for the output named by the
// environment variable KESK_DISPLAY ("lcd", "monitor", "ntsc" or "pal";
// unset or anything else: the LCD), disabled and black. Without
// KESK_DISPLAY the player's display-mode words switch it through the seam
// (kesk_display_output).
HostVideoLayer& host_video_layer();

// Switches the output: resizes the layer to the new display area, black and
// disabled. Also sets the display-controller size registers.
void host_video_layer_set_mode(HostDisplayMode mode);

// The display-area size and left offset of an output.
void host_display_area(HostDisplayMode mode, int* width, int* height, int* left_offset);

// Called (outside the layer's mutex, on the changing thread) after every
// change of the layer, so that a compositor can wake up; null: nobody.
// The listener must not call back into the layer functions that change it.
void host_video_layer_set_listener(void (*listener)());

// For the layer's writers: marks a change made under the mutex (bumps the
// sequence, stamps the time); call host_video_layer_changed() after unlocking.
// A writer of rgb first brings it up to date, so that no pending picture
// is drawn over what it writes.
void host_video_layer_touch_locked(HostVideoLayer& layer);
void host_video_layer_changed();

// Puts a YUV 4:2:0 picture on the layer, pending (planes[0..2] with rows
// pitches[0..2] bytes apart), to be shown as `place` says (its planes and
// pitches are not used). Call with the mutex held.
void host_video_layer_show_locked(HostVideoLayer& layer, const uint8_t* const planes[3], const int pitches[3],
                                  const HostVideoPicture& place);

// Hands each missed picture, drawn on a black display area, to
// `take(rgb, ms, enabled)` in order; `missed` is empty afterwards and the layer's own
// RGB untouched. Call with the mutex held.
template <typename Take>
void host_video_layer_take_missed_locked(HostVideoLayer& layer, Take take);
// Draws `picture` into `rgb`, a display area of the layer's size.
void host_video_layer_draw_locked(HostVideoLayer& layer, const HostVideoPicture& picture, std::vector<uint8_t>* rgb);

// The layer's RGB, with a pending picture drawn in: scaled bicubically
// with libswscale's default paths (ffmpeg's "-vf scale=W:H:flags=bicubic"
// draws the same). Call with the mutex held.
const std::vector<uint8_t>& host_video_layer_rgb_locked(HostVideoLayer& layer);

template <typename Take>
void host_video_layer_take_missed_locked(HostVideoLayer& layer, Take take) {
  std::vector<uint8_t> rgb;
  for (const HostMissedPicture& m : layer.missed) {
    rgb.assign(layer.rgb.size(), 0);
    host_video_layer_draw_locked(layer, m.picture, &rgb);
    take(rgb, m.ms, m.enabled);
  }
  layer.missed.clear();
}
