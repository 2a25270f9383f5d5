// /dev/mem of the host console: only the two windows the console's programs
// map exist, each backed by memory that its other users share (the
// coprocessor window by the decoder firmware and the post-processor in this
// process, the register window by a file that other processes map too).
// Any other physical range fails as an unbacked range of the real device.
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <unistd.h>

#include <mutex>

#include "platform/host/devices/coproc_window.h"
#include "platform/host/device.h"
#include "platform/host/registers.h"

const HostFrameBuffer host_frame_buffers[6] = {
    {1, 0, 0x240, 0x244, 0x246}, {1, 1, 0x260, 0x264, 0x266}, {1, 2, 0x280, 0x284, 0x286},
    {1, 3, 0x2A0, 0x2A4, 0x2A6}, {0, 0, 0x2C0, 0x2C6, 0x2C8}, {0, 1, 0x248, 0x24C, 0x24E},
};

int host_frame_buffer_find(uint16_t y, uint16_t cb, uint16_t cr) {
  for (int i = 0; i < 6; ++i)
    if (host_frame_buffers[i].y == y && host_frame_buffers[i].cb == cb && host_frame_buffers[i].cr == cr) return i;
  return -1;
}

namespace {

// The device's state: the coprocessor window, made on first use (shared
// memory, so that every mapping the player makes shares it with the
// firmware and the post-processor) and kept for the process's life.
struct MemDevice {
  std::once_flag made;
  int fd = -1;
  uint8_t* base = nullptr;
};

MemDevice mem_device;

MemDevice& coproc() {
  MemDevice& m = mem_device;
  std::call_once(m.made, [&m] {
    m.fd = memfd_create("kesk-coproc-window", MFD_CLOEXEC);
    if (m.fd < 0 || ftruncate(m.fd, HOST_COPROC_SIZE) != 0) {
      fprintf(stderr, "host console: no shared memory for the coprocessor window: %s\n", strerror(errno));
      return;
    }
    void* p = mmap(nullptr, HOST_COPROC_SIZE, PROT_READ | PROT_WRITE, MAP_SHARED, m.fd, 0);
    if (p != MAP_FAILED) m.base = static_cast<uint8_t*>(p);
  });
  return m;
}

// A console switched on holds nothing in its memory that a program left.
void mem_reset(void*) {
  if (uint8_t* base = coproc().base) memset(base, 0, HOST_COPROC_SIZE);
}

bool env_on(const char* name) {
  const char* v = getenv(name);
  return v && strcmp(v, "1") == 0;
}

// KESK_HOST_NO_MEM=1: a console without the physical-memory device.
int mem_present(void*) { return !env_on("KESK_HOST_NO_MEM"); }

struct MemOpen {
  int flags;
};

void* mem_open(void*, int flags) { return new MemOpen{flags}; }

void mem_close(void* st) { delete static_cast<MemOpen*>(st); }

// Whether [offset, offset + length) lies inside the window [base, base + size).
bool inside(off_t offset, size_t length, uint64_t base, uint64_t size) {
  uint64_t o = uint64_t(offset);
  return o >= base && length <= size && o - base <= size - length;
}

void* mem_mmap(void* st, void* addr, size_t length, int prot, int flags, off_t offset) {
  auto* m = static_cast<MemOpen*>(st);
  // KESK_HOST_MEM_NO_MAP=1: a kernel that keeps programs out of physical
  // memory lets the device open and refuses every mapping.
  if (env_on("KESK_HOST_MEM_NO_MAP")) {
    errno = EPERM;
    return MAP_FAILED;
  }
  if (length == 0 || offset < 0 || offset % sysconf(_SC_PAGESIZE) != 0) {
    errno = EINVAL;
    return MAP_FAILED;
  }
  // As for any file: a shared writable mapping needs a descriptor open for writing.
  if ((flags & MAP_SHARED) && (prot & PROT_WRITE) && (m->flags & O_ACCMODE) != O_RDWR) {
    errno = EACCES;
    return MAP_FAILED;
  }
  int fd;
  off_t at;
  if (inside(offset, length, HOST_COPROC_PHYS, HOST_COPROC_SIZE)) {
    fd = coproc().fd;
    at = offset - off_t(HOST_COPROC_PHYS);
  } else if (inside(offset, length, HOST_REG_PHYS, HOST_REG_SIZE)) {
    fd = host_registers_fd();
    at = offset - off_t(HOST_REG_PHYS);
  } else {
    errno = EINVAL;
    return MAP_FAILED;
  }
  if (fd < 0) {
    errno = ENOMEM;
    return MAP_FAILED;
  }
  return mmap(addr, length, prot, flags, fd, at);
}

}  // namespace

uint8_t* host_coproc_window() { return coproc().base; }

int host_coproc_window_fd() { return coproc().fd; }

uint8_t* host_frame_buffer_plane(int buffer, int plane) {
  uint8_t* base = host_coproc_window();
  if (!base || buffer < 0 || buffer > 5) return nullptr;
  uint32_t y = uint32_t(host_frame_buffers[buffer].y) << 16;
  uint32_t at = y - HOST_COPROC_PHYS + (plane == 0 ? 0 : plane == 1 ? HOST_FB_CB_OFFSET : HOST_FB_CR_OFFSET);
  return base + at;
}

namespace {
const char* const mem_paths[] = {"/dev/mem", nullptr};
}  // namespace

extern const HostDevice host_dev_mem = {
    .paths = mem_paths,
    .state = &mem_device,
    .reset = mem_reset,
    .open = mem_open,
    .close = mem_close,
    .mmap = mem_mmap,
    .present = mem_present,
};
