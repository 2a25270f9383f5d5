// Placeholder until the stand-in for /dev/fb/1 is built: the device is absent.
#include <errno.h>

#include "platform/host/device.h"

static void* dev_open(int) {
  errno = ENODEV;
  return nullptr;
}

extern const HostDevice host_dev_fb1 = {"/dev/fb/1", dev_open, nullptr, nullptr, nullptr, nullptr,
                                        nullptr, nullptr, nullptr, nullptr, nullptr};
