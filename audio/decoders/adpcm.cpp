/*
 * Turns one compressed ADPCM block into interleaved signed 16-bit samples for the IMA layouts
 * (Microsoft, Duck DK4, QuickTime), Microsoft ADPCM and Duck DK3. The IMA decoders share Ima, a
 * predictor and step index that are moved through adpcm_step and adpcm_index one nibble at a time,
 * starting from per-channel block headers. Each block decoder first asks its samples_per_block
 * function for the count per channel, which refuses blocks too small for their headers. The
 * caller's output must hold that count times the channels.
 */
#include "audio/decoders/adpcm.h"

#include "base/ql_msg.h"

const int adpcm_step[89] = {
    7,     8,     9,     10,    11,    12,    13,    14,    16,    17,    19,    21,    23,    25,    28,
    31,    34,    37,    41,    45,    50,    55,    60,    66,    73,    80,    88,    97,    107,   118,
    130,   143,   157,   173,   190,   209,   230,   253,   279,   307,   337,   371,   408,   449,   494,
    544,   598,   658,   724,   796,   876,   963,   1060,  1166,  1282,  1411,  1552,  1707,  1878,  2066,
    2272,  2499,  2749,  3024,  3327,  3660,  4026,  4428,  4871,  5358,  5894,  6484,  7132,  7845,  8630,
    9493,  10442, 11487, 12635, 13899, 15289, 16818, 18500, 20350, 22385, 24623, 27086, 29794, 32767};

// Step index change per nibble; the sign bit does not matter, so entries 8 to 15 repeat 0 to 7.
const int adpcm_index[16] = {-1, -1, -1, -1, 2, 4, 6, 8, -1, -1, -1, -1, 2, 4, 6, 8};

// Microsoft delta scale in 256ths, indexed by the unsigned nibble: small magnitudes shrink delta
// to 230/256, and nibble 8 (-8) triples it.
const int ms_adapt_table[16] = {230, 230, 230, 230, 307, 409, 512, 614, 768, 614, 512, 409, 307, 230, 230, 230};
// Prediction coefficient pairs in 256ths, chosen by each channel's header byte 0 to 6.
const int ms_adapt_coeff1[7] = {256, 512, 0, 192, 240, 460, 392};
const int ms_adapt_coeff2[7] = {0, -256, 0, 64, 0, -208, -232};

namespace {

inline int clamp16(int v) { return v < -32768 ? -32768 : v > 32767 ? 32767 : v; }
inline int clamp_index(int i) { return i < 0 ? 0 : i > 88 ? 88 : i; }
inline int le16(const uint8_t* p) { return int16_t(p[0] | p[1] << 8); }

struct Ima {
  int predictor;
  int index;
  // The step is read before the index moves: from index 0 (step 7), nibble 5 gives diff 0 + 7 + 1
  // = 8, adds it, and moves the index to 4.
  int expand(int nibble) {
    int step = adpcm_step[index];
    index = clamp_index(index + adpcm_index[nibble]);
    int diff = step >> 3;
    if (nibble & 4) diff += step;
    if (nibble & 2) diff += step >> 1;
    if (nibble & 1) diff += step >> 2;
    predictor = clamp16(nibble & 8 ? predictor - diff : predictor + diff);
    return predictor;
  }
};

// The 4-byte channel header of the Microsoft and Duck layouts. A step index
// beyond the table (a damaged block) is taken as the largest one.
Ima ima_header(const uint8_t* p) { return Ima{le16(p), clamp_index(p[2])}; }

}  // namespace

int ima_wav_samples_per_block(int block_align, int channels) {
  if (channels < 1 || block_align < 4 * channels) return -1;
  // One header sample plus 8 per 4-byte group per channel; 1024 bytes mono give 1 + 1020 / 4 * 8 =
  // 2041, and leftover bytes short of a group are dropped.
  return 1 + (block_align - 4 * channels) / (4 * channels) * 8;
}

int ima_wav_decode_block(const uint8_t* in, int block_align, int channels, int16_t* out) {
  int per_channel = ima_wav_samples_per_block(block_align, channels);
  if (per_channel < 0) return -1;
  Ima state[8];
  if (channels > 8) return -1;
  for (int c = 0; c < channels; c++) {
    state[c] = ima_header(in + 4 * c);
    out[c] = int16_t(state[c].predictor);
  }
  const uint8_t* p = in + 4 * channels;
  int groups = (per_channel - 1) / 8;
  for (int g = 0; g < groups; g++) {
    // Group g fills frames 1 + 8g to 8 + 8g; in each of a channel's four bytes the low nibble is
    // the earlier sample.
    int16_t* base = out + (1 + 8 * g) * channels;
    for (int c = 0; c < channels; c++, p += 4) {
      for (int i = 0; i < 4; i++) {
        base[(2 * i) * channels + c] = int16_t(state[c].expand(p[i] & 15));
        base[(2 * i + 1) * channels + c] = int16_t(state[c].expand(p[i] >> 4));
      }
    }
  }
  return per_channel * channels;
}

int ima_dk4_samples_per_block(int block_align, int channels) {
  if (channels < 1 || block_align < 4 * channels) return -1;
  // Two samples per byte after the headers: 1024 bytes stereo give 1 + 1016 * 2 / 2 = 1017 per
  // channel.
  return 1 + (block_align - 4 * channels) * 2 / channels;
}

int ima_dk4_decode_block(const uint8_t* in, int block_align, int channels, int16_t* out) {
  int per_channel = ima_dk4_samples_per_block(block_align, channels);
  if (per_channel < 0 || channels > 8) return -1;
  Ima state[8];
  for (int c = 0; c < channels; c++) {
    state[c] = ima_header(in + 4 * c);
    out[c] = int16_t(state[c].predictor);
  }
  const uint8_t* p = in + 4 * channels;
  int nibbles = (per_channel - 1) * channels;
  int16_t* o = out + channels;
  for (int n = 0; n < nibbles; n++) {
    // High nibble first, and successive nibbles cycle through the channels.
    int nibble = n & 1 ? p[n >> 1] & 15 : p[n >> 1] >> 4;
    o[n] = int16_t(state[n % channels].expand(nibble));
  }
  return per_channel * channels;
}

int ima_qt_decode_block(const uint8_t* in, int channels, int16_t* out) {
  for (int c = 0; c < channels; c++) {
    const uint8_t* p = in + 34 * c;
    // Big-endian header: the top nine bits are the predictor with the low seven cleared, and the
    // low seven are the step index, which can reach 127 and is clamped.
    int header = p[0] << 8 | p[1];
    Ima s{int16_t(header & 0xFF80), header & 0x7F};
    if (s.index > 88) s.index = 88;
    for (int i = 0; i < 32; i++) {
      out[(2 * i) * channels + c] = int16_t(s.expand(p[2 + i] & 15));
      out[(2 * i + 1) * channels + c] = int16_t(s.expand(p[2 + i] >> 4));
    }
  }
  return 64 * channels;
}

int ms_adpcm_samples_per_block(int block_align, int channels) {
  if (channels < 1 || channels > 2 || block_align < 7 * channels) return -1;
  return 2 + (block_align - 7 * channels) * 2 / channels;
}

int ms_adpcm_decode_block(const uint8_t* in, int block_align, int channels, int16_t* out) {
  int per_channel = ms_adpcm_samples_per_block(block_align, channels);
  if (per_channel < 0) return -1;
  int coeff1[2], coeff2[2], delta[2], sample1[2], sample2[2];
  for (int c = 0; c < channels; c++) {
    // The header holds one predictor byte per channel, then the 16-bit delta, sample1 and sample2
    // fields, each interleaved by channel.
    int predictor = in[c];
    if (predictor > 6) {
      ql_msg(MSGT_DECAUDIO, MSGL_WARN, "MS ADPCM: coefficient (%d) out of range (should be [0..6])\n", predictor);
      // Past the table there are no coefficients; plain first-order
      // prediction keeps the block playable.
      predictor = 0;
    }
    coeff1[c] = ms_adapt_coeff1[predictor];
    coeff2[c] = ms_adapt_coeff2[predictor];
    delta[c] = le16(in + channels + 2 * c);
    sample1[c] = le16(in + 3 * channels + 2 * c);
    sample2[c] = le16(in + 5 * channels + 2 * c);
  }
  int16_t* o = out;
  // sample2 is the older header sample, so it is the first frame out.
  for (int c = 0; c < channels; c++) *o++ = int16_t(sample2[c]);
  for (int c = 0; c < channels; c++) *o++ = int16_t(sample1[c]);
  const uint8_t* p = in + 7 * channels;
  int nibbles = (per_channel - 2) * channels;
  for (int n = 0; n < nibbles; n++) {
    int c = n % channels;
    int nibble = n & 1 ? p[n >> 1] & 15 : p[n >> 1] >> 4;
    int signed_nibble = nibble & 8 ? nibble - 16 : nibble;
    // Wide arithmetic: a damaged block can drive delta far beyond 16 bits.
    int64_t predicted = (int64_t(sample1[c]) * coeff1[c] + int64_t(sample2[c]) * coeff2[c]) / 256 +
                        int64_t(signed_nibble) * delta[c];
    int sample = predicted < -32768 ? -32768 : predicted > 32767 ? 32767 : int(predicted);
    sample2[c] = sample1[c];
    sample1[c] = sample;
    *o++ = int16_t(sample);
    // Adaptation uses the unsigned nibble; the floor of 16 stops delta from decaying to zero.
    int64_t next = int64_t(ms_adapt_table[nibble]) * delta[c] / 256;
    delta[c] = next < 16 ? 16 : next > (1 << 24) ? (1 << 24) : int(next);
  }
  return per_channel * channels;
}

int dk3_samples_per_block(int block_align) {
  if (block_align < 16) return -1;
  // Three nibbles give two stereo frames: 1024 bytes leave 1008, or 2016 nibbles, for 672 triples
  // and 1344 frames per channel.
  return (block_align - 16) * 2 / 3 * 2;
}

int dk3_decode_block(const uint8_t* in, int block_align, int16_t* out) {
  int per_channel = dk3_samples_per_block(block_align);
  if (per_channel < 0) return -1;
  Ima sum = ima_header(in + 10);  // predictor at 10-11, index at 14
  Ima diff = ima_header(in + 12);
  // ima_header took each index from the byte after its predictor; the indices come from bytes 14
  // and 15 instead.
  sum.index = clamp_index(in[14]);
  diff.index = clamp_index(in[15]);
  const uint8_t* p = in + 16;
  int nibble_no = 0;
  auto next = [&]() {
    int byte = p[nibble_no >> 1];
    // Low nibble first, unlike DK4 and Microsoft ADPCM.
    return nibble_no++ & 1 ? byte >> 4 : byte & 15;
  };
  int average = diff.predictor;
  int16_t* o = out;
  for (int i = 0; i < per_channel / 2; i++) {
    sum.expand(next());
    diff.expand(next());
    // Each frame pair uses the mean of the previous and the new difference; left is sum plus it,
    // right is sum minus it.
    average = (average + diff.predictor) / 2;
    *o++ = int16_t(clamp16(sum.predictor + average));
    *o++ = int16_t(clamp16(sum.predictor - average));
    sum.expand(next());
    *o++ = int16_t(clamp16(sum.predictor + average));
    *o++ = int16_t(clamp16(sum.predictor - average));
  }
  return per_channel * 2;
}
