// The decoder framework's glue: builds the chain between a stream's decoder
// and the sound output.
#include <stdlib.h>
#include <string.h>

#include "audio/decoders/dec_audio.h"
#include "audio/filters/af.h"
#include "base/ql_msg.h"
#include "demux/stheader.h"

// Fills input and output of s; false when the input format is unknown.
static bool describe(FilterChain* s, int in_rate, int in_channels, int in_format, int in_bps, int out_rate,
                     int out_channels, int out_format, int out_bps) {
  const int in_word = af_format_decode(in_format);
  if (in_word < 0) return false;
  s->input = {nullptr, 0, in_rate, in_channels, in_word, in_bps};
  int out_word = in_word;
  if (out_format) {
    out_word = af_format_decode(out_format);
    if (out_word < 0) return false;
  }
  s->output = {nullptr, 0, out_rate ? out_rate : in_rate, out_channels ? out_channels : in_channels, out_word,
               out_bps ? out_bps : in_bps};
  s->config = af_cfg;
  return true;
}

int preinit_audio_filters(AudioHeader* sh_audio, int in_samplerate, int in_channels, int in_format, int in_bps,
                          int* out_samplerate, int* out_channels, int* out_format, int out_bps) {
  FilterChain* s = static_cast<FilterChain*>(calloc(1, sizeof(FilterChain)));
  if (!s) return 0;
  const int asked_channels = *out_channels;
  if (!describe(s, in_samplerate, in_channels, in_format, in_bps, *out_samplerate, *out_channels, *out_format,
                out_bps)) {
    free(s);
    return 0;
  }
  ql_msg(MSGT_DECAUDIO, MSGL_INFO, "Checking audio filter chain for %dHz/%dch/%dbit -> %dHz/%dch/%dbit...\n",
         s->input.rate, s->input.channels, s->input.bytes_per_sample * 8, s->output.rate, s->output.channels,
         s->output.bytes_per_sample * 8);
  if (af_init(s, 0) != 0) {
    af_uninit(s);
    free(s);
    return 0;
  }
  *out_samplerate = s->output.rate;
  *out_channels = s->output.channels;
  // The output is opened with at most the channels the player asks for:
  // a card with two refuses six, and the chain mixes them down instead.
  if (asked_channels > 0 && *out_channels > asked_channels) *out_channels = asked_channels;
  *out_format = af_format_encode(&s->output);
  char name[256];
  ql_msg(MSGT_DECAUDIO, MSGL_INFO, "AF_pre: af format: %d bps, %d ch, %d hz, %s\n", s->output.bytes_per_sample,
         s->output.channels, s->output.rate, fmt2str(s->output.format, name, sizeof name));
  if (sh_audio->filter_chain && sh_audio->filter_chain != s) {
    af_uninit(sh_audio->filter_chain);
    free(sh_audio->filter_chain);
  }
  sh_audio->filter_chain = s;
  return 1;
}

int init_audio_filters(AudioHeader* sh_audio, int in_samplerate, int in_channels, int in_format, int in_bps,
                       int out_samplerate, int out_channels, int out_format, int out_bps, int out_minsize,
                       int out_maxsize) {
  FilterChain* s = sh_audio->filter_chain;
  if (!s) s = static_cast<FilterChain*>(calloc(1, sizeof(FilterChain)));
  if (!s) return 0;
  bool ok = describe(s, in_samplerate, in_channels, in_format, in_bps, out_samplerate, out_channels, out_format,
                     out_bps);
  if (ok) {
    ql_msg(MSGT_DECAUDIO, MSGL_INFO, "Building audio filter chain for %dHz/%dch/%dbit -> %dHz/%dch/%dbit...\n",
           s->input.rate, s->input.channels, s->input.bytes_per_sample * 8, s->output.rate, s->output.channels,
           s->output.bytes_per_sample * 8);
    ok = af_init(s, 1) == 0;
  }
  int size = out_maxsize > out_minsize ? out_maxsize : out_minsize;
  if (size < 8192) size = 65536;
  if (ok && s->input.rate > 0 && s->output.rate > s->input.rate) {
    // Stepping the rate up, one input frame makes several output frames;
    // room for them beyond the largest block asked for lets a request for
    // the last few bytes of a block be met by a whole input frame.
    const int steps = (s->output.rate + s->input.rate - 1) / s->input.rate;
    size += (steps + 1) * s->output.channels * s->output.bytes_per_sample;
  }
  unsigned char* buffer = ok ? static_cast<unsigned char*>(calloc(1, size)) : nullptr;
  if (!buffer) {
    af_uninit(s);
    free(s);
    sh_audio->filter_chain = nullptr;
    return 0;
  }
  // The decoder's own buffer doubles as the output until a chain exists.
  if (sh_audio->out_buffer && sh_audio->out_buffer != sh_audio->decode_buffer) free(sh_audio->out_buffer);
  sh_audio->out_buffer = buffer;
  sh_audio->out_buffer_size = size;
  sh_audio->out_buffer_len = 0;
  sh_audio->filter_chain = s;
  return 1;
}
