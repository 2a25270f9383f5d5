// fb1, the overlay: 320 x 240 RGB565 memory behind the standard framebuffer
// requests, plus the layer-control request. The player finds it at
// FRAMEBUFFER or "/dev/fb/1"; "/dev/fb1" is the same device under its
// other usual name.
#include <errno.h>
#include <fcntl.h>
#include <linux/fb.h>
#include <stdio.h>
#include <string.h>
#include <sys/mman.h>

#include "platform/host/compositor.h"
#include "platform/host/device.h"
#include "platform/host/layers.h"

namespace {

// An open fb1: only how it was opened; the rest is the layer's.
struct Fb1Open {
  int access;  // O_RDONLY, O_WRONLY or O_RDWR
};

void* dev_open(void*, int flags) {
  host_compositor_wake();
  return new Fb1Open{flags & O_ACCMODE};
}

void dev_reset(void*) { host_layer_reset(1); }

void dev_close(void* st) { delete static_cast<Fb1Open*>(st); }

void fixed_info(fb_fix_screeninfo* fix) {
  memset(fix, 0, sizeof *fix);
  strncpy(fix->id, "MMSP2 RGB fb1", sizeof fix->id - 1);
  fix->smem_len = HOST_FB_LINE_LENGTH * HOST_FB_HEIGHT;
  fix->type = FB_TYPE_PACKED_PIXELS;
  fix->visual = FB_VISUAL_TRUECOLOR;
  fix->line_length = HOST_FB_LINE_LENGTH;
}

void variable_info(fb_var_screeninfo* var) {
  memset(var, 0, sizeof *var);
  var->xres = var->xres_virtual = HOST_FB_WIDTH;
  var->yres = var->yres_virtual = HOST_FB_HEIGHT;
  var->bits_per_pixel = 16;
  var->red = {11, 5, 0};
  var->green = {5, 6, 0};
  var->blue = {0, 5, 0};
  var->height = var->width = uint32_t(-1);  // physical size unknown
}

int dev_ioctl(void*, unsigned long request, void* arg) {
  if (request == FBMMSP2CTRL) return host_fb_layer_control(1, arg);
  if ((request == FBIOGET_FSCREENINFO || request == FBIOGET_VSCREENINFO) && !arg) {
    errno = EFAULT;
    return -1;
  }
  if (request == FBIOGET_FSCREENINFO) {
    fixed_info(static_cast<fb_fix_screeninfo*>(arg));
    return 0;
  }
  if (request == FBIOGET_VSCREENINFO) {
    variable_info(static_cast<fb_var_screeninfo*>(arg));
    return 0;
  }
  fprintf(stderr, "host fb1: request 0x%lx refused\n", request);
  errno = ENOTTY;
  return -1;
}

void* dev_mmap(void* st, void* addr, size_t length, int prot, int flags, off_t offset) {
  // As the kernel does: a shared writable mapping needs a descriptor open
  // for writing, a readable one a descriptor open for reading.
  const int access = static_cast<Fb1Open*>(st)->access;
  if (((flags & MAP_SHARED) && (prot & PROT_WRITE) && access == O_RDONLY) ||
      ((prot & PROT_READ) && access == O_WRONLY)) {
    errno = EACCES;
    return MAP_FAILED;
  }
  // As a framebuffer driver: only the memory there is, from its start.
  if (offset != 0 || length == 0 || length > host_fb1_map_size()) {
    fprintf(stderr, "host fb1: mmap of %zu bytes at offset %lld refused (the overlay has %zu)\n", length,
            (long long)offset, host_fb1_map_size());
    errno = EINVAL;
    return MAP_FAILED;
  }
  return mmap(addr, length, prot, flags, host_fb1_memfd(), 0);
}

}  // namespace

namespace {
// The player finds it at FRAMEBUFFER or "/dev/fb/1"; "/dev/fb1" is its
// other usual name.
const char* const fb1_paths[] = {"/dev/fb/1", "/dev/fb1", nullptr};
}  // namespace

extern const HostDevice host_dev_fb1 = {
    .paths = fb1_paths,
    .state = &host_display_controller,
    .reset = dev_reset,
    .open = dev_open,
    .close = dev_close,
    .ioctl = dev_ioctl,
    .mmap = dev_mmap,
};
