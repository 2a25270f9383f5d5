/*
 * Names and bit widths of the output's sample-format codes come from one table that is searched
 * linearly, and silence is written in the current output format held in ao_data. Codes not in the
 * table fall back to "Unknown" and 8 bits.
 */
#include "audio/output/audio_out.h"

#include <string.h>

struct FormatName {
  int code;
  int bits;
  const char* name;
};

static const FormatName format_names[] = {
    {AF_FORMAT_MU_LAW, 8, "Mu-Law"},
    {AF_FORMAT_A_LAW, 8, "A-Law"},
    {AF_FORMAT_IMA_ADPCM, 8, "Ima-ADPCM"},
    {AF_FORMAT_U8, 8, "Unsigned 8-bit"},
    {AF_FORMAT_S16_LE, 16, "Signed 16-bit (Little-Endian)"},
    {AF_FORMAT_S16_BE, 16, "Signed 16-bit (Big-Endian)"},
    {AF_FORMAT_S8, 8, "Signed 8-bit"},
    {AF_FORMAT_U16_LE, 16, "Unsigned 16-bit (Little-Endian)"},
    {AF_FORMAT_U16_BE, 16, "Unsigned 16-bit (Big-Endian)"},
    {AF_FORMAT_MPEG2, 8, "MPEG (2) audio"},
    {AF_FORMAT_AC3, 8, "AC3"},
    {AF_FORMAT_S24_LE, 24, "Signed 24-bit (Little-Endian)"},
    {AF_FORMAT_S24_BE, 24, "Signed 24-bit (Big-Endian)"},
    {AF_FORMAT_U24_LE, 24, "Unsigned 24-bit (Little-Endian)"},
    {AF_FORMAT_U24_BE, 24, "Unsigned 24-bit (Big-Endian)"},
    {AF_FORMAT_S32_LE, 32, "Signed 32-bit (Little-Endian)"},
    {AF_FORMAT_S32_BE, 32, "Signed 32-bit (Big-Endian)"},
    {AF_FORMAT_U32_LE, 32, "Unsigned 32-bit (Little-Endian)"},
    {AF_FORMAT_U32_BE, 32, "Unsigned 32-bit (Big-Endian)"},
    {AF_FORMAT_FLOAT, 32, "Floating Point"},
};

// Returns the first entry with that code, or null if there is none.
static const FormatName* find_format(int format) {
  for (const FormatName& f : format_names)
    if (f.code == format) return &f;
  return nullptr;
}

const char* audio_out_format_name(int format) {
  const FormatName* f = find_format(format);
  return f ? f->name : "Unknown";
}

int audio_out_format_bits(int format) {
  const FormatName* f = find_format(format);
  return f ? f->bits : 8;
}

// Unsigned formats are silent at mid-scale: U8 gets 0x80 in every byte, U16_LE gets 0x80 in each
// odd (high) byte and U16_BE in each even byte. Every other format is zero-filled, and len is in
// bytes.
void audio_out_fill_silence(unsigned char* data, int len) {
  memset(data, ao_data.format == AF_FORMAT_U8 ? 0x80 : 0, size_t(len));
  if (ao_data.format == AF_FORMAT_U16_LE)
    for (int i = 1; i < len; i += 2) data[i] = 0x80;
  if (ao_data.format == AF_FORMAT_U16_BE)
    for (int i = 0; i < len; i += 2) data[i] = 0x80;
}
