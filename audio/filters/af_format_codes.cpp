// Conversions between the audio output's sample-format codes and the chain's
// format word.
#include <stdio.h>

#include "audio/filters/af.h"
#include "audio/afmt.h"
#include "base/ql_msg.h"

// Maps an output code to a format word that carries no size: S8, S16_LE, S24_LE, S32_LE and
// IMA-ADPCM all give the same little-endian word, so bytes per sample travel separately. Codes
// with every AF_WORD_WRAPPED bit set are unwrapped back to the word af_format_encode wrapped;
// anything else is logged as fatal and gives -1.
int af_format_decode(int code) {
  switch (code) {
    case AF_FORMAT_MU_LAW: return AF_WORD_MU_LAW;
    case AF_FORMAT_A_LAW: return AF_WORD_A_LAW;
    case AF_FORMAT_IMA_ADPCM: return AF_WORD_LE;
    case AF_FORMAT_U8: return AF_WORD_LE | AF_WORD_US;
    case AF_FORMAT_S16_LE: return AF_WORD_LE;
    case AF_FORMAT_S16_BE: return AF_WORD_BE;
    case AF_FORMAT_S8: return AF_WORD_LE;
    case AF_FORMAT_U16_LE: return AF_WORD_LE | AF_WORD_US;
    case AF_FORMAT_U16_BE: return AF_WORD_BE | AF_WORD_US;
    case AF_FORMAT_MPEG2: return AF_WORD_MPEG2;
    case AF_FORMAT_AC3: return AF_WORD_AC3;
    case AF_FORMAT_S24_LE: return AF_WORD_LE;
    case AF_FORMAT_S24_BE: return AF_WORD_BE;
    case AF_FORMAT_U24_LE: return AF_WORD_LE | AF_WORD_US;
    case AF_FORMAT_U24_BE: return AF_WORD_BE | AF_WORD_US;
    case AF_FORMAT_S32_LE: return AF_WORD_LE;
    case AF_FORMAT_S32_BE: return AF_WORD_BE;
    case AF_FORMAT_U32_LE: return AF_WORD_LE | AF_WORD_US;
    case AF_FORMAT_U32_BE: return AF_WORD_BE | AF_WORD_US;
    case AF_FORMAT_FLOAT: return AF_WORD_LE | AF_WORD_F;
  }
  if ((code & AF_WORD_WRAPPED) == AF_WORD_WRAPPED) return code & ~AF_WORD_WRAPPED;
  ql_msg(MSGT_AFILTER, MSGL_FATAL, "Unrecognized input audio format %i\n", code);
  return -1;
}

// Law and compressed kinds map straight to their codes. Other special values, and integers outside
// 1 to 4 bytes, come back wrapped so af_format_decode can recover the word. Linear float gives
// FLOAT at any size.
int af_format_encode(AudioData* data) {
  const int word = data->format;
  const int bps = data->bytes_per_sample;
  switch (word & AF_WORD_SPECIAL_MASK) {
    case AF_WORD_MU_LAW: return AF_FORMAT_MU_LAW;
    case AF_WORD_A_LAW: return AF_FORMAT_A_LAW;
    case AF_WORD_MPEG2: return AF_FORMAT_MPEG2;
    case AF_WORD_AC3: return AF_FORMAT_AC3;
    case AF_WORD_LINEAR: break;
    default: return word | AF_WORD_WRAPPED;
  }
  if (word & AF_WORD_F) return AF_FORMAT_FLOAT;
  const bool le = (word & AF_WORD_END_MASK) == AF_WORD_LE;
  const bool us = (word & AF_WORD_SIGN_MASK) == AF_WORD_US;
  switch (bps) {
    case 1: return us ? AF_FORMAT_U8 : AF_FORMAT_S8;
    case 2: return us ? (le ? AF_FORMAT_U16_LE : AF_FORMAT_U16_BE) : (le ? AF_FORMAT_S16_LE : AF_FORMAT_S16_BE);
    case 3: return us ? (le ? AF_FORMAT_U24_LE : AF_FORMAT_U24_BE) : (le ? AF_FORMAT_S24_LE : AF_FORMAT_S24_BE);
    case 4: return us ? (le ? AF_FORMAT_U32_LE : AF_FORMAT_U32_BE) : (le ? AF_FORMAT_S32_LE : AF_FORMAT_S32_BE);
  }
  return word | AF_WORD_WRAPPED;
}

// Writes the endianness, then the kind, each with a trailing space that the callers' messages rely
// on before the next word. add appends only while the earlier text fit, so a short buffer ends
// truncated but terminated.
char* fmt2str(int format, char* str, int size) {
  if (!str || size <= 0) return str;
  int n = snprintf(str, size, "%s", (format & AF_WORD_END_MASK) == AF_WORD_LE ? "little endian " : "big endian ");
  auto add = [&](const char* s) {
    if (n >= 0 && n < size) n += snprintf(str + n, size - n, "%s", s);
  };
  switch (format & AF_WORD_SPECIAL_MASK) {
    case AF_WORD_MU_LAW: add("mu law "); break;
    case AF_WORD_A_LAW: add("A law "); break;
    case AF_WORD_MPEG2: add("MPEG 2 "); break;
    case AF_WORD_AC3: add("AC3 "); break;
    case AF_WORD_LINEAR:
      if (format & AF_WORD_F) {
        add("float ");
      } else {
        add((format & AF_WORD_SIGN_MASK) == AF_WORD_US ? "unsigned " : "signed ");
        add("int ");
      }
      break;
    default: break;
  }
  return str;
}
