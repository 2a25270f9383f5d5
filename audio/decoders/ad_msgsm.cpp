// GSM 06.10 full-rate speech through libgsm: Microsoft's 65-byte blocks of
// two frames (tags 0x31 and 0x32) or plain 33-byte frames.
#include <gsm/gsm.h>

#include "audio/decoders/ad.h"
#include "audio/afmt.h"
#include "demux/demuxer.h"
#include "base/ql_msg.h"

static const AdInfo info = {"native GSM/MSGSM audio decoder", "msgsm", "Kesk audio team", "Kesk audio team", ""};

// Tags 0x31 and 0x32 select the 65-byte, two-frame packing; any other tag is read as single
// 33-byte frames of 160 samples.
static bool ms_packing(AudioHeader* sh) { return sh->format == 0x31 || sh->format == 0x32; }
static int block_bytes(AudioHeader* sh) { return ms_packing(sh) ? 65 : 33; }
static int block_samples(AudioHeader* sh) { return ms_packing(sh) ? 320 : 160; }

static int preinit(AudioHeader* sh) {
  // 1280 bytes is twice the 640 bytes that one 65-byte block decodes to.
  sh->out_min_size = 1280;
  sh->in_min_size = block_bytes(sh);
  return 1;
}

static int init(AudioHeader* sh) {
  WAVEFORMATEX* h = sh->wave_format;
  if (!h || h->nChannels != 1) {
    ql_msg(MSGT_DECAUDIO, MSGL_ERR, "[msgsm] Needs a wave-format header of one channel.\n");
    return 0;
  }
  gsm handle = gsm_create();
  if (!handle) return 0;
  int wav49 = ms_packing(sh);
  // The packing option is set on the handle before any gsm_decode; the handle lives in
  // decoder_context for decode_audio and is freed in uninit.
  gsm_option(handle, GSM_OPT_WAV49, &wav49);
  sh->decoder_context = handle;
  sh->channels = h->nChannels;
  sh->sample_rate = h->nSamplesPerSec;
  sh->sample_size = 2;
  sh->sample_format = AF_FORMAT_S16_LE;
  if (sh->demux_stream) {
    sh->demux_stream->sample_size_mul = block_bytes(sh);
    sh->demux_stream->sample_size_div = block_samples(sh);
  }
  // Multiplying before dividing keeps the rate exact: 8000 Hz mono in 65-byte blocks gives 8000 *
  // 65 / 320 = 1625 bytes per second.
  sh->in_bytes_per_sec = sh->channels * sh->sample_rate * block_bytes(sh) / block_samples(sh);
  return 1;
}

static void uninit(AudioHeader* sh) {
  if (sh->decoder_context) gsm_destroy(static_cast<gsm>(sh->decoder_context));
  // Clearing the pointer lets a later uninit skip the destroy instead of freeing the handle twice.
  sh->decoder_context = nullptr;
}

static int control(AudioHeader* sh, int cmd, void* arg, ...) {
  if (cmd != ADCTRL_SKIP_FRAME) return CONTROL_UNKNOWN;
  return ad_skip_block(sh, block_bytes(sh));
}

static int decode_audio(AudioHeader* sh, unsigned char* buf, int minlen, int maxlen) {
  gsm handle = static_cast<gsm>(sh->decoder_context);
  const int size = block_bytes(sh);
  if (block_samples(sh) * 2 > maxlen) return -1;
  if (demux_read_data(sh->demux_stream, sh->in_buffer, size) != size) return -1;
  gsm_signal* out = reinterpret_cast<gsm_signal*>(buf);
  // In the 65-byte packing the first frame takes 33 bytes, the second 32.
  if (gsm_decode(handle, sh->in_buffer, out) < 0) return -1;
  // The second frame's 160 samples follow the first's, giving 320 samples, or 640 bytes.
  if (ms_packing(sh) && gsm_decode(handle, sh->in_buffer + 33, out + 160) < 0) return -1;
  return 2 * block_samples(sh);
}

const AudioDecoderDriver qlcodecs_ad_msgsm = {&info, preinit, init, uninit, control, decode_audio};
