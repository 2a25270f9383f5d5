// The resample filter: changes the sample rate of signed 16-bit audio by
// stepping through the input in 32.32 fixed point and taking the sample at
// each step.
#include <inttypes.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "audio/filters/af.h"
#include "base/ql_msg.h"

enum { RSMP_METHOD_MASK = 0x03, RSMP_EXACT = 0x04 };

// Per-instance state kept in af->setup. pos persists across play calls, so stepping carries on
// from one block into the next.
struct ResampleSetup {
  int mode;      // bits 0-1: method; bit 2: exact ratio wanted
  uint64_t step;  // input frames per output frame, 32.32
  uint64_t pos;   // position in the current block, 32.32
  int capacity;   // bytes allocated for data->audio
};

static int control(AudioFilter* af, int cmd, void* arg) {
  ResampleSetup* s = static_cast<ResampleSetup*>(af->setup);
  AudioData* out = af->data;
  switch (cmd) {
    case AF_CONTROL_REINIT: {
      AudioData* in = static_cast<AudioData*>(arg);
      // The output buffer is released and capacity zeroed, so the next play allocates for the new
      // sizes.
      free(out->audio);
      out->audio = nullptr;
      out->len = 0;
      s->capacity = 0;
      // Equal rates, or no target rate set, need no resampling, so the filter detaches.
      if (in->rate == out->rate || out->rate == 0) return AF_DETACH;
      if (in->rate <= 0) {
        ql_msg(MSGT_AFILTER, MSGL_ERR, "[resample] The input sample frequency %i is not valid\n", in->rate);
        return AF_ERROR;
      }
      s->mode &= ~RSMP_METHOD_MASK;
      out->format = AF_WORD_LE | AF_WORD_SI | AF_WORD_I;
      out->bytes_per_sample = 2;
      out->channels = in->channels;
      ql_msg(MSGT_AFILTER, MSGL_V, "[resample] Using linear interpolation. \n");
      int rv = AF_OK;
      // Input that is not signed 16-bit little-endian is rewritten to that, and AF_FALSE reports
      // that the offered description changed.
      if (in->format != out->format || in->bytes_per_sample != 2) {
        in->format = out->format;
        in->bytes_per_sample = 2;
        rv = AF_FALSE;
      }
      // The division truncates, and the +1 keeps the step from falling below the true ratio.
      // Example: 48000 to 24000 gives (2 << 32) + 1, about two input frames per output frame.
      s->step = ((uint64_t(in->rate) << 32) / uint64_t(out->rate)) + 1;
      s->pos = 0;
      ql_msg(MSGT_AFILTER, MSGL_DBG2, "[resample] Linear interpolation step: 0x%016" PRIX64 ".\n", s->step);
      // Output bytes per input byte follow the rate ratio; for example, {24000, 48000} halves the
      // length.
      af->length_ratio = {out->rate, in->rate};
      return rv;
    }
    case AF_CONTROL_CONFIG:
      if (static_cast<AfConfig*>(arg)->force & AF_INIT_EXACT) s->mode = 2;
      return AF_OK;
    case AF_CONTROL_COMMAND_LINE: {
      int rate = 0, sloppy = 1, method = 1;
      // Parses "rate:sloppy:method". sloppy 0 sets the exact bit, methods above 2 are clamped to 2
      // and negative ones are ignored. A missing rate stays 0 and fails the range check.
      sscanf(static_cast<const char*>(arg), "%i:%i:%i", &rate, &sloppy, &method);
      s->mode = sloppy ? 0 : RSMP_EXACT;
      if (method > 2) method = 2;
      if (method >= 0) s->mode |= method;
      return af->control(af, AF_CONTROL_RESAMPLE_RATE, &rate);
    }
    case AF_CONTROL_RESAMPLE_RATE: {
      int rate = *static_cast<int*>(arg);
      if (rate < 8000 || rate > 192000) {
        ql_msg(MSGT_AFILTER, MSGL_ERR,
               "[resample] The output sample frequency must be between 8kHz and 192kHz. Current value is %i \n", rate);
        return AF_ERROR;
      }
      out->rate = rate;
      ql_msg(MSGT_AFILTER, MSGL_V, "[resample] Changing sample rate to %iHz\n", rate);
      return AF_OK;
    }
  }
  return AF_UNKNOWN;
}

// Frame is the type of a whole frame: one int16_t for mono, or one uint32_t holding both 16-bit
// channels for stereo, so each step is a single copy. The integer part of pos picks the input
// frame, and the loop ends when pos passes the block or the output is full.
template <typename Frame>
static int step_frames(const Frame* in, Frame* out, uint64_t nin, int max_out, uint64_t& pos, uint64_t step) {
  const uint64_t end = nin << 32;
  int n = 0;
  while (pos < end && n < max_out) {
    out[n++] = in[pos >> 32];
    pos += step;
  }
  return n;
}

static AudioData* play(AudioFilter* af, AudioData* data) {
  ResampleSetup* s = static_cast<ResampleSetup*>(af->setup);
  AudioData* o = af->data;
  const int nch = data->channels;
  if (!af_reserve_local_buffer(af, &s->capacity, data)) return nullptr;
  if (nch <= 0) {
    o->len = 0;
    return o;
  }
  // Input is signed 16-bit after reinit, so one frame is 2 * nch bytes.
  const uint64_t nin = uint64_t(data->len / (2 * nch));
  const int max_out = s->capacity / (2 * nch);
  int produced;
  if (nch == 1) {
    produced = step_frames(static_cast<const int16_t*>(data->audio), static_cast<int16_t*>(o->audio), nin, max_out,
                           s->pos, s->step);
  } else if (nch == 2) {
    produced = step_frames(static_cast<const uint32_t*>(data->audio), static_cast<uint32_t*>(o->audio), nin,
                           max_out, s->pos, s->step);
  } else {
    const int16_t* in = static_cast<const int16_t*>(data->audio);
    int16_t* out = static_cast<int16_t*>(o->audio);
    const uint64_t end = nin << 32;
    produced = 0;
    while (s->pos < end && produced < max_out) {
      memcpy(out + produced * nch, in + (s->pos >> 32) * nch, size_t(nch) * 2);
      produced++;
      s->pos += s->step;
    }
  }
  // Carry the overshoot into the next block: when stepping down, the next
  // sample to take may lie beyond the start of the next block.
  const uint64_t end = nin << 32;
  // If the loop ended because the output was full, only the fraction is kept and the next block
  // starts at its first frame. Example: 4 input frames end at 4 << 32, so pos reaching 5.0 carries
  // 1.0 and the next block begins at its second frame.
  s->pos = s->pos >= end ? s->pos - end : s->pos & 0xFFFFFFFFu;
  o->len = produced * 2 * nch;
  return o;
}

static int open(AudioFilter* af) {
  return af_open_local(af, control, play, sizeof(ResampleSetup));
}

extern const AfInfo af_info_resample = {"Sample frequency conversion", "resample", "Mira Holt", "",
                                        AF_FLAGS_REENTRANT, open};
