// The devices of the host console: the player's whole console.
#include "platform/host/device.h"

extern const HostDevice host_dev_mem, host_dev_dualcpu, host_dev_vpp, host_dev_fb0, host_dev_fb1, host_dev_rtc,
    host_dev_dsp, host_dev_mixer;
extern const HostDevice host_dev_cdrom;

const HostDevice* const host_devices[] = {
    &host_dev_mem, &host_dev_dualcpu, &host_dev_vpp, &host_dev_fb0, &host_dev_fb1,
    &host_dev_rtc, &host_dev_dsp,     &host_dev_mixer, &host_dev_cdrom, nullptr,
};
