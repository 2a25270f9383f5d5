// State of the OSS driver, visible for the media open and for tests.
#pragma once

#include <linux/soundcard.h>

extern int audio_fd;                   // sample device, -1 when closed
extern const char* dsp;                // "/dev/dsp"
extern const char* oss_mixer_device;   // "/dev/mixer"
extern int oss_mixer_channel;          // SOUND_MIXER_PCM
extern int audio_delay_method;         // 2 GETODELAY, 1 free space, 0 full buffer
extern audio_buf_info zz;              // SNDCTL_DSP_GETOSPACE answer at init
