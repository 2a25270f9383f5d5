#include "platform/host/device.h"

extern const HostDevice host_dev_mem, host_dev_dualcpu, host_dev_vpp, host_dev_fb0,
    host_dev_fb1, host_dev_rtc, host_dev_dsp, host_dev_mixer;
extern const HostDevice host_dev_fb1_alias;  // the overlay as "/dev/fb1"
// The names the console's device file system may give them instead.
extern const HostDevice host_dev_misc_dualcpu, host_dev_misc_vpp;

const HostDevice* const host_devices[] = {
    &host_dev_mem, &host_dev_dualcpu, &host_dev_vpp, &host_dev_fb0,
    &host_dev_fb1, &host_dev_rtc,     &host_dev_dsp, &host_dev_mixer,
    &host_dev_misc_dualcpu, &host_dev_misc_vpp,
    &host_dev_fb1_alias,
    nullptr,
};
