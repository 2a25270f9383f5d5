// Placeholder until the stand-in for /dev/dualcpu is built: the device is absent.
#include <errno.h>

#include "platform/host/device.h"

static void* dev_open(int) {
  errno = ENODEV;
  return nullptr;
}

extern const HostDevice host_dev_dualcpu = {"/dev/dualcpu", dev_open, nullptr, nullptr, nullptr, nullptr,
                                        nullptr, nullptr, nullptr, nullptr, nullptr};
