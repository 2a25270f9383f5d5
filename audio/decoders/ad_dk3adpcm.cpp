// Duck DK3 ADPCM: stereo carried as a sum channel and a difference channel
// at half the rate.
#include "audio/decoders/ad.h"
#include "audio/decoders/adpcm.h"
#include "audio/afmt.h"
#include "demux/demuxer.h"
#include "base/ql_msg.h"

static const AdInfo info = {"Duck Corp. DK3 ADPCM decoder", "dk3adpcm", "Kesk audio team", "Kesk audio team", ""};

static int preinit(AudioHeader* sh) {
  WAVEFORMATEX* h = sh->wave_format;
  // A missing header, or a block with fewer than two samples, refuses the driver; init, control
  // and decode_audio then read wave_format without checking it.
  if (!h || dk3_samples_per_block(h->nBlockAlign) < 2) {
    ql_msg(MSGT_DECAUDIO, MSGL_ERR, "[dk3adpcm] Missing or unusable wave-format header.\n");
    return 0;
  }
  sh->out_min_size = 6 * h->nBlockAlign;
  sh->in_min_size = h->nBlockAlign;
  if (sh->demux_stream) {
    // The stream's ratio is nBlockAlign bytes to dk3_samples_per_block sample frames.
    sh->demux_stream->sample_size_mul = h->nBlockAlign;
    sh->demux_stream->sample_size_div = dk3_samples_per_block(h->nBlockAlign);
  }
  return 1;
}

static int init(AudioHeader* sh) {
  WAVEFORMATEX* h = sh->wave_format;
  // The block always decodes to two channels, whatever the header says.
  ad_block_output(sh, 2, h->nBlockAlign, dk3_samples_per_block(h->nBlockAlign));
  return 1;
}

static void uninit(AudioHeader* sh) {}

static int control(AudioHeader* sh, int cmd, void* arg, ...) {
  if (cmd != ADCTRL_SKIP_FRAME) return CONTROL_UNKNOWN;
  // One block is skipped by reading it into in_buffer.
  return ad_skip_block(sh, sh->wave_format->nBlockAlign);
}

static int decode_audio(AudioHeader* sh, unsigned char* buf, int minlen, int maxlen) {
  const int size = sh->wave_format->nBlockAlign;
  // Each sample frame takes four bytes, two channels of 16 bits. A buffer too small for one whole
  // block, or a short read, returns -1 with no output.
  if (dk3_samples_per_block(size) * 4 > maxlen) return -1;
  if (demux_read_data(sh->demux_stream, sh->in_buffer, size) != size) return -1;
  int n = dk3_decode_block(sh->in_buffer, size, reinterpret_cast<int16_t*>(buf));
  // n counts the int16 samples written, so the byte count is twice that.
  return n < 0 ? -1 : 2 * n;
}

const AudioDecoderDriver qlcodecs_ad_dk3adpcm = {&info, preinit, init, uninit, control, decode_audio};
