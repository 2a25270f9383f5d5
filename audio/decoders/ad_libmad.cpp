// MPEG audio layers 1 to 3 through libmad.
#include <mad.h>
#include <stdlib.h>
#include <string.h>

#include "audio/decoders/ad.h"
#include "demux/demuxer.h"
#include "base/ql_msg.h"

static const AdInfo info = {"libmad mpeg audio decoder", "libmad", "Kesk audio team", "Kesk audio team",
                            "libmad by Underbit Technologies"};

namespace {

struct MadContext {
  mad_synth synth;
  mad_stream stream;
  mad_frame frame;
  int have_frame;
  // Zero guard bytes were put behind the last data: libmad needs them to
  // decode the stream's final frame.
  int guard_added;
};

// The largest frame: 1152 samples, two channels, two bytes.
enum { MAX_FRAME_BYTES = 4608 };

MadContext* context(AudioHeader* sh) { return static_cast<MadContext*>(sh->decoder_context); }

void init_state(MadContext* c) {
  mad_synth_init(&c->synth);
  mad_stream_init(&c->stream);
  mad_frame_init(&c->frame);
  c->have_frame = 0;
  c->guard_added = 0;
}

void finish_state(MadContext* c) {
  mad_synth_finish(&c->synth);
  mad_frame_finish(&c->frame);
  mad_stream_finish(&c->stream);
}

// Decodes the next frame's header and data into c->frame; 1, or 0 at the end.
int read_frame(AudioHeader* sh) {
  MadContext* c = context(sh);
  while (true) {
    int room = sh->in_buffer_size - sh->in_buffer_len;
    int got = room > 0 ? demux_read_data(sh->demux_stream, sh->in_buffer + sh->in_buffer_len, room) : 0;
    bool exhausted = false;
    if (got > 0) {
      sh->in_buffer_len += got;
    } else if (room > 0 && !c->guard_added && sh->in_buffer_len > 0) {
      // The end of the stream: the frames still held are decoded with the
      // guard bytes behind them.
      int guard = room < MAD_BUFFER_GUARD ? room : MAD_BUFFER_GUARD;
      memset(sh->in_buffer + sh->in_buffer_len, 0, guard);
      sh->in_buffer_len += guard;
      c->guard_added = 1;
    } else if (room > 0) {
      exhausted = true;
    }
    while (sh->in_buffer_len > 0) {
      mad_stream_buffer(&c->stream, sh->in_buffer, sh->in_buffer_len);
      int ret = mad_frame_decode(&c->frame, &c->stream);
      int used = c->stream.next_frame ? int(c->stream.next_frame - sh->in_buffer) : 0;
      // An error that moved nothing on would be met again on the same bytes.
      if (ret != 0 && c->stream.error != MAD_ERROR_BUFLEN && used == 0) used = 1;
      if (used > 0) {
        int rest = sh->in_buffer_len - used;
        memmove(sh->in_buffer, sh->in_buffer + used, rest);
        ql_msg(MSGT_DECAUDIO, MSGL_DBG2, "libmad: %d bytes processed\n", used);
        sh->in_buffer_len = rest;
      }
      if (ret == 0) return 1;
      if (c->stream.error == MAD_ERROR_BUFLEN) break;
    }
    if (exhausted) {
      ql_msg(MSGT_DECAUDIO, MSGL_INFO, "Cannot sync MAD frame\n");
      return 0;
    }
    // A full buffer that holds no whole frame: give up its first byte.
    if (room == 0 && got <= 0 && sh->in_buffer_len > 0)
      memmove(sh->in_buffer, sh->in_buffer + 1, --sh->in_buffer_len);
  }
}

// Beyond full scale: clipped. Out of line, so that the common case below
// stays one test and a branch not taken.
[[gnu::cold, gnu::noinline]] int16_t clipped(int32_t r) { return r < 0 ? -32768 : 32767; }

// Rounded to 16 bits (the 32-bit sum wrapping as it does), clipped to full
// scale. Every sample of the movie comes through here.
inline int16_t to_s16(mad_fixed_t s) {
  const int32_t r = int32_t(uint32_t(s) + (1u << (MAD_F_FRACBITS - 16)));
  if (uint32_t(r) + uint32_t(MAD_F_ONE) < 2u * uint32_t(MAD_F_ONE)) return int16_t(r >> (MAD_F_FRACBITS + 1 - 16));
  return clipped(r);
}

int preinit(AudioHeader* sh) {
  MadContext* c = static_cast<MadContext*>(calloc(1, sizeof(MadContext)));
  if (!c) return 0;
  init_state(c);
  sh->decoder_context = c;
  sh->in_min_size = 4096;
  sh->out_min_size = 9216;
  return 1;
}

int init(AudioHeader* sh) {
  MadContext* c = context(sh);
  c->have_frame = read_frame(sh);
  if (!c->have_frame) return 0;
  sh->channels = c->frame.header.mode == MAD_MODE_SINGLE_CHANNEL ? 1 : 2;
  sh->sample_rate = int(c->frame.header.samplerate);
  sh->sample_size = 2;
  sh->in_bytes_per_sec = int(c->frame.header.bitrate / 8);
  return 1;
}

void uninit(AudioHeader* sh) {
  MadContext* c = context(sh);
  if (!c) return;
  finish_state(c);
  free(c);
  sh->decoder_context = nullptr;
}

int control(AudioHeader* sh, int cmd, void* arg, ...) {
  MadContext* c = context(sh);
  switch (cmd) {
    case ADCTRL_RESYNC_STREAM:
      // Finished first: the stream state holds a heap block of its own.
      finish_state(c);
      init_state(c);
      return CONTROL_TRUE;
    case ADCTRL_SKIP_FRAME:
      c->have_frame = read_frame(sh);
      return CONTROL_TRUE;
  }
  return CONTROL_UNKNOWN;
}

int decode_audio(AudioHeader* sh, unsigned char* buf, int minlen, int maxlen) {
  MadContext* c = context(sh);
  int produced = 0;
  while (produced < minlen && produced + MAX_FRAME_BYTES <= maxlen) {
    if (!c->have_frame && !read_frame(sh)) break;
    c->have_frame = 0;
    mad_synth_frame(&c->synth, &c->frame);
    const mad_pcm& pcm = c->synth.pcm;
    int16_t* out = reinterpret_cast<int16_t*>(buf + produced);
    // Laid out as the stream was opened, so that a frame of the other mode
    // cannot shift the channels of everything after it.
    // The length is read once: the stores could otherwise change it, as far
    // as the compiler knows, and it would be read again for every sample.
    const int length = pcm.length;
    const mad_fixed_t* left = pcm.samples[0];
    const mad_fixed_t* right = pcm.samples[pcm.channels == 2 ? 1 : 0];
    if (sh->channels == 2) {
      for (int i = 0; i < length; i++) {
        *out++ = to_s16(left[i]);
        *out++ = to_s16(right[i]);
      }
    } else {
      for (int i = 0; i < length; i++) *out++ = to_s16(left[i]);
    }
    produced += 2 * sh->channels * length;
  }
  return produced > 0 ? produced : -1;
}

}  // namespace

const AudioDecoderDriver qlcodecs_ad_libmad = {&info, preinit, init, uninit, control, decode_audio};
