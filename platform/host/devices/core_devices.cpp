// The devices of a program built on the seam's core alone (the clock
// module): physical memory, nothing else. Any other device path answers as
// a device the console lacks.
#include "platform/host/device.h"

extern const HostDevice host_dev_mem;

const HostDevice* const host_devices[] = {&host_dev_mem, nullptr};
