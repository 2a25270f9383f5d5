// Placeholder until the stand-in for /dev/vpp is built: the device is absent.
#include <errno.h>

#include "platform/host/device.h"

static void* dev_open(int) {
  errno = ENODEV;
  return nullptr;
}

extern const HostDevice host_dev_vpp = {"/dev/vpp", dev_open, nullptr, nullptr, nullptr, nullptr,
                                        nullptr, nullptr, nullptr, nullptr, nullptr};
