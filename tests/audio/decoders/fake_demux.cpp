/*
 * Builds audio stream headers for decoder tests and checks their decoded output. FakeAudio
 * allocates an AudioHeader, links it both ways to the packet source's audio DemuxStream, and
 * queues packets through feed or feed_bytes. Its destructor uninitialises the decoder before
 * freeing the header. parse_wav pulls the format and data chunks out of a RIFF WAVE buffer.
 * decode_all drains decode_audio into one string, and samples_of, snr_db and best_offset compare
 * the resulting 16-bit samples against a reference.
 */
#include "tests/audio/decoders/fake_demux.h"

#include <math.h>
#include <stdlib.h>
#include <string.h>

#include <gtest/gtest.h>

#include "audio/decoders/dec_audio.h"
#include "tests/support/media.h"

FakeAudio::FakeAudio(uint32_t format, const WAVEFORMATEX* wave, int extra) {
  sh = static_cast<AudioHeader*>(calloc(1, sizeof(AudioHeader)));
  sh->format = format;
  sh->sample_format = 0x10;
  sh->sample_size = 2;
  sh->out_min_size = 8192;
  sh->demux_stream = &ds;
  ds.sh = sh;
  if (wave) {
    // calloc leaves the extra bytes after the copied header zeroed, and cbSize records how many
    // there are.
    sh->wave_format = static_cast<WAVEFORMATEX*>(calloc(1, sizeof(WAVEFORMATEX) + extra));
    memcpy(sh->wave_format, wave, sizeof(WAVEFORMATEX));
    sh->wave_format->cbSize = uint16_t(extra);
  }
}

FakeAudio::~FakeAudio() {
  // Uninit runs while the header and stream are still linked. ds.sh is then cleared so the stream
  // holds no pointer to the freed header.
  uninit_audio(sh);
  ds.sh = nullptr;
  free(sh->codec_data);
  free(sh);
}

void FakeAudio::feed(const std::vector<std::string>& packets) { source.feed(packets); }

void FakeAudio::feed_bytes(const std::string& bytes, size_t packet) {
  std::vector<std::string> packets;
  // For example, 2500 bytes with packets of 1000 are queued as 1000, 1000 and 500.
  for (size_t i = 0; i < bytes.size(); i += packet) packets.push_back(bytes.substr(i, packet));
  feed(packets);
}

int FakeAudio::packets_left() const { return source.left(); }

WAVEFORMATEX wave_format(uint16_t tag, int channels, int rate, int block_align, int bits, int avg_bytes) {
  WAVEFORMATEX w{};
  w.wFormatTag = tag;
  w.nChannels = uint16_t(channels);
  w.nSamplesPerSec = uint32_t(rate);
  w.nAvgBytesPerSec = uint32_t(avg_bytes);
  w.nBlockAlign = uint16_t(block_align);
  w.wBitsPerSample = uint16_t(bits);
  return w;
}

bool parse_wav(const std::string& b, WavFile* out) {
  if (b.size() < 12 || b.compare(0, 4, "RIFF") || b.compare(8, 4, "WAVE")) return false;
  size_t pos = 12;
  bool have_fmt = false;
  // Walks the chunks, each behind an 8-byte id and size header. A size running past the buffer is
  // clipped to the bytes left, so a cut file still yields its partial data. A later data chunk
  // replaces an earlier one.
  while (pos + 8 <= b.size()) {
    uint32_t size;
    memcpy(&size, b.data() + pos + 4, 4);
    size_t body = pos + 8, len = std::min<size_t>(size, b.size() - body);
    if (!b.compare(pos, 4, "fmt ") && len >= 16) {
      memcpy(&out->fmt, b.data() + body, std::min<size_t>(len, sizeof(WAVEFORMATEX)));
      // Bytes past the 18 of WAVEFORMATEX, which include cbSize, go to extra.
      if (len > 18) out->extra = b.substr(body + 18, len - 18);
      have_fmt = true;
    } else if (!b.compare(pos, 4, "data")) {
      out->data = b.substr(body, len);
    }
    // Odd chunk sizes are padded to even: a 17-byte chunk puts the next one 18 bytes past its
    // body.
    pos = body + size + (size & 1);
  }
  return have_fmt;
}

std::string ffmpeg_decode(const std::string& path, const std::string& raw_format, const std::string& input_options) {
  // The path is single-quoted for the shell.
  return test_capture("ffmpeg -nostdin -v error " + input_options + " -i '" + path + "' -f " + raw_format + " -");
}

std::string decode_all(AudioHeader* sh, int minlen, int maxlen) {
  std::string out;
  std::vector<unsigned char> buf(maxlen);
  // Stops at the first result of zero or less, at an overlong write, or after 100000 calls.
  for (int calls = 0;; calls++) {
    if (calls > 100000) {
      ADD_FAILURE() << "decode_audio never ended";
      break;
    }
    int n = decode_audio(sh, buf.data(), minlen, maxlen);
    if (n <= 0) break;
    if (n > maxlen) {
      ADD_FAILURE() << "decode_audio wrote " << n << " bytes into " << maxlen;
      break;
    }
    out.append(reinterpret_cast<char*>(buf.data()), n);
  }
  return out;
}

std::vector<int16_t> samples_of(const std::string& bytes) {
  // A trailing odd byte is dropped.
  std::vector<int16_t> s(bytes.size() / 2);
  if (!s.empty()) memcpy(s.data(), bytes.data(), s.size() * 2);
  return s;
}

double snr_db(const int16_t* ref, const int16_t* got, size_t n) {
  double signal = 0, noise = 0;
  for (size_t i = 0; i < n; i++) {
    signal += double(ref[i]) * ref[i];
    double d = double(ref[i]) - got[i];
    noise += d * d;
  }
  // Identical samples return 200 instead of dividing by zero.
  if (noise == 0) return 200;
  return 10 * log10(signal / noise);
}

long best_offset(const std::vector<int16_t>& ref, const std::vector<int16_t>& got, size_t got_start, size_t n, long lo,
                 long hi) {
  // Offsets whose window falls outside either vector are skipped, and if none fits, lo is
  // returned. The inner loop stops once the error reaches the best so far, so on a tie the
  // earliest offset is kept.
  long best = lo;
  double best_err = -1;
  for (long off = lo; off <= hi; off++) {
    if (off < 0 || size_t(off) + n > ref.size() || got_start + n > got.size()) continue;
    double err = 0;
    for (size_t i = 0; i < n && (best_err < 0 || err < best_err); i++) {
      double d = double(ref[off + i]) - got[got_start + i];
      err += d * d;
    }
    if (best_err < 0 || err < best_err) {
      best_err = err;
      best = off;
    }
  }
  return best;
}
