/*
 * Forwards volume and equaliser requests to the bound driver's control, and treats a missing
 * driver as nothing to do.
 */
#include "audio/output/mixer.h"

#include <stdio.h>

mixer_t mixer = {nullptr, 0};

void mixer_setvolume(mixer_t* m, float left, float right) {
  if (!m->audio_out) {
    m->muted = 0;
    return;
  }
  ao_control_vol_t vol = {left, right};
  // muted is cleared only when the driver accepts the level, or when no driver is bound.
  if (m->audio_out->control(AOCONTROL_SET_VOLUME, &vol) == CONTROL_OK) m->muted = 0;
}

void mixer_getvolume(mixer_t* m, float* left, float* right) {
  *left = *right = 0;
  if (!m->audio_out) return;
  ao_control_vol_t vol = {0, 0};
  // On failure the caller keeps the zeros set above.
  if (m->audio_out->control(AOCONTROL_GET_VOLUME, &vol) != CONTROL_OK) return;
  *left = vol.left;
  *right = vol.right;
}

void mixer_hwEq(mixer_t* m, int setting) {
  if (!m->audio_out) return;
  if (m->audio_out->control(AOCONTROL_SET_EQ, &setting) != CONTROL_OK) puts("error mixer open & not eq");
}
