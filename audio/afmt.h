// What the decoders, the filter chain and the sound output share: the
// sample-format codes (the OSS sample-format values, extended for 24-bit,
// 32-bit and float), with which a decoder describes what it delivers and the
// output what the device plays, and the results of their control calls.
#pragma once

enum {
  AF_FORMAT_MU_LAW = 0x1,
  AF_FORMAT_A_LAW = 0x2,
  AF_FORMAT_IMA_ADPCM = 0x4,
  AF_FORMAT_U8 = 0x8,
  AF_FORMAT_S16_LE = 0x10,
  AF_FORMAT_S16_BE = 0x20,
  AF_FORMAT_S8 = 0x40,
  AF_FORMAT_U16_LE = 0x80,
  AF_FORMAT_U16_BE = 0x100,
  AF_FORMAT_MPEG2 = 0x200,
  AF_FORMAT_AC3 = 0x400,
  AF_FORMAT_S24_LE = 0x800,
  AF_FORMAT_S24_BE = 0x1000,
  AF_FORMAT_U24_LE = 0x2000,
  AF_FORMAT_U24_BE = 0x4000,
  AF_FORMAT_S32_LE = 0x8000,
  AF_FORMAT_S32_BE = 0x10000,
  AF_FORMAT_U32_LE = 0x20000,
  AF_FORMAT_U32_BE = 0x40000,
  AF_FORMAT_FLOAT = 0x100000,
};

// Results of the decoders' and the output drivers' control calls.
enum { CONTROL_OK = 1, CONTROL_TRUE = 1, CONTROL_FALSE = 0, CONTROL_UNKNOWN = -1, CONTROL_ERROR = -2 };
