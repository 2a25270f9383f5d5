// IMA ADPCM in its three block layouts: Microsoft (tag 0x11), Duck DK4
// (tag 0x61) and QuickTime ima4 (34-byte channel blocks).
#include "audio/decoders/ad.h"
#include "audio/decoders/adpcm.h"
#include "audio/afmt.h"
#include "demux/demuxer.h"
#include "base/ql_msg.h"

static const AdInfo info = {"IMA ADPCM audio decoder", "imaadpcm", "Kesk audio team", "Kesk audio team", ""};

enum { LAYOUT_MS, LAYOUT_DK4, LAYOUT_QT };
enum { MAX_CHANNELS = 8 };

static int layout_of(AudioHeader* sh) {
  if (sh->format == 0x11 || sh->format == 0x1100736D) return LAYOUT_MS;
  if (sh->format == 0x61) return LAYOUT_DK4;
  return LAYOUT_QT;
}

static int block_bytes(AudioHeader* sh) {
  return layout_of(sh) == LAYOUT_QT ? 34 * sh->wave_format->nChannels : sh->wave_format->nBlockAlign;
}

// Sample frames (samples of each channel) in one block.
static int frames_per_block(AudioHeader* sh) {
  int channels = sh->wave_format->nChannels;
  switch (layout_of(sh)) {
    case LAYOUT_MS: return ima_wav_samples_per_block(block_bytes(sh), channels);
    case LAYOUT_DK4: return ima_dk4_samples_per_block(block_bytes(sh), channels);
    default: return 64;
  }
}

static int preinit(AudioHeader* sh) {
  WAVEFORMATEX* h = sh->wave_format;
  if (!h || h->nChannels < 1 || h->nChannels > MAX_CHANNELS) {
    ql_msg(MSGT_DECAUDIO, MSGL_ERR, "[imaadpcm] Missing or unusable wave-format header.\n");
    return 0;
  }
  int frames = frames_per_block(sh);
  // A block must hold its headers and at least one data group.
  if (frames < 2 || (layout_of(sh) == LAYOUT_MS && frames < 9)) {
    ql_msg(MSGT_DECAUDIO, MSGL_ERR, "[imaadpcm] Block size %d is too small for %d channels.\n", block_bytes(sh),
           h->nChannels);
    return 0;
  }
  int out_bytes = frames * h->nChannels * 2;
  // Room for one whole decoded block, whatever the stream's block size.
  sh->out_min_size = out_bytes > 8192 ? out_bytes : 8192;
  sh->in_min_size = block_bytes(sh);
  if (sh->demux_stream) {
    sh->demux_stream->sample_size_mul = block_bytes(sh);
    sh->demux_stream->sample_size_div = frames;
  }
  return 1;
}

static int init(AudioHeader* sh) {
  WAVEFORMATEX* h = sh->wave_format;
  // Compressed bytes per second from the block's real duration.
  ad_block_output(sh, h->nChannels, block_bytes(sh), frames_per_block(sh));
  return 1;
}

static void uninit(AudioHeader* sh) {}

static int control(AudioHeader* sh, int cmd, void* arg, ...) {
  if (cmd != ADCTRL_SKIP_FRAME) return CONTROL_UNKNOWN;
  return ad_skip_block(sh, block_bytes(sh));
}

static int decode_audio(AudioHeader* sh, unsigned char* buf, int minlen, int maxlen) {
  const int size = block_bytes(sh);
  const int channels = sh->wave_format->nChannels;
  if (frames_per_block(sh) * channels * 2 > maxlen) return -1;
  if (demux_read_data(sh->demux_stream, sh->in_buffer, size) != size) return -1;
  int16_t* out = reinterpret_cast<int16_t*>(buf);  // buffers hold whole samples from an even start
  int n;
  switch (layout_of(sh)) {
    case LAYOUT_MS: n = ima_wav_decode_block(sh->in_buffer, size, channels, out); break;
    case LAYOUT_DK4: n = ima_dk4_decode_block(sh->in_buffer, size, channels, out); break;
    default: n = ima_qt_decode_block(sh->in_buffer, channels, out); break;
  }
  return n < 0 ? -1 : 2 * n;
}

const AudioDecoderDriver qlcodecs_ad_imaadpcm = {&info, preinit, init, uninit, control, decode_audio};
