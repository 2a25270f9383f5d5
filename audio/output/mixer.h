// The mixer front end: the volume of the "pcm" channel and the console's
// hardware equaliser, through the output driver bound to it.
#pragma once

#include "audio/output/audio_out.h"

struct mixer_t {
  const AudioOutDriver* audio_out;  // null: no driver bound
  int muted;
};

extern mixer_t mixer;

// left and right from 0 to 100.
void mixer_setvolume(mixer_t* m, float left, float right);
void mixer_getvolume(mixer_t* m, float* left, float* right);
// Selects the hardware equaliser setting (the player passes 0).
void mixer_hwEq(mixer_t* m, int setting);
