// The effect filters of the list. The player never creates them (the
// volume is the sound driver's); each registers under its name, answers the
// common commands and hands the audio on unchanged.
#include <stdlib.h>

#include "audio/filters/af.h"
#include "base/ql_msg.h"

// Reinit takes the offered description but clears audio and len, because play hands the caller's
// block on and this filter owns no buffer. Config, pre-destroy and command-line parameters are
// accepted as no-ops so chain setup does not fail on them; only the command-line case warns.
static int control(AudioFilter* af, int cmd, void* arg) {
  switch (cmd) {
    case AF_CONTROL_REINIT:
      *af->data = *static_cast<AudioData*>(arg);
      af->data->audio = nullptr;
      af->data->len = 0;
      return AF_OK;
    case AF_CONTROL_CONFIG:
    case AF_CONTROL_PRE_DESTROY:
      return AF_OK;
    case AF_CONTROL_COMMAND_LINE:
      ql_msg(MSGT_AFILTER, MSGL_WARN, "[%s] Parameters ignored: the effect is not built into this player\n",
             af->info->name);
      return AF_OK;
  }
  return AF_UNKNOWN;
}

// Frees the description that open allocated; audio is always cleared at reinit, so there is no
// sample buffer to release.
static void uninit(AudioFilter* af) {
  free(af->data);
  af->data = nullptr;
}

static AudioData* play(AudioFilter*, AudioData* data) { return data; }

static int open(AudioFilter* af) {
  af->control = control;
  af->uninit = uninit;
  af->play = play;
  af->length_ratio = {1, 1};
  af->data = static_cast<AudioData*>(calloc(1, sizeof(AudioData)));
  return af->data ? AF_OK : AF_ERROR;
}

// Defines one registration record per effect from the long name and the id spelled as a string.
// All records share the same open, so the listed effects differ only in names and flags.
#define EFFECT(id, long_name, flags) \
  extern const AfInfo af_info_##id = {long_name, #id, "Mira Holt", "", flags, open};

EFFECT(delay, "Delay audio filter", AF_FLAGS_REENTRANT)
EFFECT(volume, "Volume control audio filter", AF_FLAGS_NOT_REENTRANT)
EFFECT(equalizer, "Equalizer audio filter", AF_FLAGS_NOT_REENTRANT)
EFFECT(gate, "Noise gate audio filter", AF_FLAGS_NOT_REENTRANT)
EFFECT(comp, "Compressor/expander audio filter", AF_FLAGS_NOT_REENTRANT)
EFFECT(pan, "Panning audio filter", AF_FLAGS_NOT_REENTRANT)
EFFECT(surround, "Surround decoder filter", AF_FLAGS_NOT_REENTRANT)
EFFECT(sub, "Audio filter for adding a sub-base channel", AF_FLAGS_NOT_REENTRANT)
EFFECT(export, "Sound export filter", AF_FLAGS_REENTRANT)
EFFECT(volnorm, "Volume normalizer filter", AF_FLAGS_NOT_REENTRANT)
EFFECT(extrastereo, "Extra stereo", AF_FLAGS_NOT_REENTRANT)
EFFECT(sweep, "sine sweep", AF_FLAGS_REENTRANT)
EFFECT(hrtf, "HRTF Headphone", AF_FLAGS_REENTRANT)
