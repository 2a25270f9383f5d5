// RealAudio 1.0 (14_4) and 2.0 (28_8). The family is listed so that such
// streams are recognised and named, but this player carries no speech core
// for them: the open is refused with a message, and the search goes on to
// the table's next entry for the tag.
#include "audio/decoders/ad.h"
#include "config/codec-cfg.h"
#include "base/ql_msg.h"

static const AdInfo info = {"RealAudio 1.0 and 2.0 native decoder", "ra1428", "Kesk audio team", "Kesk audio team",
                            "The RealAudio 14.4 and 28.8 formats are recognised but not decoded"};

static int preinit(AudioHeader* sh) {
  if (sh->format == mmioFOURCC('1', '4', '_', '4')) {
    ql_msg(MSGT_DECAUDIO, MSGL_INFO, "[ra1428] RealAudio 1.0 (14_4)\n");
  } else if (sh->format == mmioFOURCC('2', '8', '_', '8')) {
    ql_msg(MSGT_DECAUDIO, MSGL_INFO, "[ra1428] RealAudio 2.0 (28_8)\n");
  } else {
    ql_msg(MSGT_DECAUDIO, MSGL_ERR, "[ra1428] Unhandled format in preinit: %x\n", sh->format);
    return 0;
  }
  ql_msg(MSGT_DECAUDIO, MSGL_ERR, "[ra1428] RealAudio 1.0/2.0 speech decoding is not available in this player.\n");
  return 0;
}

static int init(AudioHeader* sh) { return 0; }
static void uninit(AudioHeader* sh) {}
static int control(AudioHeader* sh, int cmd, void* arg, ...) { return CONTROL_UNKNOWN; }
static int decode_audio(AudioHeader* sh, unsigned char* buf, int minlen, int maxlen) { return -1; }

const AudioDecoderDriver qlcodecs_ad_ra1428 = {&info, preinit, init, uninit, control, decode_audio};
