// Microsoft ADPCM: blocks of nBlockAlign bytes with a 7-byte header per
// channel.
#include "audio/decoders/ad.h"
#include "audio/decoders/adpcm.h"
#include "audio/afmt.h"
#include "demux/demuxer.h"
#include "base/ql_msg.h"

static const AdInfo info = {"MS ADPCM audio decoder", "msadpcm", "Kesk audio team", "Kesk audio team", ""};

// Frames per channel in one block, or -1 when there are not one or two channels or the block
// cannot hold its headers; 256 bytes mono give 2 + (256 - 7) * 2 = 500.
static int frames_per_block(AudioHeader* sh) {
  return ms_adpcm_samples_per_block(sh->wave_format->nBlockAlign, sh->wave_format->nChannels);
}

static int preinit(AudioHeader* sh) {
  WAVEFORMATEX* h = sh->wave_format;
  // The null test must come first because frames_per_block reads the header; a -1 result also
  // fails the test.
  if (!h || frames_per_block(sh) < 2) {
    ql_msg(MSGT_DECAUDIO, MSGL_ERR, "[msadpcm] Missing or unusable wave-format header.\n");
    return 0;
  }
  // A block decodes to 4 * nBlockAlign - 24 * channels bytes, so four blocks' worth of bytes holds
  // one decoded block: 256 bytes mono give 1000.
  sh->out_min_size = 4 * h->nBlockAlign;
  sh->in_min_size = h->nBlockAlign;
  if (sh->demux_stream) {
    sh->demux_stream->sample_size_mul = h->nBlockAlign;
    sh->demux_stream->sample_size_div = frames_per_block(sh);
  }
  return 1;
}

static int init(AudioHeader* sh) {
  WAVEFORMATEX* h = sh->wave_format;
  ad_block_output(sh, h->nChannels, h->nBlockAlign, frames_per_block(sh));
  return 1;
}

static void uninit(AudioHeader* sh) {}

static int control(AudioHeader* sh, int cmd, void* arg, ...) {
  if (cmd != ADCTRL_SKIP_FRAME) return CONTROL_UNKNOWN;
  return ad_skip_block(sh, sh->wave_format->nBlockAlign);
}

static int decode_audio(AudioHeader* sh, unsigned char* buf, int minlen, int maxlen) {
  const int size = sh->wave_format->nBlockAlign;
  // Only whole blocks are decoded; a short read at the end of the stream yields -1 and no partial
  // block.
  if (frames_per_block(sh) * sh->channels * 2 > maxlen) return -1;
  if (demux_read_data(sh->demux_stream, sh->in_buffer, size) != size) return -1;
  int n = ms_adpcm_decode_block(sh->in_buffer, size, sh->wave_format->nChannels, reinterpret_cast<int16_t*>(buf));
  return n < 0 ? -1 : 2 * n;
}

const AudioDecoderDriver qlcodecs_ad_msadpcm = {&info, preinit, init, uninit, control, decode_audio};
