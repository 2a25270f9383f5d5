// G.711 A-law and mu-law: one byte per sample, expanded through a table.
#include <string.h>

#include <array>

#include "audio/decoders/ad.h"
#include "audio/afmt.h"
#include "config/codec-cfg.h"
#include "demux/demuxer.h"
#include "base/ql_msg.h"

static const AdInfo info = {"aLaw/uLaw audio decoder", "alaw", "Kesk audio team", "Kesk audio team", ""};

// The G.711 expansions, built at compile time.
static constexpr int alaw_value(int a) {
  // Example: 0xD5 becomes 0x80 here, so the segment is 0, t is 8, and the set sign bit makes the
  // result +8.
  a ^= 0x55;
  int t = (a & 0x0F) << 4;
  int seg = (a & 0x70) >> 4;
  if (seg == 0) t += 8;
  else t = (t + 0x108) << (seg - 1);
  return a & 0x80 ? t : -t;
}

static constexpr int ulaw_value(int u) {
  // Example: 0xFF inverts to 0, t is 0x84, and with the sign bit clear the result is 0.
  u = ~u & 0xFF;
  int t = (((u & 0x0F) << 3) + 0x84) << ((u & 0x70) >> 4);
  return u & 0x80 ? 0x84 - t : t - 0x84;
}

template <int (*F)(int)>
static constexpr std::array<int16_t, 256> expansion() {
  std::array<int16_t, 256> table{};
  // All 256 byte values are expanded, and each result fits int16_t, so the narrowing keeps the
  // value.
  for (int i = 0; i < 256; i++) table[i] = int16_t(F(i));
  return table;
}

constexpr std::array<int16_t, 256> alaw2short = expansion<alaw_value>();
constexpr std::array<int16_t, 256> ulaw2short = expansion<ulaw_value>();

static int preinit(AudioHeader* sh) {
  // Each input byte becomes two output bytes; the demuxer stream's ratio of 1 to 1 is set only
  // when a stream is attached.
  sh->out_min_size = 2048;
  if (sh->demux_stream) {
    sh->demux_stream->sample_size_mul = 1;
    sh->demux_stream->sample_size_div = 1;
  }
  return 1;
}

static int init(AudioHeader* sh) {
  WAVEFORMATEX* h = sh->wave_format;
  if (!h) {
    ql_msg(MSGT_DECAUDIO, MSGL_ERR, "[alaw] The stream has no wave-format header.\n");
    return 0;
  }
  sh->channels = h->nChannels;
  sh->sample_rate = h->nSamplesPerSec;
  sh->sample_size = 2;
  sh->sample_format = AF_FORMAT_S16_LE;
  // One byte per sample, so 8000 Hz stereo reads 16000 bytes a second.
  sh->in_bytes_per_sec = sh->channels * sh->sample_rate;
  return 1;
}

static void uninit(AudioHeader* sh) {}

static int control(AudioHeader* sh, int cmd, void* arg, ...) {
  if (cmd != ADCTRL_SKIP_FRAME) return CONTROL_UNKNOWN;
  // The skip is made in whole sample frames of `channels` bytes.
  return ad_skip_sixteenth(sh, sh->channels);
}

// Reads the bytes into the front of buf and expands them in place, from the
// last byte down, so that no sample overwrites an unread byte.
static int decode_audio(AudioHeader* sh, unsigned char* buf, int minlen, int maxlen) {
  // This is half the smaller limit, since every byte read doubles: minlen 1000 with maxlen 4096
  // reads 500 bytes for 1000 out, and a limit of 1 gives 0 and returns -1.
  int want = (minlen < maxlen ? minlen : maxlen) / 2;
  if (want <= 0) return -1;
  int len = demux_read_data(sh->demux_stream, buf, want);
  if (len <= 0) return len;
  // Format 6 or the 'alaw' FOURCC picks A-law; any other format is expanded as mu-law.
  const int16_t* table = (sh->format == 6 || sh->format == mmioFOURCC('a', 'l', 'a', 'w')) ? alaw2short.data()
                                                                                           : ulaw2short.data();
  for (int i = len - 1; i >= 0; i--) memcpy(buf + 2 * i, &table[buf[i]], 2);
  return 2 * len;
}

const AudioDecoderDriver qlcodecs_ad_alaw = {&info, preinit, init, uninit, control, decode_audio};
