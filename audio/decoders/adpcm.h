// The decoding cores of the ADPCM families: pure functions from one
// compressed block to interleaved signed 16-bit samples.
#pragma once

#include <stdint.h>

extern const int adpcm_step[89];
extern const int adpcm_index[16];
extern const int ms_adapt_table[16];
extern const int ms_adapt_coeff1[7];
extern const int ms_adapt_coeff2[7];

// Each returns the number of samples written (all channels), or -1 when the
// block is too small for its headers.

// Microsoft IMA ADPCM (tag 0x11): per channel a 4-byte header whose
// predictor is the first sample, then 4-byte groups of 8 samples per channel.
int ima_wav_samples_per_block(int block_align, int channels);  // per channel
int ima_wav_decode_block(const uint8_t* in, int block_align, int channels, int16_t* out);

// Duck DK4: the same headers, then bytes holding one nibble per channel
// in turn, high nibble first.
int ima_dk4_samples_per_block(int block_align, int channels);
int ima_dk4_decode_block(const uint8_t* in, int block_align, int channels, int16_t* out);

// QuickTime ima4: 34 bytes per channel, 64 samples each.
int ima_qt_decode_block(const uint8_t* in, int channels, int16_t* out);

// Microsoft ADPCM.
int ms_adpcm_samples_per_block(int block_align, int channels);
int ms_adpcm_decode_block(const uint8_t* in, int block_align, int channels, int16_t* out);

// Duck DK3 (stereo from a sum and a difference channel).
int dk3_samples_per_block(int block_align);  // per channel
int dk3_decode_block(const uint8_t* in, int block_align, int16_t* out);
