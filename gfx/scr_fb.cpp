/*
 * Opens the overlay framebuffer, reads its geometry, installs the routines for its depth and maps
 * its memory into scrdev, the device behind GdOpenScreen and GdCloseScreen. fb_open works in a
 * fixed order: resolution and line length come from the driver, then the overlay rectangle from
 * the display controller, then the depth's init. The page-rounded mapping uses whatever dev->size
 * holds after that init. fb_close unmaps the memory and closes the descriptor.
 */
#include "gfx/scr_fb.h"

#include <errno.h>
#include <fcntl.h>
#include <linux/fb.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <unistd.h>

#include "platform/seam.h"

OverlayDevice scrdev = {.fd = -1, .open = fb_open, .close = fb_close};
OverlayDevice* psd;

OverlayDevice* GdOpenScreen() { return scrdev.open(&scrdev); }

void GdCloseScreen(OverlayDevice* dev) {
  if (dev) dev->close(dev);
}

namespace {

void close_device(OverlayDevice* dev) {
  kesk_close(dev->fd);
  dev->fd = -1;
}

}  // namespace

OverlayDevice* fb_open(OverlayDevice* dev) {
  // A device that is already mapped is not opened a second time.
  if (dev->addr) return nullptr;  // opened once, by the overlay's owner
  const char* env = getenv("FRAMEBUFFER");
  const char* path = env ? env : "/dev/fb/1";
  dev->fd = kesk_open(path, O_RDWR);
  if (dev->fd < 0) {
    printf("Error opening %s: %s. Check kernel config\n", path, strerror(errno));
    dev->fd = -1;
    return nullptr;
  }
  fb_fix_screeninfo fix;
  fb_var_screeninfo var;
  if (kesk_ioctl(dev->fd, FBIOGET_FSCREENINFO, &fix) < 0 || kesk_ioctl(dev->fd, FBIOGET_VSCREENINFO, &var) < 0) {
    printf("Error reading screen info: %s\n", strerror(errno));
    close_device(dev);
    return nullptr;
  }
  dev->xres = dev->w = int(var.xres);
  dev->yres = dev->h = int(var.yres);
  dev->bpp = int(var.bits_per_pixel);
  // At 16 bpp this gives 65536 colours, and any depth of 24 or more caps at 0x1000000;
  // gfx_point_ok rejects colours at or past this count.
  dev->ncolors = dev->bpp >= 24 ? 0x1000000 : 1 << dev->bpp;
  dev->linelen = int(fix.line_length);
  dev->size = 0;
  printf("bpp = %d, linelen = %d\n", dev->bpp, dev->linelen);
  // The line length wins over the reported depth: a linelen of 640 with an xres of 320 gives 2
  // bytes per pixel, so bpp becomes 16.
  if (dev->xres > 0 && dev->linelen / dev->xres != dev->bpp / 8) {
    printf("real bpp(%d) is not equal read bpp(%d)\n", 8 * (dev->linelen / dev->xres), dev->bpp);
    puts("change bpp to real bpp");
    dev->bpp = 8 * (dev->linelen / dev->xres);
  }

  Mmsp2FbControl rect{};
  rect.msg = MMSP2_FB_RECT;
  rect.size = 16;
  if (kesk_ioctl(dev->fd, FBMMSP2CTRL, &rect) < 0) {
    puts("FBMMSP2CTRL error");
    // A failed rectangle request ends the whole process rather than returning null.
    exit(1);
  }
  printf("0 FBMMSP2CTRL rt msg = %d, size = %d\n", rect.msg, rect.size);
  printf("prect->xoff = %d\n", rect.xoff);
  printf("prect->yoff = %d\n", rect.yoff);
  printf("prect->w    = %d\n", rect.w);
  printf("prect->h    = %d\n", rect.h);
  dev->xoff = rect.xoff;
  dev->yoff = rect.yoff;
  // w and h now describe the overlay rectangle, while xres and yres keep the full resolution.
  dev->w = rect.w;
  dev->h = rect.h;

  switch (dev->bpp) {
    case 16: set_sub_driver_16bpp(dev); break;
    case 24: set_sub_driver_24bpp(dev); break;
    case 32: set_sub_driver_32bpp(dev); break;
    default:
      puts("fb subdriver init fail");
      close_device(dev);
      return nullptr;
  }
  dev->init(dev);

  const long page = sysconf(_SC_PAGESIZE);
  // The size is rounded up to whole pages: with 4096-byte pages, 153600 bytes becomes 155648.
  dev->size = int((dev->size + page - 1) / page * page);
  void* map = kesk_mmap(nullptr, size_t(dev->size), PROT_READ | PROT_WRITE, MAP_SHARED, dev->fd, 0);
  if (map == MAP_FAILED) {
    printf("Error mmaping %s: %s\n", path, strerror(errno));
    close_device(dev);
    return nullptr;
  }
  dev->addr = static_cast<unsigned char*>(map);
  return dev;
}

void fb_close(OverlayDevice* dev) {
  // An unmapped device is left alone, so a second close does nothing.
  if (!dev->addr) return;
  kesk_munmap(dev->addr, size_t(dev->size));
  dev->addr = nullptr;
  dev->size = 0;
  close_device(dev);
}
