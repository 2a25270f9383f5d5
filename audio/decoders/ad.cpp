// What several drivers do alike: skipping ahead, and the output of the
// block decoders.
#include "audio/decoders/ad.h"

#include "demux/demuxer.h"

// Example: 176400 bytes a second gives 11025, cut to 11024 for unit 4. The bytes are read through
// a 4096-byte scratch buffer, reading stops early at the end of the stream, and the skip is
// reported as done either way.
int ad_skip_sixteenth(AudioHeader* sh, int unit) {
  int skip = sh->in_bytes_per_sec / 16;
  if (unit > 0) skip -= skip % unit;
  unsigned char scratch[4096];
  while (skip > 0) {
    const int n = demux_read_data(sh->demux_stream, scratch, skip < (int)sizeof scratch ? skip : (int)sizeof scratch);
    if (n <= 0) break;
    skip -= n;
  }
  return CONTROL_TRUE;
}

int ad_skip_block(AudioHeader* sh, int bytes) {
  demux_read_data(sh->demux_stream, sh->in_buffer, bytes);
  return CONTROL_TRUE;
}

void ad_block_output(AudioHeader* sh, int channels, int block_bytes, int frames_per_block) {
  sh->channels = channels;
  sh->sample_rate = sh->wave_format->nSamplesPerSec;
  // The product is taken unsigned, which allows twice int's range before it wraps.
  sh->in_bytes_per_sec = int(unsigned(sh->sample_rate) * unsigned(block_bytes) / unsigned(frames_per_block));
  sh->sample_size = 2;
  sh->sample_format = AF_FORMAT_S16_LE;
}
