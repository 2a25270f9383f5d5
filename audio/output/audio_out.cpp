/*
 * Keeps the output state shared with the driver and chooses a driver by name, trying each until
 * its init returns 1. The text after a colon is left in ao_subdevice for that init to read.
 */
#include "audio/output/audio_out.h"

#include <stdlib.h>
#include <string.h>

ao_data_t ao_data = {0, 0, 0, 0, 512, -1};

const AudioOutDriver* const audio_out_drivers[] = {&audio_out_oss, nullptr};

char* ao_subdevice = nullptr;

const AudioOutDriver* init_best_audio_out(char** names, int ignored, int rate, int channels,
                                          int format, int flags) {
  if (names && names[0]) {
    for (char** n = names; *n; ++n) {
      const char* name = *n;
      const char* colon = strchr(name, ':');
      size_t prefix = colon ? size_t(colon - name) : strlen(name);
      free(ao_subdevice);
      ao_subdevice = colon ? strdup(colon + 1) : nullptr;
      for (const AudioOutDriver* const* d = audio_out_drivers; *d; ++d) {
        // Only the prefix length is compared: "oss:/dev/dsp1" gives prefix 3 and matches "oss",
        // and an empty prefix matches every driver.
        if (strncmp((*d)->info->short_name, name, prefix) != 0) continue;
        if ((*d)->init(rate, channels, format, flags) == 1) return *d;
      }
    }
    return nullptr;
  }
  for (const AudioOutDriver* const* d = audio_out_drivers; *d; ++d)
    if ((*d)->init(rate, channels, format, flags) == 1) return *d;
  return nullptr;
}
