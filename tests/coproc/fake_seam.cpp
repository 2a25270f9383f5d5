/*
 * Stands in for the device calls of the coprocessor path. Opens, reads, ioctls and mappings on
 * fixed descriptors are answered from the script in the global fake, and each ioctl is appended to
 * fake.requests with its device name and record bytes. Tests call fake_reset, queue status records
 * built by status_record, run the code, and then filter what was sent with requests_to.
 */
#include "tests/coproc/fake_seam.h"

#include <errno.h>
#include <linux/fb.h>
#include <string.h>
#include <sys/mman.h>

#include "platform/sdl_port.h"
#include "platform/seam.h"

FakeCoproc fake;
extern "C" {
// Equal to kFb0, so ioctls on the GUI framebuffer descriptor are recorded as "fb0" and answered by
// the framebuffer branch.
int SDL_videofd = 40;
}

namespace {

// Any descriptor outside these, including kMem and the -1 of a failed open, is named "closed" by
// device_of.
enum { kMem = 30, kDualcpu = 31, kVpp = 32, kFb1 = 33, kFb0 = 40 };

// Takes the size field of a Linux ioctl code, bits 16 to 29. For 0x40206401 it gives 0x20, so 32
// bytes of the argument are copied.
size_t record_size(unsigned long request) { return (request >> 16) & 0x3FFF; }

std::string device_of(int fd) {
  switch (fd) {
    case kDualcpu: return "dualcpu";
    case kVpp: return "vpp";
    case kFb1: return "fb1";
    case kFb0: return "fb0";
    default: return "closed";
  }
}

}  // namespace

void fake_reset() {
  fake = FakeCoproc{};
  fake.window.assign(0x1000000, 0xAA);
  fake.overlay.assign(320 * 240 * 2, 0);
}

std::vector<uint8_t> status_record(unsigned code, unsigned more, unsigned pictures,
                                   std::initializer_list<unsigned> planes) {
  // Fields are 16-bit little-endian. Plane values start at offset 8 and, after three, jump from 14
  // to 16, so a second triple lands at 16, 18 and 20 and bytes 14 and 15 stay zero.
  std::vector<uint8_t> rec(32, 0);
  auto put = [&](int off, unsigned v) {
    rec[off] = uint8_t(v);
    rec[off + 1] = uint8_t(v >> 8);
  };
  put(0, code);
  put(2, more);
  put(4, pictures);
  int off = 8;
  for (unsigned p : planes) {
    put(off, p);
    off += 2;
    if (off == 14) off = 16;
  }
  return rec;
}

std::vector<Request> requests_to(const std::string& device) {
  std::vector<Request> out;
  for (const Request& r : fake.requests)
    if (r.device == device) out.push_back(r);
  return out;
}

int kesk_open(const char* path, int, mode_t) {
  fake.opened.push_back(path);
  std::string p = path;
  if (p == "/dev/mem") return kMem;
  if (p == "/dev/dualcpu" || p == "/dev/misc/dualcpu") {
    if (fake.dualcpu_missing_opens > 0) {
      --fake.dualcpu_missing_opens;
      errno = ENOENT;
      return -1;
    }
    return p == "/dev/dualcpu" ? kDualcpu : -1;
  }
  if (p == "/dev/vpp" || p == "/dev/misc/vpp") return fake.vpp_missing || p != "/dev/vpp" ? -1 : kVpp;
  if (p == "/dev/fb/1") return kFb1;
  errno = ENOENT;
  return -1;
}

int kesk_close(int) { return 0; }

ssize_t kesk_read(int fd, void* buf, size_t count) {
  // An empty queue or any other descriptor gives 0 bytes. Otherwise each read consumes one record,
  // truncated to count.
  if (fd != kDualcpu || fake.statuses.empty()) return 0;
  std::vector<uint8_t> rec = fake.statuses.front();
  fake.statuses.pop_front();
  memcpy(buf, rec.data(), std::min(count, rec.size()));
  return ssize_t(std::min(count, rec.size()));
}

int kesk_ioctl(int fd, unsigned long request, void* arg) {
  Request r{device_of(fd), request, {}, 0};
  const size_t size = record_size(request);
  // For these two requests the argument is the value itself, so it is stored rather than
  // dereferenced.
  const bool is_value = request == 0x8001760A || request == 0x80047621;
  if (is_value)
    r.value = reinterpret_cast<uintptr_t>(arg);
  else if (arg && size)
    r.record.assign(static_cast<uint8_t*>(arg), static_cast<uint8_t*>(arg) + size);
  if (request == 0x4619 && arg) r.record.assign(static_cast<uint8_t*>(arg), static_cast<uint8_t*>(arg) + 36);
  fake.requests.push_back(r);

  if (fd == kDualcpu) {
    if (request == 0x40206401 && fake.refuse_init > 0) return --fake.refuse_init, -1;
    if (request == 0x40046404 && fake.refuse_release > 0) return --fake.refuse_release, -1;
    return 1;
  }
  if (fd == kVpp) {
    static int busy = 0;
    // Each start request rearms the countdown. Polls then answer the current count and decrement
    // it, so with 2 they answer 2, 1, then 0.
    if (request == 0x8001760A) busy = fake.vpp_busy_polls;
    if (request == 0x760B) return busy > 0 ? busy-- : 0;
    return 0;
  }
  if (fd == kFb1 || fd == kFb0) {
    if (request == FBIOGET_FSCREENINFO) {
      fb_fix_screeninfo fix{};
      fix.line_length = 640;
      memcpy(arg, &fix, sizeof fix);
      return 0;
    }
    if (request == FBIOGET_VSCREENINFO) {
      fb_var_screeninfo var{};
      var.xres = 320;
      var.yres = 240;
      var.bits_per_pixel = 16;
      memcpy(arg, &var, sizeof var);
      return 0;
    }
    if (request == 0x4619) {
      if (fake.fb_control_fails) return -1;
      uint8_t* rec = static_cast<uint8_t*>(arg);
      if (rec[0] == 2) {  // the layer's rectangle
        uint16_t rect[4] = {0, 0, 320, 240};
        memcpy(rec + 8, rect, sizeof rect);
      }
      return 0;
    }
  }
  errno = ENOTTY;
  return -1;
}

void* kesk_mmap(void*, size_t length, int, int, int fd, off_t offset) {
  if (fd == kMem && offset == 0x2000000 && length == 0x1000000) return fake.window.data();
  if (fd == kFb1 && length >= fake.overlay.size()) {
    fake.overlay.resize(length);
    return fake.overlay.data();
  }
  errno = EINVAL;
  return MAP_FAILED;
}

int kesk_munmap(void*, size_t) { return 0; }

int kesk_run_module_loader(const char*) {
  ++fake.module_loads;
  return 0;
}
