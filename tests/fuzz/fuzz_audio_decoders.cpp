// Arbitrary bytes through the decoder choice and every decoder: the first
// bytes pick the format tag and fill the stream's wave-format header, the
// rest is the stream, cut into packets at lengths it gives itself and handed
// out through the demuxer core.
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <string>
#include <vector>

#include "audio/afmt.h"
#include "audio/decoders/dec_audio.h"
#include "config/codec-cfg.h"
#include "demux/demuxer.h"
#include "base/ql_msg.h"
#include "tests/demux/kit/fake_reader.h"

static const uint32_t kTags[] = {
    0x55, 0x50, 0x1, 0x6, 0x7, 0x11, 0x61, 0x62, 0x2, 0x31, 0x32, 0x10001, 0xFFFE,
    mmioFOURCC('i', 'm', 'a', '4'), mmioFOURCC('t', 'w', 'o', 's'), mmioFOURCC('s', 'o', 'w', 't'),
    mmioFOURCC('f', 'l', '3', '2'), mmioFOURCC('a', 'g', 's', 'm'), mmioFOURCC('1', '4', '_', '4'),
};

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static bool once = [] {
    ql_msg_set_level(-1);
    all_codec_register();
    return true;
  }();
  (void)once;
  if (size < 12) return 0;
  fake::PacketSource source;
  AudioHeader sh{};
  sh.format = kTags[data[0] % (sizeof kTags / sizeof kTags[0])];
  sh.sample_format = 0x10;
  sh.sample_size = 2;
  sh.out_min_size = 8192;
  sh.demux_stream = source.audio();
  if (data[1] & 1) {
    sh.wave_format = static_cast<WAVEFORMATEX*>(calloc(1, sizeof(WAVEFORMATEX)));
    sh.wave_format->wFormatTag = uint16_t(sh.format);
    sh.wave_format->nChannels = data[2] % 9;
    sh.wave_format->nSamplesPerSec = 8000u * (1 + data[3] % 12);
    sh.wave_format->nAvgBytesPerSec = uint32_t(data[4]) << 8;
    sh.wave_format->nBlockAlign = uint16_t(data[5] | data[6] << 8);
    sh.wave_format->wBitsPerSample = data[7] % 33;
  }
  if (data[1] & 2) {
    sh.codec_data = static_cast<unsigned char*>(malloc(3));
    memcpy(sh.codec_data, data + 8, 3);
    sh.codec_data_len = 3;
  }
  // Packets: a length byte, then that many bytes (times 16 for big ones).
  std::vector<std::string> packets;
  size_t pos = 11;
  while (pos < size) {
    size_t len = data[pos++];
    if (len & 0x80) len = (len & 0x7F) * 16;
    if (len > size - pos) len = size - pos;
    packets.emplace_back(reinterpret_cast<const char*>(data + pos), len);
    pos += len;
  }
  source.feed(std::move(packets));
  if (init_best_audio_codec(&sh, nullptr, nullptr)) {
    // With bit 2 of the second byte, a chain to 16-bit sound at one of
    // four rates, mono or stereo, as the player builds it for the card;
    // every third request then leaves no room beyond what it asks, as the
    // audio thread's do when they top its buffer up.
    static const int kRates[] = {8000, 22050, 44100, 48000};
    const bool chained =
        (data[1] & 4) && init_audio_filters(&sh, sh.sample_rate, sh.channels, sh.sample_format, sh.sample_size,
                                            kRates[(data[1] >> 3) & 3], 1 + ((data[1] >> 5) & 1), AF_FORMAT_S16_LE,
                                            2, 16384, 65536);
    static unsigned char buf[131072];
    const int room = chained ? std::min(sh.out_buffer_size, int(sizeof buf)) : int(sizeof buf);
    for (int calls = 0; calls < 2000; calls++) {
      const int min = 1 + (calls * 977) % (chained ? room : 20000);
      const int max = chained && calls % 3 == 0 ? min : room;
      int n = decode_audio(&sh, buf, min, max);
      if (n > max) abort();
      if (calls == 3) skip_audio_frame(&sh);
      if (calls == 5) resync_audio_stream(&sh);
      if (n <= 0 && source.left() == 0) break;
    }
  }
  uninit_audio(&sh);
  free(sh.codec_data);
  return 0;
}
