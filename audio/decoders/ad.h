// Audio decoder drivers: one record per decoder family, bound through the
// codec table's `driver` field.
#pragma once

#include "audio/afmt.h"
#include "demux/stheader.h"

struct AdInfo {
  const char* name;        // long name
  const char* short_name;  // the family name codec table entries refer to
  const char* maintainer;
  const char* author;
  const char* comment;
};

struct AudioDecoderDriver {
  const AdInfo* info;
  // 1 to go on, 0 to refuse; sets in_min_size and out_min_size.
  int (*preinit)(AudioHeader* sh);
  // 1 on success; fills rate, channels, sample size and format, byte rates.
  int (*init)(AudioHeader* sh);
  void (*uninit)(AudioHeader* sh);
  // ADCTRL_*: 1 when carried out, -1 when not supported.
  int (*control)(AudioHeader* sh, int cmd, void* arg, ...);
  // Bytes of PCM written to buf (never more than maxlen); <= 0 for none.
  int (*decode_audio)(AudioHeader* sh, unsigned char* buf, int minlen, int maxlen);
};

enum {
  ADCTRL_RESYNC_STREAM = 1,  // after a seek
  ADCTRL_SKIP_FRAME = 2,     // drop one compressed frame
};

// What several drivers do alike (audio/decoders/ad.cpp).
// ADCTRL_SKIP_FRAME of the sample-stream drivers: a sixteenth of a second
// of the input passed over, in whole units of `unit` bytes (a sample frame,
// or a group that packs several) so that the samples stay in step.
int ad_skip_sixteenth(AudioHeader* sh, int unit);
// ADCTRL_SKIP_FRAME of the block drivers: one block of `bytes` passed over
// through the input buffer.
int ad_skip_block(AudioHeader* sh, int bytes);
// What a block decoder puts out: `channels` channels of signed 16-bit
// samples at the header's rate; the input's byte rate from blocks of
// `block_bytes` bytes that hold `frames_per_block` sample frames each.
void ad_block_output(AudioHeader* sh, int channels, int block_bytes, int frames_per_block);


extern const AudioDecoderDriver qlcodecs_ad_pcm;
extern const AudioDecoderDriver qlcodecs_ad_dvdpcm;
extern const AudioDecoderDriver qlcodecs_ad_alaw;
extern const AudioDecoderDriver qlcodecs_ad_imaadpcm;
extern const AudioDecoderDriver qlcodecs_ad_msadpcm;
extern const AudioDecoderDriver qlcodecs_ad_dk3adpcm;
extern const AudioDecoderDriver qlcodecs_ad_msgsm;
extern const AudioDecoderDriver qlcodecs_ad_libvorbis;
extern const AudioDecoderDriver qlcodecs_ad_libmad;
extern const AudioDecoderDriver qlcodecs_ad_ra1428;

// Null-terminated, in listing order (selection follows the codec table).
extern const AudioDecoderDriver* const qlcodecs_ad_drivers[];
