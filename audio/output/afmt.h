// Sample-format codes of the audio output: the OSS sample-format values,
// extended for 24-bit, 32-bit and float. Decoders describe what they deliver
// with these, the output driver what the device plays.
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

// "Signed 16-bit (Little-Endian)" and the like; "Unknown" for other codes.
const char* audio_out_format_name(int format);
// Bits per sample of one channel; 8 for unknown codes.
int audio_out_format_bits(int format);
