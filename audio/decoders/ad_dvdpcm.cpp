// DVD linear PCM: 16-bit big-endian samples, or 20 and 24-bit samples packed
// in groups of two sample frames (the high and middle bytes of every sample
// first, then the low bits).
#include <stdint.h>
#include <string.h>

#include "audio/decoders/ad.h"
#include "audio/afmt.h"
#include "demux/demuxer.h"
#include "base/ql_msg.h"

static const AdInfo info = {"Uncompressed DVD/VOB LPCM audio decoder", "dvdpcm", "Kesk audio team",
                            "Kesk audio team", ""};

// 24-bit signed big-endian, wrapped for the filter chain.
enum { FORMAT_S24_BE_WRAPPED = 0x70000000 };

static int preinit(AudioHeader* sh) {
  sh->out_min_size = 2048;
  return 1;
}

// The sample width is kept in the context pointer itself; there is nothing
// to allocate.
static int bits_of(AudioHeader* sh) { return int(intptr_t(sh->decoder_context)); }

static int init(AudioHeader* sh) {
  int bits = 16;
  if (sh->codec_data && sh->codec_data_len >= 3) {
    int h = sh->codec_data[1];
    static const int rates[4] = {48000, 96000, 44100, 32000};
    sh->channels = (h & 7) + 1;
    sh->sample_rate = rates[(h >> 4) & 3];
    switch (h >> 6) {
      case 1:
        ql_msg(MSGT_DECAUDIO, MSGL_INFO,
               "Samples of this format are needed to improve support. Please contact the developers.\n");
        bits = 20;
        break;
      case 2:
      case 3: bits = 24; break;
    }
  } else {
    sh->channels = 2;
    sh->sample_rate = 48000;
  }
  sh->decoder_context = (void*)intptr_t(bits);
  if (bits == 16) {
    sh->sample_format = AF_FORMAT_S16_BE;
    sh->sample_size = 2;
    sh->in_bytes_per_sec = 2 * sh->channels * sh->sample_rate;
  } else {
    sh->sample_format = FORMAT_S24_BE_WRAPPED;
    sh->sample_size = 3;
    sh->in_bytes_per_sec = bits == 20 ? sh->channels * sh->sample_rate * 5 / 2 : 3 * sh->channels * sh->sample_rate;
  }
  return 1;
}

static void uninit(AudioHeader* sh) { sh->decoder_context = nullptr; }

static int control(AudioHeader* sh, int cmd, void* arg, ...) {
  if (cmd != ADCTRL_SKIP_FRAME) return CONTROL_UNKNOWN;
  // Whole groups of two frames, so that the packing stays in step.
  return ad_skip_sixteenth(sh, bits_of(sh) == 16 ? 4 : sh->channels * (bits_of(sh) == 20 ? 5 : 6));
}

static int decode_audio(AudioHeader* sh, unsigned char* buf, int minlen, int maxlen) {
  const int bits = bits_of(sh);
  if (bits == 16) {
    int len = (minlen + 3) & ~3;
    if (len > maxlen) len = maxlen & ~3;
    if (len <= 0) return -1;
    return demux_read_data(sh->demux_stream, buf, len);
  }
  // One group: two frames of `channels` samples.
  const int samples = 2 * sh->channels;
  const int in_size = bits == 20 ? samples * 5 / 2 : samples * 3;
  const int out_size = samples * 3;
  unsigned char group[8 * 3 * 2];
  if (samples > 16) return -1;
  int produced = 0;
  while (produced < minlen && produced + out_size <= maxlen) {
    if (demux_read_data(sh->demux_stream, group, in_size) != in_size) break;
    unsigned char* out = buf + produced;
    const unsigned char* low = group + 2 * samples;
    for (int i = 0; i < samples; i++) {
      out[3 * i] = group[2 * i];
      out[3 * i + 1] = group[2 * i + 1];
      out[3 * i + 2] = bits == 24 ? low[i] : (i & 1 ? low[i / 2] << 4 : low[i / 2] & 0xF0);
    }
    produced += out_size;
  }
  return produced;
}

const AudioDecoderDriver qlcodecs_ad_dvdpcm = {&info, preinit, init, uninit, control, decode_audio};
