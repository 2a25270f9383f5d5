// Uncompressed PCM: the stream's bytes are the samples.
#include "audio/decoders/ad.h"
#include "audio/afmt.h"
#include "config/codec-cfg.h"
#include "demux/demuxer.h"
#include "base/ql_msg.h"

static const AdInfo info = {"Uncompressed PCM audio decoder", "pcm", "Kesk audio team", "Kesk audio team", ""};

static int preinit(AudioHeader* sh) {
  sh->out_min_size = 2048;
  return 1;
}

static int sample_format_of(uint32_t tag, int size, int* sample_size) {
  switch (tag) {
    case 0x0:
    case 0x1:
      switch (size) {
        case 1: return AF_FORMAT_U8;
        case 3: return AF_FORMAT_S24_LE;
        case 4: return AF_FORMAT_S32_LE;
        default: return AF_FORMAT_S16_LE;
      }
    case 0x3: return size == 4 ? AF_FORMAT_FLOAT : 0;  // IEEE float; the chain takes 32-bit only
    case 0x6: return AF_FORMAT_A_LAW;
    case 0x7: return AF_FORMAT_MU_LAW;
    case 0x11: return AF_FORMAT_IMA_ADPCM;
    case 0x50: return AF_FORMAT_MPEG2;
    case mmioFOURCC('r', 'a', 'w', ' '): return size == 1 ? AF_FORMAT_U8 : AF_FORMAT_S16_BE;
    case mmioFOURCC('t', 'w', 'o', 's'): return size == 1 ? AF_FORMAT_S8 : AF_FORMAT_S16_BE;
    case mmioFOURCC('s', 'o', 'w', 't'): return size == 1 ? AF_FORMAT_S8 : AF_FORMAT_S16_LE;
    case mmioFOURCC('f', 'l', '3', '2'):
      *sample_size = 4;
      return 0x70000004;  // big-endian float, wrapped for the filter chain
    default: return size == 2 ? AF_FORMAT_S16_LE : AF_FORMAT_U8;
  }
}

static int init(AudioHeader* sh) {
  WAVEFORMATEX* h = sh->wave_format;
  if (!h) {
    ql_msg(MSGT_DECAUDIO, MSGL_ERR, "[pcm] The stream has no wave-format header.\n");
    return 0;
  }
  sh->channels = h->nChannels;
  sh->sample_rate = h->nSamplesPerSec;
  sh->in_bytes_per_sec = h->nAvgBytesPerSec;
  sh->sample_size = (h->wBitsPerSample + 7) / 8;
  sh->sample_format = sample_format_of(sh->format, sh->sample_size, &sh->sample_size);
  if (!sh->sample_format) {
    ql_msg(MSGT_DECAUDIO, MSGL_ERR, "[pcm] %d-bit floating-point samples are not supported.\n", h->wBitsPerSample);
    return 0;
  }
  if (sh->sample_size < 1) sh->sample_size = 1;
  return 1;
}

static void uninit(AudioHeader* sh) {}

static int control(AudioHeader* sh, int cmd, void* arg, ...) {
  if (cmd != ADCTRL_SKIP_FRAME) return CONTROL_UNKNOWN;
  // In whole frames: 24-bit samples do not come in fours, and a cut frame
  // would swap the channels from there on.
  return ad_skip_sixteenth(sh, sh->channels * sh->sample_size);
}

// Whole frames only: at least minlen rounded up, never beyond maxlen.
static int decode_audio(AudioHeader* sh, unsigned char* buf, int minlen, int maxlen) {
  int frame = sh->channels * sh->sample_size;
  if (frame <= 0) return -1;
  int len = (minlen + frame - 1) / frame * frame;
  if (len > maxlen) len = maxlen / frame * frame;
  if (len <= 0) return -1;
  return demux_read_data(sh->demux_stream, buf, len);
}

const AudioDecoderDriver qlcodecs_ad_pcm = {&info, preinit, init, uninit, control, decode_audio};
