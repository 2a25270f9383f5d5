// The audio decoder framework: picks a codec table entry for the stream's
// format tag, binds and opens its driver family, and runs decoded audio
// through the filter chain for the audio thread.
#include "audio/decoders/dec_audio.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "audio/filters/af.h"
#include "config/codec-cfg.h"
#include "demux/demuxer.h"
#include "base/ql_msg.h"

const AudioDecoderDriver* const qlcodecs_ad_drivers[] = {
    &qlcodecs_ad_pcm,     &qlcodecs_ad_dvdpcm, &qlcodecs_ad_alaw,      &qlcodecs_ad_imaadpcm,
    &qlcodecs_ad_msadpcm, &qlcodecs_ad_dk3adpcm, &qlcodecs_ad_msgsm,   &qlcodecs_ad_libvorbis,
    &qlcodecs_ad_libmad,  &qlcodecs_ad_ra1428,   nullptr,
};

const AudioDecoderDriver* mpadec;
char** audio_codec_list;
char** audio_fm_list;

static const AudioDecoderDriver* find_driver(const char* family) {
  for (const AudioDecoderDriver* const* d = qlcodecs_ad_drivers; *d; d++)
    if (!strcmp((*d)->info->short_name, family)) return *d;
  return nullptr;
}

// The driver that serves this header: the one its codec entry names. The
// global mpadec follows the last open, which is this header's as long as
// only one decoder is open; a second header opened meanwhile (or a failed
// search) must not leave this one served by the wrong driver.
static const AudioDecoderDriver* driver_of(AudioHeader* sh) {
  const AudioDecoderDriver* d = sh->codec && sh->codec->driver ? find_driver(sh->codec->driver) : nullptr;
  return d ? d : mpadec;
}

// Releases the filter chain, the decoder and the buffers. The wave-format
// header stays when keep_header is set: a failed open must leave it for the
// next entry tried on the same stream.
static void release_audio(AudioHeader* sh, bool keep_header) {
  if (sh->filter_chain) {
    ql_msg(MSGT_DECAUDIO, MSGL_V, "Uninit audio filters...\n");
    af_uninit(sh->filter_chain);
    free(sh->filter_chain);
    sh->filter_chain = nullptr;
  }
  const AudioDecoderDriver* driver = driver_of(sh);
  if (sh->initialized) {
    ql_msg(MSGT_DECAUDIO, MSGL_V, "uninit audio: %s\n", sh->codec ? sh->codec->driver : "?");
    if (driver) driver->uninit(sh);
    sh->initialized = 0;
  } else if (sh->decoder_context && driver) {
    // A driver whose init failed may still hold what its preinit made.
    driver->uninit(sh);
  }
  if (sh->out_buffer != sh->decode_buffer) free(sh->out_buffer);
  free(sh->decode_buffer);
  free(sh->in_buffer);
  sh->out_buffer = sh->decode_buffer = sh->in_buffer = nullptr;
  sh->out_buffer_len = sh->out_buffer_size = 0;
  sh->decode_buffer_len = sh->decode_buffer_size = 0;
  sh->in_buffer_len = sh->in_buffer_size = 0;
  if (!keep_header) {
    free(sh->wave_format);
    sh->wave_format = nullptr;
  }
}

void uninit_audio(AudioHeader* sh_audio) { release_audio(sh_audio, false); }

int init_audio_codec(AudioHeader* sh) {
  if (!mpadec->preinit(sh)) {
    ql_msg(MSGT_DECAUDIO, MSGL_ERR, "ADecoder preinit failed :(\n");
    release_audio(sh, true);
    return 0;
  }
  if (sh->in_min_size > 0) {
    sh->in_buffer_size = sh->in_min_size;
    ql_msg(MSGT_DECAUDIO, MSGL_V, "dec_audio: Allocating %d bytes for input buffer.\n", sh->in_buffer_size);
    sh->in_buffer = (unsigned char*)calloc(1, sh->in_buffer_size);
    if (!sh->in_buffer) {
      ql_msg(MSGT_DECAUDIO, MSGL_ERR, "Cannot allocate audio in buffer.\n");
      release_audio(sh, true);
      return 0;
    }
    sh->in_buffer_len = 0;
  }
  sh->decode_buffer_size = sh->out_min_size + 65536;
  ql_msg(MSGT_DECAUDIO, MSGL_V, "dec_audio: Allocating %d + %d = %d bytes for output buffer.\n", sh->out_min_size,
         65536, sh->decode_buffer_size);
  sh->decode_buffer = (unsigned char*)calloc(1, sh->decode_buffer_size);
  if (!sh->decode_buffer) {
    ql_msg(MSGT_DECAUDIO, MSGL_ERR, "Cannot allocate audio out buffer.\n");
    release_audio(sh, true);
    return 0;
  }
  sh->decode_buffer_len = 0;

  if (!mpadec->init(sh)) {
    ql_msg(MSGT_DECAUDIO, MSGL_WARN, "ADecoder init failed :(\n");
    release_audio(sh, true);
    return 0;
  }
  sh->initialized = 1;
  if (!sh->channels || !sh->sample_rate) {
    ql_msg(MSGT_DECAUDIO, MSGL_WARN, "Unknown/missing audio format -> no sound\n");
    release_audio(sh, true);
    return 0;
  }
  if (!sh->out_bytes_per_sec) sh->out_bytes_per_sec = sh->channels * sh->sample_rate * sh->sample_size;
  ql_msg(MSGT_DECAUDIO, MSGL_INFO, "AUDIO: %d Hz, %d ch, %d bit (0x%X), ratio: %d->%d (%3.1f kbit)\n",
         sh->sample_rate, sh->channels, sh->sample_size * 8, sh->sample_format, sh->in_bytes_per_sec,
         sh->out_bytes_per_sec, sh->in_bytes_per_sec * 8 * 0.001);
  sh->out_buffer = sh->decode_buffer;
  sh->out_buffer_len = sh->decode_buffer_len;
  sh->out_buffer_size = sh->decode_buffer_size;
  sh->resync = resync_audio_stream;
  sh->skip_frame = skip_audio_frame;
  return 1;
}

int init_audio(AudioHeader* sh, const char* codecname, const char* afm, int status) {
  const uint16_t orig_tag = sh->wave_format ? sh->wave_format->wFormatTag : 0;
  CodecEntry* entry = nullptr;
  while (true) {
    if (sh->wave_format) sh->wave_format->wFormatTag = orig_tag;
    uint32_t map = 0;
    entry = find_codec(sh->format, &map, entry, 1);
    if (!entry) return 0;
    sh->codec = entry;
    if (sh->wave_format) sh->wave_format->wFormatTag = uint16_t(map);
    if (entry->flags & CODECS_FLAG_SELECTED) continue;
    if (codecname && strcmp(entry->name, codecname)) continue;
    if (afm && strcmp(entry->driver, afm)) continue;
    if (entry->status < status) continue;
    entry->flags |= CODECS_FLAG_SELECTED;

    mpadec = find_driver(entry->driver);
    if (!mpadec) {
      ql_msg(MSGT_DECAUDIO, MSGL_ERR, "Requested audio codec family [%s] (afm=%s) not available.\nEnable it at compilation.\n",
             entry->name, entry->driver);
      continue;
    }
    ql_msg(MSGT_DECAUDIO, MSGL_INFO, "Opening audio decoder: [%s] %s\n", mpadec->info->short_name, mpadec->info->name);
    if (init_audio_codec(sh)) return 1;
    ql_msg(MSGT_DECAUDIO, MSGL_INFO, "ADecoder init failed :(\n");
  }
}

int init_best_audio_codec(AudioHeader* sh, char** codec_names, char** family_names) {
  static char empty[] = "";
  static char* automatic[] = {empty, nullptr};
  sh->initialized = 0;
  codecs_reset_selection(1);
  if (!codec_names) codec_names = automatic;

  for (char** name = codec_names; !sh->initialized; name++) {
    if (!*name) {
      ql_msg(MSGT_DECAUDIO, MSGL_ERR, "Cannot find codec for audio format 0x%X.\n", sh->format);
      ql_msg(MSGT_DECAUDIO, MSGL_HINT, "Read DOCS/HTML/en/codecs.html!\n");
      return 0;
    }
    if ((*name)[0] == '-') {
      select_codec(*name + 1, 1);
    } else if ((*name)[0]) {
      ql_msg(MSGT_DECAUDIO, MSGL_INFO, "Forced audio codec: %s\n", *name);
      init_audio(sh, *name, nullptr, -1);
    } else {
      if (family_names) {
        for (char** fam = family_names; *fam && !sh->initialized; fam++) {
          ql_msg(MSGT_DECAUDIO, MSGL_INFO, "Trying to force audio codec driver family %s...\n", *fam);
          for (int status = CODECS_STATUS_UNTESTED; status >= CODECS_STATUS_PROBLEMS; status--)
            if (init_audio(sh, nullptr, *fam, status)) break;
        }
      }
      if (!sh->initialized)
        for (int status = CODECS_STATUS_UNTESTED; status >= CODECS_STATUS_PROBLEMS; status--)
          if (init_audio(sh, nullptr, nullptr, status)) break;
    }
  }
  ql_msg(MSGT_DECAUDIO, MSGL_INFO, "Selected audio codec: [%s] afm:%s (%s)\n", sh->codec->name, sh->codec->driver,
         sh->codec->info);
  return 1;
}

// Decodes at most declen bytes (fewer when the decoder runs dry) into the
// decode buffer and runs them, described in `in`, through the chain; the
// chain's output (`in` itself when no filter changes it), or null.
static AudioData* decode_through_chain(AudioHeader* sh, const AudioDecoderDriver* driver, int* declen,
                                       AudioData* in) {
  while (sh->decode_buffer_len < *declen) {
    int room = sh->decode_buffer_size - sh->decode_buffer_len;
    ql_msg(MSGT_DECAUDIO, MSGL_DBG2, "decaudio: decoding %d bytes, max: %d (%d)\n", *declen - sh->decode_buffer_len,
           room, sh->out_min_size);
    if (room < sh->out_min_size) break;
    int len = driver->decode_audio(sh, sh->decode_buffer + sh->decode_buffer_len, *declen - sh->decode_buffer_len, room);
    if (len <= 0) break;
    sh->decode_buffer_len += len > room ? room : len;
  }
  if (*declen > sh->decode_buffer_len) *declen = sh->decode_buffer_len;
  *in = {sh->decode_buffer, *declen, sh->sample_rate, sh->channels, af_format_decode(sh->sample_format),
         sh->sample_size};
  return af_play(sh->filter_chain, in);
}

int decode_audio(AudioHeader* sh, unsigned char* buf, int minlen, int maxlen) {
  if (!sh->initialized) return -1;
  const AudioDecoderDriver* driver = driver_of(sh);
  FilterChain* chain = sh->filter_chain;
  if (!chain) return driver->decode_audio(sh, buf, minlen, maxlen);

  for (;;) {
    int declen = af_calc_insize_constrained(chain, minlen, maxlen, sh->decode_buffer_size - sh->out_min_size);
    ql_msg(MSGT_DECAUDIO, MSGL_DBG2, "\ndecaudio: minlen=%d maxlen=%d declen=%d (max=%d)\n", minlen, maxlen, declen,
           sh->decode_buffer_size - sh->out_min_size);
    if (declen <= 0) return -1;
    AudioData decoded;
    AudioData* out = decode_through_chain(sh, driver, &declen, &decoded);
    if (!out) return -1;

    ql_msg(MSGT_DECAUDIO, MSGL_DBG2, "decaudio: declen=%d out=%d (max %d)\n", declen, out->len, maxlen);
    int len = out->len;
    if (len > maxlen) {
      // Cut on a whole frame of what the chain delivers, so that the channels
      // of the next block stay in place.
      int frame = out->bytes_per_sample * out->channels;
      int cut = frame > 0 ? maxlen - maxlen % frame : maxlen;
      ql_msg(MSGT_DECAUDIO, MSGL_WARN, "%i bytes of audio data lost due to buffer overflow, len = %i\n", len - cut, len);
      len = cut;
    }
    if (len > 0) memcpy(buf, out->audio, len);
    sh->decode_buffer_len -= declen;
    if (sh->decode_buffer_len > 0) memmove(sh->decode_buffer, sh->decode_buffer + declen, sh->decode_buffer_len);
    // A resampler stepping down may take a few input frames and give no
    // output frame yet. That is not the end of the sound, which "nothing"
    // would tell the audio thread: decode on while input is consumed.
    if (len > 0 || declen == 0) return len;
  }
}

void resync_audio_stream(AudioHeader* sh) {
  sh->in_buffer_len = 0;
  if (sh->initialized) driver_of(sh)->control(sh, ADCTRL_RESYNC_STREAM, nullptr);
}

void skip_audio_frame(AudioHeader* sh) {
  if (!sh->initialized) return;
  if (driver_of(sh)->control(sh, ADCTRL_SKIP_FRAME, nullptr) == CONTROL_TRUE) return;
  // The driver cannot skip: one packet is dropped here. A packet partly read
  // loses its rest; a packet read whole (the packet readers take them so)
  // is already gone, so the next one is taken and dropped.
  DemuxStream* ds = sh->demux_stream;
  if (ds->buffer_pos < ds->buffer_size) ds_fill_buffer(ds);
  else if (ds_fill_buffer(ds)) ds->buffer_pos = ds->buffer_size;
}

void afm_help() {
  ql_msg(MSGT_DECAUDIO, MSGL_INFO, "Available (compiled-in) audio codec families/drivers:\n");
  ql_msg(MSGT_DECAUDIO, MSGL_INFO, "    afm:    info:  (comment)\n");
  for (const AudioDecoderDriver* const* d = qlcodecs_ad_drivers; *d; d++) {
    const AdInfo* info = (*d)->info;
    if (info->comment && info->comment[0])
      ql_msg(MSGT_DECAUDIO, MSGL_INFO, "%9s  %s (%s)\n", info->short_name, info->name, info->comment);
    else
      ql_msg(MSGT_DECAUDIO, MSGL_INFO, "%9s  %s\n", info->short_name, info->name);
  }
}
