// The format filter: sample encoding (integer, float, mu-law, A-law), size
// (1 to 4 bytes), signedness and byte order.
#include <math.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "audio/filters/af.h"
#include "base/ql_msg.h"

// ---- G.711 ----------------------------------------------------------------

static int16_t ulaw_decode(uint8_t u) {
  // The stored byte is inverted, so that is undone first; the low nibble is the mantissa and bits
  // 4-6 the exponent. Example: 0xFF becomes 0, t = 0x84 << 0 = 132, and 132 - 0x84 gives silence.
  u = ~u;
  int t = (((u & 0x0F) << 3) + 0x84) << ((u & 0x70) >> 4);
  return int16_t((u & 0x80) ? 0x84 - t : t - 0x84);
}

static int16_t alaw_decode(uint8_t a) {
  // Undoes the alternate-bit inversion; after it a set top bit marks a positive sample, the
  // opposite of mu-law. Segments 0 and 1 are linear and higher ones double per step, and adding 8
  // places the result mid-step.
  a ^= 0x55;
  int t = (a & 0x0F) << 4;
  int seg = (a & 0x70) >> 4;
  if (seg == 0)
    t += 8;
  else if (seg == 1)
    t += 0x108;
  else
    t = (t + 0x108) << (seg - 1);
  return int16_t((a & 0x80) ? t : -t);
}

static uint8_t ulaw_encode(int pcm) {
  int sign = 0;
  if (pcm < 0) {
    pcm = -pcm;
    sign = 0x80;
  }
  // Clipping at 32635 keeps pcm + 0x84 within 15 bits, so the search below, which starts at bit
  // 14, always covers the highest set bit.
  if (pcm > 32635) pcm = 32635;
  pcm += 0x84;
  int exp = 7;
  // Finds the highest set bit from 14 down to 8, with exp counting down from 7 and stopping at 0.
  // Example: pcm 0 becomes 132, no bit from 14 to 8 is set, so exp = 0, the mantissa is (132 >> 3)
  // & 0x0F = 0, and the inverted code is 0xFF.
  for (int mask = 0x4000; !(pcm & mask) && exp > 0; mask >>= 1) exp--;
  int mantissa = (pcm >> (exp + 3)) & 0x0F;
  return uint8_t(~(sign | (exp << 4) | mantissa));
}

static uint8_t alaw_encode(int pcm) {
  pcm >>= 3;  // 13 bits
  int mask = 0xD5;
  if (pcm < 0) {
    mask = 0x55;
    // Negative input is taken one's-complement style, so the magnitude is -pcm - 1 and the sign
    // comes from the mask alone.
    pcm = -pcm - 1;
  }
  int seg = 0;
  while (seg < 8 && pcm > (0x20 << seg) - 1) seg++;  // segment ends 0x1F, 0x3F ... 0xFFF
  // Magnitudes past the last segment saturate to the largest code of their sign.
  if (seg >= 8) return uint8_t(0x7F ^ mask);
  int aval = seg << 4;
  // Segments 0 and 1 have the same step size, so both take bits 1-4; each higher segment takes the
  // four bits just below its leading bit.
  aval |= seg < 2 ? (pcm >> 1) & 0x0F : (pcm >> seg) & 0x0F;
  return uint8_t(aval ^ mask);
}

// Any special value other than mu-law selects A-law, so callers pass only one of the two law
// kinds.
static uint8_t to_law(int special, int pcm16) {
  return special == AF_WORD_MU_LAW ? ulaw_encode(pcm16) : alaw_encode(pcm16);
}

static int16_t from_law(int special, uint8_t code) {
  return special == AF_WORD_MU_LAW ? ulaw_decode(code) : alaw_decode(code);
}

// ---- little-endian sample access -------------------------------------------

// A sample of `bps` bytes, aligned to the top of a 32-bit value.
static inline int32_t load_top(const uint8_t* p, int bps) {
  switch (bps) {
    case 1: return int32_t(uint32_t(p[0]) << 24);
    case 2: return int32_t((uint32_t(p[0]) << 16) | (uint32_t(p[1]) << 24));
    case 3: return int32_t((uint32_t(p[0]) << 8) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 24));
    // Four bytes are copied as they lie in memory, without reordering.
    default: {
      uint32_t v;
      memcpy(&v, p, 4);
      return int32_t(v);
    }
  }
}

// Writes the top bps bytes of value, least significant first, and drops the rest; together with
// load_top this resizes by truncating or zero-filling. Example: the 3 bytes 12 34 56 load as
// 0x56341200, and storing 2 bytes writes 34 56.
static inline void store_top(uint8_t* p, int bps, int32_t value) {
  uint32_t v = uint32_t(value);
  for (int i = 0; i < bps; i++) p[i] = uint8_t(v >> (32 - 8 * bps + 8 * i));
}

static void swap_bytes(uint8_t* p, int n, int bps) {
  if (bps < 2) return;
  for (int i = 0; i < n; i++, p += bps)
    for (int a = 0, b = bps - 1; a < b; a++, b--) {
      uint8_t t = p[a];
      p[a] = p[b];
      p[b] = t;
    }
}

// Toggles the sign bit of each of n samples in place, switching between signed and unsigned. For
// 3- and 4-byte samples that bit is in the last byte, the most significant of a little-endian
// sample.
static void flip_sign(uint8_t* p, int n, int bps) {
  if (bps == 1) {
    for (int i = 0; i < n; i++) p[i] ^= 0x80;
    return;
  }
  if (bps == 2) {
    uint16_t* s = reinterpret_cast<uint16_t*>(p);
    for (int i = 0; i < n; i++) s[i] ^= 0x8000;
    return;
  }
  for (int i = 0; i < n; i++) p[i * bps + bps - 1] ^= 0x80;
}

// n counts samples, not bytes. 2-to-1 keeps the high byte, 1-to-2 puts the byte in the high half
// over a zero low byte, and every other unequal pair goes through the top-aligned form.
static void change_size(const uint8_t* in, uint8_t* out, int n, int bi, int bo) {
  if (bi == bo) {
    memcpy(out, in, size_t(n) * bi);
  } else if (bi == 2 && bo == 1) {
    for (int i = 0; i < n; i++) out[i] = in[2 * i + 1];
  } else if (bi == 1 && bo == 2) {
    uint16_t* o = reinterpret_cast<uint16_t*>(out);
    for (int i = 0; i < n; i++) o[i] = uint16_t(in[i] << 8);
  } else {
    for (int i = 0; i < n; i++) store_top(out + i * bo, bo, load_top(in + i * bi, bi));
  }
}

// Rounds and saturates: a full-scale +1.0 must not wrap to the most
// negative value.
static inline int32_t float_to_top(float f, int bps) {
  // Indexed by bps, so entry 0 is never used. 8- and 16-bit scale by 127 and 32767 and allow one
  // more step below zero; 24- and 32-bit scale to 2^31 and clamp to the int32 range. Example: 1.0
  // at 2 bytes gives 32767, returned as 0x7FFF0000.
  static const float scale[5] = {0, 127.0f, 32767.0f, 2147483648.0f, 2147483648.0f};
  double v = double(f) * scale[bps];
  double hi = bps >= 3 ? 2147483647.0 : scale[bps];
  double lo = bps >= 3 ? -2147483648.0 : -scale[bps] - 1;
  if (v > hi) v = hi;
  if (v < lo) v = lo;
  long long r = llrint(v);
  return bps >= 3 ? int32_t(r) : int32_t(uint32_t(r) << (32 - 8 * bps));
}

// 8- and 16-bit samples are shifted down to their own width and divided by 127 or 32767; wider
// samples are divided by 2^31 in top-aligned form.
static inline float top_to_float(int32_t top, int bps) {
  switch (bps) {
    case 1: return float(top >> 24) * (1.0f / 127.0f);
    case 2: return float(top >> 16) * (1.0f / 32767.0f);
    default: return float(top) * (1.0f / 2147483648.0f);
  }
}

// ---- the filter -------------------------------------------------------------

static bool is_special(int word) {
  // MPEG2 and AC3 are the kinds this filter refuses at every check, and play has no path for them.
  int s = word & AF_WORD_SPECIAL_MASK;
  return s == AF_WORD_MPEG2 || s == AF_WORD_AC3;
}

static bool is_law(int word) {
  int s = word & AF_WORD_SPECIAL_MASK;
  return s == AF_WORD_MU_LAW || s == AF_WORD_A_LAW;
}

// The sizes the encodings imply; other pairings would read or write past
// the samples.
static bool size_fits(int word, int bps) {
  if (is_law(word)) return bps == 1;
  if (word & AF_WORD_F) return bps == 4;
  return bps >= 1 && bps <= 4;
}

static int check_bps(int bps) {
  if (bps >= 1 && bps <= 4) return AF_OK;
  ql_msg(MSGT_AFILTER, MSGL_ERR, "[format] The number of bytes per sample must be 1, 2, 3 or 4. Current value is %i \n",
         bps);
  return AF_ERROR;
}

static int unsupported(int word) {
  char buf[256];
  ql_msg(MSGT_AFILTER, MSGL_ERR, "[format] Sample format %s not yet supported \n", fmt2str(word, buf, sizeof buf));
  return AF_ERROR;
}

static int control(AudioFilter* af, int cmd, void* arg) {
  AudioData* out = af->data;
  switch (cmd) {
    case AF_CONTROL_REINIT: {
      AudioData* in = static_cast<AudioData*>(arg);
      // When format and size already match there is nothing to convert, so the filter returns
      // AF_DETACH.
      if (in->format == out->format && in->bytes_per_sample == out->bytes_per_sample) return AF_DETACH;
      if (check_bps(in->bytes_per_sample) != AF_OK) return AF_ERROR;
      // Both ends are checked before anything is written, so a failed reinit leaves the configured
      // output description as it was.
      if (is_special(in->format) || !size_fits(in->format, in->bytes_per_sample)) return unsupported(in->format);
      if (is_special(out->format) || !size_fits(out->format, out->bytes_per_sample)) return unsupported(out->format);
      char b1[256], b2[256];
      ql_msg(MSGT_AFILTER, MSGL_V, "[format] Changing sample format from %ibit %sto %ibit %s \n",
             in->bytes_per_sample * 8, fmt2str(in->format, b1, sizeof b1), out->bytes_per_sample * 8,
             fmt2str(out->format, b2, sizeof b2));
      out->rate = in->rate;
      out->channels = in->channels;
      // Output length per input length is the ratio of sample sizes. Example: 16-bit to 32-bit
      // gives {4, 2}, twice the bytes out.
      af->length_ratio = {out->bytes_per_sample, in->bytes_per_sample};
      return AF_OK;
    }
    case AF_CONTROL_COMMAND_LINE: {
      const char* text = static_cast<const char*>(arg);
      // Parses "bps:kind". Without a number bps stays 2, and without a colon the word stays signed
      // little-endian integer. The first kind matched in the order below wins, and the law kinds,
      // ac3 and float also force their size.
      int bps = 2;
      sscanf(text, "%i", &bps);
      const char* words = strchr(text, ':');
      int word = AF_WORD_LE | AF_WORD_SI | AF_WORD_I;
      if (words) {
        if (strstr(words, "be") || strstr(words, "BE")) word = AF_WORD_BE;
        if (strstr(words, "mulaw") || strstr(words, "MULAW")) {
          word |= AF_WORD_MU_LAW;
          bps = 1;
        } else if (strstr(words, "alaw") || strstr(words, "ALAW")) {
          word |= AF_WORD_A_LAW;
          bps = 1;
        } else if (strstr(words, "ac3") || strstr(words, "AC3")) {
          word |= AF_WORD_AC3;
          bps = 4;
        } else if (strstr(words, "mpeg2") || strstr(words, "MPEG2")) {
          word |= AF_WORD_MPEG2;
        } else if (strstr(words, "imaadpcm") || strstr(words, "IMAADPCM")) {
          word = 1;
        } else if (strstr(words, "float") || strstr(words, "FLOAT")) {
          word |= AF_WORD_F;
          bps = 4;
        } else if (strstr(words, "unsigned") || strstr(words, "UNSIGNED")) {
          word |= AF_WORD_US;
        }
      }
      // Goes through the per-field commands, so command-line values get the same checks as direct
      // calls.
      if (af->control(af, AF_CONTROL_FORMAT_BPS, &bps) != AF_OK ||
          af->control(af, AF_CONTROL_FORMAT_FMT, &word) != AF_OK)
        return AF_ERROR;
      return AF_OK;
    }
    case AF_CONTROL_FORMAT_BPS: {
      int bps = *static_cast<int*>(arg);
      if (check_bps(bps) != AF_OK) return AF_ERROR;
      out->bytes_per_sample = bps;
      return AF_OK;
    }
    case AF_CONTROL_FORMAT_FMT: {
      int word = *static_cast<int*>(arg);
      // Only compressed kinds are refused here; the pairing of size and word is checked at reinit,
      // when both are known.
      if (is_special(word)) return unsupported(word);
      out->format = word;
      return AF_OK;
    }
  }
  return AF_UNKNOWN;
}

static AudioData* play(AudioFilter* af, AudioData* data) {
  AudioData* o = af->data;
  const int bi = data->bytes_per_sample, bo = o->bytes_per_sample;
  const int wi = data->format, wo = o->format;
  // Whole frames only: a trailing partial frame cannot be played, and the
  // buffer is sized for frames.
  const int ch = data->channels > 0 ? data->channels : 1;
  // n counts samples in whole frames. Example: len 10 with 2-byte stereo gives 10 / 4 = 2 frames,
  // so n = 4 and the trailing 2 bytes are dropped.
  const int n = data->len / (bi * ch) * ch;
  // The setup int tracks the capacity of o->audio; when the reserve fails, play returns nullptr
  // and no block goes on.
  if (!af_reserve_local_buffer(af, static_cast<int*>(af->setup), data)) return nullptr;
  uint8_t* in = static_cast<uint8_t*>(data->audio);
  uint8_t* out = static_cast<uint8_t*>(o->audio);

  // Big-endian input is swapped in place in the caller's block, so every path below reads
  // little-endian.
  if ((wi & AF_WORD_END_MASK) == AF_WORD_BE) swap_bytes(in, n, bi);

  if (is_law(wi)) {
    const int special = wi & AF_WORD_SPECIAL_MASK;
    if (wo & AF_WORD_F) {
      float* f = reinterpret_cast<float*>(out);
      // Decoded 16-bit law values are scaled to float by 1/32768.
      for (int i = 0; i < n; i++) f[i] = from_law(special, in[i]) * (1.0f / 32768.0f);
    } else if (is_law(wo)) {
      const int target = wo & AF_WORD_SPECIAL_MASK;
      // The same law copies the code unchanged; the other law is converted through 16-bit PCM.
      for (int i = 0; i < n; i++) out[i] = target == special ? in[i] : to_law(target, from_law(special, in[i]));
    } else {
      // Decoded values are shifted into the top 16 bits, so store_top keeps the right bytes at any
      // output size.
      for (int i = 0; i < n; i++) store_top(out + i * bo, bo, int32_t(from_law(special, in[i])) << 16);
      if (wo & AF_WORD_US) flip_sign(out, n, bo);
    }
  } else if (wi & AF_WORD_F) {
    const float* f = reinterpret_cast<const float*>(in);
    if (is_law(wo)) {
      const int target = wo & AF_WORD_SPECIAL_MASK;
      for (int i = 0; i < n; i++) {
        // Scales to the 13-bit range and clamps, then the multiply by 4 reaches 16-bit PCM.
        // Example: 1.0 gives 8191.75 * 4 = 32767.
        float v = f[i] * 8191.75f;
        v = v > 8191.75f ? 8191.75f : v < -8191.75f ? -8191.75f : v;
        out[i] = to_law(target, int(lrintf(v * 4.0f)));
      }
    } else if (wo & AF_WORD_F) {
      memcpy(out, in, size_t(n) * 4);
    } else {
      for (int i = 0; i < n; i++) store_top(out + i * bo, bo, float_to_top(f[i], bo));
      if (wo & AF_WORD_US) flip_sign(out, n, bo);
    }
  } else {
    // The sign flip works in place on the input, so every conversion below reads samples already
    // in the output's signedness.
    if ((wi & AF_WORD_SIGN_MASK) != (wo & AF_WORD_SIGN_MASK)) flip_sign(in, n, bi);
    if (is_law(wo)) {
      const int target = wo & AF_WORD_SPECIAL_MASK;
      // The top 16 bits of each sample are the 16-bit value the law encoders take.
      for (int i = 0; i < n; i++) out[i] = to_law(target, load_top(in + i * bi, bi) >> 16);
    } else if (wo & AF_WORD_F) {
      float* f = reinterpret_cast<float*>(out);
      for (int i = 0; i < n; i++) f[i] = top_to_float(load_top(in + i * bi, bi), bi);
    } else {
      change_size(in, out, n, bi, bo);
    }
  }

  // Output is built little-endian and swapped once at the end, so one swap serves every path.
  if ((wo & AF_WORD_END_MASK) == AF_WORD_BE) swap_bytes(out, n, bo);
  // Only the n whole samples are reported, so the bytes of a partial frame never reach the next
  // filter.
  o->len = n * bo;
  return o;
}

static int open(AudioFilter* af) {
  // The setup holds the bytes allocated for data->audio.
  return af_open_local(af, control, play, sizeof(int));
}

extern const AfInfo af_info_format = {"Sample format conversion", "format", "Mira Holt", "", AF_FLAGS_REENTRANT,
                                      open};
