// Vorbis through Tremor, the integer decoder, with the replay gain of the
// stream's comments applied.
#include <locale.h>
#include <math.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>
#include <tremor/ivorbiscodec.h>

#include "audio/decoders/ad.h"
#include "demux/demuxer.h"
#include "base/ql_msg.h"

static const AdInfo info = {"Ogg/Vorbis audio decoder", "libvorbis", "Kesk audio team", "Kesk audio team", ""};

namespace {

// The context is created by init only once all three headers parse, and freed by uninit, which
// does nothing while decoder_context is still null.
struct VorbisContext {
  vorbis_info vi;
  vorbis_dsp_state vd;
  vorbis_block vb;
  float gain_scale;
  int gain_scale_q6;  // gain_scale x 64; 64 is unity
};

VorbisContext* context(AudioHeader* sh) { return static_cast<VorbisContext*>(sh->decoder_context); }

int preinit(AudioHeader* sh) {
  sh->out_min_size = 4096;
  return 1;
}

// Reads the number after key when comment begins with it (in any case).
void read_tag(const char* comment, const char* key, float* value, locale_t c_locale) {
  // value is left as it was when the prefix differs or no number follows. The thread is switched
  // to the C numeric locale so that a decimal point parses the same under any user locale, and the
  // previous locale is restored afterwards.
  size_t n = strlen(key);
  if (strncasecmp(comment, key, n)) return;
  locale_t previous = uselocale(c_locale);
  float v;
  if (sscanf(comment + n, "%f", &v) == 1) *value = v;
  uselocale(previous);
}

int init(AudioHeader* sh) {
  VorbisContext* c = static_cast<VorbisContext*>(calloc(1, sizeof(VorbisContext)));
  if (!c) return 0;
  vorbis_comment vc;
  vorbis_info_init(&c->vi);
  vorbis_comment_init(&vc);

  static const char* const broken[3] = {"OggVorbis: initial (identification) header broken!\n",
                                        "OggVorbis: comment header broken!\n",
                                        "OggVorbis: codebook header broken!\n"};
  // The three header packets come in order, the first flagged as beginning of stream. A missing or
  // rejected one frees everything and refuses, though a codebook-header failure is logged only as
  // a warning.
  for (int i = 0; i < 3; i++) {
    ogg_packet op = {};
    unsigned char* start = nullptr;
    long len = ds_get_packet(sh->demux_stream, &start);
    op.packet = start;
    op.bytes = len;
    op.b_o_s = i == 0;
    if (len <= 0 || vorbis_synthesis_headerin(&c->vi, &vc, &op) < 0) {
      ql_msg(MSGT_DECAUDIO, i < 2 ? MSGL_ERR : MSGL_WARN, "%s", broken[i]);
      vorbis_comment_clear(&vc);
      vorbis_info_clear(&c->vi);
      free(c);
      return 0;
    }
  }

  float gain = 0.0f, peak = 0.0f;
  locale_t c_locale = newlocale(LC_NUMERIC_MASK, "C", (locale_t)0);
  for (int i = 0; i < vc.comments; i++) {
    const char* comment = vc.user_comments[i];
    ql_msg(MSGT_DECAUDIO, MSGL_V, "OggVorbisComment: %s\n", comment);
    // Without a C locale no tags are parsed, so the gain stays at unity.
    if (!c_locale) continue;
    read_tag(comment, "replaygain_album_gain=", &gain, c_locale);
    read_tag(comment, "rg_audiophile=", &gain, c_locale);
    // Album values are read from every comment and track values only while the result is still
    // zero, so an album tag wins whatever the comment order.
    if (gain == 0.0f) {
      read_tag(comment, "replaygain_track_gain=", &gain, c_locale);
      read_tag(comment, "rg_radio=", &gain, c_locale);
    }
    read_tag(comment, "replaygain_album_peak=", &peak, c_locale);
    if (peak == 0.0f) {
      read_tag(comment, "replaygain_track_peak=", &peak, c_locale);
      read_tag(comment, "rg_peak=", &peak, c_locale);
    }
  }
  if (c_locale) freelocale(c_locale);

  // Example: a gain of +6 dB gives about 1.995; with a peak of 0.8 the product 1.596 exceeds 1, so
  // scale drops to 1.25 and gain_scale_q6 to 80. A zero peak never limits, and 15 is the ceiling.
  float scale = gain != 0.0f ? powf(10.0f, gain / 20.0f) : 1.0f;
  if (scale * peak > 1.0f) scale = 1.0f / peak;
  if (scale > 15.0f) scale = 15.0f;
  c->gain_scale = scale;
  c->gain_scale_q6 = int(scale * 64);

  const long nominal = c->vi.bitrate_nominal;
  ql_msg(MSGT_DECAUDIO, MSGL_V, "OggVorbis: Bitstream is %d channel%s, %dHz, %dbit/s %cBR\n", c->vi.channels,
         c->vi.channels > 1 ? "s" : "", int(c->vi.rate), int(nominal),
         c->vi.bitrate_lower == nominal && c->vi.bitrate_upper == nominal ? 'C' : 'V');
  if (gain != 0.0f || peak != 0.0f)
    ql_msg(MSGT_DECAUDIO, MSGL_V, "OggVorbis: Gain = %+.2f dB, Peak = %.4f, Scale = %.2f\n", gain, peak, scale);
  ql_msg(MSGT_DECAUDIO, MSGL_V, "OggVorbis: Encoded by: %s\n", vc.vendor ? vc.vendor : "");
  vorbis_comment_clear(&vc);

  sh->channels = c->vi.channels;
  sh->sample_rate = int(c->vi.rate);
  // A nominal 128000 bit/s gives 16000 bytes a second, which is also the figure used when the
  // stream gives no nominal rate.
  sh->in_bytes_per_sec = nominal > 0 ? int(nominal / 8) : 16000;
  sh->sample_size = 2;
  // The synthesis state is built only after the headers succeed, and decoder_context is set last,
  // so a failed init leaves it null.
  vorbis_synthesis_init(&c->vd, &c->vi);
  vorbis_block_init(&c->vd, &c->vb);
  sh->decoder_context = c;
  ql_msg(MSGT_DECAUDIO, MSGL_V, "OggVorbis: Init OK!\n");
  return 1;
}

void uninit(AudioHeader* sh) {
  VorbisContext* c = context(sh);
  if (!c) return;
  vorbis_block_clear(&c->vb);
  vorbis_dsp_clear(&c->vd);
  vorbis_info_clear(&c->vi);
  free(c);
  sh->decoder_context = nullptr;
}

// Neither resync nor skip is carried out; both return CONTROL_UNKNOWN.
int control(AudioHeader* sh, int cmd, void* arg, ...) { return CONTROL_UNKNOWN; }

// Beyond 16 bits: clipped. Out of line, so that the common case below
// stays one test and a branch not taken.
[[gnu::cold, gnu::noinline]] int16_t clip16(int64_t v, bool* clipped) {
  *clipped = true;
  return v < 0 ? -32768 : 32767;
}

// Every sample of the movie comes through here.
inline int16_t clamp16(int64_t v, bool* clipped) {
  // Adding 32768 maps -32768..32767 onto 0..65535, and anything below -32768 wraps to a huge
  // unsigned value, so one compare tests both ends. For example, 40000 gives 72768 and clips to
  // 32767.
  return uint64_t(v + 32768) <= 65535u ? int16_t(v) : clip16(v, clipped);
}

// The same for a sample of 32 bits, Tremor's own at unity gain.
inline int16_t clamp16(int32_t v, bool* clipped) {
  return uint32_t(v + 32768) <= 65535u ? int16_t(v) : clip16(v, clipped);
}

int decode_audio(AudioHeader* sh, unsigned char* buf, int minlen, int maxlen) {
  VorbisContext* c = context(sh);
  const int channels = c->vi.channels;
  int produced = 0;
  // Packets are fed until at least minlen bytes are out; pending counts the frames Tremor holds
  // ready.
  while (produced < minlen) {
    ogg_int32_t** pcm;
    int pending = vorbis_synthesis_pcmout(&c->vd, &pcm);
    if (pending <= 0) {
      unsigned char* start = nullptr;
      ogg_packet op = {};
      long len = ds_get_packet(sh->demux_stream, &start);
      // A negative length ends decoding; a packet that fails synthesis is dropped and the loop
      // asks for the next one.
      if (len < 0) break;
      op.packet = start;
      op.bytes = len;
      op.packetno = c->vb.sequence + 1;
      op.granulepos = -1;
      if (vorbis_synthesis(&c->vb, &op) == 0) vorbis_synthesis_blockin(&c->vd, &c->vb);
      continue;
    }
    // n is the number of frames that fit in the rest of buf: with 4096 bytes left in stereo it is
    // 1024.
    int n = (maxlen - produced) / (2 * channels);
    if (n > pending) n = pending;
    // No room for another frame: stop here rather than ask again forever.
    if (n <= 0) break;
    int16_t* out = reinterpret_cast<int16_t*>(buf + produced);
    bool clipped = false;
    // A channel at a time, its samples read in a row and put in every
    // channels-th place.
    const int64_t gain = c->gain_scale_q6;
    for (int ch = 0; ch < channels; ch++) {
      const ogg_int32_t* in = pcm[ch];
      int16_t* o = out + ch;
      // At gain 64 the general formula, (64 x) >> 15, equals x >> 9, so the multiply is skipped.
      if (gain == 64) {
        for (int i = 0; i < n; i++, o += channels) *o = clamp16(in[i] >> 9, &clipped);
      } else {
        // Scaled in 64 bits and clamped: a gain above unity must not wrap.
        for (int i = 0; i < n; i++, o += channels) *o = clamp16((gain * in[i]) >> 15, &clipped);
      }
    }
    if (clipped) ql_msg(MSGT_DECAUDIO, MSGL_DBG2, "Clipping in frame %ld\n", long(c->vb.sequence));
    ql_msg(MSGT_DECAUDIO, MSGL_DBG2, "\n[decoded: %d / %d ]\n", n, pending);
    // Only n frames are consumed; the rest stay pending for the next pass or the next call.
    vorbis_synthesis_read(&c->vd, n);
    produced += 2 * n * channels;
  }
  // The result is 0 when the stream ended before anything came out.
  return produced;
}

}  // namespace

const AudioDecoderDriver qlcodecs_ad_libvorbis = {&info, preinit, init, uninit, control, decode_audio};
