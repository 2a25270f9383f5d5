/*
 * Switches the visible layer between fb0 and the overlay fb1 with layer-control requests and
 * records the result in g_FBStatus. It also opens and closes the overlay screen device psd, which
 * switch_fb0_to_fb1 needs open to clear the overlay to the colour key.
 */
#include "coproc/subdisp.h"

#include <stdio.h>

#include "gfx/gfxfont.h"
#include "gfx/scr_fb.h"
#include "platform/sdl_port.h"
#include "platform/seam.h"

int g_FBStatus = 1;

namespace {

// One layer-control message to fb0 or fb1; the driver writes the record
// back and what it answered is printed either way.
void layer_control(int layer, int fd, int msg) {
  Mmsp2FbControl record{};
  record.msg = uint16_t(msg);
  if (kesk_ioctl(fd, FBMMSP2CTRL, &record) < 0)
    puts(msg == MMSP2_FB_RGB_COLOR_KEY ? "MMSP2_FB_RGB_COLOR_KEY error" : "FBMMSP2CTRL error");
  printf("%d FBMMSP2CTRL rt msg = %d, size = %d\n", layer, record.msg, record.size);
}

// -1 while the overlay screen is not open, so requests to fb1 fail and print their error instead
// of reaching another descriptor.
int overlay_fd() { return psd ? psd->fd : -1; }

}  // namespace

void switch_fb0_to_fb1() {
  layer_control(0, SDL_videofd, MMSP2_FB_LAYER_OFF);
  layer_control(1, overlay_fd(), MMSP2_FB_LAYER_ON);
  layer_control(1, overlay_fd(), MMSP2_FB_RGB_COLOR_KEY);
  // The overlay starts fully transparent.
  if (psd && psd->fill_rect) psd->fill_rect(psd, 0, 0, psd->xres - 1, psd->yres - 1, MMSP2_COLOR_KEY);
  g_FBStatus = 2;
}

void switch_fb1_to_fb0() {
  layer_control(0, SDL_videofd, MMSP2_FB_LAYER_ON);
  layer_control(1, overlay_fd(), MMSP2_FB_LAYER_OFF);
  g_FBStatus = 1;
}

int osd_plane_open() {
  psd = GdOpenScreen();
  if (!psd) {
    puts("Cannot initialise screen");
    return -1;
  }
  puts("graphic device initialize done");
  printf("screen device open success: pixelvalue = %d\n", 2);
  printf("psd->xres = %d, psd->yres = %d, psd->linelen = %d\n", psd->xres, psd->yres, psd->linelen);
  // On failure the screen is closed and psd nulled, so psd is non-null only after both steps
  // succeeded.
  if (gfx_init_context(psd) < 0) {
    puts("Cannot initialise text disp routine");
    GdCloseScreen(psd);
    psd = nullptr;
    return -1;
  }
  return 0;
}

void osd_plane_close() {
  if (psd) GdCloseScreen(psd);
  psd = nullptr;
}
