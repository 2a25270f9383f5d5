// The placeholder filter: hands every block on unchanged.
#include <stdlib.h>

#include "audio/filters/af.h"
#include "base/ql_msg.h"

// Only reinit is answered: the filter copies the offered description whole, so its output matches
// its input and nothing around it needs converting. Every other command gets AF_UNKNOWN.
static int control(AudioFilter* af, int cmd, void* arg) {
  if (cmd != AF_CONTROL_REINIT) return AF_UNKNOWN;
  *af->data = *static_cast<AudioData*>(arg);
  ql_msg(MSGT_AFILTER, MSGL_V, "[dummy] Was reinitialized, rate=%iHz, nch = %i, format = 0x%08X and bps = %i\n",
         af->data->rate, af->data->channels, af->data->format, af->data->bytes_per_sample);
  return AF_OK;
}

static void uninit(AudioFilter* af) {
  free(af->data);
  af->data = nullptr;
}

// Returns the block it was given, so no sample buffer is allocated or copied.
static AudioData* play(AudioFilter*, AudioData* data) { return data; }

static int open(AudioFilter* af) {
  af->control = control;
  af->uninit = uninit;
  af->play = play;
  af->length_ratio = {1, 1};
  af->data = static_cast<AudioData*>(calloc(1, sizeof(AudioData)));
  return af->data ? AF_OK : AF_ERROR;
}

extern const AfInfo af_info_dummy = {"dummy", "dummy", "Mira Holt", "", AF_FLAGS_REENTRANT, open};
