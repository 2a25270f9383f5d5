// State of the OSS driver, visible for the media open and for tests.
#pragma once

#include <linux/soundcard.h>
#include <stddef.h>

// The console's sound driver fills the free-space record as four 32-bit
// fields.
static_assert(sizeof(audio_buf_info) == 16 && _IOC_SIZE(SNDCTL_DSP_GETOSPACE) == sizeof(audio_buf_info));
static_assert(offsetof(audio_buf_info, fragstotal) == 4 && offsetof(audio_buf_info, fragsize) == 8 &&
              offsetof(audio_buf_info, bytes) == 12);

extern int audio_fd;                   // sample device, -1 when closed
extern const char* dsp;                // "/dev/dsp"
extern const char* oss_mixer_device;   // "/dev/mixer"
extern int oss_mixer_channel;          // SOUND_MIXER_PCM
extern int audio_delay_method;         // 2 GETODELAY, 1 free space, 0 full buffer
extern audio_buf_info zz;              // SNDCTL_DSP_GETOSPACE answer at init
