// A stand-in device of the host console: a state record behind a table of
// the operations the seam calls, like a device of an emulator. A device's
// record names the operations it has; the others stay null.
#pragma once

#include <stddef.h>
#include <stdint.h>
#include <sys/types.h>

#include <string>

struct HostDevice {
  // The console paths that reach the device: its usual name first, then
  // the names the console's device file system may give it instead; ended
  // by null.
  const char* const* paths = nullptr;
  // The device's own state record, shared by its openings.
  void* state = nullptr;
  // Back to the state of a console just switched on, with no opening in
  // use (a test calls it between its cases). Null: nothing to reset.
  void (*reset)(void* state) = nullptr;
  // Returns the opening's state, or nullptr with errno set.
  void* (*open)(void* state, int flags) = nullptr;
  void (*close)(void* opening) = nullptr;
  ssize_t (*read)(void* opening, void* buf, size_t count) = nullptr;
  ssize_t (*write)(void* opening, const void* buf, size_t count) = nullptr;
  int (*ioctl)(void* opening, unsigned long request, void* arg) = nullptr;
  // Maps real memory (MAP_FAILED with errno set on failure); kesk_munmap
  // releases it with munmap.
  void* (*mmap)(void* opening, void* addr, size_t length, int prot, int flags, off_t offset) = nullptr;
  // 1 when select would report the descriptor ready for reading (for_write
  // 0) or writing (for_write 1). Null: always ready.
  int (*ready)(void* opening, int for_write) = nullptr;
  // Null: present. Otherwise 0 while the driver is "not loaded".
  int (*present)(void* state) = nullptr;
  // The kernel module that brings this device, and what loading it does.
  const char* module = nullptr;
  void (*load_module)(void* state) = nullptr;
};

// The devices of the host console, ended by null.
extern const HostDevice* const host_devices[];

// Resets the device that `path` reaches (HostDevice::reset); -1 when no
// device answers to it.
int host_device_reset(const char* path);

// Milliseconds and microseconds on the console clock, which starts when the
// host console starts (the first call of either).
uint32_t host_console_ms();
int64_t host_console_us();

// The folder standing in for the console's root file system.
const char* host_root();

// The file status flags (O_NONBLOCK ...) of the descriptor whose read or
// write operation runs on this thread, as opened or last set by F_SETFL.
int host_call_flags();

// The console path of the file the player opened for reading last and
// still has open through the seam (the movie or sound file it plays);
// empty when there is none.
std::string host_played_file();
