// An audio stream header whose DemuxStream hands out a list of packets
// through the demuxer core (tests/demux/kit/fake_reader.h), and helpers for
// the decoder tests.
#pragma once

#include <stdint.h>

#include <string>
#include <vector>

#include "demux/demuxer.h"
#include "tests/demux/kit/fake_reader.h"
#include "tests/support/media.h"

// An AudioHeader as a demuxer would hand it over, with its DemuxStream.
struct FakeAudio {
  fake::PacketSource source;
  DemuxStream& ds = *source.audio();
  AudioHeader* sh = nullptr;
  FakeAudio(uint32_t format, const WAVEFORMATEX* wave = nullptr, int extra = 0);
  ~FakeAudio();
  // Replaces whatever is queued; packets are taken in order.
  void feed(const std::vector<std::string>& packets);
  // The bytes cut into packets of the given size (the last one shorter).
  void feed_bytes(const std::string& bytes, size_t packet = 1000);
  int packets_left() const;
};

WAVEFORMATEX wave_format(uint16_t tag, int channels, int rate, int block_align, int bits, int avg_bytes = 0);

// A RIFF WAVE file's format header and data.
struct WavFile {
  WAVEFORMATEX fmt{};
  std::string extra;  // bytes after the 18 of the format header
  std::string data;
};
bool parse_wav(const std::string& bytes, WavFile* out);

// ffmpeg's decode of a file as raw samples (e.g. "s16le", "s24le", "u8").
std::string ffmpeg_decode(const std::string& path, const std::string& raw_format = "s16le",
                          const std::string& input_options = "");

// Calls decode_audio until it ends; fails the test on an endless run.
std::string decode_all(AudioHeader* sh, int minlen = 4096, int maxlen = 65536);

std::vector<int16_t> samples_of(const std::string& bytes);

// Signal-to-noise ratio of `got` against `ref` in dB over n samples from the
// given starts.
double snr_db(const int16_t* ref, const int16_t* got, size_t n);
// The offset (in samples of ref) at which `got` (from got_start, n samples)
// matches ref best, searched over [lo, hi].
long best_offset(const std::vector<int16_t>& ref, const std::vector<int16_t>& got, size_t got_start, size_t n, long lo,
                 long hi);
